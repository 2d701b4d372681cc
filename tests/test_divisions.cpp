// Tests of divisions (creation, size records), the feature-type table and the "MERES" cache file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "test_db.h"
#include "zelvo.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace {

namespace fs = std::filesystem;

// O_TRUNC followed by ftruncate gives exactly size zero bytes whether the file was absent, shorter
// or longer, so tests call this again to grow a division. The content never matters here, only the
// length. A failed ASSERT leaves this helper alone; the calling test goes on.
void make_file(const std::string &path, off_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// A database and a division directory in one temporary directory.
class DivisionsTest : public ::testing::Test {
protected:
    // Only the division directory is made here. The two environment variables name the same
    // directories that create() hands to create_database, so later opens, which take no path,
    // reach this test's files. The reset comes first so that no global state of an earlier test
    // survives.
    void SetUp() override
    {
        zelvo_reset();
        top_ = top_dir_.path();
        db_ = top_ + "/db";
        divdir_ = top_ + "/div";
        fs::create_directory(divdir_);
        setenv("zelvo", db_.c_str(), 1);
        setenv("gcgzelvo", divdir_.c_str(), 1);
    }
    void TearDown() override { zelvo_reset(); }
    // opt is taken by value, so filling in the directories does not touch the caller's options.
    // Without named divisions the database gets div0 at rank 0. The set is left open for writing,
    // and tests that need it closed call dir_zelvoclose themselves.
    void create(dbcreate_options opt)
    {
        opt.db_dir = db_;
        opt.divisions_dir = divdir_;
        if (opt.divisions.empty()) opt.divisions = {"div0"};
        ASSERT_EQ(create_database(opt), 0);
        dir_zelvoopen("WP");
    }
    // names_reset comes between the close and the open so that the division table is rebuilt from
    // the database instead of being carried over in memory.
    void reopen()
    {
        dir_zelvoclose();
        names_reset();
        dir_zelvoopen("WP");
    }
    // create({}), then SUBSEQ grown to records records with the sequences entries in LONGL list 2.
    void create_with_entries(int records, std::initializer_list<int> entries);
    std::string div_file(const std::string &name) const { return divdir_ + "/" + name; }

    temp_dir top_dir_;
    std::string top_, db_, divdir_;
};

// Returns the full fixed-width name field, trailing blanks included, which is why expected names
// in the tests are padded to 20 characters. A failed read is reported with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string smj_name(int rec)
{
    char b[LEN_SMJYT];
    EXPECT_EQ(dir_read(ksmj, rec, 1, b), 1);
    return std::string(b, SMJ_NAMELEN);
}

// Follows the record's pointer into TEXT and cuts the trailing blanks. For an all-blank line
// find_last_not_of gives npos, npos + 1 wraps to 0, and the result is empty.
std::string text_of_smj(int rec)
{
    char b[LEN_SMJYT];
    EXPECT_EQ(dir_read(ksmj, rec, 1, b), 1);
    char t[LEN_TEXT];
    EXPECT_EQ(dir_read(ktxt, get_int(b, SMJ_TEXT), 1, t), 1);
    std::string s(t, LEN_TEXT);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// SMJYT record of division `name` in a flat database.
int division_record(const std::string &name)
{
    // The format both pads and cuts the name to 15 characters, so the key is 5 + 15 = 20
    // characters and can be compared with the whole name field.
    char key[32];
    std::snprintf(key, sizeof key, "06FLT%-15.15s", name.c_str());
    // Record 1 holds the counts, so the search starts at 2, and 0 is free to mean "not found".
    int count = read_first_rec(ksmj, nullptr);
    for (int r = 2; r <= count; ++r)
        if (smj_name(r) == std::string(key, SMJ_NAMELEN)) return r;
    return 0;
}

TEST_F(DivisionsTest, NewDivisionStartsAfterTheLastOnesSize)
{
    make_file(div_file("div0.seq"), 1000);
    create({});
    ASSERT_EQ(divisions, 0);
    EXPECT_EQ(div_offset[0], 0u);
    // The first division has grown since its size was recorded.
    make_file(div_file("div0.seq"), 2500000);
    // The offset of div1 must come from div0's present size, not from the 1000 bytes recorded at
    // creation. Ranges start on multiples of 1024: 2500000 bytes fill 2441 whole blocks and part
    // of another, so div1 starts at 2442 * 1024 = 2500608.
    make_file(div_file("div1.seq"), 3000);
    int nsorted = 0;
    int smj_count = read_first_rec(ksmj, &nsorted);
    ASSERT_EQ(nsorted, smj_count) << "a new database has a sorted SMJYT";

    EXPECT_STREQ(cre_new_division("div1"), "div1");
    EXPECT_EQ(divisions, 1);
    EXPECT_STREQ(gcgname[1], "div1");
    EXPECT_EQ(div_offset[1], 2500608u);
    EXPECT_EQ(annotopened[1], 0);
    EXPECT_EQ(smj_name(smj_count + 1), "06FLTdiv1           ");
    EXPECT_EQ(text_of_smj(smj_count + 1), "rank:1 size:3000");
    // Adding div1 also brings the size record of the previous last division up to date; a stale
    // size:1000 would make the next open compute another offset for div1.
    EXPECT_EQ(text_of_smj(division_record("div0")), "rank:0 size:2500000");
    int now_sorted = 0;
    // The new record is appended behind the sorted ones, so the total grows by one while the
    // sorted count stays where it was.
    EXPECT_EQ(read_first_rec(ksmj, &now_sorted), smj_count + 1);
    EXPECT_EQ(now_sorted, smj_count) << "SORTED becomes 1/2SOR";
    EXPECT_EQ(annotopened[0], 0) << "the measured files are closed again";

    // What the next open rebuilds agrees with what was set.
    reopen();
    EXPECT_EQ(divisions, 1);
    EXPECT_STREQ(gcgname[1], "div1");
    EXPECT_EQ(div_offset[1], 2500608u);
}

TEST_F(DivisionsTest, FirstDivisionOfAnEmptyTableGetsRankZero)
{
    create({});
    make_file(div_file("first.seq"), 5000);
    // divisions holds the highest rank in use, not a count: 0 means one division and -1 none. With
    // no predecessor to measure, the new division starts at offset 0.
    divisions = -1;   // as if the table were empty
    cre_new_division("first");
    EXPECT_EQ(divisions, 0);
    EXPECT_EQ(div_offset[0], 0u);
    EXPECT_EQ(text_of_smj(read_first_rec(ksmj, nullptr)), "rank:0 size:5000");
}

TEST_F(DivisionsTest, UpdateDivSizeRewritesTheSizeRecord)
{
    make_file(div_file("div0.seq"), 100);
    create({});
    int rec = division_record("div0");
    ASSERT_NE(rec, 0);
    // The TEXT count is taken before the update; if the new size were appended as a new record
    // instead of overwriting the old one, the count compared below would differ.
    int texts = read_first_rec(ktxt, nullptr);
    make_file(div_file("div0.seq"), 123456);
    // Measuring only returns the size; it is update_div_size that stores it in the division's TEXT
    // record.
    EXPECT_EQ(get_current_div_size(0), 123456u);
    update_div_size(0);
    EXPECT_EQ(text_of_smj(rec), "rank:0 size:123456");
    EXPECT_EQ(read_first_rec(ktxt, nullptr), texts) << "rewritten in place";
    // A file that cannot be opened measures 0.
    fs::remove(div_file("div0.seq"));
    EXPECT_EQ(get_current_div_size(0), 0u);
    EXPECT_EQ(get_current_div_size(7), 0u) << "no such rank";
}

TEST_F(DivisionsTest, FileAlreadyInThePoolStaysOpen)
{
    make_file(div_file("div0.seq"), 4096);
    create({});
    // This puts div0's file among the open ones. Measuring must then use that handle without
    // closing it or moving its position, since a reader may be in the middle of it; the odd
    // position 10 would reveal a seek that was not undone.
    gcgors("inf", 0, 1);
    ASSERT_NE(annotopened[0], 0);
    FILE *f = divannot[0];
    ASSERT_EQ(std::fseek(f, 10, SEEK_SET), 0);
    EXPECT_EQ(get_current_div_size(0), 4096u);
    EXPECT_EQ(divannot[0], f);
    EXPECT_NE(annotopened[0], 0);
    EXPECT_EQ(std::ftell(f), 10) << "its position is left alone";
}

TEST_F(DivisionsTest, GcgDivisionSizeIsTheLargerFile)
{
    // A GCG division has two files under one range of offsets, so the range must cover the longer
    // one. First that is the .seq file (5000 against 700), then the .ref file once it has grown to
    // 9000.
    make_file(div_file("g0.ref"), 700);
    make_file(div_file("g0.seq"), 5000);
    dbcreate_options opt;
    opt.gcg = true;
    opt.divisions = {"g0"};
    create(opt);
    ASSERT_EQ(flat_format, 0);
    EXPECT_EQ(get_current_div_size(0), 5000u);
    make_file(div_file("g0.ref"), 9000);
    EXPECT_EQ(get_current_div_size(0), 9000u);
    EXPECT_EQ(annotopened[0], 0);
    EXPECT_EQ(seqopened[0], 0);
    make_file(div_file("g1.ref"), 10);
    make_file(div_file("g1.seq"), 20);
    cre_new_division("g1");
    EXPECT_EQ(div_offset[1], 9216u);   // 8192 + 1024
    EXPECT_EQ(smj_name(read_first_rec(ksmj, nullptr)), "06GCGg1             ");
    EXPECT_EQ(text_of_smj(read_first_rec(ksmj, nullptr)), "rank:1 size:20");
    // A GCG division whose ".seq" is missing cannot be measured: fatal.
    fs::remove(div_file("g1.seq"));
    // EXPECT_EXIT runs the call in a child process, so the fatal exit does not end the test
    // program. A flat division whose file is missing measures 0 instead, as
    // UpdateDivSizeRewritesTheSizeRecord checks.
    EXPECT_EXIT(get_current_div_size(1), ::testing::ExitedWithCode(1), "Cannot open the necessary file g1.seq");
}

TEST_F(DivisionsTest, BigAnnotsDivisionsHaveNoSize)
{
    make_file(div_file("div0.seq"), 100);
    dbcreate_options opt;
    opt.big_annots = true;
    create(opt);
    // With big_annots the size records are switched off: TEXT holds the rank alone, measuring
    // gives 0 although the files have bytes, an update changes nothing, and every division's
    // offset stays 0.
    ASSERT_EQ(use_div_sizes, 0);
    int rec = division_record("div0");
    std::string before = text_of_smj(rec);
    EXPECT_EQ(before, "rank:0");
    make_file(div_file("div1.seq"), 5000);
    EXPECT_EQ(get_current_div_size(0), 0u);
    update_div_size(0);
    EXPECT_EQ(text_of_smj(rec), before);
    cre_new_division("div1");
    EXPECT_EQ(text_of_smj(read_first_rec(ksmj, nullptr)), "rank:1");
    EXPECT_EQ(div_offset[1], 0u);
    EXPECT_EQ(orderopen, 0) << "no file was opened to measure";
}

TEST_F(DivisionsTest, LongNameIsCutToFifteen)
{
    create({});
    // The 17 characters are cut to 15 both in gcgname and in the SMJYT record. The two must be cut
    // alike, because update_div_size looks its record up by the name in gcgname.
    cre_new_division("abcdefghijklmnopq");
    EXPECT_STREQ(gcgname[1], "abcdefghijklmno");
    EXPECT_EQ(smj_name(read_first_rec(ksmj, nullptr)), "06FLTabcdefghijklmno");
    update_div_size(1);   // finds its record by the cut name
    EXPECT_EQ(text_of_smj(read_first_rec(ksmj, nullptr)), "rank:1 size:0");
}

TEST_F(DivisionsTest, FatalDivisionConditions)
{
    create({});
    // The last permitted rank is already taken, so one more division would pass the limit. Each
    // fatal call runs in a child process, so its changes are lost here, but the globals set by
    // hand stay changed and have to be put back before the next case.
    divisions = max_divisions - 1;
    EXPECT_EXIT(cre_new_division("one too many"), ::testing::ExitedWithCode(1), "too many divisions");
    divisions = 0;
    EXPECT_EXIT(update_div_size(3), ::testing::ExitedWithCode(1), fatal_pattern(FATAL_LAST_DIV));
    // With another name in gcgname, no SMJYT record matches rank 0, which is fatal just like the
    // rank 3 above, which does not exist.
    std::strcpy(gcgname[0], "renamed");
    EXPECT_EXIT(update_div_size(0), ::testing::ExitedWithCode(1), fatal_pattern(FATAL_LAST_DIV));
    std::strcpy(gcgname[0], "div0");
    // The last range ends near 2^32: no room for one more division.
    make_file(div_file("div0.seq"), 8192);
    // 0xFFFFE000 + 8192 is exactly 2^32, which no longer fits a 32-bit offset. Wrapping to 0 would
    // lay the new division over the first one's range.
    div_offset[0] = 0xFFFFE000u;
    EXPECT_EXIT(cre_new_division("div1"), ::testing::ExitedWithCode(1), "no address range left for division div1");
}

// ---- feature types -------------------------------------------------------

// Replaces every SMJYT record by the given (name, TEXT) pairs; an empty text
// means no TEXT record, "@bad" a pointer past the end of TEXT.
void set_smjyt(const std::vector<std::pair<std::string, std::string>> &recs)
{
    // New TEXT lines go behind the existing ones, so earlier lines are never overwritten. SMJYT
    // records are rewritten from record 2 on, so the first pair given is always record 2.
    int texts = read_first_rec(ktxt, nullptr);
    int r = 1;
    for (const auto &[name, text] : recs) {
        char rec[LEN_SMJYT] = {};
        padtosize(rec, name.c_str(), SMJ_NAMELEN);
        int t = 0;
        if (text == "@bad") {
            // The pointer lies 1000 past the last TEXT record, so it cannot become valid through
            // the few lines appended after it.
            t = texts + 1000;
        } else if (!text.empty()) {
            char line[LEN_TEXT + 1];
            padtosize(line, text.c_str(), LEN_TEXT);
            t = ++texts;
            ASSERT_EQ(dir_write(ktxt, t, 1, line), 0);
        }
        put_int(rec, SMJ_TEXT, t);
        ASSERT_EQ(dir_write(ksmj, ++r, 1, rec), 0);
    }
    // The counts are written last, once the records they cover exist. Old SMJYT records beyond r
    // may remain in the file but fall outside the count. The sorted count is 0 because the pairs
    // need not be in name order.
    write_first_rec(ktxt, texts, 0);
    write_first_rec(ksmj, r, 0);
}

struct loaded {
    int n;
    std::vector<int> nums;
    std::vector<std::string> names, abbrevs;
};

// Copies the three parallel arrays into vectors so that tests can compare them whole. With n = 0
// the arrays are not touched, so they may still be null.
loaded load()
{
    int *nums = nullptr;
    char **names = nullptr, **abbrevs = nullptr;
    loaded out;
    out.n = loadtypes(&nums, &names, &abbrevs);
    for (int i = 0; i < out.n; ++i) {
        out.nums.push_back(nums[i]);
        out.names.emplace_back(names[i]);
        out.abbrevs.emplace_back(abbrevs[i]);
    }
    return out;
}

TEST_F(DivisionsTest, LoadtypesTakesDescribedTypesInSmjytOrder)
{
    create({});
    // The pairs become records 2 to 8, so CDS, TRNA and IDX are 3, 6 and 7. ID and LOCUS are left
    // out, and their lack of TEXT does not count as an undescribed type; IDX shows that the whole
    // name ID is compared, not a prefix. Abbreviations are the two letters after the dot, in upper
    // case.
    set_smjyt({{"01DNA", ""},
               {"04CDS", ".PE protein"},
               {"04ID", ""},
               {"04LOCUS", ""},
               {"04TRNA", ".tr"},
               {"04IDX", ".ix"},
               {"06FLTdiv0", "rank:0 size:0"}});
    loaded t = load();
    ASSERT_EQ(t.n, 3);
    EXPECT_EQ(t.nums, (std::vector<int>{3, 6, 7}));
    EXPECT_EQ(t.names, (std::vector<std::string>{"CDS", "TRNA", "IDX"}));
    EXPECT_EQ(t.abbrevs, (std::vector<std::string>{"PE", "TR", "IX"}));
}

TEST_F(DivisionsTest, LoadtypesFallsBackToTheBuiltInTypes)
{
    create({});
    const std::vector<std::string> builtin = {"CDS", "RRNA", "TRNA", "SCRNA", "SNRNA", "MISC_RNA"};
    const std::vector<std::string> abbrevs = {"PE", "RR", "TR", "SC", "SN", "RN"};
    struct row {
        const char *why;
        std::string trna_text;
    };
    for (const row &r : {row{"a type without TEXT", ""}, row{"a TEXT without the dot", "TR"}}) {
        SCOPED_TRACE(r.why);
        // One undescribed type makes the whole table fall back, even though CDS is described
        // properly. CDS is record 2, LOCUS 3 and TRNA 4, hence the record numbers expected below.
        set_smjyt({{"04CDS", ".PE"}, {"04LOCUS", ""}, {"04TRNA", r.trna_text}, {"06FLTdiv0", "rank:0 size:0"}});
        names_reset();
        loaded t = load();
        ASSERT_EQ(t.n, 6);
        EXPECT_EQ(t.names, builtin);
        EXPECT_EQ(t.abbrevs, abbrevs);
        // SMJYT records where the database has them, 0 elsewhere.
        EXPECT_EQ(t.nums, (std::vector<int>{2, 0, 4, 0, 0, 0}));
    }
}

TEST_F(DivisionsTest, LoadtypesOnANewDatabaseAndWithoutTypes)
{
    create({});
    loaded t = load();
    ASSERT_EQ(t.n, 6);
    for (int i = 0; i < t.n; ++i) {
        EXPECT_EQ(smj_name(t.nums[i]).substr(0, 2 + t.names[i].size()), "04" + t.names[i]);
        // Position 0 of the text is the dot, so the abbreviation is the two characters after it.
        EXPECT_EQ(text_of_smj(t.nums[i]).substr(1, 2), t.abbrevs[i]);
    }
    // A database with no feature types at all gives an empty table; the built-in list only stands
    // in when a type is present but not described.
    set_smjyt({{"04LOCUS", ""}, {"06FLTdiv0", "rank:0 size:0"}});
    EXPECT_EQ(load().n, 0);
}

TEST_F(DivisionsTest, LoadtypesGrowsItsTables)
{
    create({});
    std::vector<std::pair<std::string, std::string>> recs;
    // Runs from T00 with ".az" to T22 with ".wd". All texts differ, so an entry lost or misplaced
    // while the tables grow would show up.
    for (int i = 0; i < 23; ++i) {
        char name[8], text[8];
        std::snprintf(name, sizeof name, "04T%02d", i);
        std::snprintf(text, sizeof text, ".%c%c", 'a' + i, 'z' - i);
        recs.emplace_back(name, text);
    }
    set_smjyt(recs);
    loaded t = load();
    ASSERT_EQ(t.n, 23);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(t.nums[i], i + 2);
        char name[8];
        std::snprintf(name, sizeof name, "T%02d", i);
        EXPECT_EQ(t.names[i], name);
        EXPECT_EQ(t.abbrevs[i], (std::string{char('A' + i), char('Z' - i)}));
    }
}

TEST_F(DivisionsTest, LoadtypesRefusesATextPointerPastTheFile)
{
    create({});
    set_smjyt({{"04CDS", "@bad"}});
    EXPECT_EXIT(load(), ::testing::ExitedWithCode(1), "points to TEXT record .* beyond the");
}

// ---- MERES ---------------------------------------------------------------

// SUBSEQ holding n records (blank ones past the header): bit lists of (n - 1) / 32 + 1 words.
void grow_subseq(int n)
{
    char rec[LEN_SUBSEQ] = {};
    // Writing just record n extends the file; the records skipped over read as zero bytes.
    ASSERT_EQ(dir_write(ksub, n, 1, rec), 0);
    write_first_rec(ksub, n, 0);
}

void DivisionsTest::create_with_entries(int records, std::initializer_list<int> entries)
{
    // An ASSERT inside a helper returns from that helper only, so ASSERT_NO_FATAL_FAILURE is
    // needed to stop here before working on a half-made database.
    ASSERT_NO_FATAL_FAILURE(create({}));
    ASSERT_NO_FATAL_FAILURE(grow_subseq(records));
    for (int v : entries) ASSERT_EQ(addlng(2, v), 1);
}

std::vector<unsigned char> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(DivisionsTest, MeresRoundTrip)
{
    // 70 sequence records: a bit list of three words.
    create_with_entries(70, {5, 33, 70});
    dir_zelvoclose();

    write_quick_meres();
    EXPECT_EQ(ksub, nullptr) << "the set it opened is closed again";
    std::vector<unsigned char> bytes = file_bytes(db_ + "/MERES");
    ASSERT_EQ(bytes.size(), 12u);
    // Record v is bit v - 1, counted from the low end of each word, and words are stored high byte
    // first. Record 5 gives 0x10 in word 0, record 33 gives bit 0 of word 1, and record 70 is bit
    // 69 - 64 = 5 of word 2, or 0x20.
    const unsigned char expect[12] = {0, 0, 0, 0x10, 0, 0, 0, 0x01, 0, 0, 0, 0x20};
    EXPECT_EQ(std::memcmp(bytes.data(), expect, 12), 0);

    dir_zelvoopen("RO");
    ASSERT_EQ(lenw, 3);
    // The words start out non-zero so that a reader that leaves one unwritten, or only ORs bits
    // in, is caught.
    uint32_t bits[3] = {1, 1, 1};
    quick_list_meres(bits);
    EXPECT_EQ(bits[0], 0x10u);
    EXPECT_EQ(bits[1], 0x01u);
    EXPECT_EQ(bits[2], 0x20u);
}

TEST_F(DivisionsTest, MeresReaderFallsBackOnLonglList2)
{
    create_with_entries(70, {40});
    reopen();
    ASSERT_EQ(lenw, 3);
    const std::string path = db_ + "/MERES";
    struct row {
        const char *why;
        size_t bytes;   // size of a MERES file full of ones; 0: no file
    };
    // Three words need 12 bytes, so a file of 8 must be ignored as a whole. Its bytes are all
    // ones, so any use of it would show. Record 40 from LONGL is bit 39, which is bit 7 of word 1.
    for (const row &r : {row{"no file", 0}, row{"too short", 8}}) {
        SCOPED_TRACE(r.why);
        fs::remove(path);
        if (r.bytes != 0) {
            std::ofstream out(path, std::ios::binary);
            std::string ones(r.bytes, '\xff');
            out << ones;
        }
        uint32_t bits[3] = {7, 7, 7};
        quick_list_meres(bits);
        EXPECT_EQ(bits[0], 0u);
        EXPECT_EQ(bits[1], 1u << 7);
        EXPECT_EQ(bits[2], 0u);
    }
}

// The writer's full open sizes bit lists over KEYWORDS and SPECIES as well; a
// reduced open counts sequences only, so its lenw is smaller and the file longer.
TEST_F(DivisionsTest, MeresLongerThanTheReadersBitListIsUsed)
{
    create_with_entries(40, {33});
    char kw[LEN_KEYWORDS] = {};
    // 200 KEYWORDS records need 199 / 32 + 1 = 7 words, against 2 for the 40 sequences, so the
    // writer produces 28 bytes while the later reader takes only the first 8.
    ASSERT_EQ(dir_write(kkey, 200, 1, kw), 0);
    write_first_rec(kkey, 200, 0);
    dir_zelvoclose();
    write_quick_meres();
    ASSERT_EQ(file_bytes(db_ + "/MERES").size(), 7u * 4);

    // LONGL list 2 changed since: the bits must come from the file, not from LONGL.
    // (A writer removes the file with its first change: it is put back as it was.)
    std::vector<unsigned char> meres = file_bytes(db_ + "/MERES");
    dir_zelvoopen("WP");
    // Record 3 would set bit 2 of word 0. Finding bits[0] equal to 0 below therefore proves that
    // the list came from the file and not from LONGL.
    ASSERT_EQ(addlng(2, 3), 1);
    dir_zelvoclose();
    ASSERT_FALSE(std::filesystem::exists(db_ + "/MERES"));
    {
        std::ofstream out(db_ + "/MERES", std::ios::binary);
        out.write(reinterpret_cast<const char *>(meres.data()), static_cast<std::streamsize>(meres.size()));
    }
    names_reset();

    simpleopen(0);
    ASSERT_EQ(lenw, 2);
    uint32_t bits[2] = {7, 7};
    quick_list_meres(bits);
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(bits[1], 1u);
}

TEST_F(DivisionsTest, MeresWithTheSetOpenLeavesItOpen)
{
    create_with_entries(40, {2});
    dir_zelvoflush(0);
    dir_file *before = ksub;
    write_quick_meres();
    // The same handle must still be there: the writer closes only a set it opened itself, unlike
    // in MeresRoundTrip, where the set was closed beforehand.
    EXPECT_EQ(ksub, before);
    std::vector<unsigned char> bytes = file_bytes(db_ + "/MERES");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(lenw) * 4);
    EXPECT_EQ(bytes[3], 0x02);
}

TEST_F(DivisionsTest, MeresThatCannotBeWrittenIsNotLeftBehind)
{
    create({});
    // 200 sequences need 7 words, so the old 28-byte cache has a length the reader would accept.
    // If the failed write left any such file behind, its wrong bits could be taken as valid.
    grow_subseq(200);
    ASSERT_EQ(addlng(2, 150), 1);
    dir_zelvoclose();
    const std::string path = db_ + "/MERES";
    {
        // A cache from an earlier state, of the right length but wrong.
        std::ofstream out(path, std::ios::binary);
        out << std::string(7 * 4, '\xff');
    }
    // In a child: files may not grow beyond 8 bytes, so the write fails part-way.
    auto run = [&] {
        // Passing the size limit raises SIGXFSZ, which would kill the process; ignored, it lets
        // the write fail with an error that write_quick_meres can handle. The limit is set in the
        // child only, so the other tests keep theirs.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {8, 8};
        setrlimit(RLIMIT_FSIZE, &lim);
        write_quick_meres();
        // The exit status carries the result back to the parent: 0 when MERES is gone, 2 when a
        // file is still there.
        std::exit(fs::exists(path) ? 2 : 0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
