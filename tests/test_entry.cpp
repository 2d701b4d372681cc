// Entry processing: the word splitter, dates, chromosome and release keywords, and the bundled sample divisions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/idxload.h"
#include "case_name.h"
#include "load_support.h"
#include "test_db.h"

namespace {

// One call of next_word and its results. max is the size of the output including the terminating
// null, so max 5 leaves room for four characters.
struct word_case {
    const char *text, *delims;
    int max;
    const char *word;
    int truncated;
    const char *rest;   // null: no next word
};

// Leading delimiters are skipped, and the second row continues with the rest of the first. With
// max 5, "ABCDEFGHIJ" is cut to "ABCD" and flagged, while "ABCD" fits exactly and is not. After a
// cut, the rest still starts at the next word, not at the dropped letters.
const word_case word_cases[] = {
    {.text = "  AB123; CD456;", .delims = "; ", .max = 50, .word = "AB123", .truncated = 0, .rest = "CD456;"},
    {.text = "CD456;", .delims = "; ", .max = 50, .word = "CD456", .truncated = 0, .rest = nullptr},
    {.text = ";;; ", .delims = "; ", .max = 50, .word = "", .truncated = 0, .rest = nullptr},
    {.text = "ABCDEFGHIJ rest", .delims = " ", .max = 5, .word = "ABCD", .truncated = 1, .rest = "rest"},
    {.text = "ABCD rest", .delims = " ", .max = 5, .word = "ABCD", .truncated = 0, .rest = "rest"},
};

class NextWord : public ::testing::TestWithParam<word_case> {};

TEST_P(NextWord, SplitsCutsAndPointsAtTheNextWord)
{
    const word_case &c = GetParam();
    std::string text = c.text;
    char out[64];
    // Starts at a value no row expects, so a call that leaves the flag unset fails.
    int truncated = -1;
    char *next = next_word(text.data(), out, c.delims, c.max, &truncated);
    EXPECT_STREQ(out, c.word);
    EXPECT_EQ(truncated, c.truncated);
    if (c.rest == nullptr) {
        EXPECT_EQ(next, nullptr);
    } else {
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(next, c.rest);
    }
    EXPECT_EQ(text, c.text);   // the text is not changed
}

INSTANTIATE_TEST_SUITE_P(Entry, NextWord, ::testing::ValuesIn(word_cases),
                         [](const auto &info) { return case_name(info.index, info.param.text); });

struct date_case {
    const char *text, *want;
};

// The result is month/day/two-digit year. An unknown month gives 00 and the day and year stay, a
// missing year leaves two blanks, and empty text gives 00 with day and year blank. Month names
// match in either case.
const date_case date_cases[] = {
    {.text = "05-MAR-1995", .want = "03/05/95"}, {.text = "31-dec-2001", .want = "12/31/01"},
    {.text = "05-XYZ-1995", .want = "00/05/95"}, {.text = "05-MAR", .want = "03/05/  "},
    {.text = "", .want = "00/  /  "},
};

class EntryDate : public ::testing::TestWithParam<date_case> {};

TEST_P(EntryDate, DayMonthYear)
{
    // Eight characters, as in 03/05/95, plus the terminating null.
    char out[9];
    EXPECT_STREQ(entry_date(GetParam().text, out), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Entry, EntryDate, ::testing::ValuesIn(date_cases),
                         [](const auto &info) { return case_name(info.index, info.param.text); });

// Builds a minimal flat-file entry whose origin line is the part under test. The name is padded to
// 16 columns, so it may be no longer than that: the unsigned subtraction would wrap and the string
// constructor would throw. The 12 bases match the length given in the LOCUS line.
std::string entry_with_origin(const std::string &name, const std::string &origin)
{
    return "LOCUS       " + name + std::string(16 - name.size(), ' ') +
           "            12 bp    DNA     linear   INV 12-MAR-2021\n"
           "ACCESSION   " + name.substr(0, 8) + "\nFEATURES             Location/Qualifiers\n     source          1..12\n" +
           origin + "\n        1 acgtacgtac gt\n//\n";
}

TEST(ChromosomeKeyword, FromTheOriginLine)
{
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.divisions = {"INV"};
    ASSERT_EQ(db.create(opt), 0);
    struct origin_case {
        const char *name, *origin, *keyword;   // keyword null: no chromosome keyword
    };
    // The keyword keeps only the leading number or X: "7q31" gives 7 and "12p13.3" gives 12. "A1"
    // gives none, and neither does "7, 12 degree", although a comma alone does no harm, as "X, 150
    // kb" shows.
    const origin_case cases[] = {
        {"CHR7", "ORIGIN      chromosome 7q31", "CHROMOSOME 7"},
        {"CHRX", "ORIGIN      Chromosome X, 150 kb", "CHROMOSOME X"},
        {"CHRDEG", "ORIGIN      chromosome 7, 12 degree", nullptr},
        {"CHRBAD", "ORIGIN      chromosome A1", nullptr},
        {"CHR12P", "ORIGIN      CHROMOSOME 12p13.3", "CHROMOSOME 12"},
    };
    std::string text;
    for (const origin_case &c : cases) text += entry_with_origin(c.name, c.origin);
    std::string path = db.write_division_file("INV.seq", text);
    // idxload is run with db.root() as its directory, so the bare name run.adr finds this file.
    write_whole_file(db.root() + "/run.adr", address_file_for({{"INV", path}}, "LOCUS"));
    program_result r = run_program("idxload", {"a", "run.adr"}, {}, db.root());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const origin_case &c : cases) {
        std::string e = run_program("idxread", {"entry", c.name}).out;
        if (c.keyword != nullptr) {
            EXPECT_TRUE(contains(e, c.keyword)) << c.name << "\n" << e;
        } else {
            // Searches for the bare word, so a keyword with a wrong number fails too.
            EXPECT_FALSE(contains(e, "CHROMOSOME")) << c.name << "\n" << e;
        }
    }
}

// The bundled sample divisions load as their text says.
struct division_case {
    const char *name, *adr;
    bool embl;
    const char *rejected;
    std::vector<std::pair<const char *, const char *>> facts;   // entry, text its idxread output holds
};

// In rejected, the division name comes first, then the entries refused, one per line. A fact that
// ends in a newline pins the end of its line, while one without it, such as "CHROMOSOME 7", may be
// followed by more text.
const division_case sample_divisions[] = {
    {.name = "ZVGB", .adr = "zvgb.adr", .embl = false, .rejected = "ZVGB\nZVGB4\n",
     .facts = {{"ZVGB1", "organelle\tMITOCHONDRION\n"}, {"ZVGB1", "CHROMOSOME 7"},
               {"ZVGB1", "reference\tNATURE/277/665\n"}, {"ZVGB1", "authors\tSMITH; JONES; BROWN\n"},
               {"ZVGB2", "keywords\tCIRCULAR; DIVISION PLN; CHROMOSOME X"},
               {"ZVGB2", "reference\tPATENT/JP1993123456-A\n"}, {"ZVGB2", "reference\tTHESIS/1985/BROWN\n"},
               {"ZVGB3", "species\tMUS MUSCULUS X MUS SPRETUS\n"}, {"ZVGB3", "molecule\tMRNA\n"}}},
    {.name = "ZVEMBL", .adr = "zvembl.adr", .embl = true, .rejected = "ZVEMBL\nZVEM3\n",
     .facts = {{"ZVEM1", "dates\t1995-03-05 1995-03-05\n"}, {"ZVEM1", "RELEASE 43"}, {"ZVEM1", "status\tSTANDARD\n"},
               {"ZVEM1", "reference\tJMOLBIOL/123/45\n"}, {"ZVEM2", "RELEASE 07"}, {"ZVEM2", "molecule\tGENOMIC DNA\n"},
               {"ZVEM2", "keywords\tCIRCULAR; DIVISION PLN"}, {"ZVEM2", "species path\tHYBRIDS\n"}}},
};

class SampleDivisionLoad : public ::testing::TestWithParam<division_case> {};

TEST_P(SampleDivisionLoad, LoadThroughTheirAddressFiles)
{
    const division_case &c = GetParam();
    std::string sample = std::string(ZELVO_SOURCE_DIR) + "/sample";
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.divisions = {c.name};
    opt.embl = c.embl;
    opt.acc8 = true;
    // The database goes into the test's own directory, while the division text is read from the
    // bundled sample directory.
    opt.db_dir = db.db_dir();
    opt.divisions_dir = sample;
    ASSERT_EQ(create_database(opt), 0);
    // The address file is copied because idxload runs in db.root(), where the .err file is also
    // expected.
    write_whole_file(db.root() + "/" + c.adr, read_whole_file(sample + "/" + c.adr));
    program_result r = run_program("idxload", {"a", c.adr}, {{"gcgzelvo", sample}}, db.root());
    ASSERT_EQ(r.status, 0) << r.out;
    // Replaces the extension: zvgb.adr gives zvgb.err. The comparison is exact, so one entry
    // refused too many or too few fails the test.
    std::string err = std::string(c.adr).substr(0, std::string(c.adr).find('.')) + ".err";
    EXPECT_EQ(read_whole_file(db.root() + "/" + err), c.rejected) << r.out;
    for (const auto &[entry, fact] : c.facts) {
        std::string e = run_program("idxread", {"entry", entry}, {{"gcgzelvo", sample}}).out;
        EXPECT_TRUE(contains(e, fact)) << entry << ": " << fact << "\n" << e;
    }
    // Beyond the single facts, idxcheck must also exit with 0 on the loaded database.
    EXPECT_EQ(run_program("idxcheck", {}, {{"gcgzelvo", sample}}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(SampleDivisions, SampleDivisionLoad, ::testing::ValuesIn(sample_divisions),
                         [](const auto &info) { return case_name(info.param.name); });

}   // namespace
