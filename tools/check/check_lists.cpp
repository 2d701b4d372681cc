// idxcheck: walks of short and long lists with their shape checks, LONGL lists 2 and 3, and the "MERES" file.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "check/check.h"
#include "db/records.h"

namespace {

// Walks the linked lists kept in SHORTL cells and LONGL blocks, reporting damage on the way and
// returning the values it accepts. The two walks mark what they visit in db.cell_used and
// db.block_used, which outlive a walk, so a list can be walked once per run: a second walk would
// find its first cell or block already taken. LONGL lists 2 and 3 are then compared with
// db.sub_kind, which has to be filled beforehand, and leave their members in db.in_list2 and
// db.in_list3. The MERES bits are checked against db.in_list2, so that check must come last.
const char *target_name(check_db &db, int target) { return target >= 0 ? db.f[target].name : "?"; }

}   // namespace

// Returns the values in list order. With T_RAW or T_ADDR a cell's value is taken as it is;
// otherwise target is a file number, and a value must be a record of that file not yet met in this
// walk. A broken chain ends the walk, but what was gathered before the break is still returned.
std::vector<int32_t> walk_short(check_db &db, int first, int owner, int rec, const char *field, int target)
{
    std::vector<int32_t> vals;
    if (first == 0) return vals;
    check_file &sh = db.f[F_SHORTL];
    std::vector<int> cells;   // this walk's cells: a cell met again is a loop if it is one of them
    if (target >= 0) db.dedup[target].begin();
    int cell = first;
    int from = 0;
    while (cell != 0) {
        // This must come before sh.rec(cell), which needs a cell inside the file. from stays 0
        // until one cell has been read, and so tells a bad list head from a bad link.
        if (cell <= db.hash_end || cell > sh.count) {
            if (from == 0)
                violation(db, owner, rec, "%s names SHORTL cell %d, outside the list cells %d..%d", field, cell,
                          db.hash_end + 1, sh.count);
            else
                violation(db, owner, rec, "%s: SHORTL cell %d links to %d, outside the list cells %d..%d", field,
                          from, cell, db.hash_end + 1, sh.count);
            break;
        }
        // The bit may come from this walk or an earlier one; searching cells tells which. The
        // search runs at most once a walk, since both outcomes end it, and without that stop a
        // loop would go round forever.
        if (db.cell_used.test(static_cast<size_t>(cell))) {
            if (std::find(cells.begin(), cells.end(), cell) != cells.end())
                violation(db, owner, rec, "%s loops: SHORTL cell %d comes back to cell %d", field, from, cell);
            else
                violation(db, owner, rec, "%s: SHORTL cell %d also belongs to another list", field, cell);
            break;
        }
        db.cell_used.set(static_cast<size_t>(cell));
        cells.push_back(cell);
        const char *c = sh.rec(cell);
        int32_t v = get_int(c, SHRT_VAL);
        int next = get_int(c, SHRT_NEXT);
        if (target == T_RAW || target == T_ADDR) {
            vals.push_back(v);
        } else if (v == 0) {
            // A 0 value is skipped and the walk goes on: the list ends at a next of 0, not at a
            // value of 0.
            warning(db, owner, rec, "%s holds 0 in SHORTL cell %d (a record dropped by a re-sort)", field, cell);
        } else if (!db.f[target].valid(v)) {
            violation(db, owner, rec, "%s holds %d (SHORTL cell %d), not a record of %s (2..%d)", field, v, cell,
                      target_name(db, target), db.f[target].count);
        } else if (db.dedup[target].seen(v)) {
            violation(db, owner, rec, "%s holds %s record %d twice", field, target_name(db, target), v);
        } else {
            vals.push_back(v);
        }
        from = cell;
        cell = next;
    }
    if (target == T_ADDR && vals.size() > 1) {
        // Repeated addresses are found in a sorted copy, so vals keeps list order and both copies.
        // From 40, 12, 40 the copy becomes 12, 40, 40 and 40 is reported; further repeated
        // addresses are not named.
        std::vector<int32_t> sorted = vals;
        std::sort(sorted.begin(), sorted.end());
        auto dup = std::adjacent_find(sorted.begin(), sorted.end());
        if (dup != sorted.end())
            violation(db, owner, rec, "%s holds the address %u twice", field, static_cast<uint32_t>(*dup));
    }
    return vals;
}

// Works as walk_short does, but a block carries LNG_NVALS slots and the values must be SUBSEQ
// records. list3 turns the test of the record's kind round: deleted records are then required
// instead of refused.
std::vector<int32_t> walk_long(check_db &db, int first, int owner, int rec, const char *field, bool gaps_allowed,
                               bool list3)
{
    std::vector<int32_t> vals;
    if (first == 0) return vals;
    check_file &lg = db.f[F_LONGL];
    check_file &sub = db.f[F_SUBSEQ];
    std::vector<int> blocks;   // this walk's blocks, as the cells of walk_short
    db.dedup[F_SUBSEQ].begin();
    int block = first, from = 0;
    bool first_block = true;
    while (block != 0) {
        if (block < 2 || block > lg.count) {
            if (from == 0)
                violation(db, owner, rec, "%s names LONGL block %d, outside 2..%d", field, block, lg.count);
            else
                violation(db, owner, rec, "%s: LONGL block %d links to %d, outside 2..%d", field, from, block,
                          lg.count);
            break;
        }
        if (db.block_used.test(static_cast<size_t>(block))) {
            if (std::find(blocks.begin(), blocks.end(), block) != blocks.end())
                violation(db, owner, rec, "%s loops: LONGL block %d comes back to block %d", field, from, block);
            else
                violation(db, owner, rec, "%s: LONGL block %d also belongs to another list", field, block);
            break;
        }
        db.block_used.set(static_cast<size_t>(block));
        blocks.push_back(block);
        const char *b = lg.rec(block);
        int32_t slots[LNG_NVALS];
        for (int i = 0; i < LNG_NVALS; i++) slots[i] = get_int(b, 4 * i);
        int next = get_int(b, LNG_NEXT);
        // Holes are tolerated in the first block alone, and there only if the caller allows them.
        bool lenient = gaps_allowed && first_block;
        int filled = 0;
        bool gap_reported = false;
        for (int i = 0; i < LNG_NVALS; i++) {
            int32_t v = slots[i];
            if (v == 0) continue;
            filled++;
            // filled counts the values up to and including slot i, so it equals i + 1 while there
            // is no hole. With slots 5, 0, 7 the 7 stands at i = 2 with filled 2, and slot 2 is
            // reported, once for the block.
            if (filled != i + 1 && !lenient && !gap_reported) {
                violation(db, owner, rec, "%s: LONGL block %d holds a value after an empty slot (slot %d)", field,
                          block, i);
                gap_reported = true;
            }
            // 1 stands for the header and lies below the record range, so it has to be taken
            // before sub.valid() would refuse it.
            if (list3 && v == 1) {
                if (!db.dedup[F_SUBSEQ].seen(v)) vals.push_back(v);
                else violation(db, owner, rec, "%s holds 1 twice", field);
                continue;
            }
            // The range test comes first because v indexes db.sub_kind further down.
            if (!sub.valid(v)) {
                violation(db, owner, rec, "%s holds %d (LONGL block %d), not a record of SUBSEQ (2..%d)", field, v,
                          block, sub.count);
                continue;
            }
            if (db.dedup[F_SUBSEQ].seen(v)) {
                violation(db, owner, rec, "%s holds SUBSEQ record %d twice", field, v);
                continue;
            }
            if (list3 && db.sub_kind[v] != SK_DELETED) {
                violation(db, owner, rec, "%s holds SUBSEQ record %d, which is not deleted", field, v);
                continue;
            }
            if (!list3 && db.sub_kind[v] == SK_DELETED) {
                violation(db, owner, rec, "%s holds SUBSEQ record %d, which is deleted", field, v);
                continue;
            }
            vals.push_back(v);
        }
        // A block that links onward must be full; a partly filled one is normal at the end of a
        // list.
        if (next != 0 && filled != LNG_NVALS && !lenient)
            violation(db, owner, rec, "%s: LONGL block %d holds %d values but is not the last block", field, block,
                      filled);
        first_block = false;
        from = block;
        block = next;
    }
    // The fixed lists, whose owner is LONGL itself, may be empty without a warning.
    if (vals.empty() && owner != F_LONGL) warning(db, owner, rec, "%s names a list that holds no value", field);
    return vals;
}

void check_fixed_lists(check_db &db)
{
    check_file &sub = db.f[F_SUBSEQ];
    if (db.f[F_LONGL].count < 3) {
        violation(db, F_LONGL, 1, "blocks 2 and 3 (entry sequences, invalid sequence records) are missing");
        return;
    }
    for (int32_t v : walk_long(db, 2, F_LONGL, 2, "list of entry sequences", true, false)) {
        // walk_long has refused deleted records already, so what is caught here is a subsequence
        // or a record that got no kind.
        if (db.sub_kind[v] != SK_ENTRY)
            violation(db, F_LONGL, 2, "the list of entry sequences holds SUBSEQ record %d, which is %s", v,
                      db.sub_kind[v] == SK_SUBSEQ ? "a subsequence" : "not a valid sequence record");
        else db.in_list2[v] = 1;
    }
    bool has_one = false;
    for (int32_t v : walk_long(db, 3, F_LONGL, 3, "list of invalid sequence records", false, true)) {
        if (v == 1) has_one = true;
        else db.in_list3[v] = 1;
    }
    if (!has_one) violation(db, F_LONGL, 3, "the list of invalid sequence records does not hold 1 (the header)");
    // Now the other direction, from the records to the lists. A missing entry is a violation, a
    // missing deleted record just a warning.
    for (int r = 2; r <= sub.count; r++) {
        if (db.sub_kind[r] == SK_ENTRY && !db.in_list2[r])
            violation(db, F_SUBSEQ, r, "entry sequence missing from the list of entry sequences (LONGL list 2)");
        if (db.sub_kind[r] == SK_DELETED && !db.in_list3[r])
            warning(db, F_SUBSEQ, r, "deleted record not in the list of invalid sequence records (LONGL list 3)");
    }
}

void check_meres(check_db &db)
{
    std::string path = db.opt.db_dir + "/MERES";
    std::ifstream in(path, std::ios::binary);
    if (!in) return;   // the file is only a cache
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long long maxa = std::max(db.f[F_KEYWORDS].count, db.f[F_SPECIES].count);
    long long lenbit = std::max<long long>(maxa, db.f[F_SUBSEQ].count);
    // Rounds up to whole 32-bit words: 32 numbers need 1 word, 33 need 2. The size follows the
    // largest of the three files, so the list can be longer than SUBSEQ needs.
    long long lenw = (lenbit - 1) / 32 + 1;
    long long words = static_cast<long long>(data.size() / 4);
    if (data.size() % 4 != 0) warning_named(db, "MERES", "its size %zu is not a whole number of words", data.size());
    // Returning here keeps the loop below, which reads lenw words, inside data.
    if (words < lenw) {
        warning_named(db, "MERES", "holds %lld words, fewer than the %lld of a bit list: readers use LONGL list 2",
                      words, lenw);
        return;
    }
    if (words > lenw) warning_named(db, "MERES", "holds %lld words, more than the %lld of a bit list", words, lenw);
    int count = db.f[F_SUBSEQ].count;
    for (long long w = 0; w < lenw; w++) {
        uint32_t got = get_uint(data.data() + 4 * w, 0);
        uint32_t want = 0;
        for (int bit = 0; bit < 32; bit++) {
            // Record n has bit (n - 1) % 32 of word (n - 1) / 32: word 1, bit 1 is record 34. Bits
            // past the last SUBSEQ record are expected to be clear, and the test of n against
            // count also guards the index into db.in_list2.
            long long n = w * 32 + bit + 1;
            if (n <= count && db.in_list2[static_cast<size_t>(n)]) want |= 1u << bit;
        }
        if (got == want) continue;
        for (int bit = 0; bit < 32; bit++) {
            uint32_t m = 1u << bit;
            if ((got & m) == (want & m)) continue;
            long long n = w * 32 + bit + 1;
            violation_named(db, "MERES", "bit %lld is %s but SUBSEQ record %lld is %s the list of entry sequences", n,
                            (got & m) ? "set" : "clear", n, (got & m) ? "not in" : "in");
        }
    }
}
