// End-to-end tests of idxread: a GenBank division and its index records written here, every command run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "case_name.h"
#include "real_data.h"
#include "reset_all.h"
#include "two_entry_db.h"
#include "zelvo.h"

namespace {

// Runs idxread once for each command on a small database of two entries and compares its output,
// messages and exit status. The fixture builds the index records in this process and closes them
// before the program opens the same files. The tests share the expected facts of those two
// entries: one has three subsequences, and one of these reaches into the other entry. The last
// part loads real divisions with idxload, reads the index directly to collect proteins given in
// the annotations, and compares them with what idxread translates.
class Idxread : public ::testing::Test {
protected:
    two_entry_db fx;
    void SetUp() override
    {
        // A fatal failure inside build() returns only from build(), so the macro is needed to stop
        // SetUp as well. The database is closed before any test starts the program, which opens
        // the files itself, for update in the case of delete.
        ASSERT_NO_FATAL_FAILURE(fx.build());
        fx.db.close();
        reset_all_state();
    }
    program_result run(const std::vector<std::string> &args) { return run_program("idxread", args); }
    // idxread refuses args: status 1, and a message that holds message.
    void expect_refused(const std::vector<std::string> &args, const std::string &message)
    {
        program_result r = run(args);
        // args must not be empty: its first word labels a failure.
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
};

std::string read_name_of(const char *rec)
{
    // Room for 16 characters of name and the NUL. The result becomes a std::string before this
    // buffer goes out of scope.
    char name[17];
    return name_from_record(name, rec, 16);
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        // The end of the text counts as a newline, so an unfinished last line is kept while a
        // final newline adds no empty one. "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a".
        if (nl == std::string::npos) nl = s.size();
        v.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return v;
}

TEST_F(Idxread, Info)
{
    program_result r = run({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kind\tGenBank-style (04LOCUS)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("format\tflat\n"), std::string::npos);
    // The first record of the file is a header: 2 entries and 3 subsequences make 5, and the
    // header makes 6. LOCUS has 2 entries and its header, hence 3.
    EXPECT_NE(r.out.find("file\tSUBSEQ\t6 records\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file\tLOCUS\t3 records\t"), std::string::npos);
    EXPECT_NE(r.out.find("entries\t2\n"), std::string::npos);
    EXPECT_NE(r.out.find("division\tDIV1\trank 0\tflat\tsize "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hash buckets\tsequences 9973, keywords 1999"), std::string::npos);
}

TEST_F(Idxread, EntryByNameAndByAccession)
{
    // The name is given in lower case and must be found under its upper-case form.
    program_result r = run({"entry", "entrya"});
    ASSERT_EQ(r.status, 0) << r.err;
    const char *expected[] = {
        "entry\tENTRYA\n",
        "length\t122\n",
        "accessions\tAA0001 AA0009\n",
        "molecule\tDNA\n",
        "status\t-\n",
        "division\tDIV1 (rank 0)\n",
        "dates\t21/06/99 21/06/99\n",
        "species\tESCHERICHIA COLI\nspecies path\tBACTERIA; PROTEOBACTERIA; ESCHERICHIA\n",
        "keywords\tKINASE\n",
        "reference\tSMITH1999\n  journal\tJ.BIOL.CHEM\n  year\t1999\n  authors\tSMITH,J.; DOE,A.\n",
        "subsequences\tENTRYA.PE1 ENTRYA.PE2 ENTRYA.TR1\n",
    };
    // Each piece is looked for by itself, so this checks that the lines are present but not their
    // order.
    for (const char *e : expected) EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;

    // A secondary accession finds the entry; the subsequence list of B holds the
    // CDS of A that takes a piece of B.
    program_result by_acc = run({"entry", "AA0009"});
    ASSERT_EQ(by_acc.status, 0);
    // The whole output must be the same, so the answer does not depend on which name or accession
    // was used to ask.
    EXPECT_EQ(by_acc.out, r.out);
    program_result rb = run({"entry", "BB0002"});
    ASSERT_EQ(rb.status, 0);
    EXPECT_NE(rb.out.find("entry\tENTRYB\n"), std::string::npos);
    EXPECT_NE(rb.out.find("subsequences\tENTRYA.PE2\n"), std::string::npos) << rb.out;
    // A prefix of an accession is not an accession.
    EXPECT_EQ(run({"entry", "AA00"}).status, 1);
}

TEST_F(Idxread, Subseqs)
{
    program_result r = run({"subseqs", "ENTRYA"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The third column is the sum of the pieces: 10..21 and 30..38 give 12 + 9 = 21, and 44..49
    // with 1..6 of the other entry gives 6 + 6 = 12.
    EXPECT_EQ(r.out,
              "ENTRYA.PE1\tCDS\t21\t0\t1\tCOMPLEMENT(JOIN(10..21,30..38))\n"
              "ENTRYA.PE2\tCDS\t12\t0\t1\tJOIN(44..49,BB0002:1..6)\n"
              "ENTRYA.TR1\tTRNA\t6\t0\t1\t55..60\n");
    expect_refused({"subseqs", "ENTRYA.PE1"}, "is a subsequence");
}

TEST_F(Idxread, FastaOfEntryAndOfSplicedComplementedCds)
{
    // Upper case by default; --file-case keeps the division file's case (here
    // lower case, the piece of the other strand as well).
    auto upper = [](std::string s) {
        // toupper is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast to unsigned char.
        for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    for (bool file_case : {false, true}) {
        program_result r = file_case ? run({"fasta", "--file-case", "ENTRYA.PE1", "ENTRYB"})
                                     : run({"fasta", "ENTRYA.PE1", "ENTRYB"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The expected sequences are kept in the file's case and raised only for the default run,
        // so both runs use the same constants.
        auto cased = [&](const std::string &s) { return file_case ? s : upper(s); };
        std::vector<std::string> l = lines_of(r.out);
        // Sequences are broken after 60 bases: the CDS of 21 takes one line and the entry of 76
        // takes two, of 60 and 16. With two title lines that makes 5.
        ASSERT_EQ(l.size(), 5u) << r.out;
        EXPECT_EQ(l[0].rfind(">ENTRYA.PE1 CDS /gene=\"kin\" /product=\"kinase\"", 0), 0u) << l[0];
        EXPECT_EQ(l[1], cased(two_entry_db::cds1));
        EXPECT_EQ(l[2], ">ENTRYB Test entry B.");
        EXPECT_EQ(l[3], cased(two_entry_db::seq_b.substr(0, 60)));
        EXPECT_EQ(l[4], cased(two_entry_db::seq_b.substr(60)));
    }

    program_result a = run({"fasta", "ENTRYA"});
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(lines_of(a.out)[0], ">ENTRYA Test entry A, with a spliced complemented CDS and a CDS ending in entry B.");
}

TEST_F(Idxread, Translate)
{
    program_result r = run({"translate", "ENTRYA.PE1", "ENTRYA.PE2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = lines_of(r.out);
    ASSERT_EQ(l.size(), 4u) << r.out;
    // 21 bases are 7 codons, six amino acids and the stop, which stays in the output as "*". The
    // second CDS has 12 bases and so 4 codons, "MAC*", and its last two codons come from the other
    // entry.
    EXPECT_EQ(l[1], "MKPGFA*");
    EXPECT_EQ(l[2].rfind(">ENTRYA.PE2 CDS /gene=\"spl\"", 0), 0u) << l[2];
    EXPECT_EQ(l[3], "MAC*");

    expect_refused({"translate", "ENTRYA.TR1"}, "ENTRYA.TR1 is not a CDS");
}

TEST_F(Idxread, Annots)
{
    program_result e = run({"annots", "ENTRYB"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out,
              "LOCUS       ENTRYB                    76 bp    DNA     linear   BCT 01-JAN-2001\n"
              "DEFINITION  Test entry B.\n"
              "ACCESSION   BB0002\n");
    // For a subsequence only its own feature is printed, without the header lines of the entry it
    // belongs to.
    program_result f = run({"annots", "ENTRYA.PE1"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out,
              "     CDS             complement(join(10..21,\n"
              "                     30..38))\n"
              "                     /gene=\"kin\"\n"
              "                     /product=\"kinase\"\n"
              "                     /translation=\"MKPGFA\"\n");
}

// One request and its complete output. args leaves out the word "list", which the test puts in
// front.
struct list_case {
    std::vector<std::string> args;
    const char *out;
};

// BACTERIA has no entry attached to it directly, so the plain request succeeds with empty output;
// --under also takes the species below it. PROTEOBACTERIA is on the path of ENTRYA only, which is
// why ENTRYB is missing there.
const list_case list_cases[] = {
    {.args = {"keyword", "kinase"}, .out = "ENTRYA\n"},
    {.args = {"species", "ESCHERICHIA COLI"}, .out = "ENTRYA\n"},
    {.args = {"species", "BACTERIA"}, .out = ""},
    {.args = {"species", "BACTERIA", "--under"}, .out = "ENTRYA\nENTRYB\n"},
    {.args = {"species", "PROTEOBACTERIA", "--under"}, .out = "ENTRYA\n"},
    {.args = {"accession", "BB0002"}, .out = "ENTRYB\n"},
    {.args = {"type", "CDS"}, .out = "ENTRYA.PE1\nENTRYA.PE2\n"},
    {.args = {"type", "LOCUS"}, .out = "ENTRYA\nENTRYB\n"},
    {.args = {"journal", "J.BIOL.CHEM"}, .out = "ENTRYA\n"},
    {.args = {"year", "2001"}, .out = "ENTRYB\n"},
    {.args = {"author", "DOE,A."}, .out = "ENTRYA\nENTRYB\n"},
};

// A test name made of the words of a command line.
std::string words_name(size_t index, const std::vector<std::string> &args)
{
    std::string words;
    for (const std::string &w : args) words += w + " ";
    return case_name(index, words);
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that Idxread already has.
class IdxreadList : public Idxread, public ::testing::WithParamInterface<list_case> {};

TEST_P(IdxreadList, Lists)
{
    const list_case &c = GetParam();
    std::vector<std::string> args{"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    program_result r = run(args);
    // An empty list is an answer and not an error, so status 0 is expected for the row with no
    // output as well.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Idxread, IdxreadList, ::testing::ValuesIn(list_cases),
                         [](const auto &info) { return words_name(info.index, info.param.args); });

// Some rows hold valid parts: ENTRYB beside an unknown name, a name that merely begins with
// ENTRYA, and the known year 1999 with --under, which does not go with years. Each must still end
// with status 1.
const std::vector<std::string> unknown_requests[] = {
    {"entry", "NOSUCH"},          {"subseqs", "NOSUCH"},        {"fasta", "ENTRYB", "NOSUCH"},
    {"translate", "NOSUCH"},      {"annots", "NOSUCH"},         {"list", "keyword", "NOSUCH"},
    {"list", "type", "NOSUCH"},   {"list", "author", "NOBODY"}, {"list", "colour", "RED"},
    {"delete", "NOSUCH"},         {"entry", "ENTRYAXXXXXXXXXXXXXXXX"},
    {"list", "year", "1999", "--under"},
};

class IdxreadUnknown : public Idxread, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(IdxreadUnknown, NamesAndValuesExitOne)
{
    program_result r = run(GetParam());
    EXPECT_EQ(r.status, 1);
    // The wording is left open here. Stdout is not checked, since the row with ENTRYB does print
    // that entry.
    EXPECT_FALSE(r.err.empty());
}

INSTANTIATE_TEST_SUITE_P(Idxread, IdxreadUnknown, ::testing::ValuesIn(unknown_requests),
                         [](const auto &info) { return words_name(info.index, info.param); });

TEST_F(Idxread, MixedRequestStillAnswersTheKnownName)
{
    // The known name of a mixed request is still answered.
    program_result mixed = run({"fasta", "ENTRYB", "NOSUCH"});
    EXPECT_EQ(mixed.out.rfind(">ENTRYB", 0), 0u);
    EXPECT_NE(mixed.err.find("NOSUCH is not in the database"), std::string::npos);
}

TEST_F(Idxread, DatabaseThatCannotBeOpenedExitsTwo)
{
    std::string missing = fx.db.root() + "/nowhere";
    program_result r = run_program("idxread", {"--db", missing, "info"});
    // Status 2 means that the database could not be opened; status 1, as in the tests above, means
    // that a request was refused.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;

    // Without --db and without the variable there is no directory to open, and the message must
    // point to the option.
    program_result unset = run_program("idxread", {"info"}, {{"zelvo", std::nullopt}});
    EXPECT_EQ(unset.status, 2);
    EXPECT_NE(unset.err.find("--db"), std::string::npos);

    // A directory that is no database, and a database with a damaged file.
    program_result empty = run_program("idxread", {"--db", fx.db.divisions_dir(), "info"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("SUBSEQ is missing"), std::string::npos) << empty.err;
    // One byte replaces the whole index file. This comes last because no later run in this test
    // could use the database; the other tests build their own.
    ASSERT_TRUE(write_whole_file(fx.db.db_dir() + "/SHORTL", "x"));
    program_result damaged = run({"info"});
    EXPECT_EQ(damaged.status, 2) << damaged.err;
    EXPECT_FALSE(damaged.err.empty());
}

TEST_F(Idxread, DivisionsOptionAndHelp)
{
    // --divisions overrides gcgzelvo; --db overrides zelvo.
    program_result r = run_program("idxread", {"--db", fx.db.db_dir(), "--divisions", fx.db.divisions_dir(), "fasta", "ENTRYB"},
                                   {{"zelvo", std::string("/nonexistent")}, {"gcgzelvo", std::string("/nonexistent")}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(">ENTRYB", 0), 0u);
    program_result h = run({"--help"});
    EXPECT_EQ(h.status, 0);
    for (const char *c : {"info", "entry", "subseqs", "fasta", "translate", "annots", "list", "delete", "--under",
                          "--db", "--divisions"})
        EXPECT_NE(h.out.find(c), std::string::npos) << c;
    // No command at all and an unknown command are both refused, unlike --help, which succeeds.
    EXPECT_EQ(run({}).status, 1);
    EXPECT_EQ(run({"frobnicate"}).status, 1);
}

// Names from a file: blank lines and CRs dropped, every name deleted in turn,
// one that is none named on stderr without stopping the others.
TEST_F(Idxread, DeleteTakesNamesFromAFile)
{
    std::string names = fx.db.root() + "/gone.txt";
    // The two real names are surrounded by everything that must be ignored: CRs, an empty line, a
    // line of blanks, and blanks around a name in lower case. NOSUCH stands between them, so the
    // second deletion shows that the run went on.
    ASSERT_TRUE(write_whole_file(names, "ENTRYA.PE1\r\n\n   \nNOSUCH\r\n  entryb  \n"));
    program_result r = run({"delete", "@" + names});
    EXPECT_EQ(r.status, 1) << r.err;
    // The list of ENTRYB holds ENTRYA.PE2, which takes 6 bases from it, so deleting ENTRYB also
    // removes that subsequence of ENTRYA.
    EXPECT_EQ(r.out, "deleted subsequence ENTRYA.PE1\ndeleted entry ENTRYB and the 1 subsequence of its list\n");
    EXPECT_NE(r.err.find("NOSUCH"), std::string::npos) << r.err;
    EXPECT_EQ(run({"fasta", "ENTRYA.PE1"}).status, 1);
    EXPECT_EQ(run({"entry", "ENTRYB"}).status, 1);
    EXPECT_EQ(run({"entry", "ENTRYA"}).status, 0);
    EXPECT_NE(run({"info"}).out.find("entries\t1\n"), std::string::npos);
    // A prefix stands for many names elsewhere: here it deletes nothing.
    expect_refused({"delete", "ENTRYA", "ENT*"}, "delete takes whole names, not ENT*");
    // ENTRYA came before the refused word in that command and is still there, so the names are all
    // checked before the first deletion.
    EXPECT_EQ(run({"entry", "ENTRYA"}).status, 0);
    // After blank lines are dropped nothing is left, which is refused and not taken as a deletion
    // of nothing.
    ASSERT_TRUE(write_whole_file(names, "\r\n\n"));
    expect_refused({"delete", "@" + names}, "the names given hold no name");
}

TEST_F(Idxread, DeleteOpensForUpdateAndTheEntryIsGone)
{
    program_result r = run({"delete", "ENTRYA"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "deleted entry ENTRYA and the 3 subsequences of its list\n");
    EXPECT_EQ(run({"entry", "ENTRYA"}).status, 1);
    // The accession no longer leads to the entry either.
    EXPECT_EQ(run({"entry", "AA0001"}).status, 1);
    EXPECT_EQ(run({"fasta", "ENTRYA.PE2"}).status, 1);
    program_result b = run({"entry", "ENTRYB"});
    ASSERT_EQ(b.status, 0);
    // ENTRYA.PE2 was on the list of ENTRYB too and must have been taken off it; "-" stands for an
    // empty list.
    EXPECT_NE(b.out.find("subsequences\t-\n"), std::string::npos) << b.out;
    // The author is shared by both entries, so the list must lose ENTRYA and keep ENTRYB.
    EXPECT_EQ(run({"list", "author", "DOE,A."}).out, "ENTRYB\n");
    EXPECT_EQ(run({"list", "type", "CDS"}).out, "");
    program_result info = run({"info"});
    EXPECT_NE(info.out.find("entries\t1\n"), std::string::npos) << info.out;
    // The entry and its three subsequences count as 4.
    EXPECT_NE(info.out.find("deleted sequences\t4\n"), std::string::npos) << info.out;

    program_result sub = run({"delete", "ENTRYB"});
    EXPECT_EQ(sub.status, 0);
    // The last entry leaves the list of entries empty.
    EXPECT_NE(run({"info"}).out.find("entries\t0\n"), std::string::npos);
}

// ---- real divisions -----------------------------------------------------------
// Every CDS of the real GenBank and EMBL divisions that carries its protein in
// "/TRANSLATION=" is translated by idxread and compared with it.  Differences that
// a rule of the translation explains are listed with that rule; the others are
// listed as unexplained and fail the test.

std::string translation_of(const std::string &qual)
{
    // The caller's qualifier text is searched for the name in upper case. An empty result stands
    // for a CDS without this qualifier, which the caller skips.
    size_t p = qual.find("/TRANSLATION=\"");
    if (p == std::string::npos) return "";
    p += std::strlen("/TRANSLATION=\"");
    size_t q = qual.find('"', p);
    // Without a closing quote the value runs to the end of the text. The npos case is kept apart
    // because npos - q arithmetic would make no sense as a length. Blanks are then removed, so
    // "MKP GFA" becomes MKPGFA.
    std::string v = qual.substr(p, q == std::string::npos ? std::string::npos : q - p);
    v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
    return v;
}

// A plain substring search: the callers pass the name with its slash and equals sign, so that it
// cannot match a longer name.
bool has_qualifier(const std::string &qual, const char *q) { return qual.find(q) != std::string::npos; }

// Why ours (trailing stop removed) differs from theirs, when a rule says so.
std::string explain(const std::string &ours, const std::string &theirs, const std::string &qual, int leftover)
{
    // Applies only if theirs is ours plus one more letter. A CDS of 20 bases with frame 0 has 6
    // whole codons and 2 bases over: ours has 6 letters, theirs may have a seventh.
    if (leftover != 0 && ours.size() + 1 == theirs.size() && theirs.compare(0, ours.size(), ours) == 0)
        return "explained: the incomplete last codon (" + std::to_string(leftover) +
               " bases) is not translated: codons = (length - frame) div 3";
    // Any other difference in length needs a declared exception. Returning here also ensures that
    // the comparison below can index both strings with the same i.
    if (ours.size() != theirs.size()) {
        if (has_qualifier(qual, "/TRANSL_EXCEPT=") || has_qualifier(qual, "/EXCEPTION="))
            return "explained: the feature declares an exception to the code (/transl_except, /exception)";
        return "";
    }
    std::vector<size_t> diff;
    for (size_t i = 0; i < ours.size(); i++)
        if (ours[i] != theirs[i]) diff.push_back(i);
    // Tested before the rule for X, so a single X in first place is put down to the first codon.
    bool only_first = diff.size() == 1 && diff[0] == 0;
    if (only_first)
        return "explained: first codon read as an ordinary codon (5'-partial keyword or frame other than 0) "
               "or as an initiation codon of another code";
    // all_of is true for an empty range, but the caller comes here only with strings that differ,
    // so diff holds at least one position.
    bool all_x = std::all_of(diff.begin(), diff.end(), [&](size_t i) { return ours[i] == 'X'; });
    if (all_x) {
        if (has_qualifier(qual, "/TRANSL_EXCEPT="))
            return "explained: /transl_except not applied; the stop inside the protein becomes X";
        return "explained: a codon holding a base other than A, C, G, T or U translates to X";
    }
    if (has_qualifier(qual, "/TRANSL_EXCEPT=") || has_qualifier(qual, "/EXCEPTION="))
        return "explained: the feature declares an exception to the code (/transl_except, /exception)";
    return "";
}

class IdxreadRealData : public ::testing::TestWithParam<real_library> {};

TEST_P(IdxreadRealData, TranslateGivesTheTranslationQualifier)
{
    const real_library &set = GetParam();
    SKIP_UNLESS_REAL_DATA(set);
    std::string data = real_data_dir(set);
    reset_all_state();
    test_db db;
    dbcreate_options opt = db.default_options();
    // Only the real divisions belong in this database, so the default list is emptied first.
    opt.divisions.clear();
    opt.embl = set.embl;
    opt.acc8 = true;
    opt.divisions_dir = data;
    std::string adr;
    int in_files = 0;   // "/translation=" qualifiers in the division files, loaded or not
    const std::vector<std::pair<std::string, std::string>> files = real_division_files(set);
    // The list must be complete before create_database below, as idxload refuses a division that
    // the database does not know.
    for (const auto &[stem, path] : files) opt.divisions.push_back(stem);
    for (const auto &[stem, path] : files) {
        std::string text = read_whole_file(path);
        adr += stem + "\n";
        // Counted in lower case as the files write it, whereas the qualifier text read through the
        // index has it in upper case. The number is only printed for comparison.
        for (size_t t = text.find("/translation="); t != std::string::npos; t = text.find("/translation=", t + 1))
            in_files++;
        size_t pos = 0;
        // pos is at the start of a line on each pass. A line that begins with the set's first-line
        // text starts an entry, and its byte offset goes into the address file. Entries at 0 and
        // 5000 give the division name, "0", "5000" and "//", each on its own line.
        while (pos < text.size()) {
            if (text.compare(pos, std::strlen(set.first_line), set.first_line) == 0) adr += std::to_string(pos) + "\n";
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        adr += "//\n";
    }
    ASSERT_EQ(create_database(opt), 0);
    ASSERT_TRUE(write_whole_file(db.root() + "/real.adr", adr));
    std::vector<env_change> env{{"zelvo", db.db_dir()}, {"gcgzelvo", data}};
    program_result load = run_program("idxload", {"a", "real.adr"}, env, db.root());
    // 127 is the usual status for a command that could not be found. Other failures are not tested
    // here: entries that did load are still compared, and the status is shown if there are none.
    if (load.status == 127) GTEST_SKIP() << "idxload is not built";

    ::setenv("gcgzelvo", data.c_str(), 1);   // test_db puts it back
    db.open("RO");
    // names, expected, quals and leftovers run in parallel: each CDS that is kept adds one element
    // to all four, and the comparison below uses one index for them.
    std::vector<std::string> names;
    std::vector<std::string> expected, quals;
    std::vector<int> leftovers;   // bases after the last whole codon
    int cds = fcode(ksmj, "04CDS", 20);
    int count = read_first_rec(ksub, nullptr);
    std::vector<char> qual(1 << 20);
    char rec[LEN_SUBSEQ];
    // Record 1 is the header, so the sequences start at 2. If the code for CDS is not found, cds
    // is 0 and the loop does not run.
    for (int i = 2; i <= count && cds; i++) {
        ASSERT_EQ(dir_read(ksub, i, 1, rec), 1);
        // Keeps the records with a positive SUB_PEXT and the type CDS, and passes over the rest.
        if (get_int(rec, SUB_PEXT) <= 0 || get_int(rec, SUB_TYPE) != cds) continue;
        std::string name = read_name_of(rec);
        uint32_t addr = 0;
        int rank = -1;
        // Gives the address of the annotation and the rank of its division; the next call needs
        // both to read the qualifiers.
        seq_to_annots(i, &addr, &rank);
        read_addr_loc_qualif(addr, rank, nullptr, 0, nullptr, qual.data(), static_cast<int>(qual.size()));
        std::string t = translation_of(qual.data());
        if (t.empty()) continue;
        names.push_back(name);
        expected.push_back(t);
        quals.push_back(qual.data());
        ASSERT_EQ(dir_read(ksub, i, 1, rec), 1);
        // The frame is the remainder of its field by 100. A length of 21 with frame 1 leaves 20
        // bases, which is 6 codons and 2 bases over.
        leftovers.push_back((get_int(rec, SUB_LENGTH) - get_int(rec, SUB_FRAME_GC) % 100) % 3);
    }
    db.close();
    // With nothing to compare the test is skipped instead of passing without having checked a
    // protein.
    if (names.empty())
        GTEST_SKIP() << "idxload loaded no CDS with a /translation (status " << load.status << "): "
                     << load.out.substr(0, 400) << load.err.substr(0, 400);

    std::vector<std::string> args{"translate"};
    args.insert(args.end(), names.begin(), names.end());
    program_result r = run_program("idxread", args, env);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::map<std::string, std::string> got;
    std::string current;
    for (const std::string &l : lines_of(r.out)) {
        if (!l.empty() && l[0] == '>') {
            // The name runs from after ">" to the first blank: in ">ENTRYA.PE1 CDS" the blank is
            // at 11, so 10 characters are taken.
            current = l.substr(1, l.find(' ') - 1);
            // Creates the element even if no sequence line follows, and the lines after it are
            // joined to one string.
            got[current];
        } else {
            got[current] += l;
        }
    }
    int same = 0, explained = 0, unexplained = 0;
    std::string report;
    for (size_t i = 0; i < names.size(); i++) {
        std::string ours = got.count(names[i]) ? got[names[i]] : "";
        if (!ours.empty() && ours.back() == '*') ours.pop_back();   // the final stop is kept by design
        if (ours == expected[i]) {
            same++;
            continue;
        }
        // A missing protein is never handed to explain: an empty string is a prefix of everything,
        // so the rule for an incomplete codon could excuse it when theirs has a single letter.
        std::string why = ours.empty() ? "" : explain(ours, expected[i], quals[i], leftovers[i]);
        if (why.empty()) {
            unexplained++;
            why = ours.empty() ? "UNEXPLAINED: no protein" : "UNEXPLAINED";
        } else {
            explained++;
        }
        report += "  " + names[i] + ": " + why + "\n    ours   " + ours + "\n    theirs " + expected[i] + "\n";
    }
    // Finds the loader's line of counts in its log; the line is printed up to and including its
    // newline.
    size_t stats = load.out.find("lues=");
    std::printf("[ %s ] idxload: %s[ %s ] %d /translation qualifiers in the files; %zu on loaded CDS: %d identical, "
                "%d differ by a rule, %d unexplained\n%s",
                set.dir, stats == std::string::npos ? "no statistics\n" : load.out.substr(stats, load.out.find('\n', stats) - stats + 1).c_str(),
                set.dir, in_files, names.size(), same, explained, unexplained, report.c_str());
    // Differences covered by a rule are reported above but do not fail the test.
    EXPECT_EQ(unexplained, 0);
}

INSTANTIATE_TEST_SUITE_P(Divisions, IdxreadRealData, ::testing::Values(real_genbank, real_embl), real_library_name);

}   // namespace
