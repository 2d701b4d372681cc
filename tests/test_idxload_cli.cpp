// End-to-end tests of idxload's command line, start-up checks and address-file reading.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/division_stamps.h"

#include "case_name.h"
#include "exit_status.h"
#include "driver/idxload.h"
#include "load_support.h"
#include "test_db.h"
#include "zelvo.h"
#include "fatal.h"
#include "cli/command_line.h"
#include "fatal_pattern.h"

namespace {

// Runs idxload as a separate program and checks its exit status, its log on stdout and what it
// says on stderr. Most tests use a fixture that makes a new database with one division, write an
// address file beside it and run the program from that directory, so each test starts from an
// unloaded index. Command lines that must be refused come from tables, one test for each row. The
// naming of the file of rejected entries is checked by calling the function directly. The usage
// text below is compared character by character.
const char usage[] =
    "Usage: idxload a name-of-address-file [-mmap name]\nor\n       idxload d name-of-division [-mmap name]\n";

// A GenBank database with division SAMPLE holding the bundled sample entries.
class IdxloadRun : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so the tests may rely on a
    // loaded sample text and a created database.
    void SetUp() override
    {
        sample = source_file("sample/SAMPLE.seq");
        ASSERT_FALSE(sample.empty());
        db.write_division_file("SAMPLE.seq", sample);
        dbcreate_options opt = db.default_options();
        opt.divisions = {"SAMPLE"};
        ASSERT_EQ(db.create(opt), 0);
    }

    // Offset of the n-th (from 0) entry of the sample.
    size_t entry_offset(int n) const
    {
        // The file is taken to begin with its first entry, so n = 0 gives 0. Each step finds the
        // newline before the next LOCUS line and adds 1 to land on its L; the next search starts
        // there and cannot match the same newline again. n must be less than the number of
        // entries.
        size_t pos = 0;
        for (int i = 0; i < n; i++) pos = sample.find("\nLOCUS", pos) + 1;
        return pos;
    }

    // The last argument makes the database's root the working directory, so relative names such as
    // nowhere.adr, and files the program writes under relative names, belong there.
    program_result idxload(const std::vector<std::string> &args, const std::vector<env_change> &env = {})
    {
        return run_program("idxload", args, env, db.root());
    }

    // Each call overwrites the same run.adr, so a test that runs the program several times must
    // write the file just before the run that reads it.
    std::string address_file(const std::string &content)
    {
        std::string path = db.root() + "/run.adr";
        write_whole_file(path, content);
        return path;
    }

    test_db db;
    std::string sample;
};

// In order: no words, a mode without its file, an unknown mode, an empty mode, division mode
// without a division, and -mmap without a name, once alone and once after a complete pair.
const std::vector<std::string> bad_command_lines[] = {
    {}, {"a"}, {"x", "file"}, {"", "file"}, {"d"}, {"a", "file", "-mmap"}, {"a", "file", "-mmap", "ksub", "-mmap"},
};

class IdxloadBadCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(IdxloadBadCommandLine, GivesTheUsage)
{
    test_db db;
    program_result r = run_program("idxload", GetParam());
    EXPECT_EQ(r.status, 1);
    // Equality, not a search: the usage is all that may appear on stderr here, whereas the refused
    // words further down put a reason before it.
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(IdxloadCli, IdxloadBadCommandLine, ::testing::ValuesIn(bad_command_lines),
                         [](const auto &info) {
                             // The first row has no words and leaves this string empty, so the
                             // index has to tell that case apart.
                             std::string words;
                             for (const std::string &w : info.param) words += w + " ";
                             return case_name(info.index, words);
                         });

// Words the two-word interface has no place for, and options given wrongly:
// refused with what is wrong and the usage, before anything is opened.
struct refused_words {
    // Labels the row in the test's name; it is not compared with any output.
    const char *why;
    std::vector<std::string> args;
    const char *message;
};

// Both spellings of an option, "--db x" and "--db=y", count as the same option when a repeat is
// looked for. Options may stand before or after the mode and its name, and a value left empty
// after "=" is refused like one missing at the end of the line.
const refused_words refused_command_lines[] = {
    {.why = "second division", .args = {"d", "A", "d", "B"}, .message = "unexpected word \"d\" after \"d A\""},
    {.why = "unknown option", .args = {"a", "f", "--frobnicate"}, .message = "unknown option --frobnicate"},
    {.why = "db twice", .args = {"--db", "x", "a", "f", "--db=y"}, .message = "--db given twice"},
    {.why = "db empty", .args = {"--db=", "a", "f"}, .message = "--db needs a value"},
    {.why = "divisions without value", .args = {"a", "f", "--divisions"}, .message = "--divisions needs a value"},
    {.why = "quiet twice", .args = {"--quiet", "a", "f", "--quiet"}, .message = "--quiet given twice"},
};

class IdxloadRefusedWords : public ::testing::TestWithParam<refused_words> {};

TEST_P(IdxloadRefusedWords, GiveTheReasonAndTheUsage)
{
    test_db db;
    program_result r = run_program("idxload", GetParam().args);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the start of the text, so this asks whether stderr
    // begins with the reason.
    EXPECT_EQ(r.err.rfind(std::string("idxload: ") + GetParam().message, 0), 0u) << r.err;
    // sizeof counts the terminating NUL, so sizeof usage - 1 is the length of the text that must
    // end stderr. The size is compared first because the subtraction on unsigned values would
    // otherwise wrap when stderr is short.
    EXPECT_TRUE(r.err.size() > sizeof usage && r.err.compare(r.err.size() - (sizeof usage - 1), std::string::npos, usage) == 0)
        << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(IdxloadCli, IdxloadRefusedWords, ::testing::ValuesIn(refused_command_lines),
                         case_name_of_why());

struct rejected_name {
    const char *address, *rejected;
};

// The first dot is looked for in the last path component only: "dir/run.list.adr" loses
// ".list.adr", while the dots of "../" stay. A name without a dot simply gets ".err" added.
const rejected_name rejected_names[] = {
    {.address = "run.adr", .rejected = "run.err"},
    {.address = "run", .rejected = "run.err"},
    {.address = "dir/run.list.adr", .rejected = "dir/run.err"},
    {.address = "../x/run.adr", .rejected = "../x/run.err"},
    {.address = "../x.adr", .rejected = "../x.err"},
};

class IdxloadRejectedName : public ::testing::TestWithParam<rejected_name> {};

TEST_P(IdxloadRejectedName, IsCutAtTheFirstDot)
{
    char out[LOADER_PATH_SIZE];
    ASSERT_EQ(rejected_file_name(GetParam().address, out, sizeof out), 0);
    EXPECT_STREQ(out, GetParam().rejected);
}

INSTANTIATE_TEST_SUITE_P(IdxloadCli, IdxloadRejectedName, ::testing::ValuesIn(rejected_names),
                         [](const auto &info) { return case_name(info.index, info.param.address); });

// 197 letters and ".err" make 201 characters before the NUL. The function must return 1 for this
// instead of 0, so a caller has to look at the result before using the buffer.
TEST(IdxloadCli, RejectedFileNameTooLongIsRefused)
{
    char out[LOADER_PATH_SIZE];
    EXPECT_EQ(rejected_file_name(std::string(197, 'a').c_str(), out, sizeof out), 1);
}

TEST_F(IdxloadRun, ZelvoUnset)
{
    // nullopt takes the variable out of the program's environment, which differs from setting it
    // to an empty string.
    program_result r = idxload({"a", address_file("SAMPLE\n0\n")}, {{"zelvo", std::nullopt}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(fatal_text(FATAL_TROUBLE_OPENING, "SUBSEQ") + "idxload: zelvo is not set", 0), 0u) << r.err;
    // The log has already begun when opening the database fails, so the start line is there even
    // though the run ends with status 2.
    EXPECT_TRUE(contains(r.out, "Program started at ")) << r.out;
}

TEST_F(IdxloadRun, GcgzelvoUnsetOrEmpty)
{
    // A variable that is absent and one that is present but empty must lead to the same refusal.
    for (const std::optional<std::string> &value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        program_result r = idxload({"a", address_file("SAMPLE\n0\n")}, {{"gcgzelvo", value}});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "ERROR: gcgzelvo is not defined\n")) << r.out;
    }
}

TEST_F(IdxloadRun, MissingAddressFile)
{
    program_result r = idxload({"a", "nowhere.adr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: Cannot open address file nowhere.adr\n")) << r.out;
    // The log goes to a file: the user sees why on the terminal all the same.
    EXPECT_TRUE(contains(r.err, "idxload: ERROR: Cannot open address file nowhere.adr\nidxload: idxload: ")) << r.err;
}

TEST_F(IdxloadRun, OverlongAddressFileName)
{
    // 230 letters are refused for their length; the message differs from the one for a file that
    // cannot be opened.
    program_result r = idxload({"a", std::string(230, 'a')});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: address file name too long")) << r.out;
}

TEST_F(IdxloadRun, UnknownDivisionLineEndsTheLoop)
{
    // The file exists but the database was created with SAMPLE alone, so the refusal must come
    // from the database's list of divisions and not from a failed open.
    db.write_division_file("OTHER.seq", sample);
    program_result r = idxload({"a", address_file("OTHER\n0\n")});
    EXPECT_EQ(r.status, exit_input_missing);
    EXPECT_TRUE(contains(r.out, "ERROR: unknown division OTHER\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "idxload: ERROR: unknown division OTHER\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "Program finished at ")) << r.out;
    // With nothing loaded the counts and the rate still print as plain zeros, and the closing
    // lines still appear after the error.
    EXPECT_TRUE(contains(r.out, "\nlues=0  chargees=0  difference=0\ncreated subsequences=0  seqs/second=0.00\n"))
        << r.out;
}

// The directories from the command line, the division file found whatever the
// case of its name, and a quiet log that keeps everything but the entry lines.
TEST_F(IdxloadRun, OptionsForDirectoriesQuietLogAndFileOfAnotherCase)
{
    std::filesystem::rename(db.divisions_dir() + "/SAMPLE.seq", db.divisions_dir() + "/sample.seq");
    // Only the first two of the sample's entries are listed, hence the counts of 2 below.
    std::string adr = address_file("SAMPLE\n0\n" + std::to_string(entry_offset(1)) + "\n");
    // With both variables removed, the options are the only way the program can find its
    // directories.
    std::vector<env_change> no_env = {{"zelvo", std::nullopt}, {"gcgzelvo", std::nullopt}};
    // One directory is given as two words and the other with "="; the second run swaps the forms,
    // so both options are tried both ways.
    program_result r = idxload({"--quiet", "a", adr, "--db", db.db_dir(), "--divisions=" + db.divisions_dir()}, no_env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "---->")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nlues=2  chargees=2  difference=0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "In words: 2 entries read, 2 loaded, 0 not loaded")) << r.out;
    // Division mode, the division named in another case than the database has it.
    r = idxload({"d", "sample", "--db=" + db.db_dir(), "--divisions", db.divisions_dir()}, no_env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Without --quiet the entry lines come back.
    EXPECT_TRUE(contains(r.out, "---->")) << r.out;
    EXPECT_EQ(run_program("idxload", {"--version"}).out, std::string("idxload (zelvo) ") + ZELVO_VERSION + "\n");
}

// NOFILE is neither a file nor a division of this database, and the message speaks of the file:
// the open is tried before the division is looked up.
TEST_F(IdxloadRun, DivisionFileMissing)
{
    program_result r = idxload({"a", address_file("NOFILE\n0\n")});
    EXPECT_EQ(r.status, exit_input_missing);
    EXPECT_TRUE(contains(r.out, "ERROR: cannot open sequence file " + db.divisions_dir() + "/NOFILE.seq\n")) << r.out;
}

// The first line is read as a division name whatever it looks like, so "0" becomes the file 0.seq.
TEST_F(IdxloadRun, FirstLineAnOffsetIsTakenForADivision)
{
    program_result r = idxload({"a", address_file("0\nSAMPLE\n")});
    EXPECT_EQ(r.status, exit_input_missing);
    EXPECT_TRUE(contains(r.out, "ERROR: cannot open sequence file " + db.divisions_dir() + "/0.seq\n")) << r.out;
}

TEST_F(IdxloadRun, WalksTheAddressFile)
{
    // The good lines cover trailing blanks after a division, leading blanks before an offset, "//"
    // between two groups, the same division named twice and a last line without newline.
    std::string second = std::to_string(entry_offset(1));
    std::string third = std::to_string(entry_offset(2));
    // Bad offsets are reported and skipped: one inside an entry, one not a
    // number, one beyond 32 bits, one past the end of the file.
    std::string adr = "SAMPLE  \n0\n5\n12x\n4294967296\n999999\n" + second + "\n//\nSAMPLE\n  " + third;   // no final newline
    std::string path = address_file(adr);
    // Several -mmap pairs are accepted in one command line.
    program_result r = idxload({"a", path, "-mmap", "ksub", "-mmap", "kext", "-mmap", "kshrt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The skipped lines are counted where the user sees them, the log holds the details.
    EXPECT_EQ(r.err, "idxload: 4 lines of address file " + path +
                         " named no entry and were skipped (see the log)\nidxload: 4 warnings in the log\n");
    EXPECT_TRUE(contains(r.out, "In words: 3 entries read, 3 loaded, 0 not loaded, 2 subsequences created, 4 "
                                "warnings in this log, 4 address-file lines skipped\n")) << r.out;
    const std::string &out = r.out;
    EXPECT_EQ(out.rfind("Program started at ", 0), 0u) << out;
    EXPECT_TRUE(contains(out, "Sequence loading started at ")) << out;
    // The message gives the line's number in the address file, then its text.
    for (const char *bad : {"3 of address file: 5\n", "4 of address file: 12x\n", "5 of address file: 4294967296\n",
                            "6 of address file: 999999\n"})
        EXPECT_TRUE(contains(out, std::string("Warning: trouble with line ") + bad)) << out;
    for (const char *name : {"---->ZVDEMO1\n", "---->ZVDEMO2\n", "---->ZVDEMO3\n"}) EXPECT_TRUE(contains(out, name)) << out;
    EXPECT_TRUE(contains(out, "\nlues=3  chargees=3  difference=0\n")) << out;
    // A rate worked out over a very short run must not print as inf or nan. The search covers the
    // whole log, so no other word in it may contain those letters.
    EXPECT_FALSE(contains(out, "inf") || contains(out, "nan")) << out;
    // No entry was rejected: no file of rejected entries.
    EXPECT_FALSE(std::filesystem::exists(db.root() + "/run.err"));
}

// Every handle is mapped unless "-nommap" (also after "-mmap" pairs) asks for
// windows; both ways write the same files, byte for byte.
TEST_F(IdxloadRun, MappedOrThroughWindowsTheSameFiles)
{
    std::string adr = address_file("SAMPLE\n0\n" + std::to_string(entry_offset(1)) + "\n" +
                                   std::to_string(entry_offset(2)) + "\n");
    // The first set, without options, gives the reference that the other two are compared with.
    const std::vector<std::vector<std::string>> options = {{}, {"-nommap"}, {"-mmap", "ksub", "-nommap"}};
    std::map<std::string, std::string> first;
    for (size_t k = 0; k < options.size(); ++k) {
        // Later sets need a newly created database; otherwise the entries would already be there
        // and the load would not repeat the same work.
        if (k > 0) {
            for (const auto &f : std::filesystem::directory_iterator(db.db_dir())) std::filesystem::remove(f.path());
            dbcreate_options opt = db.default_options();
            opt.divisions = {"SAMPLE"};
            ASSERT_EQ(db.create(opt), 0);
        }
        std::vector<std::string> args = {"a", adr};
        args.insert(args.end(), options[k].begin(), options[k].end());
        program_result r = idxload(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\nlues=3  chargees=3  difference=0\n")) << r.out;
        for (const auto &f : std::filesystem::directory_iterator(db.db_dir())) {
            std::string name = f.path().filename().string();
            // LOCK names the process that last held the database; IDENT is random for each database.
            if (name == "LOCK" || name == "IDENT") continue;
            if (name == DIVISION_STAMPS_NAME) continue;   // says when the run ended
            std::string content = read_whole_file(f.path().string());
            // Drops the first 32 bytes and compares the rest, so a difference in the checksums
            // themselves still shows.
            if (name == "CHECKSUMS") content = content.substr(32);   // its header holds the identifier
            if (k == 0)
                first[name] = content;
            else
                EXPECT_EQ(content, first[name]) << name << " differs with option set " << k;
        }
        // Counts the compared files; the three names skipped above are not among them.
        EXPECT_EQ(first.size(), 14u);
    }
}

TEST_F(IdxloadRun, ModeIsItsFirstCharacterAndOffsetsTheirLeadingNumber)
{
    // "addr" is address mode; an offset line is read for its leading number.
    std::string adr = "SAMPLE\n" + std::to_string(entry_offset(1)) + "x y\n";
    program_result r = idxload({"addr", address_file(adr)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "---->ZVDEMO2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nlues=1  chargees=1  difference=0\n")) << r.out;
}

TEST_F(IdxloadRun, AddressLinesLoseOnlyTheirNewlineAndTrailingBlanks)
{
    // What is left is no division name: refused before any file is opened.
    for (const char *line : {"SAMPLE\r", "SAMPLE \t"}) {
        program_result r = idxload({"a", address_file(std::string(line) + "\n0\n")});
        EXPECT_EQ(r.status, exit_input_missing);
        EXPECT_TRUE(contains(r.out, std::string("ERROR: unknown division ") + line + "\n")) << r.out;
        EXPECT_TRUE(contains(r.err, std::string("bad division name ") + line + ": blanks and control characters")) << r.err;
    }
}

TEST_F(IdxloadRun, AddressModeOnAGcgDatabase)
{
    test_db gcg;
    dbcreate_options opt = gcg.default_options();
    opt.gcg = true;
    ASSERT_EQ(gcg.create(opt), 0);
    // The address file lies in the fixture's root, while the empty environment list leaves the
    // program with the database of gcg, the one made last.
    program_result r = run_program("idxload", {"a", address_file("DIV1\n0\n")}, {}, db.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: cannot use address file for GCG format\n")) << r.out;
}

TEST_F(IdxloadRun, NeitherGenbankNorEmbl)
{
    // Rename "04LOCUS" so that the database tells no kind.
    std::string smj = db.index_file("SMJYT");
    size_t at = smj.find("04LOCUS ");
    ASSERT_NE(at, std::string::npos);
    // Both strings are 8 characters long, so nothing after them in the file moves. The check
    // before this line matters because replace throws when given npos.
    smj.replace(at, 8, "04LOCUX ");
    ASSERT_TRUE(write_whole_file(db.db_dir() + "/SMJYT", smj));
    program_result r = idxload({"a", address_file("SAMPLE\n0\n")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: Should open a GenBank or EMBL data base\n")) << r.out;
}

TEST_F(IdxloadRun, DivisionModeFiles)
{
    // The three runs share one database: the refused first run must leave it fit for the load that
    // follows.
    program_result r = idxload({"d", "NOFILE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, fatal_text(FATAL_FLAT_FILE, (db.divisions_dir() + "/NOFILE.seq").c_str()))) << r.out;

    r = idxload({"d", "SAMPLE"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Program finished at ")) << r.out;

    // A to P is 16 letters, one more than the limit in the message.
    r = idxload({"d", "ABCDEFGHIJKLMNOP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: division name longer than 15 characters: ABCDEFGHIJKLMNOP\n")) << r.out;
}

TEST(IdxloadCli, GcgDivisionNeedsItsSeqFile)
{
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.gcg = true;
    ASSERT_EQ(db.create(opt), 0);
    // Only the .ref file is written, so the error must be the one that names the missing .seq
    // file.
    db.write_division_file("DIV1.ref", "");
    program_result r = run_program("idxload", {"d", "DIV1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: cannot open .seq file " + db.divisions_dir() + "/DIV1.seq\n")) << r.out;
}

}   // namespace
