// Tests of database creation: idxinit's command line, the files it writes byte for byte, and the open of the result.
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// Integers are stored with the high byte first: be32(2) is the bytes 00 00 00 02.
std::string be32(int32_t v)
{
    char b[4];
    put_int(b, 0, v);
    return std::string(b, 4);
}

// Names and texts on disk are filled with blanks and have no terminator. A string longer than w
// would be cut by the resize, so w has to be the full field width.
std::string padded(const std::string &s, size_t w)
{
    std::string r = s;
    r.resize(w, ' ');
    return r;
}

// Record n (from 1) of a file image.
std::string record(const std::string &file, int reclen, int n)
{
    // Record 1 starts at byte 0. A record that does not fit completely in the image gives an empty
    // string, so comparing it with expected bytes fails the test and does not read past the end.
    size_t off = static_cast<size_t>(n - 1) * static_cast<size_t>(reclen);
    if (off + static_cast<size_t>(reclen) > file.size()) return "";
    return file.substr(off, static_cast<size_t>(reclen));
}

// Layout of record 1 in the index files checked with it: the record count, which includes the
// header itself, then "SORTED" or six zero bytes, then zeros up to the record length. header(44,
// 1, true) is thus 4 + 6 bytes followed by 34 zeros.
std::string header(int reclen, int count, bool sorted)
{
    std::string h = be32(count) + (sorted ? std::string("SORTED") : std::string(6, '\0'));
    h.resize(static_cast<size_t>(reclen), '\0');
    return h;
}

// Runs the real program, so these tests cover its exit status and messages as well as the files.
// The env argument changes variables for that one run.
program_result idxinit(const std::vector<std::string> &args, const std::vector<env_change> &env = {})
{
    return run_program("idxinit", args, env);
}

// The oldest layout (6-character accession numbers, packed addresses): one
// GenBank flat division whose file holds 1023 bytes, another of 1024.
class IdxinitDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The division files must exist before idxinit runs, because with packed addresses their
        // sizes are recorded in the database. 1023 and 1024 lie on either side of the point where
        // a 1024-byte range is exactly full.
        db.write_division_file("DIV1.seq", std::string(1023, 'x'));
        db.write_division_file("DIV2.seq", std::string(1024, 'x'));
        program_result r = idxinit({"--acc6", "--packed", "DIV1", "DIV2"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The fixture is built anew for every test, so each test gets its own directory with a
    // database just created.
    test_db db;
};

TEST_F(IdxinitDatabase, OpensWithTheGlobalsItShould)
{
    db.open("RO");
    EXPECT_EQ(hoffst, 2);
    EXPECT_EQ(hsub, 9973);
    EXPECT_EQ(hkwsp, 1999);
    // This is the highest rank, not the number of divisions: ranks count from 0, so two divisions
    // give 1.
    EXPECT_EQ(divisions, 1);
    EXPECT_STREQ(gcgname[0], "DIV1");
    EXPECT_STREQ(gcgname[1], "DIV2");
    EXPECT_EQ(div_offset[0], 0u);
    EXPECT_EQ(div_offset[1], 1024u);   // 1023 bytes still own one 1024-byte range
    EXPECT_EQ(genbank, 1);
    EXPECT_EQ(embl, 0);
    EXPECT_EQ(flat_format, 1);
    EXPECT_EQ(big_annots, 0);
    EXPECT_EQ(use_div_sizes, 1);
    EXPECT_EQ(nbrf, 0);
    EXPECT_EQ(swissprot, 0);
    EXPECT_EQ(acc_length_on_disk, 6);
    EXPECT_NE(kext, nullptr);
    // SUBSEQ has no sequences yet, and its header counts as a record, hence 1 and not 0.
    EXPECT_EQ(nseq, 1);
    EXPECT_EQ(maxa, 2);
    EXPECT_EQ(is_residue('-'), 0);
}

// The expected bytes are put together here, independently of the library's writers apart from
// put_int, so a change in the layout shows even if reading and writing change together.
TEST_F(IdxinitDatabase, FilesAreByteForByteAsLaidOut)
{
    // Files that hold only their header; the name files the re-sorter keeps
    // sorted say "SORTED".
    EXPECT_EQ(db.index_file("SUBSEQ"), header(44, 1, true));
    EXPECT_EQ(db.index_file("LOCUS"), header(68, 1, false));
    EXPECT_EQ(db.index_file("EXTRACT"), header(20, 1, false));
    EXPECT_EQ(db.index_file("ACCESS"), header(14, 1, true));
    EXPECT_EQ(db.index_file("BIBLIO"), header(56, 1, true));
    EXPECT_EQ(db.index_file("AUTHOR"), header(28, 1, true));

    // SHORTL: record 2 = (-9973, -1999), 4987 + 1000 + 1000 zeroed bucket
    // records (3..6989), then the two roots' descendant cells.
    std::string shortl = db.index_file("SHORTL");
    // One header, one record of hash sizes, 4987 + 1000 + 1000 = 6987 bucket records and two root
    // cells make 6991. A bucket record holds two buckets, so 9973 buckets need 4987 records and
    // 1999 need 1000.
    ASSERT_EQ(shortl.size(), 6991u * 8);
    EXPECT_EQ(record(shortl, 8, 1), be32(6991) + be32(0));
    // The two hash sizes are stored negated: 0xffffd90b is -9973 and 0xfffff831 is -1999. They are
    // written out as bytes, so this line also pins the byte order without the help of put_int.
    EXPECT_EQ(record(shortl, 8, 2), std::string("\xff\xff\xd9\x0b\xff\xff\xf8\x31", 8));
    // Records 3 to 6989 start at byte 2 * 8, after the header and the sizes. Zero means an empty
    // bucket, and one that is not zero would be taken as the start of a chain.
    EXPECT_EQ(shortl.substr(2 * 8, 6987 * 8), std::string(6987 * 8, '\0'));
    // A root's descendant cell holds the root's own record number, 2, and a next link of 0, since
    // nothing hangs below it yet. The first cell belongs to KEYWORDS and the second to SPECIES.
    EXPECT_EQ(record(shortl, 8, 6990), be32(2) + be32(0));
    EXPECT_EQ(record(shortl, 8, 6991), be32(2) + be32(0));

    // LONGL: block 2 the empty list of entry sequences, block 3 the invalid
    // records, holding 1.
    std::string longl = db.index_file("LONGL");
    ASSERT_EQ(longl.size(), 3u * 256);
    EXPECT_EQ(record(longl, 256, 1), be32(3) + std::string(252, '\0'));
    EXPECT_EQ(record(longl, 256, 2), std::string(256, '\0'));
    EXPECT_EQ(record(longl, 256, 3), be32(1) + std::string(252, '\0'));

    // The hierarchy roots.
    std::string key = db.index_file("KEYWORDS");
    ASSERT_EQ(key.size(), 2u * 60);
    EXPECT_EQ(record(key, 60, 1), header(60, 2, false));
    // After the 40-character name come five 4-byte words, 60 bytes in all. The third, at byte 48,
    // points to the root's cell in SHORTL, and the others are 0 because the root has no further
    // links. SPECIES has one word more, hence 64 bytes.
    EXPECT_EQ(record(key, 60, 2), padded(DBCREATE_KEYWORDS_ROOT, 40) + be32(0) + be32(0) + be32(6990) + be32(0) + be32(0));
    std::string species = db.index_file("SPECIES");
    ASSERT_EQ(species.size(), 2u * 64);
    EXPECT_EQ(record(species, 64, 2),
              padded(DBCREATE_SPECIES_ROOT, 40) + be32(0) + be32(0) + be32(6991) + be32(0) + be32(0) + be32(0));

    // SMJYT in ascending name order, each feature type and division with its TEXT.
    std::string smj = db.index_file("SMJYT");
    std::string txt = db.index_file("TEXT");
    struct expected_smjyt {
        const char *name;
        const char *text;   // null: no TEXT record
    };
    // The rows stand in the order of the file, row i being SMJYT record i + 2. The sizes in the
    // last two are the true byte counts of the division files, not rounded up to 1024.
    const expected_smjyt rows[] = {
        {"04CDS", ".PE"},   {"04LOCUS", nullptr}, {"04MISC_RNA", ".RN"},         {"04RRNA", ".RR"},
        {"04SCRNA", ".SC"}, {"04SNRNA", ".SN"},   {"04TRNA", ".TR"},             {"06FLTDIV1", "rank:0 size:1023"},
        {"06FLTDIV2", "rank:1 size:1024"},
    };
    const int n = static_cast<int>(std::size(rows));
    // Nine rows and the header make 10 records of 28 bytes, 280 bytes in total.
    ASSERT_EQ(smj.size(), static_cast<size_t>(n + 1) * 28);
    EXPECT_EQ(record(smj, 28, 1), header(28, n + 1, true));
    // Starts at the TEXT header and moves on with each row that has a text, so TEXT records must
    // follow the order of SMJYT. 04CDS has TEXT record 2, 04LOCUS has none, and 04MISC_RNA takes
    // 3.
    int text_rec = 1;
    for (int i = 0; i < n; i++) {
        std::string rec = record(smj, 28, i + 2);
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rec.substr(0, 20), padded(rows[i].name, 20));
        // The word at byte 20 is the list of sequences, empty in a new database; the word at byte
        // 24 is the TEXT record number, with 0 for none.
        EXPECT_EQ(rec.substr(20, 4), be32(0));
        if (rows[i].text == nullptr) {
            EXPECT_EQ(rec.substr(24, 4), be32(0));
        } else {
            ++text_rec;
            EXPECT_EQ(rec.substr(24, 4), be32(text_rec));
            EXPECT_EQ(record(txt, 60, text_rec), padded(rows[i].text, 60));
        }
    }
    // Eight rows have a text, so text_rec ends at 9 and the file has 9 * 60 = 540 bytes. This also
    // rules out TEXT records that no row points to.
    EXPECT_EQ(txt.size(), static_cast<size_t>(text_rec) * 60);
    EXPECT_EQ(record(txt, 60, 1), header(60, text_rec, false));
}

// SetUp has already made a database in this directory. Naming a new division, DIV3, means that a
// partial run would show up as a changed SMJYT.
TEST_F(IdxinitDatabase, RefusesADirectoryThatHoldsADatabase)
{
    std::string before = db.index_file("SMJYT");
    program_result r = idxinit({"DIV3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already holds a database"), std::string::npos) << r.err;
    EXPECT_EQ(db.index_file("SMJYT"), before);
}

TEST_F(IdxinitDatabase, IdxreadInfoReadsItBack)
{
    program_result r = run_program("idxread", {"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The counts include the header record, so the nine SMJYT names appear as 10 records. DIV2
    // begins at 1024 because the 1023 bytes of DIV1 still take up one whole range.
    for (const char *line : {"kind\tGenBank-style (04LOCUS)\n", "file\tSMJYT\t10 records\tsorted\n",
                             "file\tSHORTL\t6991 records\t-\n", "division\tDIV2\trank 1\tflat\tsize 1024\toffset 1024\n",
                             "layout\t6-character accession numbers (ACCESS records of 14 bytes), packed addresses\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

// One empty index file is enough for a refusal, even though there is no usable database. The last
// check makes sure that nothing was written before the refusal.
TEST(Idxinit, RefusesADirectoryWithAnyIndexFile)
{
    test_db db;
    write_whole_file(db.db_dir() + "/LONGL", "");
    program_result r = idxinit({"DIV1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("found LONGL"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(db.db_dir() + "/SUBSEQ"));
}

// Options and the globals the open derives from what they write.
struct option_case {
    const char *what;
    std::vector<std::string> args;
    // The cases fill these members by position, so their order here must match the values listed
    // in the table.
    int embl, genbank, flat_format, big_annots, acc_length, punctuation, hsub, hkwsp;
};

class IdxinitOptions : public ::testing::TestWithParam<option_case> {};

TEST_P(IdxinitOptions, GiveTheFlags)
{
    const option_case &c = GetParam();
    test_db db;
    program_result r = idxinit(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    db.open("RO");
    EXPECT_EQ(embl, c.embl);
    EXPECT_EQ(genbank, c.genbank);
    EXPECT_EQ(flat_format, c.flat_format);
    EXPECT_EQ(big_annots, c.big_annots);
    // Division sizes matter just for packed addresses, so this flag must be the opposite of
    // big_annots in every case.
    EXPECT_EQ(use_div_sizes, 1 - c.big_annots);
    EXPECT_EQ(acc_length_on_disk, c.acc_length);
    // is_residue is compared as true or false, since what it returns for a residue need not be 1.
    EXPECT_EQ(is_residue('-') != 0, c.punctuation != 0);
    EXPECT_EQ(hoffst, 2);
    EXPECT_EQ(hsub, c.hsub);
    EXPECT_EQ(hkwsp, c.hkwsp);
    EXPECT_NE(kext, nullptr);
}

// For 100000 entries, 2N+1 is 200001 and the next prime is 200003; N/4+1 is 25001 and the next
// prime is 25013. For 10 entries the same rule gives 23 and 3, which the defaults 9973 and 1999
// replace. Sizes given with --hash are taken as they are, down to 1,1.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdxinitOptions,
    ::testing::Values(option_case{"defaults", {"D"}, 0, 1, 1, 1, 24, 0, 9973, 1999},
                      option_case{"embl", {"--embl", "D"}, 1, 0, 1, 1, 24, 0, 9973, 1999},
                      option_case{"gcg", {"--gcg", "D"}, 0, 1, 0, 1, 24, 0, 9973, 1999},
                      option_case{"big_annots", {"--big-annots", "D"}, 0, 1, 1, 1, 24, 0, 9973, 1999},
                      option_case{"packed", {"--packed", "D"}, 0, 1, 1, 0, 24, 0, 9973, 1999},
                      option_case{"acc6", {"--acc6", "D"}, 0, 1, 1, 1, 6, 0, 9973, 1999},
                      option_case{"acc8", {"--acc8", "D"}, 0, 1, 1, 1, 8, 0, 9973, 1999},
                      option_case{"oldest", {"--acc6", "--packed", "D"}, 0, 1, 1, 0, 6, 0, 9973, 1999},
                      option_case{"acc8_packed", {"--acc8", "--packed", "D"}, 0, 1, 1, 0, 8, 0, 9973, 1999},
                      option_case{"punctuation", {"--punctuation", "D"}, 0, 1, 1, 1, 24, 1, 9973, 1999},
                      option_case{"hash", {"--hash", "4999,997", "D"}, 0, 1, 1, 1, 24, 0, 4999, 997},
                      // Primes from 2N+1 and N/4+1 up, never below the defaults.
                      option_case{"entries", {"--entries", "100000", "D"}, 0, 1, 1, 1, 24, 0, 200003, 25013},
                      option_case{"few_entries", {"--entries", "10", "D"}, 0, 1, 1, 1, 24, 0, 9973, 1999},
                      option_case{"all", {"--embl", "--gcg", "--big-annots", "--acc8", "--punctuation", "--hash",
                                          "1,1", "D"},
                                  1, 0, 0, 1, 8, 1, 1, 1}),
    [](const ::testing::TestParamInfo<option_case> &i) { return std::string(i.param.what); });

TEST(Idxinit, SmallHashLayout)
{
    // 5 SUBSEQ buckets take 3 records, 3 KEYWORDS and 3 SPECIES buckets 2 each.
    test_db db;
    ASSERT_EQ(idxinit({"--hash", "5,3", "D"}).status, 0);
    std::string shortl = db.index_file("SHORTL");
    // Header, sizes, 3 + 2 + 2 bucket records and two root cells add up to 11. The buckets
    // therefore fill records 3 to 9, and the root cells are 10 and 11, which the word at byte 48
    // of each root has to name.
    ASSERT_EQ(shortl.size(), 11u * 8);
    EXPECT_EQ(record(shortl, 8, 1), be32(11) + be32(0));
    EXPECT_EQ(record(shortl, 8, 2), be32(-5) + be32(-3));
    EXPECT_EQ(shortl.substr(16, 7 * 8), std::string(7 * 8, '\0'));
    EXPECT_EQ(record(shortl, 8, 10), be32(2) + be32(0));
    EXPECT_EQ(record(db.index_file("KEYWORDS"), 60, 2).substr(48, 4), be32(10));
    EXPECT_EQ(record(db.index_file("SPECIES"), 64, 2).substr(48, 4), be32(11));
}

TEST(Idxinit, FlagRecordsAndBigAnnotationsText)
{
    test_db db;
    // ZZ is named before AA on purpose, so that rank order and name order differ and cannot be
    // mistaken for each other.
    ASSERT_EQ(idxinit({"--big-annots", "--acc8", "--punctuation", "--embl", "ZZ", "AA"}).status, 0);
    std::string smj = db.index_file("SMJYT");
    std::string txt = db.index_file("TEXT");
    std::vector<std::string> names;
    // The count in the header includes the header, so it is also the number of the last record,
    // and the names begin at record 2.
    for (int i = 2; i <= get_int(smj.data(), 0); i++) names.push_back(record(smj, 28, i).substr(0, 20));
    const std::vector<std::string> expected = {
        padded("04CDS", 20),      padded("04ID", 20),         padded("04MISC_RNA", 20),  padded("04RRNA", 20),
        padded("04SCRNA", 20),    padded("04SNRNA", 20),      padded("04TRNA", 20),      padded("06FLTAA", 20),
        padded("06FLTZZ", 20),    padded("07ACCESSION", 20),  padded("07ALLOW_PUNCTUATION", 20),
        padded("07BIG_ANNOTS", 20),
    };
    EXPECT_EQ(names, expected);
    // Ranks follow the command line, not the name order; no size with "07BIG_ANNOTS".
    int aa_text = get_int(record(smj, 28, 9).data(), 24);
    int zz_text = get_int(record(smj, 28, 10).data(), 24);
    EXPECT_EQ(record(txt, 60, aa_text), padded("rank:1", 60));
    EXPECT_EQ(record(txt, 60, zz_text), padded("rank:0", 60));
    db.open("RO");
    EXPECT_STREQ(gcgname[0], "ZZ");
    EXPECT_STREQ(gcgname[1], "AA");
    // With plain offsets the divisions do not share one address range, so the second one does not
    // start behind the first.
    EXPECT_EQ(div_offset[1], 0u);
}

TEST(Idxinit, DefaultLayoutTakesLongAccessionNumbersAndPlainOffsets)
{
    test_db db;
    program_result r = idxinit({"D"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("accession numbers of 24 characters, plain addresses"), std::string::npos) << r.out;
    std::string smj = db.index_file("SMJYT");
    std::vector<std::string> flags;
    // Names that begin with "07" are the layout flags. Both must be there by default, as a
    // database without them opens with short accession numbers and packed addresses.
    for (int i = 2; i <= get_int(smj.data(), 0); i++)
        if (record(smj, 28, i).compare(0, 2, "07") == 0) flags.push_back(record(smj, 28, i).substr(0, 20));
    EXPECT_EQ(flags, (std::vector<std::string>{padded("07BIG_ANNOTS", 20), padded("07LONG_ACCESSION", 20)}));
    // The longer accession number widens the ACCESS record to 28 bytes, against 14 with --acc6.
    EXPECT_EQ(db.index_file("ACCESS"), header(28, 1, true));
    program_result info = run_program("idxread", {"info"});
    EXPECT_NE(info.out.find("flags\tLONG_ACCESSION BIG_ANNOTS\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("layout\tlong (up to 24 characters) accession numbers (ACCESS records of 28 bytes), "
                            "plain (big annotations) addresses\n"),
              std::string::npos)
        << info.out;
    // idxread has already described the layout from outside; this open checks that the library
    // derives the same from the flag records.
    db.open("RO");
    EXPECT_EQ(acc_length_on_disk, 24);
    EXPECT_EQ(lracc_on_disk, 28);
    EXPECT_EQ(big_annots, 1);
}

struct size_case {
    std::vector<std::string> flags;
    // File name and size in bytes; the content does not matter, so the test fills the files with
    // 'x'.
    std::vector<std::pair<std::string, size_t>> files;
    const char *text;
};

// The option decides which file counts: D.seq for GenBank flat files, and D.dat with --embl, even
// when a larger D.seq lies next to it. With --gcg the result is 5000 from D.seq when both files
// exist, and 6000 from D.ref when it is alone. No file at all gives a size of 0, not a failure.
const size_case division_sizes[] = {
    {.flags = {"--acc6", "--packed"}, .files = {{"D.seq", 2500}}, .text = "rank:0 size:2500"},
    {.flags = {"--acc6", "--packed", "--embl"}, .files = {{"D.dat", 77}, {"D.seq", 5000}}, .text = "rank:0 size:77"},
    {.flags = {"--acc6", "--packed", "--gcg"}, .files = {{"D.ref", 3000}, {"D.seq", 5000}}, .text = "rank:0 size:5000"},
    {.flags = {"--acc6", "--packed", "--gcg"}, .files = {{"D.ref", 6000}}, .text = "rank:0 size:6000"},
    {.flags = {"--acc6", "--packed"}, .files = {}, .text = "rank:0 size:0"},
};

class IdxinitDivisionSizes : public ::testing::TestWithParam<size_case> {};

TEST_P(IdxinitDivisionSizes, DivisionSizesFromTheDivisionFiles)
{
    const size_case &c = GetParam();
    test_db db;
    for (const auto &[name, size] : c.files) db.write_division_file(name, std::string(size, 'x'));
    std::vector<std::string> args = c.flags;
    args.push_back("D");
    ASSERT_EQ(idxinit(args).status, 0);
    std::string smj = db.index_file("SMJYT");
    // The division is the last SMJYT record because its "06FLT" name sorts behind the "04" names
    // and --acc6 with --packed writes no "07" flag. Without those two options a flag record would
    // be read here instead.
    int last = get_int(smj.data(), 0);
    int t = get_int(record(smj, 28, last).data(), 24);
    EXPECT_EQ(record(db.index_file("TEXT"), 60, t), padded(c.text, 60)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Idxinit, IdxinitDivisionSizes, ::testing::ValuesIn(division_sizes),
                         [](const auto &info) { return case_name(info.index, info.param.text); });

TEST(Idxinit, DivisionsDirectoryOptionAndDatabaseOption)
{
    test_db db;
    temp_dir other;
    write_whole_file(other.path() + "/D.seq", std::string(10, 'x'));
    std::string target = other.path() + "/newdb";
    program_result r = idxinit({"--acc6", "--packed", "--db", target, "--divisions", other.path(), "D"},
                               {{"zelvo", std::nullopt}, {"gcgzelvo", std::nullopt}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(target + "/SHORTL"));
    std::string smj = read_whole_file(target + "/SMJYT");
    int t = get_int(record(smj, 28, get_int(smj.data(), 0)).data(), 24);
    EXPECT_EQ(record(read_whole_file(target + "/TEXT"), 60, t), padded("rank:0 size:10", 60));
    // The directory that the variable normally names must stay untouched.
    EXPECT_FALSE(std::filesystem::exists(db.db_dir() + "/SHORTL"));
}

// A division named in another case than its file is found, with a note; one
// without a file gets a warning naming the file looked for.
TEST(Idxinit, SaysWhichFileADivisionWillBeReadFrom)
{
    // Needs a file system that tells upper from lower case, since otherwise GBPRI1.seq would be
    // found directly and no note printed. GBROD1 has no file in any case, which gives a warning
    // but still exit status 0.
    test_db db;
    db.write_division_file("gbpri1.seq", "LOCUS       X\n//\n");
    program_result r = idxinit({"GBPRI1", "GBROD1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dir = db.divisions_dir() + "/";
    EXPECT_NE(r.err.find("note: no file " + dir + "GBPRI1.seq; division GBPRI1 will be read from " + dir +
                         "gbpri1.seq"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: no file " + dir + "GBROD1.seq for division GBROD1"), std::string::npos) << r.err;
}

// Command lines idxinit refuses, with part of what it says; none leaves an index file.
struct bad_command_line {
    const char *why;
    std::vector<std::string> args;
    const char *message;
};

// Several rows sit just past a limit: a name of 16 characters where 15 are allowed, 100000001 for
// a hash size and 1000000001 entries. The 20-digit value does not even fit in 64 bits and must be
// refused, not wrapped round to something acceptable. "1e6" shows that digits followed by other
// text do not pass as a number. Both ways of giving a value, "--db x" and "--db=y", count towards
// the same option.
const bad_command_line bad_command_lines[] = {
    {.why = "nothing", .args = {}, .message = "no division named"},
    {.why = "options alone", .args = {"--embl"}, .message = "no division named"},
    {.why = "long division name", .args = {"ABCDEFGHIJKLMNOP"}, .message = "longer than 15 characters"},
    {.why = "slash in a division name", .args = {"A/B"}, .message = "without '/'"},
    {.why = "division twice", .args = {"A", "A"}, .message = "named twice"},
    {.why = "file name for a division", .args = {"gbpri1.seq"}, .message = "without the extension (gbpri1 for gbpri1.seq)"},
    {.why = "compressed file name", .args = {"GBPRI1.SEQ.GZ"}, .message = "without the extension"},
    {.why = "dot for a division", .args = {"."}, .message = "not a directory"},
    {.why = "dot dot for a division", .args = {".."}, .message = "not a directory"},
    {.why = "db twice", .args = {"--db", "x", "--db=y", "D"}, .message = "--db given twice"},
    {.why = "db with empty value", .args = {"--db=", "D"}, .message = "--db needs a value"},
    {.why = "flag twice", .args = {"--embl", "D", "--embl"}, .message = "--embl given twice"},
    {.why = "hash size zero", .args = {"--hash", "0,5", "D"}, .message = "bad --hash value"},
    {.why = "hash one size", .args = {"--hash", "5", "D"}, .message = "bad --hash value"},
    {.why = "hash second size empty", .args = {"--hash", "5,", "D"}, .message = "bad --hash value"},
    {.why = "hash three sizes", .args = {"--hash", "5,3,1", "D"}, .message = "bad --hash value"},
    {.why = "hash negative", .args = {"--hash", "-5,3", "D"}, .message = "bad --hash value"},
    {.why = "hash too large", .args = {"--hash", "100000001,3", "D"}, .message = "bad --hash value"},
    {.why = "hash beyond 64 bits", .args = {"--hash", "99999999999999999999,3", "D"}, .message = "bad --hash value"},
    {.why = "hash without value", .args = {"--hash"}, .message = "--hash needs a value"},
    {.why = "entries zero", .args = {"--entries", "0", "D"}, .message = "bad --entries value"},
    {.why = "entries not a number", .args = {"--entries", "1e6", "D"}, .message = "bad --entries value"},
    {.why = "entries too many", .args = {"--entries", "1000000001", "D"}, .message = "bad --entries value"},
    {.why = "entries with hash",
     .args = {"--hash", "5,3", "--entries", "10", "D"},
     .message = "--hash and --entries exclude each other"},
    {.why = "db without value", .args = {"D", "--db"}, .message = "--db needs a value"},
    {.why = "unknown option", .args = {"--frobnicate", "D"}, .message = "unknown option --frobnicate"},
    {.why = "acc6 with acc8", .args = {"--acc6", "--acc8", "D"}, .message = "--acc6 and --acc8 exclude each other"},
    {.why = "packed with big annots",
     .args = {"--packed", "--big-annots", "D"},
     .message = "--packed and --big-annots exclude each other"},
};

class IdxinitBadCommandLines : public ::testing::TestWithParam<bad_command_line> {};

TEST_P(IdxinitBadCommandLines, AreRefusedWithoutAnIndexFile)
{
    const bad_command_line &c = GetParam();
    test_db db;
    program_result r = idxinit(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // SUBSEQ stands for all the index files here. One left behind would cause the next, correct
    // command to be refused as well.
    EXPECT_FALSE(std::filesystem::exists(db.db_dir() + "/SUBSEQ"));
}

INSTANTIATE_TEST_SUITE_P(Idxinit, IdxinitBadCommandLines, ::testing::ValuesIn(bad_command_lines), case_name_of_why());

// With the variable removed and no --db there is no directory to write to, and the message has to
// name both ways of giving one.
TEST(Idxinit, NoDatabaseDirectory)
{
    test_db db;
    program_result r = idxinit({"D"}, {{"zelvo", std::nullopt}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("set zelvo or give --db"), std::string::npos) << r.err;
}

// Packed addresses must fit in 32 bits: a division beyond 4 GB, or divisions
// that together pass it, are refused (sparse files make this cheap).
struct packed_overflow {
    const char *why;
    // The size is an off_t because it goes to truncate and exceeds 32 bits.
    std::vector<std::pair<std::string, off_t>> files;
};

// 5 << 30 is 5 GB, too much for one division. The two of 3 GB fit singly but reach 6 GB together,
// which tests the sum. The cast comes before the shift, as the shift would overflow an int.
const packed_overflow packed_overflows[] = {
    {.why = "one division beyond 4 GB", .files = {{"BIG.seq", off_t(5) << 30}}},
    {.why = "two divisions together beyond 4 GB", .files = {{"BIG.seq", off_t(3) << 30}, {"BIG2.seq", off_t(3) << 30}}},
};

class IdxinitPackedOverflow : public ::testing::TestWithParam<packed_overflow> {};

TEST_P(IdxinitPackedOverflow, RefusesDivisionsTooLargeForPackedAddresses)
{
    test_db db;
    std::vector<std::string> args;
    for (const auto &[name, size] : GetParam().files) {
        std::string path = db.write_division_file(name, "");
        // Extending an empty file with truncate sets its size without writing data, so these
        // gigabytes take almost no disk space.
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
        // Removes the four characters of ".seq", leaving the division name that idxinit expects.
        args.push_back(name.substr(0, name.size() - 4));
    }
    std::vector<std::string> packed = args;
    packed.insert(packed.begin(), "--packed");
    program_result r = idxinit(packed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--big-annots"), std::string::npos) << r.err;
    // The default, plain offsets, takes them.
    EXPECT_EQ(idxinit(args).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Idxinit, IdxinitPackedOverflow, ::testing::ValuesIn(packed_overflows), case_name_of_why());

// A write that fails part-way (the N-th write) leaves no index file behind, so
// that the next attempt is not refused as an existing database.
class CreateDatabaseFailedWrite : public ::testing::TestWithParam<int> {};

TEST_P(CreateDatabaseFailedWrite, RemovesWhatItWrote)
{
    test_db db;
    dbcreate_options opt = db.default_options();
    // A directory that does not exist yet, so create_database makes it itself and has to remove it
    // again after the failure.
    opt.db_dir = db.db_dir() + "/new";
    dir_fault_write_countdown = GetParam();
    int rc = create_database(opt);
    // The countdown is a global of the library. It is switched off before anything is checked, so
    // that neither the second create_database below nor a later test meets a failing write.
    dir_fault_write_countdown = -1;
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(std::filesystem::exists(opt.db_dir));
    // The same options succeed once writes work again, which they could not if a file had been
    // left behind.
    EXPECT_EQ(create_database(opt), 0);
}

// The first write fails with nothing stored yet, while the third and eighth leave earlier writes
// that have to be undone.
INSTANTIATE_TEST_SUITE_P(CreateDatabase, CreateDatabaseFailedWrite, ::testing::Values(1, 3, 8),
                         [](const auto &info) { return "write_" + std::to_string(info.param); });

TEST(CreateDatabase, ProteinKindOpensWithoutExtract)
{
    // A protein database is not made by idxinit, but one derived from its
    // output by a "01PROTEIN" record opens without EXTRACT.
    test_db db;
    ASSERT_EQ(db.create(), 0);
    dir_file *f = dir_open((db.db_dir() + "/SMJYT").c_str(), nullptr, "r+", 28, 8192);
    ASSERT_NE(f, nullptr);
    char rec[28] = {};
    std::memcpy(rec, padded("01PROTEIN", 20).data(), 20);
    char hdr[28] = {};
    ASSERT_EQ(dir_read(f, 1, 1, hdr), 1);
    int count = get_int(hdr, 0);
    // The count includes the header, so count + 1 is the first free record number. The record is
    // written before the header that makes it visible.
    ASSERT_EQ(dir_write(f, count + 1, 1, rec), 0);
    // The header is rebuilt without "SORTED", because "01PROTEIN" now stands behind names that
    // sort after it. Keeping the mark would claim an order the file no longer has.
    std::memset(hdr, 0, sizeof hdr);
    put_int(hdr, 0, count + 1);
    ASSERT_EQ(dir_write(f, 1, 1, hdr), 0);
    // The file is closed before the library opens the database, so that the added record and the
    // new count are on disk by then.
    ASSERT_EQ(dir_close(f), 0);
    db.open("RO");
    // The "01PROTEIN" record alone makes the open treat the database as protein, and kext stays
    // null, so code using kext has to allow for that.
    EXPECT_EQ(nbrf, 1);
    EXPECT_EQ(kext, nullptr);
}

}   // namespace
