// The command lines every program shares, run as programs over the bundled sample: --version, options given wrongly, output that cannot be written, names with versions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "cli/command_line.h"
#include "load_support.h"
#include "test_db.h"
#include "read/read_json.h"

namespace {

// The two GenBank divisions of the sample, loaded.
class SampleDatabase : public ::testing::Test {
protected:
    // The division files and the empty database must exist before idxaddr and idxload run. The
    // programs get no directory options here and find the database through the environment. A
    // failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override
    {
        for (const char *name : {"SAMPLE", "ZVGB"})
            db.write_division_file(std::string(name) + ".seq", source_file(std::string("sample/") + name + ".seq"));
        dbcreate_options opt = db.default_options();
        opt.divisions = {"SAMPLE", "ZVGB"};
        opt.long_acc = opt.big_annots = true;   // idxinit's defaults
        ASSERT_EQ(db.create(opt), 0);
        std::string dir = db.divisions_dir() + "/";
        program_result r = run_program("idxaddr", {dir + "SAMPLE.seq", dir + "ZVGB.seq", "-o", adr()});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_program("idxload", {"a", adr()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // One path for both programs: idxaddr writes this file and idxload reads it.
    std::string adr() const { return db.root() + "/all.adr"; }

    // program run with its standard output on /dev/full.
    program_result to_full_disk(const std::string &program, const std::vector<std::string> &args)
    {
        // The lambda redirects descriptor 1 and then becomes the program; every write to /dev/full
        // fails with "no space left". Status 99 means the redirection failed and 98 that the
        // program could not be started, so neither passes for the program's own 1. _exit leaves
        // without flushing buffers copied from the parent.
        captured_child child({}, db.root(), [&] {
            int fd = ::open("/dev/full", O_WRONLY);
            if (fd < 0 || ::dup2(fd, 1) < 0) _exit(99);
            exec_program(program, args);
            _exit(98);
        });
        return child.wait();
    }

    test_db db;
};

TEST(CommandLines, EveryProgramSaysItsVersion)
{
    for (const char *program : {"idxinit", "idxaddr", "idxload", "idxread", "idxcheck", "idxsort"}) {
        program_result r = run_program(program, {"--version"});
        EXPECT_EQ(r.status, 0) << program;
        // Compared whole, so nothing else may stand on standard output.
        EXPECT_EQ(r.out, std::string(program) + " (zelvo) " + ZELVO_VERSION + "\n");
    }
}

// Options given twice, without their value, unknown, or words a program has no
// place for: status 1 and what is wrong, never one value silently winning.
struct refused_line {
    const char *why;
    const char *program;
    std::vector<std::string> args;
    const char *message;
};

// The rows mix the spellings "--db a" and "--db=b", which must count as the same option. An empty
// value, as in "--db=", is refused with the same words as a missing one.
const refused_line refused_lines[] = {
    {"read catalogue twice", "idxread", {"--catalogue", "a", "--catalogue=b", "info"}, "--catalogue given twice"},
    {"read json over databases", "idxread", {"--db", "a", "--db=b", "--json", "info"}, "--json, --tsv and gff3 read one"},
    {"read divisions twice", "idxread", {"--divisions", "a", "--divisions=b", "info"}, "--divisions given twice"},
    {"read empty db", "idxread", {"--db=", "info"}, "--db needs a value"},
    {"read unknown option", "idxread", {"info", "--frobnicate"}, "unknown option --frobnicate"},
    {"read range twice", "idxread", {"fasta", "X", "--range", "1..2", "--range=3..4"}, "--range given twice"},
    {"read fasta twice", "idxread", {"query", "type:CDS", "--fasta", "--fasta"}, "--fasta given twice"},
    {"check db twice", "idxcheck", {"--db", "a", "--db=b"}, "--db given twice"},
    {"check files twice", "idxcheck", {"--files", "--files"}, "--files given twice"},
    {"check extra word", "idxcheck", {"extra"}, "unknown argument extra"},
    {"sort extra word", "idxsort", {"extra"}, "takes no arguments (extra)"},
    {"sort unknown option", "idxsort", {"--frobnicate"}, "unknown option --frobnicate"},
    {"sort db without value", "idxsort", {"--db"}, "--db needs a value"},
    {"addr unknown option", "idxaddr", {"--frobnicate"}, "unknown option --frobnicate"},
};

class RefusedCommandLine : public ::testing::TestWithParam<refused_line> {};

TEST_P(RefusedCommandLine, SaysWhatIsWrong)
{
    // No database is created in it, so the refusal has to come from the command line alone.
    test_db db;
    const refused_line &c = GetParam();
    program_result r = run_program(c.program, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, RefusedCommandLine, ::testing::ValuesIn(refused_lines), case_name_of_why());

// An answer that cannot be written is a failure, in every program.
TEST_F(SampleDatabase, OutputOnAFullDiskFails)
{
    // The runs share one loaded database. idxinit is pointed at a directory of its own, so it does
    // not meet the one in use.
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"idxread", {"info"}},
        {"idxread", {"fasta", "ZVDEMO1"}},
        {"idxread", {"record", "ZVDEMO1"}},
        {"idxcheck", {}},
        {"idxaddr", {db.divisions_dir() + "/SAMPLE.seq"}},
        {"idxload", {"d", "SAMPLE"}},
        {"idxsort", {}},
        {"idxinit", {"--db", db.root() + "/other", "D"}},
    };
    for (const auto &[program, args] : runs) {
        program_result r = to_full_disk(program, args);
        EXPECT_EQ(r.status, 1) << program << " " << (args.empty() ? "" : args[0]) << ": " << r.err;
        EXPECT_NE(r.err.find(program + ": cannot write standard output"), std::string::npos)
            << r.err;
    }
    // Failing to write the answer must not harm the database: after all the runs above it still
    // passes idxcheck.
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST_F(SampleDatabase, NameWithAVersionAnswersOnlyInThatVersion)
{
    struct versioned {
        const char *name;
        int status;
        const char *answer;   // in the output, or (status 1) on stderr
    };
    // Letter case does not matter, and a name without a version takes the one held. A wrong
    // version of a known accession is told which version there is, while an unknown accession gets
    // the plain message.
    const versioned cases[] = {
        {"ZV0001.1", 0, ">ZVDEMO1 "},
        {"zv0001.1", 0, ">ZVDEMO1 "},
        {"ZV0001", 0, ">ZVDEMO1 "},
        {"ZV0001.7", 1, "idxread: ZV0001.7 is not in the database (it holds ZV0001.1)\n"},
        // A secondary accession: the entry's version is its primary's.
        {"ZV0003.1", 0, ">ZVDEMO2 "},
        {"ZV9999.1", 1, "idxread: sequence ZV9999.1 is not in the database\n"},
    };
    for (const versioned &c : cases) {
        program_result r = run_program("idxread", {"fasta", c.name});
        EXPECT_EQ(r.status, c.status) << c.name << r.err;
        // The expected status chooses the stream: answers are looked for in the output, refusals
        // on stderr.
        EXPECT_TRUE(contains(c.status == 0 ? r.out : r.err, c.answer)) << c.name << ": " << r.out << r.err;
    }
    // Compared whole, unlike above: entry must give the same message as fasta, once and with
    // nothing around it.
    program_result r = run_program("idxread", {"entry", "ZV0001.7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "idxread: ZV0001.7 is not in the database (it holds ZV0001.1)\n");
}

// Names from a file or standard input: blank lines, blanks and CRs dropped.
TEST_F(SampleDatabase, NamesFromAFileOrStandardInput)
{
    std::string names = db.root() + "/names.txt";
    // Five lines holding three names: the second is empty, the third only blanks, and the last has
    // no newline. ZV0001.1 is the accession of ZVDEMO1, so that entry is asked for twice and must
    // be answered twice.
    write_whole_file(names, "ZVDEMO1\r\n\n   \n  zvdemo2 \r\nZV0001.1");
    program_result r = run_program("idxread", {"fasta", "@" + names});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_line_starts(r.out, ">ZVDEMO1 "), 2) << r.out;
    EXPECT_EQ(count_line_starts(r.out, ">ZVDEMO2 "), 1) << r.out;
    r = run_program("idxread", {"entry", "@" + names});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_line_starts(r.out, "entry\t"), 3) << r.out;

    // The names file becomes standard input of the child. "-" stands beside an ordinary name, so
    // both sources have to work in one command.
    captured_child child({}, db.root(), [&] {
        int fd = ::open(names.c_str(), O_RDONLY);
        if (fd < 0 || ::dup2(fd, 0) < 0) _exit(99);
        exec_program("idxread", {"subseqs", "-", "ZVDEMO4"});
        _exit(98);
    });
    r = child.wait();
    EXPECT_EQ(r.status, 0) << r.err;

    struct bad {
        std::vector<std::string> args;
        const char *message;
    };
    write_whole_file(db.root() + "/empty.txt", "\n\r\n");
    // empty.txt opens and reads well but leaves no name once the newlines and CR are dropped,
    // which is an error and not an empty answer. A second "-" is refused because the first already
    // uses up standard input.
    for (const bad &b : {bad{{"fasta", "@" + db.root() + "/nowhere"}, "cannot open the names file"},
                         bad{{"fasta", "@" + db.root() + "/empty.txt"}, "the names given hold no name"},
                         bad{{"fasta", "-", "-"}, "- (standard input) given twice"}}) {
        r = run_program("idxread", b.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
}

// Queries over the sample: entry terms met by subsequence terms, a citation
// read within one reference, prefixes; and those refused with a message.
TEST_F(SampleDatabase, QueriesThatAnswerTheQuestionAsked)
{
    struct query_case {
        const char *query;
        int status;
        const char *out;       // the names, one a line
        const char *message;   // part of stderr
    };
    // ZVGB1 meets journal:NATURE and year:1995 through two different references, so the plain
    // query finds it and the ref: form, which wants both in one reference, finds nothing. A value
    // the database lacks gives a message with status 0; a query that cannot be read gives status 1
    // and no names.
    const query_case cases[] = {
        {"type:CDS and species:\"DROSOPHILA MELANOGASTER\"", 0, "ZVGB1.PE1\n", ""},
        {"species:DROSOPHILA* and type:CDS", 0, "ZVGB1.PE1\n", ""},
        {"species:\"DROSOPHILA MELANOGASTER\"", 0, "ZVGB1\nZVGB4\n", ""},
        // ZVGB1 cites Nature in 1979 and an unpublished work of 1995.
        {"journal:NATURE and year:1995", 0, "ZVGB1\n", ""},
        {"ref:(journal:NATURE and year:1995)", 0, "", ""},
        {"ref:(journal:Nature and year:1979 and author:SMI*)", 0, "ZVGB1\n", ""},
        {"ref:(journal:UNPUBL and not author:DOE) and type:CDS", 0, "ZVGB1.PE1\n", ""},
        {"ref:(year:1979 or journal:NOSUCH)", 0, "ZVGB1\n", "journal NOSUCH is not in the database"},
        {"author:DO* and not type:CDS", 0, "ZVDEMO1\nZVDEMO2\nZVDEMO4\n", ""},
        {"keyword:QQQ*", 0, "", "no keyword begins with QQQ"},
        {"species:*", 1, "", "a * alone is no prefix"},
        {"ref:(journal:NATURE and ref:(year:1979))", 1, "", "a ref: term inside another is not read"},
        {"ref:(journal:NATURE", 1, "", "is never closed"},
        {"ref:(keyword:X)", 1, "", "journal, year and author terms only"},
        {"ref:journal", 1, "", "ref: takes a citation in parentheses"},
        {"ref:(journal:NATURE year:1979)", 1, "", "an operator is missing"},
    };
    for (const query_case &c : cases) {
        program_result r = run_program("idxread", {"query", c.query});
        EXPECT_EQ(r.status, c.status) << c.query << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.query;
        EXPECT_TRUE(contains(r.err, c.message)) << c.query << ": " << r.err;
    }
    program_result r = run_program("idxread", {"fasta", "ZVDEMO*"});
    // The text counted has no blank after ZVDEMO, so names with anything behind the prefix count,
    // subsequences such as ZVDEMO4.PE1 included.
    EXPECT_EQ(count_line_starts(r.out, ">ZVDEMO"), 7) << r.out;
    r = run_program("idxread", {"fasta", "*"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "a * alone is no prefix")) << r.err;
}

// Bytes a JSON string cannot hold as they are: escaped, or replaced when they are not UTF-8.
TEST(CommandLines, JsonStringsOfAnyBytes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("t\tn\nr\rz\x01\x1f\x7f", 10), "\"t\\tn\\nr\\rz\\u0001\\u001f\\u007f\""},
        {std::string("nul\0", 4), "\"nul\\u0000\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                // UTF-8 kept
        {"caf\xe9", "\"caf\\ufffd\""},                     // Latin-1 replaced
        {"\xc3", "\"\\ufffd\""},                           // cut sequence
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},       // surrogate
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                 // overlong
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(json_quote(in), out) << in;
}

// Every --json answer is one valid JSON document (checked by Python's parser
// when there is one); gff3 gives one line per piece of every subsequence.
TEST_F(SampleDatabase, JsonDocumentsAndGff3)
{
    // NOSUCH makes the entry run end with status 1, but what it prints must still be one whole
    // document.
    const std::vector<std::vector<std::string>> runs = {
        {"info", "--json"}, {"entry", "--json", "ZVDEMO1", "ZVGB1", "NOSUCH"}, {"subseqs", "--json", "ZVDEMO4"},
        {"list", "--json", "type", "CDS"}, {"query", "--json", "type:CDS and species:DROSOPHILA*"},
    };
    // Without the interpreter these runs are checked by their status alone.
    bool python = ::access("/usr/bin/python3", X_OK) == 0;
    for (const std::vector<std::string> &args : runs) {
        program_result r = run_program("idxread", args);
        EXPECT_EQ(r.status, args[0] == "entry" ? 1 : 0) << r.err;
        std::string path = db.root() + "/answer.json";
        // The answer goes through a file, so its quotes never reach the shell; only the path
        // stands in the command.
        write_whole_file(path, r.out);
        if (python) {
            std::string check = "/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + path;
            EXPECT_EQ(std::system(check.c_str()), 0) << args[0] << ": " << r.out;
        }
    }
    program_result e = run_program("idxread", {"entry", "--json", "ZVDEMO1"});
    EXPECT_TRUE(contains(e.out, "\"dates\": [\"2021-03-12\", \"2021-03-12\"]")) << e.out;
    EXPECT_TRUE(contains(e.out, "\"subsequences\": [\"ZVDEMO1.PE1\"]")) << e.out;
    // The length is the sum of the pieces: 6..23 has 18 bases and 31..45 has 15, together 33.
    EXPECT_EQ(run_program("idxread", {"subseqs", "--tsv", "ZVDEMO4"}).out,
              "name\ttype\tlength\tframe\tgenetic_code\tlocation\nZVDEMO4.PE1\tCDS\t33\t0\t1\tCOMPLEMENT(JOIN(6..23,31..45))\n");
    // On the minus strand the reading starts at the highest position, so 31..45 comes before
    // 6..23. Its 15 bases are five whole codons, which leaves the second piece at phase 0 too.
    // Both lines carry the same ID, as they are pieces of one CDS.
    EXPECT_EQ(run_program("idxread", {"gff3", "ZVDEMO4"}).out,
              "##gff-version 3\n##sequence-region ZVDEMO4 1 50\n"
              "ZVDEMO4\tzelvo\tCDS\t31\t45\t.\t-\t0\tID=ZVDEMO4.PE1;Parent=ZVDEMO4\n"
              "ZVDEMO4\tzelvo\tCDS\t6\t23\t.\t-\t0\tID=ZVDEMO4.PE1;Parent=ZVDEMO4\n");
    // A command with no JSON form refuses the option instead of ignoring it.
    EXPECT_EQ(run_program("idxread", {"fasta", "--json", "ZVDEMO4"}).status, 1);
}

// The directories from the command line, the environment unset: a reader that
// lacks the division directory is told to give it (bad use, not a missing database).
TEST_F(SampleDatabase, DirectoriesFromTheCommandLine)
{
    // nullopt removes a variable for that run, so the programs cannot fall back on the directories
    // the fixture's other runs rely on.
    std::vector<env_change> none = {{"zelvo", std::nullopt}, {"gcgzelvo", std::nullopt}};
    program_result r = run_program("idxread", {"--db=" + db.db_dir(), "entry", "ZVDEMO1"}, none);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("give --divisions DIR or set gcgzelvo"), std::string::npos) << r.err;
    // The same question as before with the division directory added, which shows that nothing else
    // was lacking.
    r = run_program("idxread", {"--db=" + db.db_dir(), "--divisions", db.divisions_dir(), "entry", "ZVDEMO1"}, none);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_program("idxcheck", {"--db=" + db.db_dir(), "--divisions=" + db.divisions_dir(), "--files"}, none).status,
              0);
    // Sorting is given no division directory and must manage with the database alone.
    r = run_program("idxsort", {"--db", db.db_dir()}, none);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Normal end")) << r.out;
}

}   // namespace
