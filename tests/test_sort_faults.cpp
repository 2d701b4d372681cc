// idxsort under failure: every write failing in turn, crashes and failures at every step of the swap, damaged databases, trees that cannot be copied.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "idxcheck_run.h"
#include "store/db_lock.h"
#include "store/dir_sys.h"
#include "exit_status.h"
#include "test_sort_support.h"
#include "fatal.h"
#include "fatal_pattern.h"

using namespace sort_test;
namespace fs = std::filesystem;

namespace {

// The bundled GenBank sample, loaded with its rejected entry and one deletion.
class SortFaults : public ::testing::Test {
protected:
    test_db db;
    std::map<std::string, std::string> pristine;

    void SetUp() override
    {
        dbcreate_options opt = db.default_options();
        opt.acc8 = true;
        create_and_load(db, opt, {{"SAMPLE", sample_dir() + "/SAMPLE.seq"}, {"ZVGB", sample_dir() + "/ZVGB.seq"}},
                        "LOCUS");
        run_ok("idxread", {"delete", "ZVDEMO2"});
        pristine = dir_snapshot(db.db_dir());
    }

    // The index files of the sorted database, from a clean sort of a copy.
    std::map<std::string, std::string> sorted_reference()
    {
        run_ok("idxsort", {});
        auto sorted = index_snapshot(db.db_dir());
        dir_restore(db.db_dir(), pristine);
        return sorted;
    }

    bool untouched() { return dir_snapshot(db.db_dir()) == pristine; }
};

}   // namespace

// A write that fails anywhere before the swap leaves every old file as it was
// and no ".NEW" file behind.
TEST_F(SortFaults, EveryFailingWriteLeavesTheOldSet)
{
    const auto sorted = sorted_reference();
    int failures = 0;
    for (int n = 1; n < 10000; ++n) {
        program_result r = sort_in_child(n, -1, 1);
        if (r.status == 0) break;
        ++failures;
        EXPECT_EQ(r.status, 1) << "write " << n << "\n" << r.err;
        EXPECT_NE(r.err.find("Error writing to file"), std::string::npos) << "write " << n << ": " << r.err;
        EXPECT_TRUE(untouched()) << "write " << n << " changed the database";
        dir_restore(db.db_dir(), pristine);
    }
    EXPECT_GT(failures, 10);
    EXPECT_TRUE(index_snapshot(db.db_dir()) == sorted);
}

// A crash (or a failure) at any step of the swap leaves the old set or the
// new one once the next program has opened the database, never a mixture.
TEST_F(SortFaults, CrashOrFailureAtEveryStepOfTheSwap)
{
    const auto sorted = sorted_reference();
    const auto old_set = index_snapshot(db.db_dir());
    for (int crash : {1, 0}) {
        int olds = 0, news = 0;
        // The swap takes 18 steps; a failed step after the commit does not stop it.
        for (int n = 1; n <= 20; ++n) {
            program_result r = sort_in_child(-1, n, crash);
            if (r.status != 0) {
                EXPECT_EQ(r.status, crash ? 137 : 1) << "step " << n << "\n" << r.err;
            }
            // The next program to open the database finishes or leaves the swap:
            // idxcheck, which reads the files without the set's open, as well.
            program_result first =
                n % 2 != 0 ? run_idxcheck(db.db_dir(), db.divisions_dir()) : run_program("idxread", {"info"});
            EXPECT_EQ(first.status, 0) << "step " << n << "\n" << first.out << first.err;
            auto now = index_snapshot(db.db_dir());
            if (now == old_set)
                ++olds;
            else if (now == sorted)
                ++news;
            else
                ADD_FAILURE() << "step " << n << " (crash " << crash << ") left a mixture of old and new files";
            EXPECT_FALSE(fs::exists(db.db_dir() + "/SORT.SWAP")) << "step " << n;
            program_result check = run_idxcheck(db.db_dir(), db.divisions_dir());
            EXPECT_EQ(check.status, 0) << "step " << n << "\n" << check.out;
            // A writer clears what an unfinished sort left; a new sort gives the sorted set.
            run_ok("idxsort", {});
            EXPECT_TRUE(index_snapshot(db.db_dir()) == sorted) << "step " << n;
            for (const std::string &f : index_file_names()) EXPECT_FALSE(fs::exists(db.db_dir() + "/" + f + ".NEW"));
            dir_restore(db.db_dir(), pristine);
        }
        dir_restore(db.db_dir(), pristine);
        EXPECT_GT(olds, 0);
        EXPECT_GE(news, 12) << "every rename of the swap";
    }
}

namespace {

// idxsort in a child with the crash seam of the record-file layer armed
// (countdown, mode 1: power cut with the directory model); with count_file,
// the crash points a run passed are written there.
program_result sort_crashed_at(int countdown, int mode, unsigned seed = 0, const std::string &count_file = "")
{
    captured_child child({}, "", [&]() {
        zelvo_reset_state();
        dir_crash_countdown = countdown;
        dir_crash_mode = mode;
        dir_crash_seed = static_cast<unsigned>(countdown) * 2654435761u + 11u + seed * 40503u;
        dir_crash_points = 0;
        int rc = idxsort_main();
        if (!count_file.empty()) write_whole_file(count_file, std::to_string(dir_crash_points));
        std::fflush(nullptr);
        std::exit(rc);
    });
    return child.wait();
}

}   // namespace

// Power cuts at every point of the swap, and at points of the sort before it,
// on a file system that keeps or drops each directory change made since the
// directory's last sync, independently: once the next program has opened the
// database, it is the old set or the sorted one, sound, never a mixture.
TEST_F(SortFaults, PowerCutsKeepingOrDroppingDirectoryChangesLeaveOldOrNew)
{
    const auto sorted = sorted_reference();
    const auto old_set = index_snapshot(db.db_dir());
    const std::string count_file = db.root() + "/points";
    ASSERT_EQ(sort_crashed_at(-1, 0, 0, count_file).status, 0);
    const long points = std::atol(read_whole_file(count_file).c_str());
    dir_restore(db.db_dir(), pristine);
    ASSERT_GT(points, 40);
    int olds = 0, news = 0, mixed = 0, runs = 0;
    // Every point; those of the swap (the last stretch) with several choices of what the cut keeps.
    for (long n = 1; n <= points; ++n) {
        for (unsigned seed = 0; seed < (n > points - 30 ? 6u : 1u); ++seed) {
            ++runs;
            program_result r = sort_crashed_at(static_cast<int>(n), 1, seed);
            EXPECT_EQ(r.status, DIR_CRASH_STATUS) << "point " << n << "\n" << r.err;
            program_result first = run_program("idxread", {"info"});
            EXPECT_EQ(first.status, 0) << "point " << n << "\n" << first.out << first.err;
            auto now = index_snapshot(db.db_dir());
            if (now == old_set) {
                ++olds;
            } else if (now == sorted) {
                ++news;
            } else {
                ++mixed;
                ADD_FAILURE() << "power cut at point " << n << " of " << points << " (choice " << seed
                              << ") left a mixture of old and new files";
            }
            EXPECT_FALSE(fs::exists(db.db_dir() + "/SORT.SWAP")) << "point " << n;
            program_result check = run_idxcheck(db.db_dir(), db.divisions_dir());
            EXPECT_EQ(check.status, 0) << "point " << n << "\n" << check.out;
            dir_restore(db.db_dir(), pristine);
        }
    }
    std::printf("power cuts in idxsort: %d runs over %ld points, %d left the old set, %d the sorted one, %d mixed\n",
                runs, points, olds, news, mixed);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

namespace {

// Reads and writes one record of an index file of the open set.
std::vector<char> get_rec(dir_file *d, int n)
{
    std::vector<char> r(static_cast<size_t>(d->reclen));
    EXPECT_EQ(dir_read(d, n, 1, r.data()), 1);
    return r;
}
void put_rec(dir_file *d, int n, const std::vector<char> &r) { ASSERT_EQ(dir_write(d, n, 1, r.data()), 0); }

// First live entry record of SUBSEQ with a non-empty field at offset at.
int entry_with(int at)
{
    for (int r = 2, n = read_first_rec(ksub, nullptr); r <= n; ++r) {
        std::vector<char> s = get_rec(ksub, r);
        if (s[0] != 'x' && get_int(s.data(), SUB_PEXT) <= 0 && get_int(s.data(), at) != 0) return r;
    }
    return 0;
}

struct damage {
    const char *what;
    std::function<void()> apply;   // on the set open for update
    const char *message;           // part of the expected message
};

}   // namespace

// A database idxcheck calls damaged stops idxsort with a message, never a
// crash or an endless loop, and its files stay as they were.
const damage damages[] = {
    {.what = "a short list that loops",
     .apply = [] {
         std::vector<char> s = get_rec(ksub, entry_with(SUB_PLKEY));
         int cell = get_int(s.data(), SUB_PLKEY);
         std::vector<char> c = get_rec(kshrt, cell);
         put_int(c.data(), SHRT_NEXT, cell);
         put_rec(kshrt, cell, c);
     },
     .message = "loops"},
    {.what = "a long list that loops",
     .apply = [] {
         int r = 2;
         while (get_int(get_rec(kkey, r).data(), KEY_PLONG) == 0) ++r;
         int block = get_int(get_rec(kkey, r).data(), KEY_PLONG);
         ASSERT_NE(block, 0);
         std::vector<char> b = get_rec(klng, block);
         put_int(b.data(), LNG_NEXT, block);
         put_rec(klng, block, b);
     },
     .message = "loops"},
    {.what = "a type past the end of SMJYT",
     .apply = [] {
         int r = entry_with(SUB_TYPE);
         std::vector<char> s = get_rec(ksub, r);
         put_int(s.data(), SUB_TYPE, read_first_rec(ksmj, nullptr) + 7);
         put_rec(ksub, r, s);
     },
     .message = "SMJYT"},
    {.what = "a reference past the end of BIBLIO",
     .apply = [] {
         std::vector<char> l = get_rec(kloc, 2);
         int cell = get_int(l.data(), LOC_PLREF);
         ASSERT_NE(cell, 0);
         std::vector<char> c = get_rec(kshrt, cell);
         put_int(c.data(), SHRT_VAL, read_first_rec(kbib, nullptr) + 1);
         put_rec(kshrt, cell, c);
     },
     .message = "BIBLIO"},
    {.what = "a fragment chain leaving EXTRACT",
     .apply = [] {
         std::vector<char> e = get_rec(kext, 2);
         put_int(e.data(), EXT_NEXT, 1000000);
         put_rec(kext, 2, e);
     },
     .message = "EXTRACT"},
    {.what = "an entry naming no LOCUS record",
     .apply = [] {
         int r = entry_with(SUB_PLOC);
         std::vector<char> s = get_rec(ksub, r);
         put_int(s.data(), SUB_PLOC, read_first_rec(kloc, nullptr) + 3);
         put_rec(ksub, r, s);
     },
     .message = "LOCUS"},
    {.what = "a header counting records the file lacks",
     .apply = [] { write_first_rec(kbib, read_first_rec(kbib, nullptr) + 40, 0); },
     .message = "damaged"},
};

class SortFaultsDamage : public SortFaults, public ::testing::WithParamInterface<damage> {};

TEST_P(SortFaultsDamage, DamagedDatabasesAreRefused)
{
    const damage &d = GetParam();
    dir_restore(db.db_dir(), pristine);
    db.open("WP");
    d.apply();
    db.close();
    auto damaged = dir_snapshot(db.db_dir());
    program_result r = run_program("idxsort", {});
    EXPECT_EQ(r.status, 1) << d.what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(d.message), std::string::npos) << d.what << ": " << r.err;
    EXPECT_TRUE(dir_snapshot(db.db_dir()) == damaged) << d.what << ": the database changed";
}

INSTANTIATE_TEST_SUITE_P(SortFaults, SortFaultsDamage, ::testing::ValuesIn(damages),
                         [](const auto &info) { return case_name(info.param.what); });

namespace {

// The child links (their cell numbers' values) of tree node rec of d.
std::vector<int> children_of(dir_file *d, int rec)
{
    std::vector<int> out;
    std::vector<char> r = get_rec(d, rec);
    std::vector<char> c = get_rec(kshrt, get_int(r.data(), KEY_DESC));
    for (int link = get_int(c.data(), SHRT_NEXT); link != 0;) {
        std::vector<char> l = get_rec(kshrt, link);
        out.push_back(get_int(l.data(), SHRT_VAL));
        link = get_int(l.data(), SHRT_NEXT);
    }
    return out;
}

int keyword(const char *name)
{
    int r = iknum(name, kkey);
    EXPECT_NE(r, 0) << name;
    return r;
}

}   // namespace

// A keyword no parent lists stops the run with the fixed message, before any
// old file changes.
TEST_F(SortFaults, IsolatedKeywordStopsTheRun)
{
    db.open("WP");
    int k = keyword("CIRCULAR");   // a top-level keyword of the sample
    init_liste_racines();
    ASSERT_TRUE(is_keyw_root(k));
    unsetroot(k);
    db.close();
    auto damaged = dir_snapshot(db.db_dir());
    program_result r = run_program("idxsort", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: isolated keyword at rec # " + std::to_string(k) + "\n");
    EXPECT_TRUE(dir_snapshot(db.db_dir()) == damaged);
}

// A keyword listed by two parents is copied once: both lists name its one head cell.
TEST_F(SortFaults, KeywordWithTwoParentsIsCopiedOnce)
{
    db.open("WP");
    int k = keyword("CIRCULAR");
    int p1 = keyword("DIVISION PLN"), p2 = keyword("TEST KEYWORD");
    int keywords_before = read_first_rec(kkey, nullptr);
    init_liste_racines();
    unsetroot(k);
    setkeywbranch(p1, k);
    setkeywbranch(p2, k);
    db.close();
    run_ok("idxsort", {});
    db.open("RO");
    EXPECT_EQ(read_first_rec(kkey, nullptr), keywords_before);
    int head = get_int(get_rec(kkey, k).data(), KEY_DESC);
    std::vector<int> c1 = children_of(kkey, p1), c2 = children_of(kkey, p2);
    EXPECT_EQ(std::count(c1.begin(), c1.end(), head), 1);
    EXPECT_EQ(std::count(c2.begin(), c2.end(), head), 1);
    db.close();
    EXPECT_EQ(unreached_cells().cells, 0);
    auto once = dir_snapshot(db.db_dir());
    run_ok("idxsort", {});
    EXPECT_TRUE(dir_snapshot(db.db_dir()) == once);
}

// A stale ".NEW" file of an earlier failed run is never taken for a new one.
TEST_F(SortFaults, StaleNewFilesAreReplaced)
{
    const auto sorted = sorted_reference();
    write_whole_file(db.db_dir() + "/SUBSEQ.NEW", std::string(100000, 'z'));
    write_whole_file(db.db_dir() + "/SORT.SWAP.TMP", "zelvo sort swap 1\nSUBSEQ\n");
    // An intent whose checksum does not match was never acted upon: a reader
    // opens the old set and leaves everything as it is.
    write_whole_file(db.db_dir() + "/SORT.SWAP", "zelvo sort swap 1\nSUBSEQ\nend 00000000\n");
    auto left = dir_snapshot(db.db_dir());
    run_ok("idxread", {"info"});
    EXPECT_TRUE(dir_snapshot(db.db_dir()) == left);
    run_ok("idxsort", {});
    EXPECT_TRUE(index_snapshot(db.db_dir()) == sorted);
    EXPECT_FALSE(fs::exists(db.db_dir() + "/SORT.SWAP.TMP"));
    EXPECT_FALSE(fs::exists(db.db_dir() + "/SORT.SWAP"));
}

// idxsort takes the database's exclusive lock: it does not start while
// another program holds it.
TEST_F(SortFaults, BusyDatabaseIsLeftAlone)
{
    ASSERT_EQ(db_lock_acquire(db.db_dir().c_str(), db_lock_shared, 0, "test"), 0);
    program_result r = run_program("idxsort", {});
    db_lock_release();
    EXPECT_EQ(r.status, exit_busy) << r.err;
    EXPECT_NE(r.err.find("is in use by"), std::string::npos) << r.err;
    EXPECT_TRUE(untouched());
}

// A SHORTL of the older layout (no sizes in record 2, the bucket areas one
// record earlier) is converted: the sorted database has the current layout.
TEST_F(SortFaults, OlderShortlLayoutIsConverted)
{
    const std::string before = read_back("LOCUS");
    db.open("RO");
    const int area_end = hoffst + (hsub + 1) / 2 + 2 * ((hkwsp + 1) / 2);
    ASSERT_EQ(hoffst, 2);
    ASSERT_EQ(hsub, 9973);
    ASSERT_EQ(hkwsp, 1999);
    db.close();
    std::string shortl = read_whole_file(db.db_dir() + "/SHORTL");
    // Records 3 .. area_end move to 2 .. area_end - 1; area_end is left unused.
    std::string moved = shortl.substr(0, LEN_SHORTL) + shortl.substr(2 * LEN_SHORTL, (area_end - 2) * LEN_SHORTL) +
                        std::string(LEN_SHORTL, '\0') + shortl.substr(static_cast<size_t>(area_end) * LEN_SHORTL);
    ASSERT_EQ(moved.size(), shortl.size());
    write_whole_file(db.db_dir() + "/SHORTL", moved);
    db.open("RO");
    EXPECT_EQ(hoffst, 1);
    EXPECT_NE(isenum("ZVDEMO1"), 0);
    db.close();
    auto without_hash_line = [](const std::string &t) {
        std::string out;
        for (const std::string &l : lines_of(t))
            if (l.rfind("hash buckets", 0) != 0) out += l + "\n";
        return out;
    };
    ASSERT_EQ(without_hash_line(read_back("LOCUS")), without_hash_line(before));

    run_ok("idxsort", {});
    db.open("RO");
    EXPECT_EQ(hoffst, 2);
    db.close();
    EXPECT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir()).status, 0);
    EXPECT_EQ(read_back("LOCUS"), before);
    unreached u = unreached_cells();
    EXPECT_EQ(u.cells, 0);
}

// A SIGKILL at any phase leaves the old set (or, once the swap began, the new
// one), and the next sort gives the sorted set.
TEST_F(SortFaults, KilledAtEveryPhase)
{
    const auto sorted = sorted_reference();
    const auto old_set = index_snapshot(db.db_dir());
    for (const char *phase : {"Sorting file SUBSEQ.NEW", "Writing list of loci", "Computing sequence hashing",
                              "Writing KEYWORDS.NEW", "Short lists of keywords", "Sorting file ACCESS.NEW",
                              "Writing LOCUS.NEW", "Writing lists of refers for authors",
                              "Writing tree structure of species", "Replacing old index files"}) {
        program_result r = run_program_signalled("idxsort", {}, {}, "", phase, SIGKILL);
        run_ok("idxread", {"info"});
        auto now = index_snapshot(db.db_dir());
        EXPECT_TRUE(now == old_set || now == sorted) << "killed at " << phase << " (status " << r.status << ")";
        run_ok("idxsort", {});
        EXPECT_TRUE(index_snapshot(db.db_dir()) == sorted) << phase;
        dir_restore(db.db_dir(), pristine);
    }
}

// The command line and a missing database, as the other programs answer them.
TEST_F(SortFaults, CommandLineAndMissingDatabase)
{
    program_result help = run_program("idxsort", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: idxsort"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(run_program("idxsort", {"extra"}).status, 1);
    const std::string none = db.root() + "/none";
    fs::create_directory(none);
    program_result p = run_program("idxsort", {}, {{"zelvo", none}});
    EXPECT_EQ(p.status, exit_no_database) << p.err;
    EXPECT_NE(p.err.find(fatal_text(FATAL_TROUBLE_OPENING, "SUBSEQ")), std::string::npos) << p.err;
    EXPECT_TRUE(fs::is_empty(none)) << "nothing may be written into a directory without a database";
    EXPECT_TRUE(untouched());
}
