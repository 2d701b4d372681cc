// idxcheck: the keyword and species trees: head cells, the sign of sequences, reachability from the root, synonyms.
#include <algorithm>
#include <vector>

#include "check/check.h"
#include "db/records.h"

namespace {

struct frame {
    int node;
    int cell;                // next cell of the node's list to look at
    int prev;                // the cell before it
    std::vector<int> cells;  // this list's cells, its head cell first: a cell met again among them is a loop
};

bool cell_in_range(check_db &db, int c) { return c > db.hash_end && c <= db.f[F_SHORTL].count; }

// The head cell of every record's descendant list (0 = no usable head cell),
// each checked against its record and against the sequences attached to it.
std::vector<int> head_cells(check_db &db, int file, const std::vector<char> &has_seqs)
{
    check_file &cf = db.f[file];
    check_file &sh = db.f[F_SHORTL];
    std::vector<int> desc(static_cast<size_t>(cf.count) + 1, 0);   // 0 = no usable head cell
    for (int r = 2; r <= cf.count; r++) {
        const char *p = cf.rec(r);
        int d = get_int(p, KEY_DESC), syno = get_int(p, KEY_SYNO);
        if (syno > 0 && (!cf.valid(syno) || syno == r))
            violation(db, file, r, "syno %d is not another record of %s (2..%d)", syno, cf.name, cf.count);
        if (!cell_in_range(db, d)) {
            violation(db, file, r, "desc names SHORTL cell %d, outside the list cells %d..%d", d, db.hash_end + 1,
                      sh.count);
            continue;
        }
        int v = get_int(sh.rec(d), SHRT_VAL);
        if (v != r && v != -r) {
            violation(db, file, r, "its head cell %d names record %lld, not this record", d,
                      v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v));
            continue;
        }
        desc[r] = d;
        if (has_seqs[r] && v > 0)
            violation(db, file, r, "head cell %d is positive although sequences are attached to the record", d);
        else if (!has_seqs[r] && v < 0)
            warning(db, file, r, "head cell %d is negative although no sequence is attached to the record", d);
    }
    return desc;
}

// Synonym chains must end at a preferred record.
void check_synonym_chains(check_db &db, int file)
{
    check_file &cf = db.f[file];
    std::vector<int> state(static_cast<size_t>(cf.count) + 1, 0);   // 0 unknown, -k on path k, 1 resolved
    for (int r = 2; r <= cf.count; r++) {
        int x = r;
        while (cf.valid(x) && state[x] == 0) {
            state[x] = -r;
            int s = get_int(cf.rec(x), KEY_SYNO);
            if (s <= 0 || !cf.valid(s) || s == x) break;
            if (state[s] == -r) {
                violation(db, file, s, "the synonym chain through this record never reaches a preferred name");
                break;
            }
            x = s;
        }
        for (int y = r; cf.valid(y) && state[y] == -r;) {
            state[y] = 1;
            int s = get_int(cf.rec(y), KEY_SYNO);
            if (s <= 0 || !cf.valid(s)) break;
            y = s;
        }
    }
}

// Depth-first walk from the root over the descendant lists (desc: the head
// cells): every record reached, none under itself or its own descendant.
void walk_tree(check_db &db, int file, const std::vector<int> &desc, const char *what)
{
    check_file &cf = db.f[file];
    check_file &sh = db.f[F_SHORTL];
    // 0 not reached, 1 on the current path, 2 done
    std::vector<char> color(static_cast<size_t>(cf.count) + 1, 0);
    std::vector<frame> stack;
    auto enter = [&](int node) {
        color[node] = 1;
        db.cell_used.set(static_cast<size_t>(desc[node]));
        stack.push_back({node, get_int(sh.rec(desc[node]), SHRT_NEXT), desc[node], {desc[node]}});
    };
    if (desc[2] == 0) return;
    if (db.cell_used.test(static_cast<size_t>(desc[2]))) {
        violation(db, file, 2, "its head cell %d also belongs to another list", desc[2]);
        return;
    }
    enter(2);
    while (!stack.empty()) {
        frame &fr = stack.back();
        int c = fr.cell;
        if (c == 0) {
            color[fr.node] = 2;
            stack.pop_back();
            continue;
        }
        int node = fr.node;
        if (!cell_in_range(db, c)) {
            violation(db, file, node, "its descendant list: SHORTL cell %d links to %d, outside the list cells", fr.prev, c);
            fr.cell = 0;
            continue;
        }
        if (db.cell_used.test(static_cast<size_t>(c))) {
            if (std::find(fr.cells.begin(), fr.cells.end(), c) != fr.cells.end())
                violation(db, file, node, "its descendant list loops: SHORTL cell %d comes back to cell %d", fr.prev,
                          c);
            else
                violation(db, file, node, "its descendant list: SHORTL cell %d also belongs to another list", c);
            fr.cell = 0;
            continue;
        }
        db.cell_used.set(static_cast<size_t>(c));
        fr.cells.push_back(c);
        const char *cell = sh.rec(c);
        int head = get_int(cell, SHRT_VAL);
        fr.prev = c;
        fr.cell = get_int(cell, SHRT_NEXT);
        if (!cell_in_range(db, head)) {
            violation(db, file, node, "child link %d names SHORTL cell %d, outside the list cells", c, head);
            continue;
        }
        int v = get_int(sh.rec(head), SHRT_VAL);
        int child = v == INT32_MIN ? 0 : v < 0 ? -v : v;   // INT32_MIN: damage, no record
        if (!cf.valid(child) || desc[child] != head) {
            violation(db, file, node, "child link %d names SHORTL cell %d, which is not the head cell of a %s", c, head,
                      what);
            continue;
        }
        if (child == node) {
            violation(db, file, node, "listed under itself");
        } else if (color[child] == 1) {
            violation(db, file, child, "listed under its own descendant %d", node);
        } else if (color[child] == 2) {
            warning(db, file, child, "listed under a second parent, %d", node);
        } else if (db.cell_used.test(static_cast<size_t>(head))) {
            violation(db, file, child, "its head cell %d also belongs to another list", head);
            color[child] = 2;
        } else {
            enter(child);   // invalidates fr
        }
    }
    for (int r = 3; r <= cf.count; r++)
        if (color[r] == 0) violation(db, file, r, "cut off from the root: no %s reached from record 2 lists it", what);
}

void check_tree(check_db &db, int file, const std::vector<char> &has_seqs)
{
    const char *what = file == F_KEYWORDS ? "keyword" : "taxon";
    if (db.f[file].count < 2) {
        violation(db, file, 1, "there is no record 2, the root of the %s tree", what);
        return;
    }
    std::vector<int> desc = head_cells(db, file, has_seqs);
    check_synonym_chains(db, file);
    walk_tree(db, file, desc, what);
}

}   // namespace

void check_hierarchies(check_db &db)
{
    check_tree(db, F_KEYWORDS, db.key_has_seqs);
    check_tree(db, F_SPECIES, db.spec_has_seqs);
}
