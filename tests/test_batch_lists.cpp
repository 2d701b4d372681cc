// Tests of the batch rewriting of short and long lists after a removal, and of value sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "case_name.h"
#include "mini_db.h"
#include "reload/reload.h"
#include "reset_all.h"
#include "zelvo.h"

namespace {

// A database whose SUBSEQ holds `records` records, so that bit lists cover
// numbers up to there, open for update.
struct batch_db {
    // Declared first, so the database exists before the constructor body runs and is destroyed
    // after the destructor body, which resets the global state while it is still there.
    mini_db db;
    std::vector<uint32_t> bits;
    explicit batch_db(int records = 400)
    {
        reload_reset();
        char rec[LEN_SUBSEQ] = {};
        // Record 1 is left out here; write_first_rec handles it after the loop, with the record
        // count. The records are all zero bytes, since the tests need only their numbers to exist.
        for (int n = 2; n <= records; ++n)
            if (dir_write(ksub, n, 1, rec) != 0) throw std::runtime_error("write");
        write_first_rec(ksub, records, 0);
        // The reopen for update must come before bits is sized, because lenw is read afterwards
        // and has to reflect the enlarged SUBSEQ.
        dir_zelvoclose();
        dir_zelvoopen("WP");
        bits.assign(static_cast<size_t>(lenw), 0);
    }
    ~batch_db()
    {
        reload_reset();
        reset_all_state();
    }
};

// Owns a chain of value blocks for one test and frees it at scope end, also when an ASSERT leaves
// the test early.
struct set_owner {
    val_block *head = nullptr;
    explicit set_owner(const std::vector<int> &v)
    {
        // addval may put a new block in front, so its result has to replace head each time.
        for (int n : v) head = addval(head, n);
    }
    ~set_owner() { free_lvals(head); }
};

// Builds a list at the record just past the current last one, and returns that number. With no
// values nothing is written and the number names no record yet.
int new_long_list(const std::vector<int> &values)
{
    int first = list_record_count(klng) + 1;
    for (int v : values) EXPECT_EQ(addlng(first, v), 1);
    return first;
}

int new_short_list(const std::vector<int> &values)
{
    int first = list_record_count(kshrt) + 1;
    for (int v : values) EXPECT_EQ(addshrt(first, v), 1);
    return first;
}

// One long-list block as stored. Zero slots are kept in vals so that tests can check packing and
// empty tails.
struct block_view {
    std::vector<int> vals;   // every slot
    int next;
};

block_view read_block(int n)
{
    char rec[LEN_LONGL];
    EXPECT_EQ(dir_read(klng, n, 1, rec), 1);
    block_view b;
    for (int i = 0; i < LNG_NVALS; ++i) b.vals.push_back(get_int(rec, 4 * i));
    b.next = get_int(rec, LNG_NEXT);
    return b;
}

// Gathers the nonzero values of a chain without regard to order. A multiset keeps repeats visible,
// and the guard ends the walk after 1000 blocks should the chain loop.
std::multiset<int> long_values(int first)
{
    std::multiset<int> out;
    for (int b = first, guard = 0; b != 0 && guard < 1000; ++guard) {
        block_view v = read_block(b);
        for (int x : v.vals)
            if (x != 0) out.insert(x);
        b = v.next;
    }
    return out;
}

// Returns (cell number, value) pairs in chain order, so a test can check both the values and which
// cell the list starts at.
std::vector<std::pair<int, int>> short_cells(int first)
{
    std::vector<std::pair<int, int>> out;
    for (int c = first, guard = 0; c != 0 && guard < 1000; ++guard) {
        char rec[LEN_SHORTL];
        EXPECT_EQ(dir_read(kshrt, c, 1, rec), 1);
        out.push_back({c, get_int(rec, SHRT_VAL)});
        c = get_int(rec, SHRT_NEXT);
    }
    return out;
}

// Both ends are included; from greater than to gives an empty vector.
std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

TEST(ValueSet, FillsFiveSlotsThenChainsNewBlocksInFront)
{
    set_owner s(range(1, 12));
    int blocks = 0;
    std::multiset<int> seen;
    for (val_block *b = s.head; b != nullptr; b = b->next, ++blocks)
        for (int v : b->vals)
            if (v != 0) seen.insert(v);
    // Twelve values at five to a block fill two blocks and leave 11 and 12 in a third.
    EXPECT_EQ(blocks, 3);
    std::vector<int> all = range(1, 12);
    EXPECT_EQ(seen, std::multiset<int>(all.begin(), all.end()));
    EXPECT_EQ(s.head->vals[0], 11);   // the newest block is the head
}

TEST(ValueSet, FailedGrowthLeavesTheSetAsItWas)
{
    batch_db db;
    set_owner s(range(1, 5));
    // Set only after the five values are in, so that the allocation made to fail is the one the
    // sixth value needs. The result of addval is not stored in head, which keeps the old chain
    // owned and freed.
    reload_fault_alloc_countdown = 1;
    EXPECT_EQ(addval(s.head, 6), nullptr);
    EXPECT_EQ(s.head->next, nullptr);
}

TEST(BitWindow, TouchesOnlyTheWordsOfTheSet)
{
    batch_db db;
    ASSERT_GE(lenw, 6);
    // All bits start set, which shows both that words outside the window are left alone and that
    // words inside it are cleared before the set is marked.
    std::fill(db.bits.begin(), db.bits.end(), 0xFFFFFFFFu);
    set_owner s({70, 40});
    int low = 0, high = 0;
    lvals_to_blist(s.head, db.bits.data(), &low, &high);
    // Number n has bit (n - 1) % 32 of word (n - 1) / 32. So 40 is bit 7 of word 1 and 70 is bit 5
    // of word 2, and these two words cover the numbers 33 to 96.
    EXPECT_EQ(low, 33);
    EXPECT_EQ(high, 96);
    EXPECT_EQ(db.bits[0], 0xFFFFFFFFu);
    EXPECT_EQ(db.bits[1], 1u << 7);
    EXPECT_EQ(db.bits[2], 1u << 5);
    EXPECT_EQ(db.bits[3], 0xFFFFFFFFu);
}

TEST(BitWindow, EmptySetCoversNothing)
{
    batch_db db;
    set_owner s({});
    int low = 0, high = 0;
    lvals_to_blist(s.head, db.bits.data(), &low, &high);
    // An inverted range tells the caller that there is no window; a loop from low to high then
    // does nothing.
    EXPECT_GT(low, high);
}

TEST(LongListRewrite, OneHundredThirtyLosingSeventyEndsAsOneBlockOfSixty)
{
    batch_db db;
    std::vector<int> values = range(2, 131);
    int first = new_long_list(values);
    block_view before = read_block(first);
    // A block holds 63 values, so 130 of them take three blocks: 63 + 63 + 4.
    ASSERT_NE(before.next, 0);
    int second = before.next;
    int third = read_block(second).next;
    ASSERT_NE(third, 0);

    std::vector<int> removed, kept;
    // Takes the first 70 numbers that are not multiples of 3, the last being 106. What stays is
    // the 35 multiples from 3 to 105 and the 25 numbers from 107 to 131, so survivors from all
    // three blocks must move into the first.
    for (int v : values) (removed.size() < 70 && v % 3 != 0 ? removed : kept).push_back(v);
    ASSERT_EQ(removed.size(), 70u);
    set_owner s(removed);
    EXPECT_EQ(proc_lng_list(first, s.head, db.bits.data()), 0);

    block_view after = read_block(first);
    EXPECT_EQ(after.next, 0);
    std::vector<int> got(after.vals.begin(), after.vals.begin() + 60);
    EXPECT_EQ(got, kept);   // packed from the start, in list order
    EXPECT_TRUE(std::all_of(after.vals.begin() + 60, after.vals.end(), [](int v) { return v == 0; }));
}

TEST(LongListRewrite, KeepsFullBlocksAndNoEmptyTail)
{
    batch_db db;
    int first = new_long_list(range(2, 200));
    set_owner s(range(2, 200 - 126));   // 126 values stay: exactly two blocks
    EXPECT_EQ(proc_lng_list(first, s.head, db.bits.data()), 0);
    block_view b1 = read_block(first);
    ASSERT_NE(b1.next, 0);
    block_view b2 = read_block(b1.next);
    // The 199 values took four blocks. A rewrite that fills the second block exactly must end the
    // chain there and not link an empty third.
    EXPECT_EQ(b2.next, 0);
    EXPECT_TRUE(std::none_of(b1.vals.begin(), b1.vals.end(), [](int v) { return v == 0; }));
    EXPECT_TRUE(std::none_of(b2.vals.begin(), b2.vals.end(), [](int v) { return v == 0; }));
    std::vector<int> expect = range(200 - 125, 200);
    EXPECT_EQ(long_values(first), std::multiset<int>(expect.begin(), expect.end()));
}

TEST(LongListRewrite, NumberTwiceInTheSetActsOnce)
{
    batch_db db;
    int first = new_long_list({10, 11, 12, 13});
    // The set has four entries, as many as the list has values, but only two distinct numbers.
    // Counting entries instead of matches would wrongly report the list as emptied.
    set_owner s({11, 11, 13, 11});
    EXPECT_EQ(proc_lng_list(first, s.head, db.bits.data()), 0);
    EXPECT_EQ(long_values(first), (std::multiset<int>{10, 12}));
}

TEST(LongListRewrite, EmptiedKeywordListClearsTheFieldAndTheSequenceMark)
{
    batch_db db;
    int kw = crekeyword(nullptr, "CIRCULAR");
    ASSERT_GT(kw, 1);
    for (int s : {20, 21, 22}) ASSERT_EQ(mdlng(kkey, kw, KEYWORDS_SEQS, s, nullptr), 1);
    char rec[LEN_KEYWORDS];
    ASSERT_EQ(dir_read(kkey, kw, 1, rec), 1);
    int desc = get_int(rec, KEY_DESC);
    char cell[LEN_SHORTL];
    ASSERT_EQ(dir_read(kshrt, desc, 1, cell), 1);
    // The sign of the value in the keyword's first descendant cell is the mark: negative while
    // sequences are attached, the plain keyword number once none are.
    ASSERT_LT(get_int(cell, SHRT_VAL), 0);   // sequences attached

    set_owner s({22, 21, 20});
    // A result of 1 means the list was emptied.
    EXPECT_EQ(processlng(kkey, kw, 2, s.head, db.bits.data()), 1);
    ASSERT_EQ(dir_read(kkey, kw, 1, rec), 1);
    EXPECT_EQ(get_int(rec, KEY_PLONG), 0);
    ASSERT_EQ(dir_read(kshrt, desc, 1, cell), 1);
    EXPECT_EQ(get_int(cell, SHRT_VAL), kw);
}

TEST(LongListRewrite, SpeciesWithHostSequencesKeepsItsMark)
{
    batch_db db;
    int sp = crespecies(nullptr, "HOMO SAPIENS");
    ASSERT_EQ(mdlng(kspec, sp, SPECIES_SEQS, 30, nullptr), 1);
    ASSERT_EQ(mdlng(kspec, sp, SPECIES_HOSTED, 31, nullptr), 1);
    set_owner s({30});
    EXPECT_EQ(processlng(kspec, sp, 2, s.head, db.bits.data()), 1);
    char rec[LEN_SPECIES];
    ASSERT_EQ(dir_read(kspec, sp, 1, rec), 1);
    EXPECT_EQ(get_int(rec, SPEC_PLONG), 0);
    // The host list still holds 31, so the mark must stay negative although the species' own
    // sequence list is gone.
    EXPECT_NE(get_int(rec, SPEC_PLHOST), 0);
    char cell[LEN_SHORTL];
    ASSERT_EQ(dir_read(kshrt, get_int(rec, SPEC_DESC), 1, cell), 1);
    EXPECT_LT(get_int(cell, SHRT_VAL), 0);
}

TEST(LongListRewrite, ListOfLociKeepsItsFirstBlockWhenEmptied)
{
    batch_db db;
    for (int s : {40, 41}) addlng(2, s);
    set_owner s({40, 41});
    EXPECT_EQ(processlng(klng, 0, 2, s.head, db.bits.data()), 1);
    // The block at record 2 stays as the start of the list, with its slots zeroed, instead of
    // being dropped.
    block_view b = read_block(2);
    EXPECT_TRUE(std::all_of(b.vals.begin(), b.vals.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(b.next, 0);
}

TEST(ShortListRewrite, FirstCellsRemovedKeepTheFirstCellNumber)
{
    batch_db db;
    int first = new_short_list({5, 6, 7, 8, 9});
    set_owner s({5, 6, 8});
    EXPECT_EQ(proc_shrt_list(first, s.head, db.bits.data()), 0);
    auto cells = short_cells(first);
    ASSERT_EQ(cells.size(), 2u);
    // Whatever points to the list holds its first cell number, so that cell must survive: it takes
    // over 7, the first value left, although 7 was stored two cells further on.
    EXPECT_EQ(cells[0], std::make_pair(first, 7));
    EXPECT_EQ(cells[1].second, 9);
}

struct short_case {
    const char *what;
    std::vector<int> list, removed, left;
    // Expected result of proc_shrt_list: 1 when no value is left, otherwise 0. With 1, left is not
    // compared.
    int emptied;
};

const short_case short_rewrites[] = {
    {.what = "nothing of the set in the list", .list = {3, 4}, .removed = {9}, .left = {3, 4}, .emptied = 0},
    {.what = "tail removed", .list = {3, 4, 5}, .removed = {5}, .left = {3, 4}, .emptied = 0},
    {.what = "every other", .list = {3, 4, 5, 6, 7}, .removed = {4, 6}, .left = {3, 5, 7}, .emptied = 0},
    {.what = "run in the middle", .list = {3, 4, 5, 6, 7}, .removed = {4, 5, 6}, .left = {3, 7}, .emptied = 0},
    {.what = "a number twice", .list = {3, 4, 5}, .removed = {4, 4, 4}, .left = {3, 5}, .emptied = 0},
    {.what = "everything", .list = {3, 4, 5}, .removed = {5, 3, 4}, .left = {}, .emptied = 1},
    {.what = "single cell", .list = {3}, .removed = {3}, .left = {}, .emptied = 1},
};

class ShortListRewriteRow : public ::testing::TestWithParam<short_case> {};

TEST_P(ShortListRewriteRow, Table)
{
    const short_case &c = GetParam();
    batch_db db;
    int first = new_short_list(c.list);
    set_owner s(c.removed);
    EXPECT_EQ(proc_shrt_list(first, s.head, db.bits.data()), c.emptied);
    // An emptied list is reported by the result alone; its cells are not read back.
    if (c.emptied) return;
    std::vector<int> got;
    for (auto &cell : short_cells(first)) got.push_back(cell.second);
    EXPECT_EQ(got, c.left);
    EXPECT_EQ(short_cells(first)[0].first, first);
}

INSTANTIATE_TEST_SUITE_P(ShortListRewrite, ShortListRewriteRow, ::testing::ValuesIn(short_rewrites),
                         [](const auto &info) { return case_name(info.param.what); });

TEST(ShortListRewrite, EmptiedAccessionListClearsItsField)
{
    batch_db db;
    int acc = mini_db_append(kacc, "X12345", acc_length_on_disk);
    ASSERT_EQ(mdshrt(kacc, acc, ACCESS_SUBSEQS, 50, nullptr), 1);
    set_owner s({50});
    EXPECT_EQ(process_shrt(kacc, acc, s.head, db.bits.data()), 1);
    // Reads the record again into the shared buffer pacc, to see what is on disk after the call.
    // The name bytes must be unchanged beside the cleared field.
    readacc(acc);
    EXPECT_EQ(get_int(pacc, ACC_PLSUB), 0);
    EXPECT_EQ(std::memcmp(pacc, "X12345", 6), 0);
}

TEST(InvalidList, MergesInIncreasingOrderAndAppendsBlocks)
{
    batch_db db;
    int before = list_record_count(klng);
    set_owner small({9, 5, 9, 7});
    update_invalid_list(small.head, db.bits.data());
    // The 1 is not in the set: it already stands in the list at record 3 and keeps the first slot.
    // The repeated 9 is stored once.
    EXPECT_EQ(long_values(3), (std::multiset<int>{1, 5, 7, 9}));
    EXPECT_EQ(read_block(3).vals[1], 5);
    EXPECT_EQ(list_record_count(klng), before);

    set_owner big(range(100, 199));
    update_invalid_list(big.head, db.bits.data());
    block_view b = read_block(3);
    EXPECT_EQ(b.vals[0], 1);
    EXPECT_EQ(b.vals[4], 100);
    // Four old values and 100 new ones make 104, so 63 stay in block 3 and 41 go to a single block
    // added at the end of the file.
    ASSERT_EQ(b.next, before + 1);
    EXPECT_EQ(list_record_count(klng), before + 1);
    std::vector<int> all = {1, 5, 7, 9};
    for (int i = 100; i <= 199; ++i) all.push_back(i);
    EXPECT_EQ(long_values(3), std::multiset<int>(all.begin(), all.end()));
}

}   // namespace
