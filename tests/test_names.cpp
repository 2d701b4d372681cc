// Tests of the hash functions, hash chains and the search of sorted files by name.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mini_db.h"
#include "names/hash_sizes.h"
#include "zelvo.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace {

// Names on disk have a fixed width filled with blanks, and the hash functions get a bare pointer,
// so the test must supply the full width. A longer name is cut first.
std::string padded(const std::string &s, size_t width)
{
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

TEST(HashFunctions, WorkedExamples)
{
    mini_db_reset_state();
    // The bucket counts are globals. This test sets them without a database and resets the state
    // before and after, so that no other test sees 9973 or 1999.
    hsub = 9973;
    hkwsp = 1999;
    EXPECT_EQ(hashmn(padded("ABC", 16).c_str()), 2116);
    EXPECT_EQ(hasnum(padded("ABC", 40).c_str()), 504);
    // Bytes of 0x80 and above make negative integers: still a bucket in range.
    const std::string high(40, '\xff');
    EXPECT_GE(hashmn(high.c_str()), 1);
    EXPECT_LE(hashmn(high.c_str()), 9973);
    EXPECT_GE(hasnum(high.c_str()), 1);
    EXPECT_LE(hasnum(high.c_str()), 1999);
    mini_db_reset_state();
}

struct bucket_count_case {
    const char *why;
    long long names;
    int buckets;      // now (after sort) or the least wanted (for)
    int for_names;    // hash_buckets_for(names, buckets)
    int after_sort;   // hash_buckets_after_sort(names, buckets)
};

// With 4 * 9973 = 39892 names, 2n+1 is 79785 and the next prime 79801. A sort still keeps 9973
// buckets, as the chains average exactly four; one more name passes that limit and the count goes
// to 79801. In the last row the present count is already above the cap of 99999989, and the sort
// leaves it alone.
const bucket_count_case bucket_count_cases[] = {
    {"no names: the smallest prime", 0, 1, 2, 1},
    {"the least wanted wins", 10, 9973, 9973, 9973},
    {"2n+1 when prime", 20, 1, 41, 41},
    {"next prime above 2n+1", 100000, 1, 200003, 200003},
    {"chains of four kept", 4 * 9973, 9973, 79801, 9973},
    {"one name more grows", 4 * 9973 + 1, 9973, 79801, 79801},
    {"capped at the largest storable prime", 1000000000, 1, 99999989, 99999989},
    {"a sort never shrinks them", 1000000000, 99999999, 99999989, 99999999},
};

TEST(HashFunctions, BucketCountsFollowTheNames)
{
    for (const bucket_count_case &c : bucket_count_cases) {
        EXPECT_EQ(hash_buckets_for(c.names, c.buckets), c.for_names) << c.why;
        EXPECT_EQ(hash_buckets_after_sort(c.names, c.buckets), c.after_sort) << c.why;
    }
    // Any count gives what hashmn and hasnum give for their own.
    mini_db_reset_state();
    hsub = 9973;
    hkwsp = 1999;
    // Width 16 goes with hsub and width 40 with hkwsp; the explicit form must agree with both.
    EXPECT_EQ(hash_bucket_in(padded("ABC", 16).c_str(), 16, 9973), hashmn(padded("ABC", 16).c_str()));
    EXPECT_EQ(hash_bucket_in(padded("ABC", 40).c_str(), 40, 1999), hasnum(padded("ABC", 40).c_str()));
    mini_db_reset_state();
}

class Names : public ::testing::Test {
protected:
    // Seven SUBSEQ buckets and five for each of KEYWORDS and SPECIES: so few that colliding names
    // are quickly found. Each test gets its own database.
    void SetUp() override { db = std::make_unique<mini_db>(7, 5); }
    void TearDown() override { db.reset(); }
    std::unique_ptr<mini_db> db;
};

// One hashed file: handle, name width, chain link offset, first bucket record.
struct hashed {
    const char *what;
    // Address of the global handle, not its value: the table is built before any database is open,
    // so the handle must be read when a test runs.
    dir_file **dir;
    int width;
    int link;
    // Added to (bucket + 1) / 2, which is 1 for bucket 1, so this is the record just before the
    // area's first one.
    int base;   // with hoffst 2, hsub 7, hkwsp 5
    int buckets;
};

// Two buckets share a record. The 7 of SUBSEQ take 4 records (3 to 6), the 5 of KEYWORDS take 3 (7
// to 9), and SPECIES starts at 10; hence the sums in the base column.
const hashed hashed_files[] = {
    {"SUBSEQ", &ksub, SUB_NAMELEN, SUB_HASH_NEXT, 2, 7},
    {"KEYWORDS", &kkey, KEY_NAMELEN, KEY_HASH_NEXT, 2 + 4, 5},
    {"SPECIES", &kspec, SPEC_NAMELEN, SPEC_HASH_NEXT, 2 + 4 + 3, 5},
};

// The width selects the hash. KEYWORDS and SPECIES share hasnum, so a name has the same bucket
// number in both and only the base separates them.
int bucket_of(const hashed &h, const std::string &name)
{
    std::string p = padded(name, static_cast<size_t>(h.width));
    return h.width == SUB_NAMELEN ? hashmn(p.c_str()) : hasnum(p.c_str());
}

// Odd buckets lie at byte 0 and even ones at byte 4. For KEYWORDS, bucket 4 is in record 6 + 2 = 8
// at byte 4, and bucket 5 in record 6 + 3 = 9 at byte 0. Reading into a local buffer leaves the
// shared record buffers untouched.
int bucket_head(const hashed &h, int bucket)
{
    unsigned char rec[LEN_SHORTL];
    EXPECT_EQ(dir_read(kshrt, h.base + (bucket + 1) / 2, 1, rec), 1);
    return get_int(rec, bucket % 2 == 1 ? 0 : 4);
}

int link_of(const hashed &h, int recnum)
{
    std::vector<char> rec(static_cast<size_t>((*h.dir)->reclen));
    EXPECT_EQ(dir_read(*h.dir, recnum, 1, rec.data()), 1);
    return get_int(rec.data(), h.link);
}

// Rewrites just the link and keeps the rest of the record. It goes round addhsh, so a test can
// build a chain that normal insertion would not make. A failed ASSERT leaves this helper, not the
// calling test.
void set_link(const hashed &h, int recnum, int value)
{
    std::vector<char> rec(static_cast<size_t>((*h.dir)->reclen));
    ASSERT_EQ(dir_read(*h.dir, recnum, 1, rec.data()), 1);
    put_int(rec.data(), h.link, value);
    ASSERT_EQ(dir_write(*h.dir, recnum, 1, rec.data()), 0);
}

int find(const hashed &h, const std::string &name)
{
    return h.width == SUB_NAMELEN ? isenum(name.c_str()) : iknum(name.c_str(), *h.dir);
}

// Three names of one bucket, as found by trying N0, N1, ...
std::vector<std::string> same_bucket(const hashed &h)
{
    std::vector<std::string> names;
    int target = bucket_of(h, "N0");
    // Counting from 0 makes N0 itself the first name. The loop has no upper limit and relies on
    // the hash spreading names over the 7 or 5 buckets.
    for (int i = 0; names.size() < 3; ++i) {
        std::string n = "N" + std::to_string(i);
        if (bucket_of(h, n) == target) names.push_back(n);
    }
    return names;
}

TEST_F(Names, BucketAreasFollowEachOther)
{
    // The base column of hashed_files is worked out from this value, so a change here invalidates
    // the whole table.
    EXPECT_EQ(hoffst, 2);
    for (const hashed &h : hashed_files) {
        // The name of each bucket number is inserted and found at its place.
        std::vector<int> seen(static_cast<size_t>(h.buckets) + 1, 0);
        for (int i = 0; i < 200; ++i) {
            std::string name = "B" + std::to_string(i);
            int b = bucket_of(h, name);
            ASSERT_GE(b, 1);
            ASSERT_LE(b, h.buckets);
            // Only the first name of a bucket is inserted. Each chain then holds a single record,
            // which must also be the head.
            if (seen[static_cast<size_t>(b)] != 0) continue;
            int rec = mini_db_append(*h.dir, name.c_str(), h.width);
            addhsh(rec, *h.dir);
            seen[static_cast<size_t>(b)] = rec;
            EXPECT_EQ(bucket_head(h, b), rec) << h.what << " bucket " << b;
        }
        // Makes sure that the 200 candidate names reached each bucket; otherwise part of the area
        // would go unchecked.
        for (int b = 1; b <= h.buckets; ++b) EXPECT_NE(seen[static_cast<size_t>(b)], 0) << h.what;
    }
    // No area overlaps another: every head is still in place.
    for (const hashed &h : hashed_files) {
        for (int i = 0; i < 200; ++i) {
            std::string name = "B" + std::to_string(i);
            int r = find(h, name);
            // Most of the names were not inserted and give 0. One that is found must be the head,
            // as its chain has no other record.
            if (r != 0) {
                EXPECT_EQ(bucket_head(h, bucket_of(h, name)), r) << h.what;
            }
        }
    }
}

TEST_F(Names, LookupUpperCasesAndCuts)
{
    int a = mini_db_append(ksub, "ABC", SUB_NAMELEN);
    int b = mini_db_append(ksub, "LONGNAME12345678", SUB_NAMELEN);
    addhsh(a, ksub);
    addhsh(b, ksub);
    EXPECT_EQ(isenum("abc"), a);
    // A successful lookup leaves the record found in psub; the iknum check on pspec below relies
    // on the same rule.
    EXPECT_EQ(std::memcmp(psub, padded("ABC", 16).data(), 16), 0);
    // The first 16 characters are LONGNAME12345678. The cut has to come before hashing, or the
    // rest would lead to another bucket.
    EXPECT_EQ(isenum("LongName12345678AndMore"), b);
    EXPECT_EQ(isenum("ABD"), 0);
    EXPECT_EQ(isenum(""), 0);

    int k = mini_db_append(kkey, "HEAT SHOCK", KEY_NAMELEN);
    addhsh(k, kkey);
    EXPECT_EQ(iknum("heat shock", kkey), k);
    EXPECT_EQ(iknum("heat shock", kspec), 0) << "SPECIES has its own buckets";
    EXPECT_EQ(iknum(std::string(60, 'q').c_str(), kkey), 0);
    int s = mini_db_append(kspec, std::string(40, 'Z').c_str(), SPEC_NAMELEN);
    addhsh(s, kspec);
    EXPECT_EQ(iknum((std::string(40, 'z') + "EXTRA").c_str(), kspec), s);
    EXPECT_EQ(std::memcmp(pspec, std::string(40, 'Z').data(), 40), 0);

    // A removed and erased record is never found again.
    suphsh(a, ksub);
    // The record is taken off its chain before its name is overwritten, because the name decides
    // which bucket's chain is searched. Clearing the whole record also clears its link.
    std::memset(psub, 0, LEN_SUBSEQ);
    std::memcpy(psub, DELETED_NAME, 16);
    ASSERT_EQ(dir_write(ksub, a, 1, psub), 0);
    EXPECT_EQ(isenum("ABC"), 0);
    EXPECT_EQ(isenum(DELETED_NAME), 0);
}

TEST_F(Names, ChainInsertAndRemoveInEveryFile)
{
    for (const hashed &h : hashed_files) {
        SCOPED_TRACE(h.what);
        std::vector<std::string> names = same_bucket(h);
        int bucket = bucket_of(h, names[0]);
        int r[3];
        for (int i = 0; i < 3; ++i) {
            // The three names share a bucket, so they form one chain, and r[2] -> r[1] -> r[0] is
            // the order the checks below expect.
            r[i] = mini_db_append(*h.dir, names[static_cast<size_t>(i)].c_str(), h.width);
            addhsh(r[i], *h.dir);
        }
        // Later insertions go to the head.
        EXPECT_EQ(bucket_head(h, bucket), r[2]);
        EXPECT_EQ(link_of(h, r[2]), r[1]);
        EXPECT_EQ(link_of(h, r[1]), r[0]);
        EXPECT_EQ(link_of(h, r[0]), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(find(h, names[static_cast<size_t>(i)]), r[i]);

        // Inserting the head again changes nothing (no link to itself).
        addhsh(r[2], *h.dir);
        EXPECT_EQ(link_of(h, r[2]), r[1]);

        // Taking off the head moves the bucket to the next record and clears the removed record's
        // link, unlike a removal in mid-chain.
        suphsh(r[2], *h.dir);   // the head
        EXPECT_EQ(bucket_head(h, bucket), r[1]);
        EXPECT_EQ(link_of(h, r[2]), 0);
        EXPECT_EQ(find(h, names[2]), 0);
        // Back at the head, the chain is again r[2] -> r[1] -> r[0], so that r[1] is in the middle
        // for the next removal.
        addhsh(r[2], *h.dir);
        suphsh(r[1], *h.dir);   // the middle one
        EXPECT_EQ(link_of(h, r[2]), r[0]);
        EXPECT_EQ(link_of(h, r[1]), r[0]) << "a record taken off mid-chain keeps its own link";
        EXPECT_EQ(find(h, names[1]), 0);
        EXPECT_EQ(find(h, names[0]), r[0]);
        // Not on its chain any more: nothing changes.
        suphsh(r[1], *h.dir);
        // The chain is still r[2] -> r[0]. The link that r[1] kept must not make a second removal
        // alter its neighbours.
        EXPECT_EQ(bucket_head(h, bucket), r[2]);
        EXPECT_EQ(link_of(h, r[2]), r[0]);
        EXPECT_EQ(link_of(h, r[0]), 0);
    }
}

TEST_F(Names, DamagedChainsEndWithMessage)
{
    const hashed &h = hashed_files[0];
    std::vector<std::string> names = same_bucket(h);
    int a = mini_db_append(ksub, names[0].c_str(), SUB_NAMELEN);
    int b = mini_db_append(ksub, names[1].c_str(), SUB_NAMELEN);
    addhsh(a, ksub);
    addhsh(b, ksub);
    set_link(h, a, b);   // b -> a -> b
    // names[2] belongs to this bucket but is not on the chain, so no match can stop the walk
    // before the loop is noticed. EXPECT_EXIT runs the call in a child process, so the exit does
    // not end the test program.
    EXPECT_EXIT(isenum(names[2].c_str()), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_CHAIN_LOOP, {".*SUBSEQ", "[0-9]+"}));
    // The appended record was not given to addhsh. The search for it therefore follows the chain
    // into the loop.
    EXPECT_EXIT(suphsh(mini_db_append(ksub, names[2].c_str(), SUB_NAMELEN), ksub), ::testing::ExitedWithCode(1),
                "SUBSEQ: the chain from record [0-9]+ loops");
    // Replaces the loop by a link far beyond the few records of the file; the walk must stop
    // before it reads record 999.
    set_link(h, a, 999);
    EXPECT_EXIT(isenum(names[2].c_str()), ::testing::ExitedWithCode(1),
                "SUBSEQ: record [0-9]+ links to record 999, outside records 2");
}

// ---- search of sorted files ----------------------------------------------

void put_smjyt(int recnum, const std::string &name)
{
    // Fields other than the name and SMJ_TEXT stay zero. The record count in the header is not
    // touched, so callers write the header themselves.
    char rec[LEN_SMJYT] = {};
    std::string p = padded(name, SMJ_NAMELEN);
    std::memcpy(rec, p.data(), SMJ_NAMELEN);
    put_int(rec, SMJ_TEXT, recnum);   // tells the records apart in psmj
    ASSERT_EQ(dir_write(ksmj, recnum, 1, rec), 0);
}

// The three digits with leading zeros make text order equal record order: 10NAME009 sorts before
// 10NAME010.
std::string sorted_name(int r)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "10NAME%03d", r);
    return buf;
}

// SMJYT records 2..count named in ascending order up to `sorted`, then names that
// sort lower, in descending order; header written with the given sort state.
void fill_smjyt(int count, int sorted, int nsorted_tag)
{
    // Record 1 is the header. In the tail, 100 - r falls as r rises: records 41 to 50 are named
    // 00LOW59 down to 00LOW50.
    for (int r = 2; r <= count; ++r) {
        if (r <= sorted)
            put_smjyt(r, sorted_name(r));
        else
            put_smjyt(r, "00LOW" + std::to_string(100 - r));
    }
    // The tag may differ from the real sorted part; 0 leaves the file unmarked. The reset follows,
    // so that the next fcode starts from this header and not from an earlier state.
    write_first_rec(ksmj, count, nsorted_tag);
    names_reset();
}

TEST_F(Names, FcodeBisectsSortedFile)
{
    fill_smjyt(50, 50, 50);
    for (int r = 2; r <= 50; ++r) {
        ASSERT_EQ(fcode(ksmj, sorted_name(r).c_str(), 0), r);
        EXPECT_EQ(get_int(psmj, SMJ_TEXT), r);
    }
    EXPECT_EQ(fcode(ksmj, "10name017", 0), 17);
    // Index 3 is the slot of SMJYT in the fcode tables.
    EXPECT_EQ(fcode_nsortd[3], 50);
    // Only bisection runs: a record out of order is not found.
    put_smjyt(30, "00OUT OF ORDER");
    // The target sorts below each 10NAME, so bisection moves towards record 2 and away from record
    // 30. The header still claims 50 sorted records, so no scan follows.
    EXPECT_EQ(fcode(ksmj, "00OUT OF ORDER", 0), 0);
    EXPECT_EQ(fcode(ksmj, "10NAME999", 0), 0);
}

TEST_F(Names, FcodeBisectsHalfSortedFileAndScansTail)
{
    fill_smjyt(50, 40, 40);
    EXPECT_EQ(fcode(ksmj, sorted_name(2).c_str(), 0), 2);
    EXPECT_EQ(fcode(ksmj, sorted_name(40).c_str(), 0), 40);
    EXPECT_EQ(fcode_nsortd[3], 40);
    // These lie beyond the 40 sorted records and can be found only by the scan that follows the
    // bisection.
    for (int r = 41; r <= 50; ++r) EXPECT_EQ(fcode(ksmj, ("00LOW" + std::to_string(100 - r)).c_str(), 0), r);
    // 00LOW99 would belong to record 1, the header, so no record bears it.
    EXPECT_EQ(fcode(ksmj, "00LOW99", 0), 0);
}

TEST_F(Names, FcodeMeasuresUnmarkedFileOnce)
{
    fill_smjyt(50, 30, 0);
    // With tag 0 the first call measures the sorted part itself. It ends at 30, because record 31
    // is 00LOW69 and sorts below 10NAME030.
    EXPECT_EQ(fcode(ksmj, sorted_name(10).c_str(), 0), 10);
    EXPECT_EQ(fcode_nsortd[3], 30);
    EXPECT_EQ(fcode_measure[3], 0);
    // The measure is only in memory until this call puts it in the header, where the read below
    // finds it.
    write_sorted_part(ksmj);
    int nsorted = 0;
    EXPECT_EQ(read_first_rec(ksmj, &nsorted), 50);
    EXPECT_EQ(nsorted, 30);
    EXPECT_EQ(fcode(ksmj, "00LOW55", 0), 45);

    // The measuring call also finds a target in the tail.
    fill_smjyt(50, 30, 0);
    EXPECT_EQ(fcode(ksmj, "00LOW55", 0), 45);
    EXPECT_EQ(fcode_nsortd[3], 30);
    // Later calls take the header again (no sort state) and scan everything.
    EXPECT_EQ(fcode(ksmj, sorted_name(29).c_str(), 0), 29);
    EXPECT_EQ(fcode_nsortd[3], 0);

    // A measure that covers the whole file is written down as "SORTED".
    fill_smjyt(50, 50, 0);
    // The target is absent on purpose: the call is made for its measurement.
    EXPECT_EQ(fcode(ksmj, "NOTHING", 0), 0);
    EXPECT_EQ(fcode_nsortd[3], 50);
    write_sorted_part(ksmj);
    char hdr[LEN_SMJYT];
    ASSERT_EQ(dir_read(ksmj, 1, 1, hdr), 1);
    EXPECT_EQ(std::memcmp(hdr + HDR_TAG, "SORTED", 6), 0);
}

TEST_F(Names, FcodeLengthDecidesPrefixMatch)
{
    // The longer name comes first, so a scan by prefix stops at record 2 and only an exact
    // comparison gets to record 3.
    put_smjyt(2, "04CDSEXTRA");
    put_smjyt(3, "04CDS");
    put_smjyt(4, "04LOCUS");
    write_first_rec(ksmj, 4, 0);
    names_reset();
    fcode_measure[3] = 0;   // straight scan
    EXPECT_EQ(fcode(ksmj, "04CDS", 20), 3);
    // Length 0 means the target's own length, here 5, so 04CDSEXTRA matches too. Length 6 adds one
    // blank to the target, which differs from the E in record 2.
    EXPECT_EQ(fcode(ksmj, "04CDS", 0), 2);
    EXPECT_EQ(fcode(ksmj, "04cds", 5), 2);
    EXPECT_EQ(fcode(ksmj, "04CDS", 6), 3);
    EXPECT_EQ(fcode(ksmj, "", 0), 0);
    EXPECT_EQ(fcode(ksmj, "04CDS", -3), 0);
}

TEST_F(Names, FcodeOnOtherSortedFiles)
{
    EXPECT_EQ(fcode(kaut, "SMITH J", 0), 0) << "file without records";
    int a1 = mini_db_append(kaut, "JONES A", AUT_NAMELEN);
    int a2 = mini_db_append(kaut, "SMITH J", AUT_NAMELEN);
    // The search above saw an empty file; the reset drops what it left behind before the two new
    // records are looked up.
    names_reset();
    // A length beyond the 20-character name compares the name only.
    EXPECT_EQ(fcode(kaut, "smith j", 40), a2);
    EXPECT_EQ(fcode(kaut, "JONES A", 0), a1);

    int b = mini_db_append(kbib, "REFKEY", BIB_NAMELEN);
    EXPECT_EQ(fcode(kbib, "REFKEY", 0), b);

    // The cut from 8 to 6 characters tested below depends on this width.
    ASSERT_EQ(acc_length_on_disk, 6);
    std::memcpy(pacc, "X12345  ", 8);
    put_int(pacc, ACC_PLSUB, 4242);
    // writeacc stores the record from pacc but leaves the count to the next line, which writes the
    // header.
    writeacc(2);
    write_first_rec(kacc, 2, 0);
    // Cleared so that the checks below can only pass if fcode loads the record again. The name
    // must come back filled with blanks to 8 characters.
    std::memset(pacc, 0, 12);
    // An 8-character target is cut to the 6 characters on disk.
    EXPECT_EQ(fcode(kacc, "x12345ZZ", 0), 2);
    EXPECT_EQ(std::memcmp(pacc, "X12345  ", 8), 0);
    EXPECT_EQ(get_int(pacc, ACC_PLSUB), 4242);

    int s = mini_db_append(ksub, "SEQNAME", SUB_NAMELEN);
    EXPECT_EQ(fcode(ksub, "SEQNAME", 16), s);
    EXPECT_EQ(fcode_measure[4], 0);
}

TEST_F(Names, FcodeRefusesOtherFiles)
{
    EXPECT_EXIT(fcode(kkey, "X", 0), ::testing::ExitedWithCode(1), "ERROR: no search by name in .*KEYWORDS");
    // For a file that is not searched this way the handle comes back unchanged, without the fatal
    // exit of fcode.
    EXPECT_EQ(write_sorted_part(kkey), kkey);
}

}  // namespace
