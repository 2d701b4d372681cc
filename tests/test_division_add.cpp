// Tests of idxinit --add: divisions appended to a loaded database, and every request it must refuse unchanged.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "exit_status.h"
#include "idxcheck_run.h"
#include "store/db_lock.h"
#include "test_db.h"

namespace {

program_result idxinit(const std::vector<std::string> &args) { return run_program("idxinit", args); }

// Loads the flat file NAME.seq (or .dat) of the division directory through an address file.
void load_division(const test_db &db, const std::string &name, const std::string &ext)
{
    std::string adr = db.root() + "/" + name + ".adr";
    program_result a = run_program("idxaddr", {db.divisions_dir() + "/" + name + ext, "-o", adr});
    ASSERT_EQ(a.status, 0) << a.err;
    program_result l = run_program("idxload", {"a", adr});
    ASSERT_EQ(l.status, 0) << l.out << l.err;
}

struct layout_case {
    const char *why;
    std::vector<std::string> create;   // idxinit options
    const char *first, *second, *ext;  // divisions (bundled sample files) and their extension
    const char *kind;                  // idxread info's kind line
    const char *second_line;           // idxread info's line for the added division
};

class DivisionAdd : public ::testing::TestWithParam<layout_case> {};

// A database loaded with one division takes a second one at rank 1 and loads
// it; the result is sound and reads back both.
TEST_P(DivisionAdd, AppendsLoadsAndChecks)
{
    const layout_case &c = GetParam();
    test_db db;
    const std::string second_text = source_file(std::string("sample/") + c.second + c.ext);
    db.write_division_file(std::string(c.first) + c.ext, source_file(std::string("sample/") + c.first + c.ext));
    if (!second_text.empty()) db.write_division_file(std::string(c.second) + c.ext, second_text);
    std::vector<std::string> create = c.create;
    create.push_back(c.first);
    program_result init = idxinit(create);
    ASSERT_EQ(init.status, 0) << init.err;
    load_division(db, c.first, c.ext);

    program_result add = idxinit({"--add", c.second});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, std::string("Division ") + c.second + " added at rank 1\n");
    // A division without a file yet is added all the same (its file comes later).
    if (!second_text.empty()) load_division(db, c.second, c.ext);

    program_result check = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    program_result info = run_program("idxread", {"info"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(c.kind), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(c.second_line), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DivisionAdd,
    ::testing::Values(layout_case{"default", {}, "SAMPLE", "ZVGB", ".seq", "kind\tGenBank-style (04LOCUS)\n",
                                  "division\tZVGB\trank 1\tflat\tsize -\toffset -\n"},
                      // The packed range of the new division starts past the first one's file.
                      layout_case{"packed", {"--acc8", "--packed"}, "SAMPLE", "ZVGB", ".seq",
                                  "kind\tGenBank-style (04LOCUS)\n", "division\tZVGB\trank 1\tflat\tsize "},
                      layout_case{"embl", {"--embl"}, "ZVEMBL", "ZVEMBL2", ".dat", "kind\tEMBL-style (04ID)\n",
                                  "division\tZVEMBL2\trank 1\tflat\tsize -\toffset -\n"}),
    case_name_of_why());

// Requests refused with the database left byte for byte as it was.
struct refusal_case {
    const char *why;
    std::vector<std::string> args;
    int status;
    const char *message;
};

class DivisionAddRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(DivisionAddRefusal, LeavesTheDatabaseAsItWas)
{
    const refusal_case &c = GetParam();
    test_db db;
    ASSERT_EQ(idxinit({"DIV1", "DIV2"}).status, 0);
    const std::string smjyt = db.index_file("SMJYT"), text = db.index_file("TEXT");
    program_result r = idxinit(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(db.index_file("SMJYT"), smjyt);
    EXPECT_EQ(db.index_file("TEXT"), text);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DivisionAddRefusal,
    ::testing::Values(
        refusal_case{"name_in_use", {"--add", "DIV3", "DIV2"}, 1, "division DIV2 is already in the database"},
        refusal_case{"name_twice", {"--add", "DIV3", "DIV3"}, 1, "division DIV3 is named twice"},
        refusal_case{"bad_name", {"--add", "A/B"}, 1, "bad division name \"A/B\""},
        refusal_case{"long_name", {"--add", "ABCDEFGHIJKLMNOP"}, 1, "longer than 15 characters"},
        refusal_case{"no_name", {"--add"}, 1, "no division named"},
        refusal_case{"layout_option", {"--add", "--embl", "DIV3"}, 1, "--add keeps the database's own kind"},
        refusal_case{"no_database", {"--add", "--db", "/nonexistent/zelvo", "DIV3"}, exit_no_database,
                     "no database in /nonexistent/zelvo"}),
    case_name_of_why());

// The 2000 division slots: a full database takes none more, and a request
// that would pass the limit adds nothing at all.
TEST(DivisionAddLimits, TwoThousandSlots)
{
    test_db db;
    std::vector<std::string> names;
    for (int i = 0; i < 1999; i++) names.push_back("D" + std::to_string(i));
    ASSERT_EQ(idxinit(names).status, 0);
    const std::string smjyt = db.index_file("SMJYT");
    program_result two = idxinit({"--add", "LAST", "OVER"});
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.err.find("has 1999 divisions and room for 1 more (2000 in all): 2 cannot be added"),
              std::string::npos)
        << two.err;
    EXPECT_EQ(db.index_file("SMJYT"), smjyt);
    program_result one = idxinit({"--add", "LAST"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "Division LAST added at rank 1999\n");
    program_result full = idxinit({"--add", "OVER"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("room for 0 more"), std::string::npos) << full.err;
}

// A database another program holds is left alone (busy); in a packed database
// a last division whose file is gone would have its range measured again at
// 0 bytes, under its loaded entries: refused.
TEST(DivisionAddLimits, BusyAndShrunkenLastDivision)
{
    test_db db;
    db.write_division_file("SAMPLE.seq", source_file("sample/SAMPLE.seq"));
    ASSERT_EQ(idxinit({"--packed", "SAMPLE"}).status, 0);
    load_division(db, "SAMPLE", ".seq");

    ASSERT_EQ(db_lock_acquire(db.db_dir().c_str(), db_lock_shared, 1, "test"), 0);
    program_result busy = idxinit({"--add", "ZVGB"});
    db_lock_release();
    EXPECT_EQ(busy.status, exit_busy) << busy.err;
    EXPECT_NE(busy.err.find("is in use by"), std::string::npos) << busy.err;

    const std::string text = db.index_file("TEXT");
    ASSERT_EQ(std::remove((db.divisions_dir() + "/SAMPLE.seq").c_str()), 0);
    program_result gone = idxinit({"--add", "ZVGB"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("the file of division SAMPLE is missing or shorter"), std::string::npos) << gone.err;
    EXPECT_EQ(db.index_file("TEXT"), text);
}

}   // namespace
