// Tests of the accession hash: table sizes, growth, 6-, 8- and 24-character databases, and a seeded run against std::map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/dbcreate.h"
#include "store/dir_io.h"
#include "names/accession_hash.h"
#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"

namespace {

// Checks the accession lookup table against the ACCESS file behind it, for each of three widths of
// accession number. The fixture creates and opens a new database for each test, but leaves it to
// the test to call init_acchash, which builds the table from the file. Tests then create numbers
// with find_cre_acc, look them up with acchashfind, and often build the table again to see that
// file and memory agree. Records are numbered from 2, so the expected values follow from the order
// of creation. The last tests call the bucket function alone, without a database.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        // On failure path stays empty, which SetUp checks and the destructor skips.
        char tmpl[] = "/tmp/memidx-acc-XXXXXX";
        const char *p = mkdtemp(tmpl);
        if (p) path = p;
    }
    ~TempDir()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// The bucket function as its definition reads, for 7-bit text.
int reference_hash(const std::string &s, int m)
{
    int64_t h = 0;
    for (char c : s) {
        h = 37 * h + c;
        // The sum is kept in 64 bits so that this check can see a value that would not fit in 31.
        // The limit below leaves room for one more step: 37 * 58040090 + 127 = 2147483457, still
        // under 2147483648.
        EXPECT_LT(h, INT64_C(2147483648));
        if (h > 58040090) h %= m;
    }
    return static_cast<int>((h < 0 ? -h : h) % m);
}

// The buffer has the size of the longer layout, so either record fits. The explicit length keeps
// the zero bytes, at which a plain C string would end.
std::string raw_record(int r, int reclen)
{
    char buf[LEN_ACCESS_LONG];
    EXPECT_EQ(dir_read(kacc, r, 1, buf), 1);
    return std::string(buf, static_cast<size_t>(reclen));
}

std::string numbered(const char *prefix, int i, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%0*d", prefix, digits, i);
    return buf;
}

// A database of 6-, 8- or 24-character accession numbers (the param).
class AccHashTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // Module state outlives a test in the same process, so what an earlier one left is dropped
        // before the new database is made.
        hashacc_reset();
        names_reset();
        zelvo_reset_state();
        ASSERT_FALSE(tmp.path.empty());
        dbcreate_options opt;
        opt.db_dir = tmp.path + "/db";
        opt.divisions = {"TESTDIV"};
        // With neither flag set the database has the 6-character form.
        opt.acc8 = GetParam() == 8;
        opt.long_acc = GetParam() == 24;
        ASSERT_EQ(create_database(opt), 0);
        db = opt.db_dir;
        ASSERT_EQ(setenv("zelvo", db.c_str(), 1), 0);
        dir_zelvoopen("WP");
        width = GetParam();
        // Confirms that the opened files really have the width under test, on which the other
        // expectations rest.
        ASSERT_EQ(acc_length_on_disk, width);
    }
    // Runs before the member tmp is destroyed, so the modules let go of their state while the
    // directory still exists.
    void TearDown() override
    {
        hashacc_reset();
        names_reset();
        zelvo_reset_state();
        unsetenv("zelvo");
    }
    // An accession number as long as this database stores them.
    std::string acc(int i) const
    {
        // The digits fill up the width: 9 + 15 = 24, 2 + 6 = 8 and 1 + 5 = 6. For i = 7 the
        // shortest form is A00007.
        return width == 24 ? numbered("NZ_JAAAAA", i, 15) : numbered(width == 8 ? "AB" : "A", i, width == 8 ? 6 : 5);
    }
    int reclen() const { return width == 24 ? LEN_ACCESS_LONG : LEN_ACCESS; }
    std::string access_bytes()
    {
        // Without the flush, records still held in memory would be absent from the bytes read, and
        // a before-and-after comparison could miss a change.
        dir_zelvoflush(0);
        std::ifstream in(db + "/ACCESS", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    TempDir tmp;
    std::string db;
    int width = 0;
};

TEST_P(AccHashTest, EmptyFileGivesAMillionBucketsAndFirstNumberIsRecord2)
{
    ASSERT_NE(init_acchash(), nullptr);
    EXPECT_EQ(acchash_buckets(), 1000000);
    // The file holds just its first record, so the size is 1.5 * 1 + 100 = 101.5, cut to 101.
    EXPECT_EQ(acchash_capacity(), 101);
    const std::string before = access_bytes();
    // With the create argument 0 an unknown number gives 0 and the file must stay byte for byte
    // the same.
    EXPECT_EQ(find_cre_acc(acc(1).c_str(), 0), 0);
    EXPECT_EQ(access_bytes(), before);
    EXPECT_EQ(find_cre_acc(acc(1).c_str(), 1), 2);
    EXPECT_EQ(find_cre_acc(acc(1).c_str(), 1), 2);
    EXPECT_EQ(read_first_rec(kacc, nullptr), 2);
    // Disk form: the accession characters, the empty list pointer, zeros to 14 (28 in the long layout).
    EXPECT_EQ(raw_record(2, reclen()), acc(1) + std::string(static_cast<size_t>(reclen() - width), '\0'));
    EXPECT_EQ(fcode(kacc, acc(1).c_str(), 0), 2);
}

TEST_P(AccHashTest, NextArrayGrowsAndOlderNumbersStayFound)
{
    ASSERT_NE(init_acchash(), nullptr);
    // Number i goes to record i + 2, so the last one here takes record 101, which still fits.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(find_cre_acc(acc(i).c_str(), 1), i + 2);
    EXPECT_EQ(acchash_capacity(), 101);
    ASSERT_EQ(find_cre_acc(acc(100).c_str(), 1), 102);   // record 102 does not fit in 101
    EXPECT_EQ(acchash_capacity(), 261);                  // (101 + 100) * 1.3
    // The second growth comes at i = 260, whose record 262 is the first beyond 261.
    for (int i = 101; i < 300; ++i) ASSERT_EQ(find_cre_acc(acc(i).c_str(), 1), i + 2);
    EXPECT_EQ(acchash_capacity(), 469);                  // (261 + 100) * 1.3
    for (int i = 0; i < 300; ++i) EXPECT_EQ(find_cre_acc(acc(i).c_str(), 0), i + 2) << acc(i);

    // Built again from the file: sized from the record count, same answers.
    ASSERT_NE(init_acchash(), nullptr);
    // 300 numbers and the first record make 301, which gives 551.
    EXPECT_EQ(acchash_capacity(), static_cast<int>(1.5 * 301 + 100));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(acchashfind(acc(i).c_str()), i + 2) << acc(i);
}

TEST_P(AccHashTest, NamesAreComparedBlankPaddedToEight)
{
    ASSERT_NE(init_acchash(), nullptr);
    ASSERT_EQ(find_cre_acc("X1", 1), 2);
    EXPECT_EQ(acchashfind("X1"), 2);
    EXPECT_EQ(acchashfind("X"), 0);
    EXPECT_EQ(acchashfind("X12"), 0);
    ASSERT_EQ(find_cre_acc(acc(7).c_str(), 1), 3);
    // Longer than 8: never found, never created, even though its first 8 characters are.
    const std::string longer = acc(7) + std::string(static_cast<size_t>(std::max(1, 9 - width)), '9');
    const std::string before = access_bytes();
    EXPECT_EQ(acchashfind(longer.c_str()), 0);
    EXPECT_EQ(find_cre_acc(longer.c_str(), 1), 0);
    EXPECT_EQ(find_cre_acc("", 1), 0);
    EXPECT_EQ(access_bytes(), before);
}

TEST_P(AccHashTest, NumbersLongerThanTheDiskFormAreNotCreated)
{
    ASSERT_NE(init_acchash(), nullptr);
    const std::string eight = "AB123456";
    const int got = find_cre_acc(eight.c_str(), 1);
    if (width >= 8) {
        EXPECT_EQ(got, 2);
        EXPECT_EQ(find_cre_acc(eight.c_str(), 1), 2);
        const std::string longest(static_cast<size_t>(width), 'Z'), too_long(static_cast<size_t>(width) + 1, 'Z');
        EXPECT_EQ(find_cre_acc(longest.c_str(), 1), 3);
        // A refused number must not use up a record, so the count checked next is still 3.
        EXPECT_EQ(find_cre_acc(too_long.c_str(), 1), 0);
        EXPECT_EQ(read_first_rec(kacc, nullptr), 3);
    } else {
        // Cut to 6 on disk it would be another number, and be made anew at every call.
        EXPECT_EQ(got, 0);
        EXPECT_EQ(read_first_rec(kacc, nullptr), 1);
        EXPECT_EQ(find_cre_acc("AB1234", 1), 2);
        EXPECT_EQ(find_cre_acc("AB1234", 1), 2);
    }
}

TEST_P(AccHashTest, TwoNamesInOneBucketAreBothFound)
{
    std::map<int, std::string> seen;
    std::string first, second;
    for (int i = 0; i < 200000 && second.empty(); ++i) {
        std::string name = acc(i);
        // emplace keeps the name already stored for a bucket and reports added as false, which
        // yields two different names that share a bucket. The bucket count has to be the one that
        // the empty file gives, 1000000.
        auto [it, added] = seen.emplace(acchash(name.c_str(), 1000000), name);
        if (!added) {
            first = it->second;
            second = name;
        }
    }
    ASSERT_FALSE(second.empty());
    ASSERT_NE(init_acchash(), nullptr);
    ASSERT_EQ(find_cre_acc(first.c_str(), 1), 2);
    ASSERT_EQ(find_cre_acc(second.c_str(), 1), 3);
    EXPECT_EQ(acchashfind(first.c_str()), 2);
    EXPECT_EQ(acchashfind(second.c_str()), 3);
    // Entered again from the file, in record order, with the same result.
    ASSERT_NE(init_acchash(), nullptr);
    EXPECT_EQ(acchashfind(first.c_str()), 2);
    EXPECT_EQ(acchashfind(second.c_str()), 3);
}

TEST_P(AccHashTest, DeadRecordsAreNotEntered)
{
    ASSERT_NE(init_acchash(), nullptr);
    ASSERT_EQ(find_cre_acc(acc(1).c_str(), 1), 2);
    ASSERT_EQ(find_cre_acc(acc(2).c_str(), 1), 3);
    // Record 2 is overwritten directly in the file, behind the table's back, so the table must be
    // built again before the lookups mean anything.
    std::memset(pacc, 0, ACC_MEMLEN);
    std::memcpy(pacc, "xxxxxxxx", 8);
    writeacc(2);
    ASSERT_NE(init_acchash(), nullptr);
    EXPECT_EQ(acchashfind(acc(1).c_str()), 0);
    EXPECT_EQ(acchashfind(std::string(static_cast<size_t>(width), 'x').c_str()), 0);
    EXPECT_EQ(acchashfind(acc(2).c_str()), 3);
}

TEST_P(AccHashTest, CreationKeepsTheSortedBoundary)
{
    ASSERT_NE(init_acchash(), nullptr);
    ASSERT_EQ(find_cre_acc(acc(1).c_str(), 1), 2);
    ASSERT_EQ(find_cre_acc(acc(2).c_str(), 1), 3);
    write_first_rec(kacc, 3, 3);   // as the re-sorter leaves it
    // acc(0) would sort before the two existing numbers, yet it is appended as record 4. The
    // boundary has to stay at 3, as the new record is not in sorted position.
    ASSERT_EQ(find_cre_acc(acc(0).c_str(), 1), 4);
    int nsorted = 0;
    EXPECT_EQ(read_first_rec(kacc, &nsorted), 4);
    EXPECT_EQ(nsorted, 3);
}

// Does not call init_acchash, so after the reset in SetUp there is no table: creation must then
// refuse and leave the file alone, rather than add a number it could not check for duplicates.
TEST_P(AccHashTest, NothingWithoutATable)
{
    const std::string before = access_bytes();
    EXPECT_EQ(find_cre_acc(acc(1).c_str(), 1), 0);
    EXPECT_EQ(acchashfind(acc(1).c_str()), 0);
    EXPECT_EQ(access_bytes(), before);
}

TEST_P(AccHashTest, SeededRandomRunAgreesWithMap)
{
    // The seed is the width, and mt19937 gives the same sequence for a seed everywhere, so a
    // failing run can be repeated.
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    ASSERT_NE(init_acchash(), nullptr);
    std::map<std::string, int> model;
    int last = 1;
    for (int step = 0; step < 3000; ++step) {
        std::string name;
        size_t len = 1 + rng() % static_cast<unsigned>(width);
        // Five letters and lengths from 1 up to the width make short names recur, so that existing
        // numbers are asked for as well as new ones.
        for (size_t i = 0; i < len; ++i) name += "AB019"[rng() % 5];
        const int create = rng() % 3 != 0;
        const int got = find_cre_acc(name.c_str(), create);
        auto it = model.find(name);
        // A known name must give its old record whether or not creation was asked for; only a new
        // name with create set advances last, which starts at 1 for the first record.
        if (it != model.end()) {
            ASSERT_EQ(got, it->second) << name;
        } else if (create) {
            ASSERT_EQ(got, ++last) << name;
            model.emplace(name, got);
        } else {
            ASSERT_EQ(got, 0) << name;
        }
    }
    // Shows that the run was long enough to make the table grow at least once.
    EXPECT_GT(acchash_capacity(), 101);
    ASSERT_NE(init_acchash(), nullptr);
    for (const auto &[name, rec] : model) EXPECT_EQ(acchashfind(name.c_str()), rec) << name;
}

INSTANTIATE_TEST_SUITE_P(Widths, AccHashTest, ::testing::Values(8, 6, 24),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 8 ? "eight" : info.param == 6 ? "six" : "long");
                         });

TEST(AccHashFunction, FollowsItsDefinition)
{
    EXPECT_EQ(acchash("", 1000000), 0);
    EXPECT_EQ(acchash("A", 1000000), 65);
    // One step of the hash by hand: 37 * 65 + 66 = 2471, below the bucket count and so not
    // reduced.
    EXPECT_EQ(acchash("AB", 1000000), 37 * 65 + 66);
    EXPECT_EQ(acchash("AB", 1), 0);
    for (const char *s : {"X12345", "AB123456", "ZZZZZZZZ", "zzzzzzzzzzzzzzzzzzzzzz", "NC_000913", "\x7f\x7f\x7f\x7f\x7f\x7f"}) {
        for (int m : {1000000, 1000003, 7}) EXPECT_EQ(acchash(s, m), reference_hash(s, m)) << s << " " << m;
    }
}

TEST(AccHashFunction, BytesAbove127StayInRange)
{
    // Where char is signed these bytes are negative and can make the running value negative, so
    // only the range is checked; reference_hash is meant for 7-bit text.
    const std::string high(64, '\x80');
    const int h = acchash(high.c_str(), 1000000);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 1000000);
    const std::string mixed = "A\xff\xfe\x80Z\x90";
    EXPECT_GE(acchash(mixed.c_str(), 13), 0);
    EXPECT_LT(acchash(mixed.c_str(), 13), 13);
}

}  // namespace
