// Short-list cells in SHORTL, long-list blocks in LONGL, and the list fields of index records.
//
// Cells and blocks are read into local buffers: the global buffers pshrt and plng
// are left alone, while the record that owns a list field goes through its file's
// global buffer (psub, pkey, ...), which holds that record, as written, afterwards.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "db/index_set.h"
#include "lists/lists.h"
#include "db/records.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

// ---- record access, every failure fatal --------------------------------

// SHORTL and LONGL headers carry the count alone, never a sort state.
void write_count(dir_file *dir, int count)
{
    unsigned char rec[LEN_LONGL] = {};
    put_int(rec, HDR_COUNT, count);
    record_write(dir, 1, rec);
}

struct cell {
    int val = 0;
    int next = 0;
};

cell read_cell(int n)
{
    unsigned char rec[LEN_SHORTL];
    record_read(kshrt, n, rec);
    return cell{get_int(rec, SHRT_VAL), get_int(rec, SHRT_NEXT)};
}

void write_cell(int n, int val, int next)
{
    unsigned char rec[LEN_SHORTL];
    put_int(rec, SHRT_VAL, val);
    put_int(rec, SHRT_NEXT, next);
    record_write(kshrt, n, rec);
}

struct block {
    unsigned char rec[LEN_LONGL] = {};
    int val(int slot) const { return get_int(rec, 4 * slot); }
    void set(int slot, int v) { put_int(rec, 4 * slot, v); }
    int next() const { return get_int(rec, LNG_NEXT); }
    void set_next(int n) { put_int(rec, LNG_NEXT, n); }
    // Highest occupied slot, -1 when the block is empty.
    int last_slot() const
    {
        for (int s = LNG_NVALS - 1; s >= 0; --s)
            if (val(s) != 0) return s;
        return -1;
    }
    int values() const
    {
        int n = 0;
        for (int s = 0; s < LNG_NVALS; ++s) n += val(s) != 0;
        return n;
    }
    int find(int v) const
    {
        for (int s = 0; s < LNG_NVALS; ++s)
            if (val(s) == v) return s;
        return -1;
    }
};

void read_block(int n, block &b) { record_read(klng, n, b.rec); }
void write_block(int n, const block &b) { record_write(klng, n, b.rec); }

// ---- owners of list fields ---------------------------------------------

struct list_owner {
    char *buf = nullptr;
    int namelen = 0;
    int maxfield = 0;
    bool access = false;
};

// The files whose records hold lists, with the field numbers each accepts.
bool find_owner(dir_file *dir, bool long_list, list_owner &o)
{
    if (dir == nullptr) return false;
    bool shrt = true, lng = true;
    if (dir == ksub) {
        o = {psub, SUB_NAMELEN, SUB_NFIELDS, false};
    } else if (dir == kkey) {
        o = {pkey, KEY_NAMELEN, KEY_NFIELDS, false};
    } else if (dir == kspec) {
        o = {pspec, SPEC_NAMELEN, SPEC_NFIELDS, false};
    } else if (dir == kloc) {
        o = {ploc, LOC_NAMELEN, LOC_NFIELDS, false};
        lng = false;
    } else if (dir == kbib) {
        o = {pbib, BIB_NAMELEN, BIB_NFIELDS, false};
        lng = false;
    } else if (dir == kacc) {
        o = {pacc, ACC_NAMELEN, ACC_NFIELDS, true};
        lng = false;
    } else if (dir == kaut) {
        o = {paut, AUT_NAMELEN, AUT_NFIELDS, false};
        lng = false;
    } else if (dir == ksmj) {
        o = {psmj, SMJ_NAMELEN, SMJ_NFIELDS, false};
        shrt = false;
    } else {
        return false;
    }
    return o.buf != nullptr && (long_list ? lng : shrt);
}

void read_owner(dir_file *dir, const list_owner &o, int recnum)
{
    if (o.access)
        readacc(recnum);
    else
        record_read(dir, recnum, o.buf);
}

void write_owner(dir_file *dir, const list_owner &o, int recnum)
{
    if (o.access)
        writeacc(recnum);
    else
        record_write(dir, recnum, o.buf);
}

// Field number from a signed request; 0 when it is outside 1..maxfield.
int field_number(int field, const list_owner &o)
{
    if (field == 0 || field == INT_MIN) return 0;
    int f = field < 0 ? -field : field;
    return f <= o.maxfield ? f : 0;
}

// Record recnum of dir read into o, and where it keeps list field `field` (signed
// as asked): its number f and offset off; false when dir has no such list field.
bool read_list_field(dir_file *dir, bool long_list, int recnum, int field, list_owner &o, int &f, int &off)
{
    if (!find_owner(dir, long_list, o)) return false;
    f = field_number(field, o);
    if (f == 0) return false;
    read_owner(dir, o, recnum);
    off = field_offset(o.namelen, f);
    return true;
}

// A keyword or taxon flags "sequences attached" by a negative value in the first
// cell of its descendant list; keep that sign in step with its lists.
void sync_desc_sign(const char *rec, bool species)
{
    bool has_seqs = get_int(rec, KEY_PLONG) != 0 || (species && get_int(rec, SPEC_PLHOST) != 0);
    int d = get_int(rec, KEY_DESC);
    if (d == 0) return;
    int count = list_record_count(kshrt);
    if (d < 2 || d > count) damaged_link(kshrt, 0, d, count);
    cell c = read_cell(d);
    if (c.val == INT_MIN) return;
    if (has_seqs && c.val > 0)
        write_cell(d, -c.val, c.next);
    else if (!has_seqs && c.val < 0)
        write_cell(d, -c.val, c.next);
}

// A list field names an existing cell or block, or none: a damaged field would
// otherwise start a list that its owner never reaches.
void check_designation(dir_file *list_file, int designation)
{
    if (designation == 0) return;
    int count = list_record_count(list_file);
    if (designation < 2 || designation > count) damaged_link(list_file, 0, designation, count);
}

}  // namespace

// ---- chain checking ------------------------------------------------------

int list_record_count(dir_file *dir) { return record_header_count(dir); }

void damaged_link(dir_file *dir, int from, int link, int count)
{
    const char *path = dir != nullptr && dir->path != nullptr ? dir->path : "?";
    if (from == 0) fatal(FATAL_CHAIN_START, path, link, count);
    fatal(FATAL_CHAIN_LINK, path, from, link, count);
}

void damaged_loop(dir_file *dir, int start)
{
    const char *path = dir != nullptr && dir->path != nullptr ? dir->path : "?";
    fatal(FATAL_CHAIN_LOOP, path, start);
}

int chain_last(dir_file *dir, int from, char *buf, int next_at)
{
    chain_walk walk(dir, list_record_count(dir), from);
    int rec = walk.follow(0, from);
    for (;;) {
        record_read(dir, rec, buf);
        int next = get_int(buf, next_at);
        if (next == 0) return rec;
        rec = walk.follow(rec, next);
    }
}

void lists_reset(void) { short_tails_forget_all(); }

// ---- short lists ---------------------------------------------------------

namespace {

long long magnitude(int v) { return v < 0 ? -static_cast<long long>(v) : v; }

// Links cell fresh = (value, 0) after cell tail, whose value is tail_val.  The
// new cell and the count go down before the link that reaches them.
void link_after(int tail, int tail_val, int fresh, int value)
{
    write_cell(fresh, value, 0);
    write_count(kshrt, fresh);
    write_cell(tail, tail_val, fresh);
}

}  // namespace

int addshrt(int first, int value)
{
    int count = list_record_count(kshrt);
    int fresh = count + 1;
    // Any designation past the last cell starts a new list, at the next cell.
    if (first <= count) {
        if (const short_tail *t = short_tail_find(first)) {
            long long m = magnitude(value);
            if (m > t->max_abs && t->tail >= 2 && t->tail <= count) {
                int tail = t->tail;
                cell last = read_cell(tail);
                if (last.next == 0) {
                    link_after(tail, last.val, fresh, value);
                    short_tail_note(first, fresh, m);
                    return LIST_CHANGED;
                }
            }
        }
        chain_walk walk(kshrt, count, first);
        int cur = walk.follow(0, first);
        cell c;
        long long max_abs = 0;
        int cells = 0;
        for (;;) {
            c = read_cell(cur);
            if (c.val == value) return LIST_NOTHING;
            max_abs = std::max(max_abs, magnitude(c.val));
            ++cells;
            if (c.next == 0) break;
            cur = walk.follow(cur, c.next);
        }
        link_after(cur, c.val, fresh, value);
        if (cells + 1 >= SHORT_TAIL_MIN_CELLS) short_tail_note(first, fresh, std::max(max_abs, magnitude(value)));
        return LIST_CHANGED;
    }
    write_cell(fresh, value, 0);
    write_count(kshrt, fresh);
    return LIST_CHANGED;
}

int addshrt_at_tail(int tail, int value)
{
    int count = list_record_count(kshrt);
    if (tail < 2 || tail > count) return 0;
    cell c = read_cell(tail);
    if (c.next != 0) return 0;
    int fresh = count + 1;
    // The same writes as addshrt, in the same order.
    write_cell(fresh, value, 0);
    write_count(kshrt, fresh);
    write_cell(tail, c.val, fresh);
    return fresh;
}

int addshrt_many(int first, const std::vector<int> &values)
{
    int count = list_record_count(kshrt);
    std::unordered_set<int> present;
    int tail = 0;
    if (first != 0 && first <= count) {
        chain_walk walk(kshrt, count, first);
        int cur = walk.follow(0, first);
        for (;;) {
            cell c = read_cell(cur);
            present.insert(c.val);
            if (c.next == 0) break;
            cur = walk.follow(cur, c.next);
        }
        tail = cur;
    }
    std::vector<int> fresh;
    for (int v : values)
        if (present.insert(v).second) fresh.push_back(v);
    if (fresh.empty()) return first;
    // As addshrt: the new cells and the count go down before the link that reaches them.
    int start = count + 1;
    for (size_t i = 0; i < fresh.size(); i++) {
        int n = start + static_cast<int>(i);
        write_cell(n, fresh[i], i + 1 < fresh.size() ? n + 1 : 0);
    }
    write_count(kshrt, start + static_cast<int>(fresh.size()) - 1);
    if (tail == 0) return start;
    cell last = read_cell(tail);
    write_cell(tail, last.val, start);
    return first;
}

int supshrt(int first, int value)
{
    if (first == 0) return LIST_INVALID;
    short_tail_forget(first);
    int count = list_record_count(kshrt);
    chain_walk walk(kshrt, count, first);
    walk.follow(0, first);
    cell head = read_cell(first);
    if (head.val == value) {
        if (head.next == 0) return LIST_NOTHING;
        // The list keeps its first cell number: the second cell moves into it.
        cell second = read_cell(walk.follow(first, head.next));
        write_cell(first, second.val, second.next);
        return LIST_CHANGED;
    }
    int prev = first;
    cell pc = head;
    while (pc.next != 0) {
        int cur = walk.follow(prev, pc.next);
        cell c = read_cell(cur);
        if (c.val == value) {
            write_cell(prev, pc.val, c.next);
            return LIST_CHANGED;
        }
        prev = cur;
        pc = c;
    }
    return LIST_INVALID;
}

// ---- long lists ----------------------------------------------------------

int addlng(int first, int value)
{
    if (value == 0) return LIST_NOTHING;
    int count = list_record_count(klng);
    block b;
    // A designation past the last block starts a new list in that very block.
    if (first > count) {
        b.set(0, value);
        write_block(first, b);
        write_count(klng, first);
        return LIST_CHANGED;
    }
    chain_walk walk(klng, count, first);
    int cur = walk.follow(0, first);
    for (;;) {
        read_block(cur, b);
        if (b.find(value) >= 0) return LIST_NOTHING;
        if (b.next() == 0) break;
        cur = walk.follow(cur, b.next());
    }
    int last = b.last_slot();
    if (last == LNG_NVALS - 1) {
        block nb;
        nb.set(0, value);
        write_block(count + 1, nb);
        write_count(klng, count + 1);
        b.set_next(count + 1);
    } else {
        b.set(last + 1, value);
    }
    write_block(cur, b);
    return LIST_CHANGED;
}

int suplng(int first, int value)
{
    if (first == 0) return LIST_INVALID;
    int count = list_record_count(klng);
    chain_walk walk(klng, count, first);
    std::vector<int> chain;
    int found_block = 0, found_slot = -1;
    int cur = walk.follow(0, first);
    block b;
    for (;;) {
        read_block(cur, b);
        chain.push_back(cur);
        if (found_slot < 0 && value != 0) {
            found_slot = b.find(value);
            if (found_slot >= 0) found_block = cur;
        }
        if (b.next() == 0) break;
        cur = walk.follow(cur, b.next());
    }
    if (found_slot < 0) return LIST_INVALID;

    // The last value of the list fills the hole; a last block left empty is unlinked.
    int moved = 0;
    for (;;) {
        int last = chain.back();
        int prev = chain.size() > 1 ? chain[chain.size() - 2] : 0;
        read_block(last, b);
        int n = b.values();
        if (n > 1) {
            int s = b.last_slot();
            moved = b.val(s);
            b.set(s, 0);
            write_block(last, b);
            break;
        }
        if (n == 1 && prev == 0) return LIST_NOTHING;
        block pb;
        read_block(prev, pb);
        pb.set_next(0);
        write_block(prev, pb);
        chain.pop_back();
        if (n == 1) {
            moved = b.val(b.last_slot());
            break;
        }
        // An empty trailing block (never left by this module) is dropped and the
        // value is taken from the block before it.
    }
    if (moved == value) return LIST_CHANGED;
    read_block(found_block, b);
    b.set(found_slot, moved);
    write_block(found_block, b);
    return LIST_CHANGED;
}

int suplng_near_tail(int hint, int value)
{
    int count = list_record_count(klng);
    if (value == 0 || hint < 2 || hint > count) return 0;
    block b, pb;
    int prev = 0, cur = hint;
    read_block(cur, b);
    // The cached block is the last one, or the one before it when the last
    // append filled it and started a successor.
    if (b.next() != 0) {
        int next = b.next();
        if (next < 2 || next > count) return 0;
        prev = cur;
        pb = b;
        cur = next;
        read_block(cur, b);
        if (b.next() != 0) return 0;
    }
    int slot = b.find(value);
    if (slot < 0) return 0;
    if (b.values() > 1) {
        int s = b.last_slot();
        int moved = b.val(s);
        b.set(s, 0);
        if (moved != value) b.set(slot, moved);
        write_block(cur, b);
        return cur;
    }
    // The value alone in the last block: the block is unlinked, as suplng
    // does, which needs the block before it.
    if (prev == 0) return 0;
    pb.set_next(0);
    write_block(prev, pb);
    return prev;
}

// ---- list fields of records ----------------------------------------------

int mdshrt(dir_file *dir, int recnum, int field, int value, int *list)
{
    list_owner o;
    int f = 0, off = 0;
    if (!read_list_field(dir, false, recnum, field, o, f, off)) return LIST_INVALID;
    int designation = get_int(o.buf, off);
    check_designation(kshrt, designation);
    bool changed = false;
    int result;
    if (field > 0) {
        if (designation == 0) {
            designation = list_record_count(kshrt) + 1;
            changed = true;
        }
        result = addshrt(designation, value) == LIST_NOTHING ? LIST_NOTHING : LIST_CHANGED;
    } else {
        int r = supshrt(designation, value);
        if (r == LIST_NOTHING) {
            designation = 0;
            changed = true;
        }
        result = r == LIST_INVALID ? LIST_NOTHING : LIST_CHANGED;
    }
    if (changed) {
        put_int(o.buf, off, designation);
        write_owner(dir, o, recnum);
    }
    if (list != nullptr) *list = designation;
    return result;
}

int mdlng(dir_file *dir, int recnum, int field, int value, int *list)
{
    list_owner o;
    int f = 0, off = 0;
    if (!read_list_field(dir, true, recnum, field, o, f, off)) return LIST_INVALID;
    // An entry's sequence keeps its subsequence list negated (positive means "first
    // EXTRACT record" there).
    bool negated = dir == ksub && f == SUBSEQ_SUBSEQS;
    int stored = get_int(o.buf, off);
    int designation = negated && stored < 0 && stored != INT_MIN ? -stored : stored;
    check_designation(klng, designation);
    bool changed = false;
    int result;
    if (field > 0) {
        if (designation == 0) {
            // A value of 0 is never stored: the field must not name a block that
            // was never written.
            int fresh = list_record_count(klng) + 1;
            result = addlng(fresh, value);
            if (result == LIST_CHANGED) {
                designation = fresh;
                changed = true;
            }
        } else {
            result = addlng(designation, value);
        }
    } else {
        int r = suplng(designation, value);
        if (r == LIST_NOTHING) {
            designation = 0;
            changed = true;
        }
        result = r == LIST_INVALID ? LIST_NOTHING : LIST_CHANGED;
    }
    if (changed) {
        put_int(o.buf, off, negated ? -designation : designation);
        write_owner(dir, o, recnum);
        if (dir == kkey || dir == kspec) sync_desc_sign(o.buf, dir == kspec);
    }
    if (list != nullptr) *list = designation;
    return result;
}
