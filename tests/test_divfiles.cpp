// Tests of sequence addresses, the pool of open division files and the reduced read-only open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "hand_dirs.h"
#include "real_data.h"
#include "reset_all.h"
#include "test_db.h"
#include "zelvo.h"

namespace fs = std::filesystem;

namespace {

// Counts both slots of each rank. The arrays hold opening stamps, not flags, so each is compared
// with 0 before adding. A flat file fills just the annotation slot and so counts once.
int open_pool_files()
{
    int n = 0;
    for (int r = 0; r < MAX_DIVISIONS; ++r) n += (annotopened[r] != 0) + (seqopened[r] != 0);
    return n;
}

// Needs an open file. It rewinds first, so the answer does not depend on where earlier reads
// stopped, and it leaves the position after the line. An empty file gives an empty string, and a
// line over 99 characters comes back cut.
std::string first_line(FILE *f)
{
    std::rewind(f);
    char buf[100] = {0};
    if (!std::fgets(buf, sizeof buf, f)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A division table set by hand: `n` divisions named d0, d1, ... whose files sit in
// the fixture's directory, each file's first line naming the file.
class pool_test : public division_dir_test {
protected:
    // Writes one file per rank and extension in `exts`. An empty list leaves the divisions named
    // but without files, which is how a missing file is set up.
    void make_divisions(int n, bool flat, const std::vector<std::string> &exts)
    {
        // `divisions` is the highest rank, not the count: 200 divisions give 199, and a single one
        // gives 0.
        divisions = n - 1;
        flat_format = flat ? 1 : 0;
        // The pool limit the tests count against: 199 files may be open, and the 200th has to push
        // one out.
        maxgcgfiles = 199;
        for (int r = 0; r < n; ++r) {
            std::snprintf(gcgname[r], sizeof gcgname[r], "d%d", r);
            for (const std::string &ext : exts) write_whole_file(dir_.path() + "/d" + std::to_string(r) + ext,
                                                           "d" + std::to_string(r) + ext + "\n");
        }
    }
};

}  // namespace

// ---- addresses -------------------------------------------------------------

struct address_case {
    uint32_t address;
    int rank;
    uint32_t offset;
};

// Two divisions, the second from offset 1024.
const address_case address_cases[] = {
    {.address = 1500, .rank = 1, .offset = 476},
    {.address = 1023, .rank = 0, .offset = 1023},
    {.address = 1024, .rank = 1, .offset = 0},
    {.address = 0, .rank = 0, .offset = 0},
    {.address = 0xFFFFFFFFu, .rank = 1, .offset = 0xFFFFFFFFu - 1024},
};

// Rank 0 covers addresses 0 to 1023 and rank 1 everything from 1024 up. Address 1500 is therefore
// offset 1500 - 1024 = 476 of rank 1.
class addresses_of_two_divisions : public ::testing::TestWithParam<address_case> {
protected:
    void SetUp() override
    {
        clean_state();
        divisions = 1;
        div_offset[0] = 0;
        // The boundary belongs to the upper division: 1023 is still rank 0, 1024 is rank 1 with
        // offset 0.
        div_offset[1] = 1024;
    }
    void TearDown() override { clean_state(); }
};

TEST_P(addresses_of_two_divisions, goffset_finds_the_division_and_the_offset)
{
    const address_case &r = GetParam();
    // Both outputs start at values that no row expects, so an output left unset fails the test.
    int rank = -5;
    uint32_t offset = 7;
    EXPECT_EQ(goffset(r.address, &rank, &offset), r.offset);
    EXPECT_EQ(rank, r.rank);
    EXPECT_EQ(offset, r.offset);
    // The way back: rank 1 and offset 476 must pack into 1500 again.
    EXPECT_EQ(poffset(rank, offset), r.address);
}

INSTANTIATE_TEST_SUITE_P(addresses, addresses_of_two_divisions, ::testing::ValuesIn(address_cases),
                         [](const auto &info) { return "address_" + std::to_string(info.param.address); });

// Runs once with the fixture's two divisions and no table row, so GetParam must not be called
// here. With both output pointers null, the return value alone carries the offset.
TEST_F(addresses_of_two_divisions, goffset_without_outputs)
{
    EXPECT_EQ(goffset(1500, nullptr, nullptr), 476u);
}

// In this mode nothing is packed: the offset equals the address, the rank comes back as the value
// of `divisions`, here 2, and poffset ignores the rank it is given.
TEST(addresses, big_annotations_mode_keeps_the_address)
{
    clean_state();
    divisions = 2;
    big_annots = 1;
    int rank = -1;
    uint32_t offset = 0;
    EXPECT_EQ(goffset(123456789u, &rank, &offset), 123456789u);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(poffset(1, 123456789u), 123456789u);
    clean_state();
}

TEST(addresses, poffset_of_a_rank_without_division_is_the_offset)
{
    clean_state();
    divisions = 0;
    div_offset[1] = 5000;   // stale entry beyond the table in use
    // Using the stale entry would give 5010. The rank has to be checked against `divisions`, not
    // just against the size of the array.
    EXPECT_EQ(poffset(1, 10), 10u);
    EXPECT_EQ(poffset(-1, 10), 10u);
    // This rank and -1 lie outside the array itself, so they must be turned down before
    // `div_offset` is indexed.
    EXPECT_EQ(poffset(MAX_DIVISIONS + 3, 10), 10u);
    clean_state();
}

// With no division table at all the decoding must still stay inside the table.
TEST(addresses, goffset_without_divisions_gives_rank_0)
{
    clean_state();
    int rank = -1;
    uint32_t offset = 0;
    // The address comes back unchanged, as it would from a single division starting at 0.
    EXPECT_EQ(goffset(77, &rank, &offset), 77u);
    EXPECT_EQ(rank, 0);
}

// ---- pool ------------------------------------------------------------------

TEST_F(pool_test, the_200th_file_closes_the_first_opened_even_if_just_used)
{
    make_divisions(200, true, {".seq"});
    // Ranks 0 to 198 fill the pool exactly, with nothing closed yet.
    for (int r = 0; r < 199; ++r) gcgors("inf", r, 1);
    EXPECT_EQ(open_pool_files(), 199);
    EXPECT_EQ(first_line(divannot[0]), "d0.seq");   // used a moment ago
    // The 200th file. The victim is the one with the oldest opening stamp; reading from d0.seq
    // just before did not renew its place.
    gcgors("inf", 199, 1);
    EXPECT_EQ(annotopened[0], 0);
    EXPECT_EQ(divannot[0], nullptr);
    EXPECT_EQ(open_pool_files(), 199);
    for (int r = 1; r < 200; ++r) EXPECT_NE(annotopened[r], 0) << r;
    // A slot's stamp is the value of `orderopen` at its opening, so the newest file holds the
    // current counter value.
    EXPECT_EQ(annotopened[199], orderopen);
    EXPECT_EQ(first_line(divannot[199]), "d199.seq");
    // Reopening the first one now makes room by closing the second opened.
    gcgors("inf", 0, 1);
    // Rank 0 now has the newest stamp, which leaves rank 1 as the oldest.
    EXPECT_EQ(annotopened[1], 0);
    EXPECT_EQ(first_line(divannot[0]), "d0.seq");
}

TEST_F(pool_test, gcg_annotation_and_sequence_files_count_apart)
{
    make_divisions(100, false, {".ref", ".seq"});
    // 99 divisions with two files each make 198; the annotation file of rank 99 then brings the
    // pool to its limit of 199.
    for (int r = 0; r < 99; ++r) {
        gcgors("inf", r, 1);
        gcgors("nuc", r, 1);
    }
    gcgors("inf", 99, 1);
    EXPECT_EQ(open_pool_files(), 199);
    EXPECT_EQ(first_line(divannot[5]), "d5.ref");
    EXPECT_EQ(first_line(divseq[5]), "d5.seq");
    gcgors("nuc", 99, 1);
    EXPECT_EQ(open_pool_files(), 199);
    // Only the annotation file of division 0 goes, as it was opened before the sequence file.
    // Eviction works on single files, not on whole divisions.
    EXPECT_EQ(annotopened[0], 0);
    EXPECT_NE(seqopened[0], 0);
    gcgors("inf", 0, 1);   // the oldest now is the sequence file of division 0
    EXPECT_EQ(seqopened[0], 0);
    EXPECT_NE(annotopened[0], 0);
}

// In flat format annotations and residues share one file, so a "nuc" request also lands in the
// annotation slot and `divseq` stays null.
TEST_F(pool_test, flat_files_take_one_place_whatever_the_kind)
{
    make_divisions(3, true, {".seq"});
    gcgors("nuc", 0, 1);
    gcgors("inf", 1, 1);
    EXPECT_NE(annotopened[0], 0);
    EXPECT_EQ(seqopened[0], 0);
    EXPECT_EQ(divseq[0], nullptr);
    EXPECT_EQ(open_pool_files(), 2);
    EXPECT_EQ(first_line(divannot[0]), "d0.seq");
}

struct flat_extension_row {
    int embl_, nbrf_, swissprot_;
    bool flat;
    const char *kind;
    const char *expected;
    // True when the file is expected in `divseq`, false when in `divannot`.
    bool seq_slot;
};

const flat_extension_row flat_extension_rows[] = {
    {.embl_ = 0, .nbrf_ = 0, .swissprot_ = 0, .flat = true, .kind = "inf", .expected = "d0.seq", .seq_slot = false},
    {.embl_ = 1, .nbrf_ = 0, .swissprot_ = 0, .flat = true, .kind = "inf", .expected = "d0.dat", .seq_slot = false},
    {.embl_ = 0, .nbrf_ = 1, .swissprot_ = 0, .flat = true, .kind = "nuc", .expected = "d0.dat", .seq_slot = false},
    {.embl_ = 0, .nbrf_ = 0, .swissprot_ = 1, .flat = true, .kind = "inf", .expected = "d0.dat", .seq_slot = false},
    {.embl_ = 0, .nbrf_ = 0, .swissprot_ = 0, .flat = false, .kind = "inf", .expected = "d0.ref", .seq_slot = false},
    {.embl_ = 1, .nbrf_ = 0, .swissprot_ = 0, .flat = false, .kind = "nuc", .expected = "d0.seq", .seq_slot = true},
};

// pool_test already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second copy of that base.
class pool_flat_extension : public pool_test, public ::testing::WithParamInterface<flat_extension_row> {};

TEST_P(pool_flat_extension, the_database_kind_chooses_the_flat_extension)
{
    const flat_extension_row &r = GetParam();
    divfiles_reset();
    // All three candidates exist, so the first line of the opened file tells which extension was
    // chosen.
    make_divisions(1, r.flat, {".seq", ".dat", ".ref"});
    // The kind flags must be set before gcgors, which picks the extension when it opens the file.
    // The last row shows that `embl` does not change the name in GCG format.
    embl = r.embl_;
    nbrf = r.nbrf_;
    swissprot = r.swissprot_;
    gcgors(r.kind, 0, 1);
    FILE *f = r.seq_slot ? divseq[0] : divannot[0];
    ASSERT_NE(f, nullptr) << r.expected;
    EXPECT_EQ(first_line(f), r.expected);
}

// d0.dat is expected by three rows, so the row index is passed as well; gtest needs distinct test
// names.
INSTANTIATE_TEST_SUITE_P(pool_test, pool_flat_extension, ::testing::ValuesIn(flat_extension_rows),
                         [](const auto &info) { return case_name(info.index, info.param.expected); });

TEST_F(pool_test, missing_file_leaves_the_slot_closed_unless_it_must_open)
{
    make_divisions(2, true, {});
    int stamp = orderopen;
    // A last argument of 0 lets the open fail quietly, without using up a stamp. With 1 the same
    // failure ends the process, hence the exit test below.
    gcgors("inf", 1, 0);
    EXPECT_EQ(annotopened[1], 0);
    EXPECT_EQ(divannot[1], nullptr);
    EXPECT_EQ(orderopen, stamp);
    EXPECT_EXIT(gcgors("inf", 1, 1), ::testing::ExitedWithCode(1), "Cannot open the necessary file d1.seq\n");
}

TEST_F(pool_test, fatal_cases)
{
    make_divisions(1, false, {".ref", ".seq"});
    EXPECT_EXIT(gcgors("abc", 0, 1), ::testing::ExitedWithCode(1), "Erreur dans gcgors \n");
    // `divisions` is 0 here, so rank 1 is one past the end. A bad rank is fatal even when a failed
    // open would be tolerated.
    EXPECT_EXIT(gcgors("inf", 1, 0), ::testing::ExitedWithCode(1), "no division of rank 1");
    EXPECT_EXIT(gcgors("inf", -1, 0), ::testing::ExitedWithCode(1), "no division of rank -1");
    unsetenv("gcgzelvo");
    // Even a measurement that may fail must not look for d0.ref in the current directory.
    EXPECT_EXIT(gcgors("inf", 0, 0), ::testing::ExitedWithCode(1), "gcgzelvo .* is not set: cannot open d0.ref");
    // Set but empty counts as not set.
    setenv("gcgzelvo", "", 1);
    EXPECT_EXIT(gcgors("nuc", 0, 1), ::testing::ExitedWithCode(1), "is not set: cannot open d0.seq");
}

TEST_F(pool_test, an_open_slot_is_left_as_it_is)
{
    make_divisions(1, true, {".seq"});
    gcgors("inf", 0, 1);
    FILE *f = divannot[0];
    int stamp = annotopened[0];
    gcgors("inf", 0, 1);
    EXPECT_EQ(divannot[0], f);
    // An unchanged stamp means that asking again does not move the file back in the closing order.
    EXPECT_EQ(annotopened[0], stamp);
}

TEST_F(pool_test, directory_value_with_or_without_slash)
{
    make_divisions(1, true, {".seq"});
    setenv("gcgzelvo", (dir_.path() + "/").c_str(), 1);
    gcgors("inf", 0, 1);
    EXPECT_EQ(first_line(divannot[0]), "d0.seq");
}

// ---- environment and residues ------------------------------------------------

TEST(environment, check_zelvo_gcgzelvo)
{
    clean_state();
    const std::string msg = "Environment variables zelvo and gcgzelvo should be defined";
    // Comparing a null pointer with a std::string is undefined, so null is ruled out before the
    // text is compared.
    ASSERT_NE(check_zelvo_gcgzelvo(), nullptr);
    EXPECT_EQ(check_zelvo_gcgzelvo(), msg);
    setenv("zelvo", "/tmp", 1);
    EXPECT_EQ(check_zelvo_gcgzelvo(), msg);
    setenv("gcgzelvo", "/tmp", 1);
    EXPECT_EQ(check_zelvo_gcgzelvo(), nullptr);
    // An empty value is treated as undefined, even with the other variable set.
    setenv("zelvo", "", 1);
    EXPECT_EQ(check_zelvo_gcgzelvo(), msg);
    clean_state();
}

TEST(residues, is_rdp_residue)
{
    for (int c : {'a', 'z', 'A', 'Z', '-', '.', '*', '~', '!', '/'}) EXPECT_NE(is_rdp_residue(c), 0) << char(c);
    // -56 is byte 200 seen through a signed char (200 - 256). Negative values and 1000 show that
    // arguments outside the byte range get 0 too.
    for (int c : {int('0'), int('9'), int(' '), int('\t'), int('\n'), 0, 127, 200, -1, -56, 1000})
        EXPECT_EQ(is_rdp_residue(c), 0) << c;
}

// ---- a database made by the creation tool -------------------------------------

namespace {

class database_test : public database_dirs_test {
protected:
    // The order of `names` gives the ranks. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    void create(const std::vector<std::string> &names, bool big = false)
    {
        dbcreate_options opt;
        opt.db_dir = db_.path();
        opt.divisions_dir = divs_.path();
        opt.big_annots = big;
        opt.divisions = names;
        ASSERT_EQ(create_database(opt), 0);
    }
};

}  // namespace

// Division sizes 0 and 1500: the empty division still owns 1024 addresses, and
// an address built for the second one finds its line again.
TEST_F(database_test, packed_addresses_over_a_created_database)
{
    write_whole_file(divs_.path() + "/empty.seq", "");
    std::string small(1500, 'x');
    // The replacement is 12 characters for 12, so the file keeps its 1500 bytes and the line
    // starts exactly at offset 476.
    small.replace(476, 12, "LOCUS  HERE\n");
    write_whole_file(divs_.path() + "/small.seq", small);
    create({"empty", "small"});
    dir_zelvoopen("RO");
    ASSERT_EQ(divisions, 1);
    EXPECT_EQ(div_offset[0], 0u);
    EXPECT_EQ(div_offset[1], 1024u);
    uint32_t address = poffset(1, 476);
    EXPECT_EQ(address, 1500u);
    int rank = -1;
    uint32_t offset = 0;
    goffset(address, &rank, &offset);
    EXPECT_EQ(rank, 1);
    ASSERT_NE(read_annots(offset, rank), nullptr);
    EXPECT_STREQ(pinfo, "LOCUS  HERE");
    dir_zelvoclose();
    // Closing the database also closes the division file that read_annots had opened.
    EXPECT_EQ(annotopened[1], 0);
}

TEST_F(database_test, simpleopen_opens_what_readers_need)
{
    write_whole_file(divs_.path() + "/alpha.seq", "LOCUS       ALPHA\n");
    write_whole_file(divs_.path() + "/beta.seq", "LOCUS       BETA\n");
    create({"alpha", "beta"});
    // The argument comes straight back as the result.
    EXPECT_EQ(simpleopen(42), 42);
    EXPECT_NE(ksub, nullptr);
    EXPECT_NE(kloc, nullptr);
    EXPECT_NE(kext, nullptr);
    EXPECT_NE(kshrt, nullptr);
    EXPECT_NE(klng, nullptr);
    // These two files stay closed in the reduced open; their handles must be null.
    EXPECT_EQ(ksmj, nullptr);
    EXPECT_EQ(ktxt, nullptr);
    EXPECT_NE(pinfo, nullptr);
    EXPECT_EQ(divisions, 1);
    EXPECT_STREQ(gcgname[1], "beta");
    EXPECT_EQ(nseq, 1);
    EXPECT_EQ(lenbit, 1);
    EXPECT_EQ(lenw, 1);
    EXPECT_GT(hsub, 0);
    ASSERT_NE(read_annots(0, 1), nullptr);
    EXPECT_STREQ(pinfo, "LOCUS       BETA");
}

// Reopening, with or without a close in between, leaves no descriptor behind.
TEST_F(database_test, simpleopen_again_keeps_no_stale_descriptor)
{
    write_whole_file(divs_.path() + "/alpha.seq", "LOCUS       ALPHA\n");
    create({"alpha"});
    // The directory scan holds a descriptor of its own that is counted too, so only the equality
    // of two counts means anything.
    auto open_fds = [] {
        int n = 0;
        for (const auto &e : fs::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
        return n;
    };
    simpleopen(0);
    // Reading opens the division file, so it is done before each count to compare like with like.
    ASSERT_NE(read_annots(0, 0), nullptr);
    const int after_first = open_fds();
    simpleopen(0);
    ASSERT_NE(read_annots(0, 0), nullptr);
    EXPECT_EQ(open_fds(), after_first);
    dir_zelvoclose();
    simpleopen(0);
    ASSERT_NE(read_annots(0, 0), nullptr);
    EXPECT_EQ(open_fds(), after_first);
    EXPECT_STREQ(pinfo, "LOCUS       ALPHA");
}

// The GCG copy of GenBank: ".ref" holds the annotations, ".seq" the headers and residues.
TEST_F(database_test, gcg_division_files_from_the_shared_data)
{
    const std::string data = real_data_dir(real_gcg_genbank);
    if (!fs::exists(data + "/ba.ref") || !fs::exists(data + "/ba.seq")) GTEST_SKIP() << "no GCG data";
    dbcreate_options opt;
    opt.db_dir = db_.path();
    opt.divisions_dir = data;
    opt.gcg = true;
    opt.divisions = {"ba", "htg"};
    ASSERT_EQ(create_database(opt), 0);
    // Division files are looked up through this variable, so it must name the shared data, not the
    // fixture's directory.
    setenv("gcgzelvo", data.c_str(), 1);
    dir_zelvoopen("RO");
    ASSERT_EQ(flat_format, 0);
    ASSERT_NE(read_annots(0, 0), nullptr);
    EXPECT_EQ(std::string(pinfo), ">>>>LLIS904  9/1993");
    ASSERT_NE(next_annots(nullptr), nullptr);
    // Starts negative so that the check for a position above 0 proves it was filled in. The call
    // before shows that a null pointer is accepted.
    int64_t pos = -1;
    ASSERT_NE(next_annots(&pos), nullptr);
    EXPECT_EQ(std::string(pinfo).substr(0, 19), "LOCUS       LLIS904");
    EXPECT_GT(pos, 0);
    // Files open on demand: reading annotations of division 0 touches neither division 1 nor its
    // own sequence file.
    EXPECT_EQ(annotopened[1], 0);
    EXPECT_EQ(seqopened[0], 0);
    gcgors("nuc", 0, 1);
    ASSERT_NE(divseq[0], nullptr);
    EXPECT_EQ(first_line(divseq[0]), ">>>>LLIS904  9/1993  2BIT  Len: 1245");
    // The annotation file and the sequence file of division 0, each in its own slot.
    EXPECT_EQ(open_pool_files(), 2);
}
