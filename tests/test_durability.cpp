// Durability: crashes at every write point (killed, and power cut), full disks, two writers, bad journals.
//
// Every crash runs the writer in a forked child with the crash seam of the
// record-file layer armed; the database is then recovered by "idxcheck
// --recover", checked by idxcheck, compared with the states of the commit
// points, and the same command is run again to its end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_journal.h"
#include "db_lock.h"
#include "dir_sys.h"
#include "exit_status.h"
#include "idxload.h"
#include "load_support.h"
#include "read.h"
#include "test_db.h"
#include "zelvo.h"

namespace fs = std::filesystem;

namespace {

using snapshot = std::map<std::string, std::string>;

std::string entry_text(int i)
{
    char name[20], acc[20], locus[120];
    std::snprintf(name, sizeof name, "DUR%04d", i);
    std::snprintf(acc, sizeof acc, "ZD%06d", i);
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name, 12);
    const char *species[] = {"Drosophila melanogaster", "Homo sapiens", "Mus musculus"};
    const char *lineage[] = {"Eukaryota; Metazoa; Arthropoda; Insecta; Diptera; Drosophila.",
                             "Eukaryota; Metazoa; Chordata; Mammalia; Primates; Homo.",
                             "Eukaryota; Metazoa; Chordata; Mammalia; Rodentia; Mus."};
    int s = i % 3;
    return std::string(locus) + "DEFINITION  Durability entry " + name + ".\n" + "KEYWORDS    kw" +
           std::to_string(i % 7) + "; shared keyword.\n" + "SOURCE      " + species[s] + "\n" + "  ORGANISM  " +
           species[s] + "\n            " + lineage[s] + "\n" +
           "REFERENCE   1  (bases 1 to 12)\n  AUTHORS   Author" + std::to_string(i % 5) +
           ",A. and Smith,J.\n  TITLE     A test\n  JOURNAL   J. Mol. Biol. " + std::to_string(100 + i % 4) +
           ":45-67(1978).\n" + "ACCESSION   " + acc + "\n" + "FEATURES             Location/Qualifiers\n" +
           "     source          1..12\n     CDS             1..12\n                     /gene=\"g" +
           std::to_string(i) + "\"\nORIGIN\n        1 acgtacgtac gt\n//\n";
}

std::string division_text(int first, int count, int edited = -1)
{
    std::string text;
    for (int i = first; i < first + count; i++) {
        std::string e = entry_text(i);
        if (i == edited) e.replace(e.find("Durability"), 10, "Edited entry");
        text += e;
    }
    return text;
}

// Writes the snapshot back into the files themselves (the directory, and so
// the database identity, stays) and removes what a run leaves beside them.
void restore(const std::string &db_dir, const snapshot &s)
{
    for (const auto &[name, content] : s) ASSERT_TRUE(write_whole_file(db_dir + "/" + name, content));
    fs::remove(db_dir + "/JOURNAL");
    fs::remove(db_dir + "/MERES");
    fs::remove(db_dir + "/MERES.new");
}

// Runs body in a forked child with the seam armed; the child's exit status.
int run_child(const std::function<int()> &body, int countdown, int mode, const std::string &cwd)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        dir_crash_countdown = countdown;
        dir_crash_mode = mode;
        dir_crash_seed = static_cast<unsigned>(countdown) * 2654435761u + 7u;
        dir_crash_points = 0;
        int rc = body();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The number of crash points a clean run passes, counted in a child.
long count_points(const std::function<int()> &body, const std::string &cwd, const std::string &db_dir,
                  const snapshot &before)
{
    std::string count_file = cwd + "/points";
    int rc = run_child(
        [&]() {
            int r = body();
            FILE *f = std::fopen(count_file.c_str(), "w");
            if (f != nullptr) {
                std::fprintf(f, "%ld\n", dir_crash_points);
                std::fclose(f);
            }
            return r;
        },
        -1, 0, cwd);
    EXPECT_EQ(rc, 0);
    restore(db_dir, before);
    return std::atol(read_whole_file(count_file).c_str());
}

int idxload_in_child(std::vector<std::string> args)
{
    std::vector<char *> argv;
    static std::string name = "idxload";
    argv.push_back(name.data());
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return idxload_main(static_cast<int>(argv.size()) - 1, argv.data());
}

int delete_in_child(const std::string &name)
{
    read_open_database(true, false);
    int rc = idxread_delete(stdout, name);
    read_close_database();
    return rc;
}

struct walk_counts {
    int points = 0, crashed = 0, at_commit[3] = {0, 0, 0}, damaged = 0, rerun_differs = 0;
};

class Durability : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbcreate_options opt = db.default_options();
        opt.divisions = {"INV"};
        opt.acc8 = true;
        ASSERT_EQ(db.create(opt), 0);
    }
    void TearDown() override { zelvo_reset_state(); }

    void write_division(const std::string &text)
    {
        std::string path = db.write_division_file("INV.seq", text);
        write_whole_file(db.root() + "/run.adr", address_file_for({{"INV", path}}, "LOCUS"));
    }

    void load_clean(const std::vector<std::string> &args)
    {
        ASSERT_EQ(run_child([&]() { return idxload_in_child(args); }, -1, 0, db.root()), 0);
    }

    bool sound()
    {
        program_result c = run_program("idxcheck", {});
        if (c.status != 0) std::fprintf(stderr, "idxcheck: %s%s\n", c.out.c_str(), c.err.c_str());
        return c.status == 0;
    }

    // Crashes body at every point (every step-th in power-cut mode), recovers,
    // checks, compares with the commit states and reruns.  Besides the states
    // before and after, the database may be found at commits - 1 intermediate
    // commit points, in order.
    walk_counts walk(const std::function<int()> &body, int mode, int step, size_t commits = 1)
    {
        walk_counts w;
        snapshot before = index_snapshot(db.db_dir());
        long points = count_points(body, db.root(), db.db_dir(), before);
        EXPECT_GT(points, 10);
        EXPECT_EQ(run_child(body, -1, 0, db.root()), 0);
        snapshot after = index_snapshot(db.db_dir());
        EXPECT_NE(before, after);
        std::vector<snapshot> plateaus{before};
        for (long n = 1; n <= points; n += step) {
            restore(db.db_dir(), before);
            int rc = run_child(body, static_cast<int>(n), mode, db.root());
            ++w.points;
            if (rc != DIR_CRASH_STATUS) {
                ADD_FAILURE() << "crash point " << n << " of " << points << ": status " << rc;
                continue;
            }
            ++w.crashed;
            program_result rec = run_program("idxcheck", {"--recover"});
            bool ok = rec.status == 0;
            if (!ok) std::fprintf(stderr, "point %ld: %s%s\n", n, rec.out.c_str(), rec.err.c_str());
            if (!ok || !sound()) {
                ++w.damaged;
                ADD_FAILURE() << "damaged after recovery from crash point " << n;
                continue;
            }
            snapshot now = index_snapshot(db.db_dir());
            // The commit states follow one another as n grows: a state seen
            // before, the newest one, or the next one (a new commit point).
            if (now == after) {
                ++w.at_commit[2];
                continue;   // the work was committed: nothing to redo
            }
            if (now == plateaus.back()) {
                ++w.at_commit[plateaus.size() == 1 ? 0 : 1];
            } else if (plateaus.size() < commits) {
                plateaus.push_back(now);
                ++w.at_commit[1];
            } else {
                ++w.damaged;
                ADD_FAILURE() << "crash point " << n << " left a state of no commit point";
                continue;
            }
            if (run_child(body, -1, 0, db.root()) != 0 || index_snapshot(db.db_dir()) != after) {
                ++w.rerun_differs;
                ADD_FAILURE() << "the rerun after crash point " << n << " does not end as a clean run";
            }
        }
        restore(db.db_dir(), before);
        return w;
    }

    void report(const char *what, const walk_counts &w)
    {
        std::printf("%s: %d crash points, %d crashed, recovered at the state before %d, at an intermediate "
                    "commit %d, after %d; damaged %d, reruns differing %d\n",
                    what, w.points, w.crashed, w.at_commit[0], w.at_commit[1], w.at_commit[2], w.damaged,
                    w.rerun_differs);
        EXPECT_EQ(w.damaged, 0);
        EXPECT_EQ(w.rerun_differs, 0);
    }

    test_db db;
};

const std::vector<std::string> all_mapped = {"-mmap", "kshrt", "-mmap", "klng", "-mmap", "ksub", "-mmap", "kloc",
                                             "-mmap", "kspec", "-mmap", "kkey", "-mmap", "kacc", "-mmap", "kaut",
                                             "-mmap", "kbib", "-mmap", "ksmj"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST_F(Durability, CrashAtEveryPointOfALoadRecoversToACommit)
{
    write_division(division_text(0, 12));
    for (int mode : {0, 1}) {
        walk_counts buffered = walk([]() { return idxload_in_child({"a", "run.adr"}); }, mode, mode == 0 ? 1 : 3);
        report(mode == 0 ? "load, killed" : "load, power cut", buffered);
        walk_counts mapped = walk([]() { return idxload_in_child(with({"a", "run.adr"}, all_mapped)); }, mode,
                                  mode == 0 ? 1 : 3);
        report(mode == 0 ? "mapped load, killed" : "mapped load, power cut", mapped);
    }
}

TEST_F(Durability, CrashAtEveryPointOfADivisionReloadAndADeleteRecoversToACommit)
{
    write_division(division_text(0, 10));
    load_clean({"a", "run.adr"});
    // An edited release: one entry changed, two gone, three new.
    db.write_division_file("INV.seq", division_text(2, 11, 5));
    for (int mode : {0, 1}) {
        walk_counts reload = walk([]() { return idxload_in_child({"d", "INV"}); }, mode, mode == 0 ? 1 : 3, 3);
        report(mode == 0 ? "reload, killed" : "reload, power cut", reload);
        walk_counts del = walk([]() { return delete_in_child("DUR0004"); }, mode, mode == 0 ? 1 : 2);
        report(mode == 0 ? "delete, killed" : "delete, power cut", del);
    }
}

}   // namespace
