// Division files changed after their load: readers refuse them, idxcheck --files names them, a reload makes them good again.
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "db/division_stamps.h"
#include "idxcheck_run.h"
#include "load_support.h"
#include "test_db.h"

namespace {

// The modification time of path, to put back after an edit.
struct timespec mtime_of(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

void set_mtime(const std::string &path, struct timespec t)
{
    struct timespec times[2] = {t, t};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class StampedDivision : public inv_division_test {
protected:
    void SetUp() override
    {
        inv_division_test::SetUp();
        text = source_file("sample/ZVGB.seq");
        // The INV division of the fixture: the sample's entries under its name.
        write_division(text);
        path = db.divisions_dir() + "/INV.seq";
        program_result r = run_program("idxload", {"a", "run.adr"}, {}, db.root());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    program_result read() { return run_program("idxread", {"fasta", "ZVGB1"}); }
    // Status 1 and the reader's message, exactly (the date as "Mon Dec 21 19:45:29 2026").
    void expect_refused(const program_result &r)
    {
        EXPECT_EQ(r.status, 1);
        std::string head = "division file " + path + " changed since it was loaded (on ";
        std::string tail = "): run `idxload d INV`\n";
        ASSERT_EQ(r.err.size(), head.size() + 24 + tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, head.size()), head);
        EXPECT_EQ(r.err.substr(head.size() + 24), tail);
        std::string date = r.err.substr(head.size(), 24);
        EXPECT_EQ(date.find_last_not_of("0123456789"), 19u) << date;   // ends in the year
        EXPECT_EQ(r.out, "");
    }
    std::string text, path;
};

struct change_case {
    const char *what;
    void (*change)(const std::string &path, const std::string &text);
};

void PrintTo(const change_case &c, std::ostream *os) { *os << c.what; }

class DivisionChange : public StampedDivision, public ::testing::WithParamInterface<change_case> {};

TEST_P(DivisionChange, IsRefusedUntilReloaded)
{
    program_result r = read();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string answer = r.out;
    ASSERT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir(), true).status, 0);

    GetParam().change(path, text);
    expect_refused(read());
    program_result c = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(contains(c.out, "INV.seq: division file " + path + " changed since it was loaded (on ")) << c.out;

    // An address-mode load does not vouch for the entries already loaded.
    write_whole_file(db.root() + "/none.adr", "INV\n//\n");
    r = run_program("idxload", {"a", "none.adr"}, {}, db.root());
    EXPECT_EQ(r.status, 0) << r.err;
    expect_refused(read());

    // A reload reconciles the file with the index.
    r = run_program("idxload", {"d", "INV"}, {}, db.root());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = read();
    EXPECT_FALSE(contains(r.err, "changed since")) << r.err;   // ZVGB1 may be gone with its file
    EXPECT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir(), true).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DivisionChange,
    ::testing::Values(
        change_case{"Appended", [](const std::string &p, const std::string &t) { write_whole_file(p, t + t); }},
        // Same size and time stamp, other bytes: only the checksum of the ends sees it.
        change_case{"SameSizeAndTime",
                    [](const std::string &p, const std::string &t) {
                        struct timespec before = mtime_of(p);
                        std::string edited = t;
                        edited[edited.find("cytochrome")] = 'C';
                        write_whole_file(p, edited);
                        set_mtime(p, before);
                    }},
        change_case{"ReplacedByAnotherDivision",
                    [](const std::string &p, const std::string &) {
                        write_whole_file(p, source_file("tests/data/robust/fuzzgb.seq"));
                    }}),
    [](const auto &info) { return std::string(info.param.what); });

// A file whose time stamp alone changed (linked or copied) still reads.
TEST_F(StampedDivision, NewTimeStampAloneStillReads)
{
    struct timespec t = mtime_of(path);
    t.tv_sec -= 100;
    set_mtime(path, t);
    EXPECT_EQ(read().status, 0);
    EXPECT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir(), true).status, 0);
}

// A database loaded before the stamps existed reads as it always did.
TEST_F(StampedDivision, DatabaseWithoutStampsReadsAsBefore)
{
    ASSERT_EQ(std::remove((db.db_dir() + "/" + DIVISION_STAMPS_NAME).c_str()), 0);
    struct timespec t = mtime_of(path);
    t.tv_sec -= 100;
    set_mtime(path, t);
    EXPECT_EQ(read().status, 0);
    EXPECT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir(), true).status, 0);
}

// A damaged file of stamps is refused with a message, never read as "no stamps";
// the next reload writes it again.
TEST_F(StampedDivision, DamagedStampsAreRefusedThenRewrittenByAReload)
{
    std::string stamps_path = db.db_dir() + "/" + DIVISION_STAMPS_NAME;
    std::string good = read_whole_file(stamps_path);
    ASSERT_FALSE(good.empty());
    for (const std::string &bad : {good.substr(0, good.size() - 5), std::string(), std::string("garbage\n"),
                                   good + "INV.seq 12 x\n"}) {
        SCOPED_TRACE(bad);
        write_whole_file(stamps_path, bad);
        program_result r = read();
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "the division files cannot be compared with their loads")) << r.err;
        program_result c = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
        EXPECT_EQ(c.status, 1);
        EXPECT_TRUE(contains(c.out, std::string(DIVISION_STAMPS_NAME) + ": ")) << c.out;
    }
    ASSERT_EQ(run_program("idxload", {"d", "INV"}, {}, db.root()).status, 0);
    EXPECT_EQ(read().status, 0);
}

}   // namespace
