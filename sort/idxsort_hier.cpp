// Copying the keyword and species trees into SHORTL.NEW, depth first, and checking that every node was reached.
//
// While KEYWORDS.NEW and SPECIES.NEW were first written every desc was negated
// ("not yet copied").  The copy walks the old descendant lists from the root:
// a child met for the first time gets its head cell right after its list cell
// and its subtree after that; a child met again (a second parent) is linked to
// the head cell it already has, so it is copied once.  The walk keeps its own
// stack (trees may be deep) and is bounded by the number of old cells, so a
// damaged list that loops ends the run instead of the walk.
#include "idxsort.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "db/index_set.h"
#include "lists/lists.h"
#include "db/records.h"
#include "store/record_access.h"

namespace {

struct old_cell {
    int val, next;
};

struct tree_copy {
    dir_file *file;       // KEYWORDS.NEW or SPECIES.NEW
    int count;            // its last record
    int reclen;
    int old_cells;        // SHORTL count of the old file
    long steps = 0;

    old_cell read_old(int from, int cell)
    {
        if (cell < 2 || cell > old_cells) damaged_link(kshrt, from, cell, old_cells);
        if (++steps > old_cells) damaged_loop(kshrt, cell);
        char c[LEN_SHORTL];
        record_read(kshrt, cell, c);
        return {get_int(c, SHRT_VAL), get_int(c, SHRT_NEXT)};
    }
    void write_new(int cell, int val, int next)
    {
        char c[LEN_SHORTL];
        put_int(c, SHRT_VAL, val);
        put_int(c, SHRT_NEXT, next);
        write_and_check(new_shortl, cell, 1, c);
    }
    void read_node(int rec, std::vector<char> &buf) { read_and_check(file, rec, 1, buf.data()); }
};

// A node whose list of children is being copied.
struct frame {
    int old_link;     // next old child link to copy, 0 when done
    int pending = 0;  // list cell waiting for the number of the cell after the subtree below it
    int pending_val = 0;
};

// Copies the descendant list whose new head cell is head, and the trees below
// it; old_first is the old first child link, which the head cell kept.
void make_desc_list(tree_copy &t, int head, int old_first)
{
    (void)head;   // its list cells follow it: the first is head + 1
    std::vector<frame> stack;
    stack.push_back({old_first});
    std::vector<char> node(static_cast<size_t>(t.reclen));
    while (!stack.empty()) {
        frame &fr = stack.back();
        if (fr.pending != 0) {
            // The subtree of the child behind this list cell is written: the
            // next list cell of the parent comes right after it.
            t.write_new(fr.pending, fr.pending_val, fr.old_link != 0 ? lastshrt2 + 1 : 0);
            fr.pending = 0;
        }
        if (fr.old_link == 0) {
            stack.pop_back();
            continue;
        }
        old_cell link = t.read_old(0, fr.old_link);
        old_cell head = t.read_old(fr.old_link, link.val);
        int child = head.val < 0 ? -head.val : head.val;
        if (child < 2 || child > t.count)
            damaged_database("%s cell %d: descendant %d is not a record of %s (2 to %d)", kshrt->path, link.val,
                             child, t.file->path, t.count);
        t.read_node(child, node);
        const int list_cell = ++lastshrt2;
        const int desc = get_int(node.data(), KEY_DESC);
        if (desc > 0) {
            // Already copied under another parent: one head cell, two links.
            t.write_new(list_cell, desc, link.next != 0 ? list_cell + 1 : 0);
            fr.old_link = link.next;
            continue;
        }
        const int new_head = ++lastshrt2;
        t.write_new(new_head, head.val, head.next != 0 ? new_head + 1 : 0);
        put_int(node.data(), KEY_DESC, new_head);
        write_and_check(t.file, child, 1, node.data());
        fr.old_link = link.next;
        fr.pending = list_cell;
        fr.pending_val = new_head;
        stack.push_back({head.next});
    }
}

}   // namespace

void check_desc_pointers(dir_file *file, const char *label)
{
    int count = read_first_rec(file, nullptr);
    std::vector<char> rec(static_cast<size_t>(file->reclen));
    for (int r = 2; r <= count; ++r) {
        read_and_check(file, r, 1, rec.data());
        if (get_int(rec.data(), KEY_DESC) <= 0) {
            char text[128];
            std::snprintf(text, sizeof text, "isolated %s at rec # %d", label, r);
            mem_message(text);
        }
    }
}

void copy_hierarchy(const char *new_name, int reclen, const char *label)
{
    char problem[128];
    std::snprintf(problem, sizeof problem, "Pb re-opening %s", new_name);
    const char *prefix = prepare_env_var("zelvo");
    dir_file *f = prefix == nullptr ? nullptr : dir_open(new_name, "zelvo", "r+", reclen, 8192);
    if (f == nullptr) mem_message(problem);
    tree_copy t{f, read_first_rec(f, nullptr), reclen, list_record_count(kshrt)};
    std::vector<char> buf(static_cast<size_t>(reclen));
    if (dir_resize_buff(f, static_cast<char *>(myalloc(static_cast<size_t>(whole_file_window(reclen, t.count)))),
                        whole_file_window(reclen, t.count)) != 0)
        mem_message(problem);
    if (t.count < 2) damaged_database("%s holds no root record", new_name);
    t.read_node(2, buf);
    int desc = get_int(buf.data(), KEY_DESC);
    old_cell head = t.read_old(0, desc == INT32_MIN ? 0 : desc < 0 ? -desc : desc);
    const int new_head = ++lastshrt2;
    t.write_new(new_head, head.val, head.next != 0 ? new_head + 1 : 0);
    put_int(buf.data(), KEY_DESC, new_head);
    write_and_check(f, 2, 1, buf.data());
    make_desc_list(t, new_head, head.next);
    check_desc_pointers(f, label);
    close_and_check(f);
}
