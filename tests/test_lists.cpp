// Tests of short lists, long lists, list fields of records and bit lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "case_name.h"
#include "mini_db.h"
#include "zelvo.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace {

// Records are numbered so that the count is also the number of the last record, so count + 1 names
// the cell or block where the next new list begins. The tests depend on this to know a list's
// designation before it exists.
int shrt_count() { return list_record_count(kshrt); }
int lng_count() { return list_record_count(klng); }

struct cell_rec {
    int val, next;
};

// Reads a cell straight from the file, so what is checked does not pass through the list functions
// under test. EXPECT is used because googletest allows ASSERT only in functions returning void.
cell_rec get_cell(int n)
{
    unsigned char rec[LEN_SHORTL];
    EXPECT_EQ(dir_read(kshrt, n, 1, rec), 1);
    return {get_int(rec, 0), get_int(rec, 4)};
}

// Overwrites both the value and the link of a cell without calling the list functions. The tests
// use it to build loops and stray links, so the caller must pass the old next if the chain is to
// survive.
void put_cell(int n, int val, int next)
{
    unsigned char rec[LEN_SHORTL];
    put_int(rec, 0, val);
    put_int(rec, 4, next);
    ASSERT_EQ(dir_write(kshrt, n, 1, rec), 0);
}

std::vector<int> short_values(int first)
{
    std::vector<int> v;
    // A link of 0 ends the list, so first = 0 gives an empty vector. The guard stops a looping
    // chain after 100000 cells, so a bad link shows up as a mismatch and not as a hang.
    for (int c = first, guard = 0; c != 0 && guard < 100000; ++guard) {
        cell_rec r = get_cell(c);
        v.push_back(r.val);
        c = r.next;
    }
    return v;
}

// A value of 0 marks an empty slot and a next of 0 marks the last block.
struct block_rec {
    int vals[LNG_NVALS];
    int next;
};

block_rec get_block(int n)
{
    unsigned char rec[LEN_LONGL];
    EXPECT_EQ(dir_read(klng, n, 1, rec), 1);
    block_rec b{};
    // Slot s lies at byte 4 * s, so slot 5 starts at byte 20. The link has its own offset,
    // LNG_NEXT.
    for (int s = 0; s < LNG_NVALS; ++s) b.vals[s] = get_int(rec, 4 * s);
    b.next = get_int(rec, LNG_NEXT);
    return b;
}

// Reads the block before writing it back, so only the link changes and the values stay as they
// were.
void set_block_next(int n, int next)
{
    unsigned char rec[LEN_LONGL];
    ASSERT_EQ(dir_read(klng, n, 1, rec), 1);
    put_int(rec, LNG_NEXT, next);
    ASSERT_EQ(dir_write(klng, n, 1, rec), 0);
}

std::vector<int> block_chain(int first)
{
    std::vector<int> chain;
    // Returns block numbers in chain order, none for first = 0. The size limit ends the walk on a
    // chain that loops.
    for (int b = first; b != 0 && chain.size() < 100000;) {
        chain.push_back(b);
        b = get_block(b).next;
    }
    return chain;
}

// Checks the long list at first against model: same values, none twice, every
// block but the last full, values packed from slot 0.
void expect_long_list(int first, const std::set<int> &model)
{
    std::vector<int> seen;
    std::vector<int> chain = block_chain(first);
    // The scan of each block stops at its first 0. A non-zero slot after that is a gap, which
    // would hide values from any reader that stops at the first empty slot.
    for (size_t i = 0; i < chain.size(); ++i) {
        block_rec b = get_block(chain[i]);
        int n = 0;
        while (n < LNG_NVALS && b.vals[n] != 0) seen.push_back(b.vals[n++]);
        for (int s = n; s < LNG_NVALS; ++s) ASSERT_EQ(b.vals[s], 0) << "gap in block " << chain[i];
        if (i + 1 < chain.size()) ASSERT_EQ(n, LNG_NVALS) << "block " << chain[i] << " not full";
        else ASSERT_TRUE(n > 0 || chain.size() == 1) << "empty last block";
    }
    // Comparing sets alone would miss a value stored twice, so a sorted copy is searched for equal
    // neighbours first. The order of values is left out of the check because a removal moves the
    // last value into the freed slot.
    std::vector<int> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "value twice";
    ASSERT_EQ(std::set<int>(seen.begin(), seen.end()), model);
}

// Fills buf with the whole record from the file and returns one field of it, so buf must have room
// for a full record. When buf is a shared record buffer such as pbib, its former content is
// replaced.
int field_of(dir_file *dir, char *buf, int recnum, int offset)
{
    EXPECT_EQ(dir_read(dir, recnum, 1, buf), 1);
    return get_int(buf, offset);
}

// Changes one field by reading and rewriting the whole record through a private buffer, which
// leaves the shared record buffers alone. No list function is called, so it can also plant a
// designation that names no real list.
void set_field(dir_file *dir, int recnum, int offset, int value)
{
    std::vector<char> rec(static_cast<size_t>(dir->reclen));
    ASSERT_EQ(dir_read(dir, recnum, 1, rec.data()), 1);
    put_int(rec.data(), offset, value);
    ASSERT_EQ(dir_write(dir, recnum, 1, rec.data()), 0);
}

// Each test gets a new database, so list numbers and counts never depend on the tests that ran
// before. Tests still take their designations from the current counts and assume nothing about how
// many records a new database holds.
class Lists : public ::testing::Test {
protected:
    void SetUp() override { db = std::make_unique<mini_db>(); }
    void TearDown() override { db.reset(); }
    std::unique_ptr<mini_db> db;
};

// ---- short lists ---------------------------------------------------------

TEST_F(Lists, ShortListAppendsRefusesDuplicatesAndKeepsFirstCell)
{
    int first = shrt_count() + 1;
    for (int v : {10, 20, 30}) EXPECT_EQ(addshrt(first, v), 1);
    // Each value takes one cell, so three values use cells first, first + 1 and first + 2.
    EXPECT_EQ(shrt_count(), first + 2);
    EXPECT_EQ(short_values(first), (std::vector<int>{10, 20, 30}));

    // A return of 2 means the value was already held. The unchanged count shows that no cell was
    // written for it.
    EXPECT_EQ(addshrt(first, 20), 2);
    EXPECT_EQ(shrt_count(), first + 2);

    // Removing the first value must not change the designation, because records elsewhere may
    // store it. The second cell is moved into the first, so first still names the list, now 20,
    // 30.
    EXPECT_EQ(supshrt(first, 10), 1);
    EXPECT_EQ(short_values(first), (std::vector<int>{20, 30}));
    // supshrt returns 3 both for a value the list lacks and for designation 0, which is no list at
    // all.
    EXPECT_EQ(supshrt(first, 99), 3);
    EXPECT_EQ(supshrt(0, 20), 3);
    EXPECT_EQ(supshrt(first, 30), 1);
    EXPECT_EQ(short_values(first), (std::vector<int>{20}));
    // The only element: reported, nothing written.
    EXPECT_EQ(supshrt(first, 20), 2);
    EXPECT_EQ(short_values(first), (std::vector<int>{20}));
}

TEST_F(Lists, ManyValuesAppendedInOneWalk)
{
    // A new list starts at the next cell; values already held, or repeated, go once.
    int first = shrt_count() + 1;
    // Designation 0 asks for a new list, and the return value is where it starts. The second 5 is
    // dropped, so only two cells are written.
    EXPECT_EQ(addshrt_many(0, {5, 6, 5}), first);
    EXPECT_EQ(short_values(first), (std::vector<int>{5, 6}));
    EXPECT_EQ(addshrt(first, 7), 1);
    // 6 and 7 are held already and the second 8 repeats the first, so only 8 and 9 are appended,
    // in the order given.
    EXPECT_EQ(addshrt_many(first, {6, 8, 9, 7, 8}), first);
    EXPECT_EQ(short_values(first), (std::vector<int>{5, 6, 7, 8, 9}));
    int count = shrt_count();
    EXPECT_EQ(addshrt_many(first, {9, 5}), first);
    EXPECT_EQ(addshrt_many(first, {}), first);
    EXPECT_EQ(shrt_count(), count);   // nothing written
}

TEST_F(Lists, MdshrtRemovingOnlyElementClearsField)
{
    int bib = mini_db_append(kbib, "REF1", BIB_NAMELEN);
    int list = -1;
    // A positive field number adds and the same number negated removes. The one new cell is the
    // last in the file, so the designation handed back equals the count.
    EXPECT_EQ(mdshrt(kbib, bib, BIBLIO_SEQS, 5, &list), 1);
    EXPECT_EQ(list, shrt_count());
    // The shared buffer must show the new designation too, as callers go on reading the record
    // from there after the call.
    EXPECT_EQ(get_int(pbib, BIB_PLSUB), list);
    EXPECT_EQ(mdshrt(kbib, bib, BIBLIO_SEQS, 5, &list), 2);
    // Removing a value that is not held gives 2 here, where supshrt gives 3: mdshrt uses 3 for
    // calls it refuses and 2 for nothing to do.
    EXPECT_EQ(mdshrt(kbib, bib, -BIBLIO_SEQS, 6, &list), 2);
    // supshrt reports an only element without writing, so it falls to mdshrt to empty the list by
    // setting the record's field to 0. This is why the result is 1 and the designation 0.
    EXPECT_EQ(mdshrt(kbib, bib, -BIBLIO_SEQS, 5, &list), 1);
    EXPECT_EQ(list, 0);
    char rec[LEN_BIBLIO];
    EXPECT_EQ(field_of(kbib, rec, bib, BIB_PLSUB), 0);
    // The list is already empty, so there is nothing to remove, and a null result pointer is
    // accepted.
    EXPECT_EQ(mdshrt(kbib, bib, -BIBLIO_SEQS, 5, nullptr), 2);
}

TEST_F(Lists, MdshrtOnAccessGoesThroughMemoryForm)
{
    std::memcpy(pacc, "AB1234  ", 8);
    put_int(pacc, ACC_PLSUB, 0);
    writeacc(2);
    write_first_rec(kacc, 2, 0);
    int list = 0;
    EXPECT_EQ(mdshrt(kacc, 2, ACCESS_SUBSEQS, 77, &list), 1);
    // Wipes the name from the buffer, so the comparison below can succeed only with what readacc
    // brings back from the file.
    std::memset(pacc, 0, 12);
    readacc(2);
    EXPECT_EQ(std::memcmp(pacc, "AB1234  ", 8), 0);
    EXPECT_EQ(get_int(pacc, ACC_PLSUB), list);
    EXPECT_EQ(short_values(list), (std::vector<int>{77}));
}

// The directory is held through a pointer to its global variable, so each row uses the value that
// variable has at the time of the call.
struct invalid_call {
    dir_file **dir;
    int field;
    bool long_list;
};

TEST_F(Lists, InvalidCallsReturn3AndChangeNothing)
{
    int bib = mini_db_append(kbib, "REF1", BIB_NAMELEN);
    // Each row pairs a directory with a field number that the chosen function must refuse. A
    // number can be good for one function and not the other: field 1 of ksmj is refused by mdshrt
    // here, while mdlng takes it in the random test below.
    const invalid_call rows[] = {
        {&kbib, 0, false},  {&kbib, 8, false},  {&kbib, 5, false},  {&kbib, -5, false}, {&kloc, 14, false},
        {&kacc, 2, false},  {&kaut, 3, false},  {&ksmj, 1, false},  {&ktxt, 1, false},  {&kshrt, 1, false},
        {&kloc, 1, true},   {&kbib, 1, true},   {&kaut, 1, true},   {&kacc, 1, true},   {&ksmj, 3, true},
        {&kkey, 6, true},   {&kspec, 7, true},  {&ksub, 8, true},   {&kkey, 0, true},   {&kext, 1, true},
    };
    int s0 = shrt_count(), l0 = lng_count();
    char before[LEN_BIBLIO], after[LEN_BIBLIO];
    ASSERT_EQ(dir_read(kbib, bib, 1, before), 1);
    for (const invalid_call &r : rows) {
        // A marker value that must survive the call: on a return of 3 the result pointer is not
        // written through.
        int list = 12345;
        int got = r.long_list ? mdlng(*r.dir, 2, r.field, 9, &list) : mdshrt(*r.dir, 2, r.field, 9, &list);
        EXPECT_EQ(got, 3) << (*r.dir)->path << " field " << r.field;
        EXPECT_EQ(list, 12345);
    }
    EXPECT_EQ(mdshrt(nullptr, 2, 1, 9, nullptr), 3);
    // Equal counts rule out new cells and blocks. The byte comparison after them rules out a
    // change to the bibliography record.
    EXPECT_EQ(shrt_count(), s0);
    EXPECT_EQ(lng_count(), l0);
    ASSERT_EQ(dir_read(kbib, bib, 1, after), 1);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

// ---- long lists ----------------------------------------------------------

TEST_F(Lists, SixtyFourthValueOpensBlockAndRemovalRefillsSlot)
{
    int first = lng_count() + 1;
    // A block has 63 value slots, so these values fill one block exactly and the link stays 0.
    for (int v = 1; v <= 63; ++v) ASSERT_EQ(addlng(first, v), 1);
    EXPECT_EQ(lng_count(), first);
    EXPECT_EQ(get_block(first).next, 0);
    EXPECT_EQ(addlng(first, 64), 1);
    EXPECT_EQ(lng_count(), first + 1);
    EXPECT_EQ(get_block(first).next, first + 1);
    EXPECT_EQ(get_block(first + 1).vals[0], 64);
    EXPECT_EQ(addlng(first, 64), 2);
    // 0 cannot be stored, as it marks an empty slot, so it is answered like a value already
    // present and nothing is added.
    EXPECT_EQ(addlng(first, 0), 2);

    // Slot 5 holds 6: the 64th value moves there and the second block is dropped.
    EXPECT_EQ(suplng(first, 6), 1);
    block_rec b = get_block(first);
    EXPECT_EQ(b.vals[5], 64);
    EXPECT_EQ(b.next, 0);
    std::set<int> model;
    for (int v = 1; v <= 64; ++v) model.insert(v);
    model.erase(6);
    expect_long_list(first, model);
    EXPECT_EQ(suplng(first, 6), 3);
    EXPECT_EQ(suplng(0, 1), 3);

    // The 64th value removed while it sits alone in the last block.
    EXPECT_EQ(addlng(first, 100), 1);
    // Dropping a block only unlinks it and does not shrink the file. Block first + 1 is therefore
    // not used again, and the new block is first + 2.
    EXPECT_EQ(get_block(first).next, first + 2);
    // The first block is full again with 63 values, so 100 is the only value in the second.
    // Removing it needs no refill, only the link in the block before set back to 0.
    EXPECT_EQ(suplng(first, 100), 1);
    EXPECT_EQ(get_block(first).next, 0);
    expect_long_list(first, model);
}

// Removing through a cached tail and appending after a known last cell write
// what the walks of suplng and addshrt write, or nothing when they cannot.
struct tail_removal {
    const char *why;
    int count;          // the list holds 1..count
    int value;          // the value removed
    bool block_before;  // the hint is the block before the last
    bool done;          // the tail path can do it
};

// With 63 slots a block, 70 values leave 64..70 in the second block, and 64 values leave 64 alone
// there. The rows with block_before set need at least two blocks, since the test takes the last
// but one as the hint.
const tail_removal tail_removals[] = {
    {.why = "the last value fills its slot", .count = 10, .value = 4, .block_before = false, .done = true},
    {.why = "the last value itself", .count = 10, .value = 10, .block_before = false, .done = true},
    {.why = "in the last block, values after it", .count = 70, .value = 65, .block_before = false, .done = true},
    {.why = "the last block found from the block before it", .count = 70, .value = 65, .block_before = true,
     .done = true},
    {.why = "alone in the last block: unlinked from the block before", .count = 64, .value = 64, .block_before = true,
     .done = true},
    {.why = "alone, and no block before known", .count = 64, .value = 64, .block_before = false, .done = false},
    {.why = "not in the last block", .count = 70, .value = 3, .block_before = false, .done = false},
    {.why = "the only value: the list would empty", .count = 1, .value = 1, .block_before = false, .done = false},
};

class ListsTailPath : public Lists, public ::testing::WithParamInterface<tail_removal> {};

// Builds two lists with the same values, removes from one by the full walk and from the other by
// the tail path, then compares them block by block. The walked list serves as the expected result.
TEST_P(ListsTailPath, TailPathsWriteWhatTheWalksWrite)
{
    const tail_removal &c = GetParam();
    int walked = lng_count() + 1;
    for (int v = 1; v <= c.count; ++v) ASSERT_EQ(addlng(walked, v), 1);
    int tailed = lng_count() + 1;
    for (int v = 1; v <= c.count; ++v) ASSERT_EQ(addlng(tailed, v), 1);
    std::vector<int> chain = block_chain(tailed);
    int hint = c.block_before ? chain[chain.size() - 2] : chain.back();
    // A copy of every block before the call, so that a removal the tail path declines can be shown
    // to have written nothing. The caller must be able to fall back on the walk over an unchanged
    // list.
    std::vector<block_rec> before;
    for (int blk : chain) before.push_back(get_block(blk));
    // Returns the list's last block after the removal, or 0 if it could not be done from the hint.
    int tail = suplng_near_tail(hint, c.value);
    ASSERT_EQ(tail != 0, c.done) << c.count << " " << c.value;
    if (!c.done) {
        for (size_t i = 0; i < chain.size(); ++i) {
            block_rec now = get_block(chain[i]);
            EXPECT_TRUE(std::equal(now.vals, now.vals + LNG_NVALS, before[i].vals)) << "written: " << c.value;
            EXPECT_EQ(now.next, before[i].next);
        }
        return;
    }
    ASSERT_EQ(suplng(walked, c.value), 1);
    std::vector<int> a = block_chain(walked), b = block_chain(tailed);
    ASSERT_EQ(a.size(), b.size()) << c.count << " " << c.value;
    // The returned block must be the current tail. When 64 was alone in the second block, that is
    // the first block, not the one just unlinked.
    EXPECT_EQ(tail, b.back());
    // Links are not compared, because the two lists lie in different blocks and their numbers
    // differ. Equal chain lengths cover that part.
    for (size_t i = 0; i < a.size(); ++i) {
        block_rec x = get_block(a[i]), y = get_block(b[i]);
        EXPECT_TRUE(std::equal(x.vals, x.vals + LNG_NVALS, y.vals)) << c.count << " " << c.value;
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListsTailPath, ::testing::ValuesIn(tail_removals), case_name_of_why{});

TEST_F(Lists, TailPathsWriteWhatTheWalksWrite)
{
    int walked = shrt_count() + 1;
    for (int v = 1; v <= 3; ++v) ASSERT_EQ(addshrt(walked, v), 1);
    int tailed = shrt_count() + 1;
    int last = 0;
    for (int v = 1; v <= 3; ++v) {
        ASSERT_EQ(addshrt(tailed, v), 1);
        // The append just made took the last cell in the file, so the count is the number of the
        // list's last cell.
        last = shrt_count();
    }
    ASSERT_EQ(addshrt(walked, 9), 1);
    int fresh = addshrt_at_tail(last, 9);
    // The append at the tail is the latest write, so its new cell is the last in the file.
    EXPECT_EQ(fresh, shrt_count());
    EXPECT_EQ(short_values(walked), (std::vector<int>{1, 2, 3, 9}));
    EXPECT_EQ(short_values(tailed), (std::vector<int>{1, 2, 3, 9}));
    int cells = shrt_count();
    // The tail append returns 0 and writes nothing when the cell given already links to another,
    // since linking a new one there would cut off the rest of the list. A cell number past the end
    // is refused the same way.
    EXPECT_EQ(addshrt_at_tail(tailed, 10), 0);   // the head is not the last cell
    EXPECT_EQ(addshrt_at_tail(cells + 1, 10), 0);
    EXPECT_EQ(shrt_count(), cells);
    EXPECT_EQ(short_values(tailed), (std::vector<int>{1, 2, 3, 9}));
}

// A designation past the last record starts a new list: a short list at the next
// cell, a long list in the block named.
TEST_F(Lists, DesignationPastTheEndStartsANewList)
{
    int cells = shrt_count();
    // The number asked for is not kept: the list starts at cells + 1, not cells + 5. A caller that
    // stored cells + 5 would have a designation that leads nowhere.
    EXPECT_EQ(addshrt(cells + 5, 42), 1);
    EXPECT_EQ(shrt_count(), cells + 1);
    EXPECT_EQ(short_values(cells + 1), (std::vector<int>{42}));

    int blocks = lng_count();
    EXPECT_EQ(addlng(blocks + 3, 77), 1);
    // Here the block named is the one used, so the file grows by three blocks at once. The rest of
    // the new block must read as zeros for its free slots and link to be valid.
    EXPECT_EQ(lng_count(), blocks + 3);
    block_rec b = get_block(blocks + 3);
    EXPECT_EQ(b.vals[0], 77);
    EXPECT_EQ(b.vals[1], 0);
    EXPECT_EQ(b.next, 0);
    EXPECT_EQ(addlng(blocks + 3, 78), 1);
    expect_long_list(blocks + 3, {77, 78});
}

// A list field naming a record past the end of the list file is damaged: adding
// through it must not start a list that the field never reaches.
TEST_F(Lists, ListFieldPastTheEndIsDamaged)
{
    int bib = mini_db_append(kbib, "REF", BIB_NAMELEN);
    set_field(kbib, bib, BIB_PLSUB, shrt_count() + 3);
    // EXPECT_EXIT runs the call in a child process, which must end with status 1 and print a
    // message matching the pattern. The test itself goes on in the parent.
    EXPECT_EXIT(mdshrt(kbib, bib, BIBLIO_SEQS, 5, nullptr), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_CHAIN_START, {".*SHORTL", "[0-9]+"}));
    int smj = mini_db_append(ksmj, "99X", SMJ_NAMELEN);
    set_field(ksmj, smj, SMJ_PLONG, lng_count() + 2);
    EXPECT_EXIT(mdlng(ksmj, smj, SMJYT_SEQS, 5, nullptr), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_CHAIN_START, {".*LONGL", "[0-9]+"}));
}

TEST_F(Lists, LongListOnlyValueIsReportedAndKept)
{
    int first = lng_count() + 1;
    EXPECT_EQ(addlng(first, 9), 1);
    // As with short lists, the only value is reported with 2 and left in place. Emptying the list
    // is up to the caller that holds the designation.
    EXPECT_EQ(suplng(first, 9), 2);
    EXPECT_EQ(get_block(first).vals[0], 9);
}

TEST_F(Lists, MdlngOnSubseqField3KeepsListNegated)
{
    int seq = mini_db_append(ksub, "SEQ1", SUB_NAMELEN);
    int count = lng_count();
    int list = 0;
    EXPECT_EQ(mdlng(ksub, seq, SUBSEQ_SUBSEQS, 11, &list), 1);
    EXPECT_EQ(list, count + 1);
    char rec[LEN_SUBSEQ];
    // The field stores the designation negated, while the result pointer gets it positive. For a
    // list at block 7 the field holds -7 and the caller sees 7, so code reading this field
    // directly must change the sign.
    EXPECT_EQ(field_of(ksub, rec, seq, SUB_PEXT), -(count + 1));
    EXPECT_EQ(mdlng(ksub, seq, SUBSEQ_SUBSEQS, 12, &list), 1);
    EXPECT_EQ(mdlng(ksub, seq, SUBSEQ_SUBSEQS, 12, &list), 2);
    EXPECT_EQ(list, count + 1);
    EXPECT_EQ(field_of(ksub, rec, seq, SUB_PEXT), -(count + 1));
    EXPECT_EQ(mdlng(ksub, seq, -SUBSEQ_SUBSEQS, 11, &list), 1);
    EXPECT_EQ(mdlng(ksub, seq, -SUBSEQ_SUBSEQS, 12, &list), 1);
    EXPECT_EQ(list, 0);
    EXPECT_EQ(field_of(ksub, rec, seq, SUB_PEXT), 0);
    EXPECT_EQ(mdlng(ksub, seq, -SUBSEQ_SUBSEQS, 12, &list), 2);
    // A value 0 never creates a list.
    EXPECT_EQ(mdlng(ksub, seq, SUBSEQ_SUBSEQS, 0, &list), 2);
    EXPECT_EQ(list, 0);
    EXPECT_EQ(field_of(ksub, rec, seq, SUB_PEXT), 0);
}

TEST_F(Lists, HeadCellSignFollowsKeywordSequences)
{
    // Keyword record 17 with its own descendant cell holding 17.
    int key = 0;
    // Appends empty keyword records until one gets number 17, so that the head cell can hold the
    // record's own number.
    while ((key = mini_db_append(kkey, "", KEY_NAMELEN)) < 17) {}
    int d = shrt_count() + 1;
    ASSERT_EQ(addshrt(d, 17), 1);
    set_field(kkey, key, KEY_DESC, d);

    EXPECT_EQ(mdlng(kkey, key, KEYWORDS_SEQS, 100, nullptr), 1);
    // The head cell holds the record's own number, and its sign tells whether the record has
    // sequences: -17 once the list has a value. The link between the sequence list and this cell
    // is the KEY_DESC field set above.
    EXPECT_EQ(get_cell(d).val, -17);
    EXPECT_EQ(mdlng(kkey, key, KEYWORDS_SEQS, 101, nullptr), 1);
    EXPECT_EQ(mdlng(kkey, key, -KEYWORDS_SEQS, 100, nullptr), 1);
    // One sequence, 101, is left, so the sign must stay negative. It turns back only when the last
    // one goes.
    EXPECT_EQ(get_cell(d).val, -17);
    EXPECT_EQ(mdlng(kkey, key, -KEYWORDS_SEQS, 101, nullptr), 1);
    EXPECT_EQ(get_cell(d).val, 17);
    // Changing the sign rewrites the cell, and the link must come through unchanged.
    EXPECT_EQ(get_cell(d).next, 0);
}

TEST_F(Lists, HeadCellSignCountsSpeciesHostList)
{
    int sp = mini_db_append(kspec, "TAXON", SPEC_NAMELEN);
    int d = shrt_count() + 1;
    ASSERT_EQ(addshrt(d, sp), 1);
    set_field(kspec, sp, SPEC_DESC, d);

    // A species record has two long lists, and the head cell is negative while either holds a
    // value. Clearing the sign when one list empties would be wrong while the other is still in
    // use, which the two removals below check.
    EXPECT_EQ(mdlng(kspec, sp, SPECIES_HOSTED, 5, nullptr), 1);
    EXPECT_EQ(get_cell(d).val, -sp);
    EXPECT_EQ(mdlng(kspec, sp, SPECIES_SEQS, 7, nullptr), 1);
    EXPECT_EQ(mdlng(kspec, sp, -SPECIES_HOSTED, 5, nullptr), 1);
    EXPECT_EQ(get_cell(d).val, -sp) << "plong still holds a sequence";
    EXPECT_EQ(mdlng(kspec, sp, -SPECIES_SEQS, 7, nullptr), 1);
    EXPECT_EQ(get_cell(d).val, sp);
}

// ---- bit lists -----------------------------------------------------------

struct irbit_row {
    // The search excludes from and includes to. An expected 0 means no element was found, which is
    // possible because elements are numbered from 1.
    int from, to, expected;
};

TEST(BitLists, IrbitEnumeratesInIncreasingOrder)
{
    uint32_t bits[4] = {};
    bit1(bits, 3);
    bit1(bits, 40);
    // Element 3 is found from 0 but not from 3, and is still found when to is 3. A reversed range
    // finds nothing, and a negative from behaves like 0.
    const irbit_row rows[] = {
        {0, 128, 3}, {3, 128, 40}, {40, 128, 0}, {0, 3, 3},  {0, 2, 0},
        {3, 3, 0},   {39, 40, 40}, {3, 39, 0},   {50, 10, 0}, {-5, 128, 3},
    };
    for (const irbit_row &r : rows) EXPECT_EQ(irbit(bits, r.from, r.to), r.expected) << r.from << ".." << r.to;
    std::vector<int> seen;
    // Since from is excluded, passing each result back in moves to the next element and the 0 at
    // the end stops the loop.
    for (int n = irbit(bits, 0, 128); n != 0; n = irbit(bits, n, 128)) seen.push_back(n);
    EXPECT_EQ(seen, (std::vector<int>{3, 40}));
}

TEST(BitLists, WordBoundariesCountsAndCombinations)
{
    uint32_t a[3] = {}, b[3] = {};
    // Element n is bit (n - 1) % 32 of word (n - 1) / 32. So 1 and 32 are the lowest and highest
    // bits of word 0, and 33 and 64 those of word 1, which gives 0x80000001 in both.
    for (int n : {1, 32, 33, 64, 65, 96}) bit1(a, n);
    EXPECT_EQ(a[0], 0x80000001u);
    EXPECT_EQ(a[1], 0x80000001u);
    EXPECT_EQ(irbit(a, 1, 96), 32);
    EXPECT_EQ(irbit(a, 32, 96), 33);
    EXPECT_EQ(irbit(a, 65, 96), 96);
    EXPECT_EQ(irbit(a, 65, 95), 0);
    // Counts elements 1..n with n included: up to 31 there is only element 1, and going to 32 adds
    // one more.
    EXPECT_EQ(bcount(a, 0), 0);
    EXPECT_EQ(bcount(a, 31), 1);
    EXPECT_EQ(bcount(a, 32), 2);
    EXPECT_EQ(bcount(a, 64), 4);
    EXPECT_EQ(bcount(a, 96), 6);
    bit0(a, 32);
    EXPECT_EQ(testbit(a, 32), 0);
    EXPECT_NE(testbit(a, 33), 0);
    // There is no element 0: testing it gives 0 and setting it must not touch the word before or
    // the first word.
    EXPECT_EQ(testbit(a, 0), 0);
    bit1(a, 0);   // ignored
    EXPECT_EQ(a[0], 1u);

    for (int n : {1, 2, 64}) bit1(b, n);
    uint32_t d[3];
    // Only 1 and 64 are in both lists, so word 0 is 1 and word 1 has just its top bit.
    et(d, a, b, 3);
    EXPECT_EQ(std::vector<uint32_t>(d, d + 3), (std::vector<uint32_t>{1u, 0x80000000u, 0u}));
    // After 32 was cleared, a holds 1, 33, 64, 65 and 96, and b adds only 2, which makes six.
    ou(a, a, b, 3);   // dest is an operand
    EXPECT_EQ(bcount(a, 96), 6);
    // The complement works on whole words, so an empty word of b turns into all ones. A list whose
    // size is not a multiple of 32 would get bits set beyond its last element.
    non(d, b, 3);
    EXPECT_EQ(d[0], ~3u);
    EXPECT_EQ(d[2], ~0u);
}

TEST_F(Lists, LngbitSetsEveryValueAndStopsOutsideFile)
{
    lenw = 8;   // bit lists of 256 elements
    int first = lng_count() + 1;
    std::set<int> model;
    // These are 83 values, which is more than the 63 of one block, so the walk has to follow a
    // link.
    for (int v = 2; v <= 250; v += 3) {
        ASSERT_EQ(addlng(first, v), 1);
        model.insert(v);
    }
    // Filled with ones to show that lngbit clears the list first; any bit left from before would
    // appear as an extra value.
    std::vector<uint32_t> bits(8, 0xffffffffu);
    lngbit(first, bits.data());
    std::set<int> got;
    for (int n = irbit(bits.data(), 0, 256); n != 0; n = irbit(bits.data(), n, 256)) got.insert(n);
    EXPECT_EQ(got, model);

    // A block number beyond the file ends the walk.
    set_block_next(first, lng_count() + 10);
    lngbit(first, bits.data());
    // Only the first block is read before the link leaves the file, so exactly its 63 values are
    // counted. Starting outside the file, as below, leaves the list empty.
    EXPECT_EQ(bcount(bits.data(), 256), LNG_NVALS);
    lngbit(lng_count() + 1, bits.data());
    EXPECT_EQ(bcount(bits.data(), 256), 0);
}

// ---- damaged chains --------------------------------------------------------

TEST_F(Lists, DamagedShortListsEndWithMessage)
{
    int first = shrt_count() + 1;
    for (int v : {1, 2, 3}) ASSERT_EQ(addshrt(first, v), 1);
    put_cell(first + 2, 3, first);   // last cell back to the first
    // 9 is not in the list, so the search runs to the end and meets the loop. A value found before
    // the loop would return without noticing it.
    EXPECT_EXIT(addshrt(first, 9), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_CHAIN_LOOP, {".*SHORTL", "[0-9]+"}));
    EXPECT_EXIT(supshrt(first, 9), ::testing::ExitedWithCode(1), "SHORTL: the chain from record [0-9]+ loops");
    put_cell(first + 2, 3, shrt_count() + 40);
    EXPECT_EXIT(supshrt(first, 9), ::testing::ExitedWithCode(1), "SHORTL: record [0-9]+ links to record [0-9]+, outside records 2");
    int bib = mini_db_append(kbib, "REF", BIB_NAMELEN);
    set_field(kbib, bib, BIB_PLAUT, -4);
    // A negative designation in a field is stopped before any cell is read.
    EXPECT_EXIT(mdshrt(kbib, bib, BIBLIO_AUTHORS, 1, nullptr), ::testing::ExitedWithCode(1), "SHORTL: chain starts at record -4");
}

TEST_F(Lists, DamagedLongListsEndWithMessage)
{
    int first = lng_count() + 1;
    // 130 values take three blocks, 63 + 63 + 4. The third is then linked back to the second, so
    // the loop does not contain the head, and comparing each link with the first block alone would
    // not find it.
    for (int v = 1; v <= 130; ++v) ASSERT_EQ(addlng(first, v), 1);
    set_block_next(first + 2, first + 1);
    // Room for 256 elements, so all 130 values fit and lngbit gets as far as the loop.
    lenw = 8;
    EXPECT_EXIT(addlng(first, 500), ::testing::ExitedWithCode(1), "LONGL: the chain from record [0-9]+ loops");
    EXPECT_EXIT(suplng(first, 500), ::testing::ExitedWithCode(1), "LONGL: the chain from record [0-9]+ loops");
    EXPECT_EXIT(lngbit(first, std::vector<uint32_t>(8).data()), ::testing::ExitedWithCode(1),
                "LONGL: the chain from record [0-9]+ loops");
    // The chain is mended first, so that the value check is what ends the next call. Values 1..64
    // fit, and 65 in the second block is the first that does not.
    set_block_next(first + 2, 0);
    lenw = 2;   // 64 elements: values up to 130 do not fit
    EXPECT_EXIT(lngbit(first, std::vector<uint32_t>(2).data()), ::testing::ExitedWithCode(1),
                "damaged list in .*LONGL: block [0-9]+ holds 65, outside 1..64");
    int smj = mini_db_append(ksmj, "99X", SMJ_NAMELEN);
    set_field(ksmj, smj, SMJ_PLONG, lng_count() + 1000);
    EXPECT_EXIT(mdlng(ksmj, smj, -SMJYT_SEQS, 3, nullptr), ::testing::ExitedWithCode(1), "LONGL: chain starts at record");
}

// ---- randomised runs against a model ---------------------------------------

// One list held in a record field, or a free list whose designation the test keeps.
struct short_owner {
    dir_file **dir;
    int recnum;
    int field;
    int offset;
    char *buf;
    // Kept in order of insertion, because short lists append at the end and keep their order when
    // a value is removed.
    std::vector<int> model;
    int designation = 0;
};

TEST_F(Lists, RandomShortListsMatchModel)
{
    // The fixed seed makes every run take the same steps, so the step number in a failure message
    // is enough to find it again.
    std::mt19937 rng(20240611);
    int bib1 = mini_db_append(kbib, "B1", BIB_NAMELEN), bib2 = mini_db_append(kbib, "B2", BIB_NAMELEN);
    int aut = mini_db_append(kaut, "A1", AUT_NAMELEN);
    int loc = mini_db_append(kloc, "", 0);
    int seq = mini_db_append(ksub, "S1", SUB_NAMELEN);
    // All the lists share one file of cells, so a write that goes astray in one list can be seen
    // in another. Rows with a null directory are free lists, driven through addshrt and supshrt
    // directly.
    std::vector<short_owner> lists = {
        {&kbib, bib1, 1, BIB_PLSUB, pbib, {}},  {&kbib, bib1, 2, BIB_PLAUT, pbib, {}},
        {&kbib, bib2, 1, BIB_PLSUB, pbib, {}},  {&kaut, aut, 1, AUT_PLREF, paut, {}},
        {&kloc, loc, 8, LOC_PLREF, ploc, {}},   {&kloc, loc, 10, LOC_PLACC, ploc, {}},
        {&ksub, seq, 4, SUB_PLKEY, psub, {}},   {nullptr, 0, 0, 0, nullptr, {}},
        {nullptr, 0, 0, 0, nullptr, {}},
    };
    for (int step = 0; step < 4000; ++step) {
        short_owner &o = lists[rng() % lists.size()];
        // Only twelve values, so duplicates, removals of absent values and emptied lists all come
        // up often.
        int value = static_cast<int>(rng() % 12) + 1;
        bool add = rng() % 2 == 0;
        auto at = std::find(o.model.begin(), o.model.end(), value);
        bool present = at != o.model.end();
        int before = o.designation;
        if (o.dir != nullptr) {
            int list = -1;
            int got = mdshrt(*o.dir, o.recnum, add ? o.field : -o.field, value, &list);
            // Adding a held value and removing an absent one both change nothing and give 2. The
            // other two cases give 1.
            ASSERT_EQ(got, present == add ? 2 : 1) << "step " << step;
            o.designation = list;
            // Reads the field from the file, so the designation handed back is checked against
            // what was stored.
            ASSERT_EQ(field_of(*o.dir, o.buf, o.recnum, o.offset), list) << "step " << step;
        } else if (add) {
            int first = o.designation != 0 ? o.designation : shrt_count() + 1;
            ASSERT_EQ(addshrt(first, value), present ? 2 : 1) << "step " << step;
            o.designation = first;
        } else {
            int got = supshrt(o.designation, value);
            int expected = !present ? 3 : o.model.size() == 1 ? 2 : 1;
            ASSERT_EQ(got, expected) << "step " << step;
            // The only element is still in the cell, as supshrt does not write in this case.
            // Dropping the designation is how a free list becomes empty, and the model loses its
            // value below to match.
            if (got == 2) o.designation = 0;
        }
        // The iterator at is still good when it is erased, because the model grows only when the
        // value was absent.
        if (add && !present) o.model.push_back(value);
        if (!add && present) o.model.erase(at);
        // A list keeps its designation until it is emptied.
        if (before != 0 && !o.model.empty()) {
            ASSERT_EQ(o.designation, before);
        }
        ASSERT_EQ(o.designation == 0, o.model.empty()) << "step " << step;
        // Checks every list after each step and not just the one changed, to catch damage done to
        // its neighbours.
        for (const short_owner &l : lists) {
            if (l.designation != 0) {
                ASSERT_EQ(short_values(l.designation), l.model) << "step " << step;
            }
        }
    }
}

// The model is a set, since a removal in a long list refills the slot with the last value and so
// changes the order.
struct long_owner {
    dir_file **dir;
    int recnum;
    int field;
    int offset;
    char *buf;
    int range;   // values 1..range: a small range empties the list often
    std::set<int> model;
    int designation = 0;
};

TEST_F(Lists, RandomLongListsMatchModel)
{
    std::mt19937 rng(77031);
    int smj1 = mini_db_append(ksmj, "90A", SMJ_NAMELEN), smj2 = mini_db_append(ksmj, "90B", SMJ_NAMELEN);
    int seq = mini_db_append(ksub, "S1", SUB_NAMELEN);
    int key = mini_db_append(kkey, "K1", KEY_NAMELEN);
    int sp = mini_db_append(kspec, "T1", SPEC_NAMELEN);
    // Keyword and species records get a head cell holding their own number, because mdlng flips
    // the sign of that cell as their lists fill and empty.
    int kd = shrt_count() + 1;
    ASSERT_EQ(addshrt(kd, key), 1);
    set_field(kkey, key, KEY_DESC, kd);
    int sd = shrt_count() + 1;
    ASSERT_EQ(addshrt(sd, sp), 1);
    set_field(kspec, sp, SPEC_DESC, sd);
    // The order matters: the sign checks below use index 3 as the keyword's list and 4 and 5 as
    // the two lists of the species.
    std::vector<long_owner> lists = {
        {&ksmj, smj1, 1, SMJ_PLONG, psmj, 300, {}},   {&ksmj, smj2, 1, SMJ_PLONG, psmj, 4, {}},
        {&ksub, seq, 3, SUB_PEXT, psub, 300, {}},     {&kkey, key, 2, KEY_PLONG, pkey, 6, {}},
        {&kspec, sp, 2, SPEC_PLONG, pspec, 5, {}},    {&kspec, sp, 6, SPEC_PLHOST, pspec, 150, {}},
        {nullptr, 0, 0, 0, nullptr, 300, {}},         {nullptr, 0, 0, 0, nullptr, 3, {}},
    };
    for (int step = 0; step < 4000; ++step) {
        long_owner &o = lists[rng() % lists.size()];
        int value = static_cast<int>(rng() % static_cast<unsigned>(o.range)) + 1;
        bool add = rng() % 5 < 3;   // lists grow over several blocks, and shrink back
        // The last thousand steps add one time in five instead of three, so long lists lose values
        // and blocks get dropped.
        if (step > 3000) add = rng() % 5 < 1;
        bool present = o.model.count(value) != 0;
        if (o.dir != nullptr) {
            int list = -1;
            int got = mdlng(*o.dir, o.recnum, add ? o.field : -o.field, value, &list);
            ASSERT_EQ(got, present == add ? 2 : 1) << "step " << step;
            o.designation = list;
            int stored = field_of(*o.dir, o.buf, o.recnum, o.offset);
            ASSERT_EQ(stored, *o.dir == ksub ? -list : list) << "step " << step;
        } else if (add) {
            int first = o.designation != 0 ? o.designation : lng_count() + 1;
            ASSERT_EQ(addlng(first, value), present ? 2 : 1) << "step " << step;
            o.designation = first;
        } else {
            int got = suplng(o.designation, value);
            int expected = !present ? 3 : o.model.size() == 1 ? 2 : 1;
            ASSERT_EQ(got, expected) << "step " << step;
            if (got == 2) o.designation = 0;
        }
        if (add) o.model.insert(value);
        else o.model.erase(value);
        ASSERT_EQ(o.designation == 0, o.model.empty()) << "step " << step;
        for (const long_owner &l : lists) {
            if (l.designation != 0) expect_long_list(l.designation, l.model);
        }
        // A failed ASSERT inside expect_long_list returns only from that helper, so the test has
        // to look for it here to stop at the step that broke the list.
        if (::testing::Test::HasFatalFailure()) FAIL() << "step " << step;
        ASSERT_EQ(get_cell(kd).val, lists[3].model.empty() ? key : -key) << "step " << step;
        // The species head cell is negative if either of its two lists has a value, while the
        // keyword has one list to look at.
        bool sp_has = !lists[4].model.empty() || !lists[5].model.empty();
        ASSERT_EQ(get_cell(sd).val, sp_has ? -sp : sp) << "step " << step;
    }
}

}  // namespace

// ---- remembered tails of long short lists ----------------------------------
// A list long enough to have its last cell remembered, then something else
// changes it; the appends after must still refuse duplicates and land at the
// list's real end.

enum class tail_change { none, remove_last, remove_first, remove_middle, append_many, append_at_tail, negate_first };

struct remembered_tail_case {
    const char *why;
    tail_change change;
};

const remembered_tail_case remembered_tail_cases[] = {
    {.why = "nothing between appends", .change = tail_change::none},
    {.why = "last value removed: its cell still looks last", .change = tail_change::remove_last},
    {.why = "first value removed: the second cell moves into the first", .change = tail_change::remove_first},
    {.why = "middle value removed", .change = tail_change::remove_middle},
    {.why = "values appended by the one-walk path", .change = tail_change::append_many},
    {.why = "value appended after the tail by its owner", .change = tail_change::append_at_tail},
    {.why = "sign of the first value flipped", .change = tail_change::negate_first},
};

class ListsRememberedTail : public Lists, public ::testing::WithParamInterface<remembered_tail_case> {};

TEST_P(ListsRememberedTail, AppendsAfterAChangeFindTheRealEnd)
{
    const remembered_tail_case &c = GetParam();
    const int n = 2 * SHORT_TAIL_MIN_CELLS;
    int first = shrt_count() + 1;
    std::vector<int> model;
    for (int v = 1; v <= n; ++v) {
        ASSERT_EQ(addshrt(first, v), 1);
        model.push_back(v);
    }
    // Without a remembered tail, every append below would be an ordinary walk and the cases would
    // prove nothing. This makes sure the list is long enough.
    ASSERT_NE(short_tail_find(first), nullptr);
    switch (c.change) {
    case tail_change::none: break;
    case tail_change::remove_last:
        // The removed cell is out of the chain but keeps a link of 0. An append that trusted the
        // link alone would put the value where the list never reaches.
        ASSERT_EQ(supshrt(first, n), 1);
        model.pop_back();
        break;
    case tail_change::remove_first:
        ASSERT_EQ(supshrt(first, 1), 1);
        model.erase(model.begin());
        break;
    case tail_change::remove_middle:
        ASSERT_EQ(supshrt(first, n / 2), 1);
        // Values start at 1 and indexes at 0, so n / 2 sits at index n / 2 - 1.
        model.erase(model.begin() + n / 2 - 1);
        break;
    case tail_change::append_many:
        ASSERT_EQ(addshrt_many(first, {n + 1, n + 5}), first);
        model.insert(model.end(), {n + 1, n + 5});
        break;
    case tail_change::append_at_tail: {
        // Walks to the last cell by hand, like a caller that keeps the tail itself, and then
        // appends without going through addshrt.
        int last = first;
        while (get_cell(last).next != 0) last = get_cell(last).next;
        ASSERT_NE(addshrt_at_tail(last, n + 3), 0);
        model.push_back(n + 3);
        break;
    }
    case tail_change::negate_first:
        // Written straight to the file with its link kept. The list now holds -1 and no longer 1,
        // so a later append of 1 must be accepted.
        put_cell(first, -1, get_cell(first).next);
        model[0] = -1;
        break;
    }
    ASSERT_EQ(short_values(first), model);
    // Duplicates of the newest, an old and every changed value are refused.
    for (int v : model) EXPECT_EQ(addshrt(first, v), 2) << v;
    int count = shrt_count(), added = 0;
    // Which of these are new depends on the case: n only after remove_last, n + 5 except after
    // append_many, 1 after remove_first or negate_first. The second n + 6 always follows the
    // first, so it tests a duplicate of the value just appended.
    for (int v : {n + 4, n + 5, 1, n / 2, n, n + 2, n + 6, n + 6}) {
        bool held = std::find(model.begin(), model.end(), v) != model.end();
        EXPECT_EQ(addshrt(first, v), held ? 2 : 1) << v;
        if (!held) model.push_back(v), ++added;
    }
    EXPECT_EQ(short_values(first), model);
    EXPECT_EQ(shrt_count(), count + added);   // one new cell a value, as the walk writes
}

INSTANTIATE_TEST_SUITE_P(Lists, ListsRememberedTail, ::testing::ValuesIn(remembered_tail_cases), case_name_of_why{});
