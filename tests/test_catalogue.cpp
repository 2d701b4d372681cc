// Tests of idxread over several databases: answers equal to one database holding everything, and damaged catalogues.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "exit_status.h"
#include "store/db_lock.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// Runs the programs over a GenBank sample split between two databases and holds the answers
// against one database with both divisions. The fixture writes the division files, builds "one",
// "a" and "b" with idxinit, idxaddr and idxload in that order, and last writes the catalogue
// naming a and b. The tests put the same question through a catalogue, repeated --db options or
// the environment and compare the results. Invalid catalogues go through the same helpers, and
// single databases are made missing, locked or interrupted under the shared temporary root.
bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// The 32-byte header of a journal of the database in dir: magic, device and
// inode of the directory, FNV-1a checksum of the 24 bytes before it.
std::string journal_header(const std::string &dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return "";
    std::string h = "ZLVJRNL1";
    // Widened to 64 bits and written highest byte first, so the bytes do not depend on the width
    // of dev_t or the byte order of the host: an inode of 258 gives six zero bytes, then 01 02.
    for (uint64_t v : {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)})
        for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    uint64_t sum = 1469598103934665603ull;
    // Each byte is taken as unsigned, since a negative char would set the upper bits of the sum;
    // the product wraps modulo 2^64. The sum is appended only after this loop, so it does not
    // cover itself.
    for (unsigned char c : h) sum = (sum ^ c) * 1099511628211ull;
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((sum >> (8 * i)) & 0xff));
    return h;
}

// The bundled GenBank sample loaded three ways under one temporary root:
// "one" holds both divisions, "a" SAMPLE and "b" ZVGB; "catalogue" names a and b.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *d : {"SAMPLE", "ZVGB"})
            db.write_division_file(std::string(d) + ".seq", source_file(std::string("sample/") + d + ".seq"));
        build("one", {"SAMPLE", "ZVGB"});
        build("a", {"SAMPLE"});
        build("b", {"ZVGB"});
        // Tabs separate database, division directory, division names and entry count. Line a gives
        // its division directory relative and line b in full, so both spellings are read.
        write_catalogue("catalogue", "zelvo-catalogue 1 genbank\n# made by the test\na\tdiv\tSAMPLE\t4\n"
                                     "b\t" + db.divisions_dir() + "\tZVGB\t4\n");
    }

    // idxinit takes the division names, idxaddr the paths of their files, and idxload the address
    // file idxaddr wrote, so the order is fixed. A failed ASSERT leaves only the function it
    // stands in and needs it to return void.
    void build(const std::string &name, const std::vector<std::string> &divisions)
    {
        const std::string dir = db.root() + "/" + name;
        std::vector<std::string> init = {"--db", dir};
        std::vector<std::string> addr;
        for (const std::string &d : divisions) {
            init.push_back(d);
            addr.push_back(db.divisions_dir() + "/" + d + ".seq");
        }
        ASSERT_EQ(run_program("idxinit", init).status, 0);
        addr.insert(addr.end(), {"-o", dir + ".adr"});
        ASSERT_EQ(run_program("idxaddr", addr).status, 0);
        program_result load = run_program("idxload", {"a", dir + ".adr"}, {{"zelvo", dir}});
        ASSERT_EQ(load.status, 0) << load.out << load.err;
    }

    std::string write_catalogue(const std::string &name, const std::string &text)
    {
        std::string path = db.root() + "/" + name;
        EXPECT_TRUE(write_whole_file(path, text));
        return path;
    }

    // The options go before the command words, so the same args can be handed to one() and
    // catalogue() and their results compared directly.
    program_result one(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = {"--db", db.root() + "/one"};
        a.insert(a.end(), args.begin(), args.end());
        return run_program("idxread", a);
    }
    program_result catalogue(const std::vector<std::string> &args, const std::string &file = "catalogue")
    {
        std::vector<std::string> a = {"--catalogue", db.root() + "/" + file};
        a.insert(a.end(), args.begin(), args.end());
        return run_program("idxread", a);
    }

    test_db db;
};

TEST_F(Catalogue, AnswersAsOneDatabaseHoldingAll)
{
    program_result all = one({"query", "not type:NONE"});
    std::vector<std::string> names;
    // Text after the last newline is not taken. For "A\nB\n" at goes 0, 2, 4 and the names are A
    // and B.
    for (size_t at = 0, nl; (nl = all.out.find('\n', at)) != std::string::npos; at = nl + 1)
        names.push_back(all.out.substr(at, nl - at));
    // With too few names the loop over the questions would compare little and still pass.
    ASSERT_GE(names.size(), 10u) << all.out << all.err;

    std::vector<std::vector<std::string>> asks;
    for (const std::string &n : names)
        for (const char *c : {"entry", "fasta", "record", "subseqs", "annots", "translate"}) asks.push_back({c, n});
    // Every name in one question, in reverse of the query's order: the answer must keep the order
    // one database gives, even where neighbouring names lie in different databases.
    asks.push_back({"fasta"});
    asks.back().insert(asks.back().end(), names.rbegin(), names.rend());
    asks.push_back({"fasta", "ZVDEMO4", "--range", "3..20", "--strand", "-"});
    asks.push_back({"entry", "NOSUCHNAME"});
    // Some terms are known to one database only: a has no division ZVGB, yet the last query must
    // answer as if both were one.
    for (const char *q : {"type:CDS", "species:\"DROSOPHILA\" --under or type:RRNA", "not type:CDS",
                          "keyword:NONE", "(type:CDS or type:TRNA) and not division:ZVGB"}) {
        asks.push_back({"query", q});
        asks.push_back({"query", q, "--fasta"});
    }
    asks.push_back({"list", "type", "CDS"});
    asks.push_back({"list", "species", "NOSUCHTAXON"});
    for (const std::vector<std::string> &ask : asks) {
        std::string shown;
        for (const std::string &w : ask) shown += w + " ";
        SCOPED_TRACE(shown);
        program_result want = one(ask), got = catalogue(ask);
        EXPECT_EQ(got.status, want.status) << got.err;
        EXPECT_EQ(got.out, want.out);
        std::vector<std::string> with_db = {"--db", db.root() + "/a", "--db", db.root() + "/b"};
        with_db.insert(with_db.end(), ask.begin(), ask.end());
        program_result by_db = run_program("idxread", with_db);
        EXPECT_EQ(by_db.out, want.out);
    }
    // info describes the databases themselves, so it cannot equal the answer of "one" and is
    // checked by its totals: 4 + 4 entries make 8.
    program_result info = catalogue({"info"});
    EXPECT_EQ(info.status, 0) << info.err;
    for (const char *line : {"total databases\t2 of 2 read\n", "total divisions\t2\n", "total entries\t8\n"})
        EXPECT_TRUE(contains(info.out, line)) << info.out;
    program_result env = run_program("idxread", {"fasta", "ZVGB1"}, {{"ZELVO_CATALOGUE", db.root() + "/catalogue"}});
    EXPECT_EQ(env.out, one({"fasta", "ZVGB1"}).out);
}

// Catalogues that are not valid: refused whole, nothing answered.
struct bad_catalogue {
    const char *why;
    // A std::string and not a char pointer, because the binary case holds a zero byte.
    std::string text;
    // Begins with the line number, since the test puts "bad line " and the catalogue's directory
    // in front of it.
    const char *message;
};

class BadCatalogue : public Catalogue, public ::testing::WithParamInterface<bad_catalogue> {};

TEST_P(BadCatalogue, IsRefusedNamingTheLine)
{
    const bad_catalogue &c = GetParam();
    write_catalogue("bad", c.text);
    program_result r = catalogue({"fasta", "ZVGB1"}, "bad");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, db.root() + "/bad line " + c.message)) << r.err;
}

// The binary text needs its length of 27 (25 characters, newline, zero byte), as a string made
// from the literal alone would end before the zero.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadCatalogue,
    ::testing::Values(bad_catalogue{"empty", "", "1: empty catalogue"},
                      bad_catalogue{"no_header", "a\tdiv\tSAMPLE\t4\n", "1: expected \"zelvo-catalogue 1"},
                      bad_catalogue{"unknown_format", "zelvo-catalogue 1 gcg\n", "1: expected"},
                      bad_catalogue{"no_database", "zelvo-catalogue 1 genbank\n# none\n", "2: the catalogue names no"},
                      bad_catalogue{"three_fields", "zelvo-catalogue 1 genbank\na\tdiv\tSAMPLE\n", "2: expected 4"},
                      bad_catalogue{"count_not_a_number", "zelvo-catalogue 1 genbank\na\tdiv\tSAMPLE\t4x\n",
                                    "2: entry count \"4x\""},
                      bad_catalogue{"no_division", "zelvo-catalogue 1 genbank\na\tdiv\t \t4\n", "2: no division"},
                      bad_catalogue{"division_path", "zelvo-catalogue 1 genbank\na\tdiv\tSAMPLE ../x\t4\n",
                                    "2: bad division name \"../x\""},
                      bad_catalogue{"twice", "zelvo-catalogue 1 genbank\na\tdiv\tSAMPLE\t4\na\tdiv\tSAMPLE\t4\n",
                                    "3: database a is named twice"},
                      bad_catalogue{"binary", std::string("zelvo-catalogue 1 genbank\n\0", 27),
                                    "1: not a text file"}),
    case_name_of_why());

// A database of the catalogue that cannot be read is named, the others are
// still answered, and the status is the worst.
TEST_F(Catalogue, UnreadableDatabasesAreNamedAndTheOthersAnswered)
{
    const std::string want = one({"fasta", "ZVDEMO1"}).out;
    // The missing database comes first, so the reader has to go on past it to reach a.
    write_catalogue("missing", "zelvo-catalogue 1 genbank\nnone\tdiv\tX\t0\na\tdiv\tSAMPLE\t4\n");
    program_result missing = catalogue({"fasta", "ZVDEMO1"}, "missing");
    EXPECT_EQ(missing.status, exit_no_database);
    EXPECT_EQ(missing.out, want);
    EXPECT_TRUE(contains(missing.err, "no database in " + db.root() + "/none (" + db.root() + "/missing line 2)"))
        << missing.err;

    // A database of the wrong format refuses the whole question, unlike a missing one: a is
    // readable here, yet nothing is printed.
    write_catalogue("embl", "zelvo-catalogue 1 embl\na\tdiv\tSAMPLE\t4\n");
    program_result other = catalogue({"fasta", "ZVDEMO1"}, "embl");
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out, "");
    EXPECT_TRUE(contains(other.err, "is a GenBank database among EMBL ones")) << other.err;

    // This process holds the lock while idxread runs as another one. It must be released before
    // the journal case below, or the reader would meet the lock there as well.
    ASSERT_EQ(db_lock_acquire((db.root() + "/b").c_str(), db_lock_exclusive, 1, "test"), 0);
    program_result busy = catalogue({"fasta", "ZVDEMO1", "ZVGB1"});
    db_lock_release();
    EXPECT_EQ(busy.status, exit_busy);
    EXPECT_EQ(busy.out, want);
    EXPECT_TRUE(contains(busy.err, "is in use by")) << busy.err;

    // An update of b that died before its commit left its journal (its header is enough for a reader).
    ASSERT_TRUE(write_whole_file(db.root() + "/b/JOURNAL", journal_header(db.root() + "/b")));
    // ZVGB1 is asked first this time, so the failure in b must not stop the name after it.
    program_result hot = catalogue({"fasta", "ZVGB1", "ZVDEMO1"});
    EXPECT_EQ(hot.status, exit_needs_recovery) << hot.err;
    EXPECT_EQ(hot.out, want);
    EXPECT_TRUE(contains(hot.err, "was interrupted")) << hot.err;

    // The journal still lies in b, yet the message has to be the one about delete.
    program_result del = catalogue({"delete", "ZVGB1"});
    EXPECT_EQ(del.status, 1);
    EXPECT_TRUE(contains(del.err, "delete changes one database")) << del.err;
}

}   // namespace
