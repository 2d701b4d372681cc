// Keyword and taxon trees: creating nodes by name, moving top-level keywords, the top-level set and list-end cache.
//
// Only two kinds of change are ever made to a tree: a new child link is
// appended at the end of a parent's descendant list, and a child link is
// unlinked from the root's list (when a top-level keyword moves under its first
// real parent).  So a cell that once was the last of a list either still is, or
// leads by `next` to the current last cell -- which is what lets the caches
// below keep "last cell as last seen" and walk on from there.  The one
// exception is the child link that unsetroot unlinks: every cached pointer to it
// is moved back to the cell before it.
#include "names/hierarchy.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "db/index_set.h"
#include "lists/lists.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"
#include "fatal.h"

uint32_t *liste_racines = nullptr;
int l_liste_racines = 0;
int end_of_root_chain = 0;

int list_num_ascend[FIN_DESC_CACHE_SIZE];
int fin_list_from_ascend[FIN_DESC_CACHE_SIZE];
int tot_list = 0;

namespace {

constexpr int ROOT = 2;        // record 2 of KEYWORDS and SPECIES is the root
constexpr int NAME_WIDTH = 40;

struct hierarchy_state {
    std::vector<uint32_t> roots_store;   // storage behind liste_racines
};
hierarchy_state st;

struct cell {
    int val;
    int next;
};

const char *file_label(dir_file *dir) { return dir == kspec ? "SPECIES" : "KEYWORDS"; }
char *node_buffer(dir_file *dir) { return dir == kspec ? pspec : pkey; }

[[noreturn]] void hier_fatal(const char *msg, const char *label, int rec, int other)
{
    fatal(msg, label, rec, other);
}

[[noreturn]] void list_loop(dir_file *dir, int owner, int at)
{
    hier_fatal("ERROR: the descendant list of %s record %d loops (at SHORTL record %d)\n", file_label(dir), owner, at);
}

// First SHORTL record after the three hash bucket areas: list cells start there.
int first_list_cell()
{
    return hoffst + (hsub + 1) / 2 + 2 * ((hkwsp + 1) / 2) + 1;
}

// 40 upper-case characters, blank-padded, cut when longer; key must hold 41 bytes.
void make_key(char *key, const char *name)
{
    padtosize(key, name, NAME_WIDTH);
    for (int i = 0; i < NAME_WIDTH; ++i) key[i] = upper_ascii(key[i]);
}

cell read_cell(int num)
{
    char buf[LEN_SHORTL];
    record_read(kshrt, num, buf);
    return {get_int(buf, SHRT_VAL), get_int(buf, SHRT_NEXT)};
}

void write_cell(int num, int val, int next)
{
    char buf[LEN_SHORTL];
    put_int(buf, SHRT_VAL, val);
    put_int(buf, SHRT_NEXT, next);
    record_write(kshrt, num, buf);
}

// Checks that rec is a record of dir (2 .. count); `what` and `from` say who
// named it (what null: the caller's own argument).
void check_node(dir_file *dir, int rec, int count, const char *what, int from)
{
    if (rec >= ROOT && rec <= count) return;
    if (what == nullptr)
        fatal("ERROR: %s record %d does not exist (the file holds %d records)\n", file_label(dir), rec, count);
    fatal("ERROR: %s %d names %s record %d, which does not exist (the file holds %d records)\n",
          what, from, file_label(dir), rec, count);
}

// Checks that num can be a list cell: past the hash buckets, within SHORTL.
void check_cell(dir_file *dir, int num, int shrt_count, int owner)
{
    if (num < first_list_cell() || num > shrt_count) {
        fatal("ERROR: descendant list of %s record %d uses SHORTL record %d, which is not a list cell "
              "(cells are %d to %d)\n",
              file_label(dir), owner, num, first_list_cell(), shrt_count);
    }
}

// D cell of node rec, an argument of the caller; rec is read into its buffer on the way.
int node_desc(dir_file *dir, int rec)
{
    check_node(dir, rec, read_first_rec(dir, nullptr), nullptr, 0);
    record_read(dir, rec, node_buffer(dir));
    int d = get_int(node_buffer(dir), KEY_DESC);
    check_cell(dir, d, read_first_rec(kshrt, nullptr), rec);
    return d;
}

// Follows the synonym chain from rec (already in the buffer) to the preferred
// record, left in the buffer.  A chain longer than the file is a loop.
int follow_syno(dir_file *dir, int rec)
{
    const int count = read_first_rec(dir, nullptr);
    const int start = rec;
    long steps = 0;
    int syno;
    while ((syno = get_int(node_buffer(dir), KEY_SYNO)) > 0) {
        check_node(dir, syno, count, "synonym link of record", rec);
        if (++steps > count) hier_fatal("ERROR: the synonym chain of %s record %d loops (at record %d)\n",
                                        file_label(dir), start, syno);
        rec = syno;
        record_read(dir, rec, node_buffer(dir));
    }
    return rec;
}

// Preferred record of the padded name key, 0 when the name is absent.
int lookup(dir_file *dir, char *key)
{
    int rec = iknum(key, dir);
    return rec ? follow_syno(dir, rec) : 0;
}

// Walks a descendant list of node `owner` from cell `from` to its last cell.
int walk_to_end(dir_file *dir, int owner, int from)
{
    const int shrt_count = read_first_rec(kshrt, nullptr);
    check_cell(dir, from, shrt_count, owner);
    long steps = 0;
    int num = from;
    for (;;) {
        int next = read_cell(num).next;
        if (next == 0) return num;
        check_cell(dir, next, shrt_count, owner);
        if (++steps > shrt_count)
            list_loop(dir, owner, next);
        num = next;
    }
}

// Record number named by D cell d, checked against dir.
int node_of_cell(dir_file *dir, int d, int count, int shrt_count, int owner)
{
    check_cell(dir, d, shrt_count, owner);
    int v = read_cell(d).val;
    int rec = v == INT32_MIN ? 0 : v < 0 ? -v : v;
    check_node(dir, rec, count, "descendant cell", d);
    return rec;
}

// True when keyword p is e itself or lies in e's subtree.  A node met twice
// (a damaged tree) is not walked again, so the search always ends.
bool in_subtree(int e, int p)
{
    if (p == e) return true;
    const int count = read_first_rec(kkey, nullptr);
    const int shrt_count = read_first_rec(kshrt, nullptr);
    std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
    struct pending {
        int rec;   // node whose children are still to be looked at
        int d;     // its D cell
    };
    std::vector<pending> todo;
    seen[static_cast<size_t>(e)] = true;
    todo.push_back({e, node_desc(kkey, e)});
    while (!todo.empty()) {
        pending at = todo.back();
        todo.pop_back();
        long steps = 0;
        for (int link = read_cell(at.d).next; link != 0;) {
            check_cell(kkey, link, shrt_count, at.rec);
            if (++steps > shrt_count)
                list_loop(kkey, at.rec, link);
            cell c = read_cell(link);
            int child = node_of_cell(kkey, c.val, count, shrt_count, at.rec);
            if (child == p) return true;
            if (!seen[static_cast<size_t>(child)]) {
                seen[static_cast<size_t>(child)] = true;
                todo.push_back({child, c.val});
            }
            link = c.next;
        }
    }
    return false;
}

// Last cell of the root's keyword list, walked from end_of_root_chain.
int root_last_cell()
{
    int from = end_of_root_chain != 0 ? end_of_root_chain : node_desc(kkey, ROOT);
    end_of_root_chain = walk_to_end(kkey, ROOT, from);
    return end_of_root_chain;
}

bool same_key(const char *a, const char *b) { return std::memcmp(a, b, NAME_WIDTH) == 0; }

}  // namespace

int cre_key_spec_node(dir_file *dir, int last, const char *name)
{
    if (dir != kkey && dir != kspec) {
        fatal("ERROR: a tree node can only be created in KEYWORDS or SPECIES\n");
    }
    char *rec = node_buffer(dir);
    const int n = read_first_rec(dir, nullptr);
    const int b = read_first_rec(kshrt, nullptr);
    check_cell(dir, last, b, 0);
    // Reserve the new node's D cell (b + 1) and its child link (b + 2).
    write_first_rec(kshrt, b + 2, 0);

    std::memset(rec, 0, static_cast<size_t>(dir->reclen));
    char key[NAME_WIDTH + 1];
    make_key(key, name);
    std::memcpy(rec + KEY_NAME, key, NAME_WIDTH);
    put_int(rec, KEY_DESC, b + 1);
    record_write(dir, n + 1, rec);
    write_first_rec(dir, n + 1, 0);
    addhsh(n + 1, dir);

    // Both new cells are complete before the parent's list reaches them.
    cell tail = read_cell(last);
    write_cell(b + 1, n + 1, 0);
    write_cell(b + 2, b + 1, tail.next);
    write_cell(last, tail.val, b + 2);
    return n + 1;
}

int fin_desc_list(int rec)
{
    for (int i = 0; i < tot_list; ++i) {
        if (list_num_ascend[i] == rec) {
            fin_list_from_ascend[i] = walk_to_end(kkey, rec, fin_list_from_ascend[i]);
            return fin_list_from_ascend[i];
        }
    }
    int last = walk_to_end(kkey, rec, node_desc(kkey, rec));
    if (tot_list < FIN_DESC_CACHE_SIZE) {
        list_num_ascend[tot_list] = rec;
        fin_list_from_ascend[tot_list] = last;
        ++tot_list;
    }
    return last;
}

void setkeywbranch(int parent, int child)
{
    int last = fin_desc_list(parent);
    int d = node_desc(kkey, child);
    int c = read_first_rec(kshrt, nullptr) + 1;
    write_first_rec(kshrt, c, 0);
    cell tail = read_cell(last);
    write_cell(c, d, 0);
    write_cell(last, tail.val, c);
}

void unsetroot(int rec)
{
    const int d = node_desc(kkey, rec);
    const int shrt_count = read_first_rec(kshrt, nullptr);
    int prev = node_desc(kkey, ROOT);
    cell prev_cell = read_cell(prev);
    long steps = 0;
    for (int link = prev_cell.next; link != 0;) {
        check_cell(kkey, link, shrt_count, ROOT);
        if (++steps > shrt_count)
            list_loop(kkey, ROOT, link);
        cell c = read_cell(link);
        if (c.val == d) {
            write_cell(prev, prev_cell.val, c.next);
            end_of_root_chain = prev;
            // The unlinked cell may have been remembered as a list end.
            for (int i = 0; i < tot_list; ++i)
                if (fin_list_from_ascend[i] == link) fin_list_from_ascend[i] = prev;
            break;
        }
        prev = link;
        prev_cell = c;
        link = c.next;
    }
    if (rec >= 1 && rec <= l_liste_racines * 32) bit0(liste_racines, rec);
}

int is_keyw_root(int rec)
{
    if (liste_racines == nullptr || rec < 1 || rec > l_liste_racines * 32) return 0;
    return testbit(liste_racines, rec);
}

void mem_new_root(int rec)
{
    int n = read_first_rec(kkey, nullptr);
    if (rec > n) n = rec;
    if (rec < 1) return;
    if (n > l_liste_racines * 32) {
        // 50 words of room beyond the current need: 1,600 more keywords before the next copy.
        const int words = (n - 1) / 32 + 51;
        try {
            std::vector<uint32_t> grown(static_cast<size_t>(words), 0);
            std::copy(st.roots_store.begin(), st.roots_store.end(), grown.begin());
            st.roots_store.swap(grown);
        } catch (const std::bad_alloc &) {
            // The keyword stays under the root unmarked: it will simply never be moved.
            return;
        }
        liste_racines = st.roots_store.data();
        l_liste_racines = words;
    }
    bit1(liste_racines, rec);
}

void init_liste_racines(void)
{
    const int count = read_first_rec(kkey, nullptr);
    const int words = (count - 1) / 32 + 51;
    try {
        std::vector<uint32_t>(static_cast<size_t>(words), 0).swap(st.roots_store);
    } catch (const std::bad_alloc &) {
        fatal("Error: no memory for init_liste_racines\n");
    }
    liste_racines = st.roots_store.data();
    l_liste_racines = words;

    const int shrt_count = read_first_rec(kshrt, nullptr);
    int num = node_desc(kkey, ROOT);
    long steps = 0;
    for (int link = read_cell(num).next; link != 0;) {
        check_cell(kkey, link, shrt_count, ROOT);
        if (++steps > shrt_count)
            list_loop(kkey, ROOT, link);
        cell c = read_cell(link);
        bit1(liste_racines, node_of_cell(kkey, c.val, count, shrt_count, ROOT));
        num = link;
        link = c.next;
    }
    end_of_root_chain = num;
}

int crekeyword(const char *parent, const char *name)
{
    if (liste_racines == nullptr) init_liste_racines();

    char key[NAME_WIDTH + 1];
    make_key(key, name);
    int e = lookup(kkey, key);

    int p = ROOT;
    if (parent != nullptr) {
        char pkey_name[NAME_WIDTH + 1];
        make_key(pkey_name, parent);
        p = lookup(kkey, pkey_name);
        if (p == 0) {
            p = crekeyword(nullptr, parent);
            // A keyword asked for under its own name: the parent just made is the keyword.
            if (e == 0 && same_key(key, pkey_name)) e = p;
        }
    }

    if (e != 0) {
        // Moving a keyword under itself or under one of its descendants would cut
        // it and its subtree off the root: such a keyword stays where it is.
        if (p != ROOT && is_keyw_root(e) && !in_subtree(e, p)) {
            unsetroot(e);
            setkeywbranch(p, e);
        }
        record_read(kkey, e, pkey);
        return e;
    }

    int last = p == ROOT ? root_last_cell() : fin_desc_list(p);
    int n = cre_key_spec_node(kkey, last, key);
    if (p == ROOT) mem_new_root(n);
    record_read(kkey, n, pkey);
    return n;
}

int crespecies(const char *parent, const char *name)
{
    char key[NAME_WIDTH + 1];
    make_key(key, name);
    int e = lookup(kspec, key);
    if (e != 0) return e;

    int p = ROOT;
    if (parent != nullptr) {
        char pkey_name[NAME_WIDTH + 1];
        make_key(pkey_name, parent);
        p = lookup(kspec, pkey_name);
        if (p == 0) {
            p = crespecies(nullptr, parent);
            if (same_key(key, pkey_name)) return p;   // the taxon is its own parent's name
        }
    }
    int last = walk_to_end(kspec, p, node_desc(kspec, p));
    int n = cre_key_spec_node(kspec, last, key);
    record_read(kspec, n, pspec);
    return n;
}

void hierarchy_reset(void)
{
    st = {};
    liste_racines = nullptr;
    l_liste_racines = 0;
    end_of_root_chain = 0;
    tot_list = 0;
    std::memset(list_num_ascend, 0, sizeof list_num_ascend);
    std::memset(fin_list_from_ascend, 0, sizeof fin_list_from_ascend);
}
