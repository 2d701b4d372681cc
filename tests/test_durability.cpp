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

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/db_journal.h"
#include "store/db_lock.h"
#include "store/dir_sys.h"
#include "store/page_sums.h"
#include "case_name.h"
#include "exit_status.h"
#include "driver/idxload.h"
#include "load_support.h"
#include "read/read.h"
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
// Its standard error goes to err_path (empty: nowhere), its output nowhere.
int run_child(const std::function<int()> &body, int countdown, int mode, const std::string &cwd,
              const std::string &err_path = "")
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        int err = err_path.empty() ? devnull : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devnull >= 0) ::dup2(devnull, 1);
        if (err >= 0) ::dup2(err, 2);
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

class Durability : public inv_division_test {
protected:
    void TearDown() override { zelvo_reset_state(); }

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
        walk_counts buffered =
            walk([]() { return idxload_in_child({"a", "run.adr", "-nommap"}); }, mode, mode == 0 ? 1 : 3);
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
        report(mode == 0 ? "mapped reload, killed" : "mapped reload, power cut", reload);
        walk_counts windows = walk([]() { return idxload_in_child({"d", "INV", "-nommap"}); }, mode, mode == 0 ? 1 : 3, 3);
        report(mode == 0 ? "reload, killed" : "reload, power cut", windows);
        walk_counts del = walk([]() { return delete_in_child("DUR0004"); }, mode, mode == 0 ? 1 : 2);
        report(mode == 0 ? "delete, killed" : "delete, power cut", del);
    }
}

// A database made with one bucket a table: the load grows the tables by a
// re-sort before its first entry and again after its last commit, each a
// commit point of its own.  A crash anywhere recovers to one of them, and the
// rerun ends as a clean run does.
TEST_F(Durability, CrashAtEveryPointOfALoadThatGrowsItsHashTablesRecoversToACommit)
{
    db.close();
    for (const auto &e : fs::directory_iterator(db.db_dir())) fs::remove_all(e.path());
    dbcreate_options opt = db.default_options();
    opt.divisions = {"INV"};
    opt.acc8 = true;
    opt.hsub = opt.hkwsp = 1;
    ASSERT_EQ(db.create(opt), 0);
    db.close();
    write_division(division_text(0, 12));
    // The walk restores the index files only; the re-sort makes the page
    // checksums anew, and a file of them left by another state would change
    // the number of writes from one run to the next.
    const std::string sums = db.db_dir() + "/" + PAGE_SUMS_FILE;
    auto body = [sums]() {
        fs::remove(sums);
        return idxload_in_child({"a", "run.adr"});
    };
    for (int mode : {0, 1}) {
        walk_counts w = walk(body, mode, mode == 0 ? 1 : 3, 3);
        report(mode == 0 ? "growing load, killed" : "growing load, power cut", w);
    }
    load_clean({"a", "run.adr"});
    program_result info = run_program("idxread", {"info"});
    EXPECT_NE(info.out.find("hash buckets\tsequences 29, keywords 61, species 61"), std::string::npos) << info.out;
}

}   // namespace

namespace {

int max_file_size(const snapshot &s)
{
    size_t m = 0;
    for (const auto &[name, content] : s) m = std::max(m, content.size());
    return static_cast<int>(m);
}

// A full disk at several points of a load, as a file-size limit and as the
// seam's ENOSPC: the message names the file and the write, the database is
// at its last commit, and a rerun with room completes.
TEST_F(Durability, FullDiskRollsBackToTheLastCommitAndARerunCompletes)
{
    write_division(division_text(0, 12));
    snapshot before = index_snapshot(db.db_dir());
    load_clean({"a", "run.adr"});
    snapshot after = index_snapshot(db.db_dir());
    restore(db.db_dir(), before);
    const std::string err_path = db.root() + "/stderr";
    int low = max_file_size(before), high = max_file_size(after);
    int failed = 0, tried = 0;
    for (int k = 0; k < 20; k++) {
        restore(db.db_dir(), before);
        bool by_limit = k < 10;
        int point = by_limit ? low + (high - low) * k / 10 : 1 + (k - 10);
        int rc = run_child(
            [&]() {
                if (by_limit) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    struct rlimit lim = {static_cast<rlim_t>(point), static_cast<rlim_t>(point)};
                    setrlimit(RLIMIT_FSIZE, &lim);
                } else {
                    dir_fault_errno = ENOSPC;
                    dir_fault_write_countdown = point;
                }
                return idxload_in_child({"a", "run.adr"});
            },
            -1, 0, db.root(), err_path);
        ++tried;
        std::string err = read_whole_file(err_path);
        if (rc == 0) {
            EXPECT_EQ(index_snapshot(db.db_dir()), after) << "point " << point;
            continue;
        }
        ++failed;
        EXPECT_EQ(rc, 1) << err;
        EXPECT_TRUE(contains(err, "Error while writing ")) << err;
        EXPECT_TRUE(contains(err, by_limit ? "File too large" : "No space left on device")) << err;
        EXPECT_TRUE(contains(err, "is as it was after its last commit")) << err;
        EXPECT_FALSE(contains(err, "reading")) << err;
        EXPECT_FALSE(fs::exists(db.db_dir() + "/JOURNAL") && fs::file_size(db.db_dir() + "/JOURNAL") > 0);
        EXPECT_TRUE(sound()) << "point " << point;
        EXPECT_EQ(index_snapshot(db.db_dir()), before) << "point " << point << "\n" << err;
        load_clean({"a", "run.adr"});
        EXPECT_EQ(index_snapshot(db.db_dir()), after) << "point " << point;
    }
    std::printf("full disk: %d of %d points failed the load, every one rolled back and completed by a rerun\n",
                failed, tried);
    EXPECT_GE(failed, 15);
}

std::string entry_answer(const std::string &name)
{
    program_result r = run_program("idxread", {"entry", name});
    return std::to_string(r.status) + "\n" + r.out + r.err;
}

// A second writer is refused while the first loads; readers get a whole answer
// or the busy message; --wait waits.
TEST_F(Durability, SecondWriterIsRefusedAndReadersNeverSeeAHalfUpdate)
{
    write_division(division_text(0, 3));
    load_clean({"a", "run.adr"});
    std::string expected = entry_answer("DUR0001");
    ASSERT_EQ(expected.substr(0, 2), "0\n") << expected;
    write_division(division_text(0, 1500));
    captured_child first({}, db.root(), [&]() { ::_exit(idxload_in_child({"a", "run.adr"})); });
    ASSERT_TRUE(first.started());
    while (!contains(first.out_so_far(), "---->DUR0010\n")) ::usleep(2000);
    // Stopped mid-load, the first writer holds the database however fast it
    // loads, while the second writer and the first readers try it.
    ::kill(first.pid(), SIGSTOP);
    program_result second = run_program("idxload", {"a", "run.adr"}, {}, db.root());
    EXPECT_EQ(second.status, exit_busy) << second.out << second.err;
    std::string busy = "database " + db.db_dir() + " is in use by " + std::to_string(first.pid()) + " (idxload since ";
    EXPECT_TRUE(contains(second.err, busy)) << second.err;
    int answered = 0, refused = 0;
    for (int stopped = 0; !contains(first.out_so_far(), "Program finished"); ++stopped) {
        if (stopped == 3) ::kill(first.pid(), SIGCONT);
        std::string a = entry_answer("DUR0001");
        if (a == expected) ++answered;
        else if (a.substr(0, 2) == "3\n" && contains(a, busy)) ++refused;
        else ADD_FAILURE() << a;
        EXPECT_FALSE(contains(a, "damaged"));
        if (answered + refused > 200) break;
    }
    ::kill(first.pid(), SIGCONT);
    program_result waited = run_program("idxread", {"--wait", "entry", "DUR1499"});
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(first.wait().status, 0);
    std::printf("readers during a load: %d refused as busy, %d whole answers, 0 damaged\n", refused, answered);
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(sound());
}

// Pages of every file: each must be the crashed one or the restored one, never a mixture.
void expect_whole_pages(const snapshot &crashed, const snapshot &restored, const snapshot &got, const char *what)
{
    for (const auto &[name, content] : got) {
        const std::string &a = crashed.at(name), &b = restored.at(name);
        for (size_t off = 0; off < content.size(); off += 4096) {
            std::string page = content.substr(off, 4096);
            bool from_a = off < a.size() && a.compare(off, page.size(), page) == 0;
            bool from_b = off < b.size() && b.compare(off, page.size(), page) == 0;
            EXPECT_TRUE(from_a || from_b) << what << ": " << name << " page at " << off;
        }
    }
}

// Bad journals: cut short at every record boundary and inside records, a byte
// damaged, one from another database; a lock file of a dead process.
TEST_F(Durability, BadJournalsAreRefusedOrAppliedOnlyAsFarAsTheyAreWhole)
{
    write_division(division_text(0, 6));
    load_clean({"a", "run.adr"});
    snapshot before = index_snapshot(db.db_dir());
    db.write_division_file("INV.seq", division_text(1, 8, 3));
    // A crash late in a reload (before its last commit and the division stamps) leaves a journal of many records.
    long points = count_points([]() { return idxload_in_child({"d", "INV"}); }, db.root(), db.db_dir(), before);
    ASSERT_EQ(run_child([]() { return idxload_in_child({"d", "INV"}); }, static_cast<int>(points - 16), 0, db.root()),
              DIR_CRASH_STATUS);
    snapshot crashed = index_snapshot(db.db_dir());
    const std::string jpath = db.db_dir() + "/JOURNAL";
    std::string journal = read_whole_file(jpath);
    ASSERT_GT(journal.size(), 200u);
    program_result reader = run_program("idxread", {"entry", "DUR0002"});
    EXPECT_EQ(reader.status, exit_needs_recovery) << reader.err;
    EXPECT_TRUE(contains(reader.err, "was interrupted")) << reader.err;
    EXPECT_TRUE(contains(reader.err, "idxcheck --recover")) << reader.err;
    EXPECT_EQ(run_program("idxcheck", {}).status, exit_needs_recovery);
    ASSERT_EQ(run_program("idxcheck", {"--recover"}).status, 0);
    snapshot restored = index_snapshot(db.db_dir());
    EXPECT_TRUE(sound());

    // Cut short anywhere: no crash, only whole records applied.
    int cuts = 0;
    for (size_t len = 0; len < journal.size(); len += (len < 200 ? 7 : 997)) {
        for (const auto &[name, content] : crashed) write_whole_file(db.db_dir() + "/" + name, content);
        write_whole_file(jpath, journal.substr(0, len));
        program_result r = run_program("idxcheck", {"--recover"});
        // A journal that lost records the database needed may leave it unreadable (2), never a crash.
        EXPECT_TRUE(r.status >= 0 && r.status <= 2) << len << ": " << r.status << r.err;
        expect_whole_pages(crashed, restored, index_snapshot(db.db_dir()), "cut journal");
        ++cuts;
    }
    // Damaged bytes inside records: the recovery stops at the damaged one.
    for (size_t at : {size_t(40), journal.size() / 3, journal.size() / 2, journal.size() - 5}) {
        for (const auto &[name, content] : crashed) write_whole_file(db.db_dir() + "/" + name, content);
        std::string bad = journal;
        bad[at] = static_cast<char>(bad[at] ^ 0x5a);
        write_whole_file(jpath, bad);
        program_result r = run_program("idxcheck", {"--recover"});
        EXPECT_TRUE(r.status >= 0 && r.status <= 2) << at << ": " << r.status << r.err;
        expect_whole_pages(crashed, restored, index_snapshot(db.db_dir()), "damaged journal");
    }
    std::printf("journal cut at %d lengths and damaged at 4 places: no crash, no page restored in part\n", cuts);

    restore(db.db_dir(), restored);
    // A lock file left by a dead process locks nothing.
    write_whole_file(db.db_dir() + "/LOCK", "999999999 idxload 2026-01-01 00:00:00\n");
    EXPECT_EQ(run_program("idxload", {"d", "INV"}, {}, db.root()).status, 0);
    EXPECT_TRUE(sound());

    // A journal of another database is refused by every program, and changes nothing.
    // (The second database points zelvo and gcgzelvo at itself.)
    test_db other;
    dbcreate_options opt = other.default_options();
    opt.divisions = {"INV"};
    ASSERT_EQ(other.create(opt), 0);
    snapshot other_before = index_snapshot(other.db_dir());
    write_whole_file(other.db_dir() + "/JOURNAL", journal);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"idxcheck", "--recover"}, {"idxread", "entry", "DUR0002"}, {"idxload", "d", "INV"}}) {
        program_result r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()),
                                       {{"zelvo", other.db_dir()}, {"gcgzelvo", other.divisions_dir()}}, other.root());
        EXPECT_EQ(r.status, 1) << args[0] << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "was not written for the database in")) << args[0] << r.err;
    }
    EXPECT_EQ(index_snapshot(other.db_dir()), other_before);
}

// A database directory without write permission: readers read, writers say
// why they cannot.  Under root the programs run as "nobody" in a directory
// owned by root, which nobody may write.
program_result run_without_write_permission(const std::string &program, const std::vector<std::string> &args,
                                            const std::string &cwd)
{
    captured_child child({}, cwd, [&]() {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
        exec_program(program, args);
    });
    return child.wait();
}

TEST_F(Durability, ReadOnlyDirectoryIsReadButNotWritten)
{
    write_division(division_text(0, 2));
    load_clean({"a", "run.adr"});
    std::string answer = entry_answer("DUR0001");
    fs::remove(db.db_dir() + "/LOCK");
    bool root = ::geteuid() == 0;
    for (const std::string &d : {db.root(), db.db_dir(), db.divisions_dir()}) ::chmod(d.c_str(), root ? 0755 : 0555);
    for (const auto &e : fs::recursive_directory_iterator(db.root()))
        if (e.is_regular_file()) ::chmod(e.path().c_str(), 0666);   // the files writable, their directory not
    program_result r = run_without_write_permission("idxread", {"entry", "DUR0001"}, db.root());
    if (r.status == 125) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(std::to_string(r.status) + "\n" + r.out + r.err, answer);
    EXPECT_FALSE(fs::exists(db.db_dir() + "/LOCK"));
    program_result w = run_without_write_permission("idxload", {"a", "run.adr"}, db.root());
    EXPECT_EQ(w.status, 1) << w.out << w.err;
    EXPECT_TRUE(contains(w.err, "write permission")) << w.err;
    program_result c = run_without_write_permission("idxcheck", {}, db.root());
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    for (const std::string &d : {db.root(), db.db_dir(), db.divisions_dir()}) ::chmod(d.c_str(), 0755);
}

}   // namespace

namespace {

int env_int(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The answers of idxread for every entry: the comparison when two databases
// differ in their bytes.
std::string every_answer(int first, int count)
{
    std::string all;
    for (int i = first; i < first + count; i++) {
        char name[20];
        std::snprintf(name, sizeof name, "DUR%04d", i);
        all += entry_answer(name);
    }
    return all;
}

struct kill_counts {
    int kills = 0, hot = 0, damaged = 0, equal_bytes = 0, equal_answers = 0, differing = 0;
};

// SIGKILL at random moments of a real idxload run; recover, check, rerun,
// compare with a clean run.  The full-size figures come from a run by hand:
//   ZELVO_KILL_ENTRIES=20000 ZELVO_KILL_MOMENTS=50 test_durability --gtest_filter=*Sigkill*
class Sigkill : public Durability {
protected:
    kill_counts kill_walk(const std::vector<std::string> &args, int moments, int first, int count, unsigned seed)
    {
        kill_counts k;
        snapshot before = index_snapshot(db.db_dir());
        std::vector<env_change> env = {{"ZELVO_COMMIT_ENTRIES", std::to_string(std::max(50, count / 6))}};
        auto started = std::chrono::steady_clock::now();
        program_result clean = run_program("idxload", args, env, db.root());
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
        snapshot after = index_snapshot(db.db_dir());
        // The answers of the clean run, taken only when a rerun differs in its bytes.
        std::string answers;
        auto clean_answers = [&]() {
            if (answers.empty()) {
                snapshot now = index_snapshot(db.db_dir());
                restore(db.db_dir(), after);
                answers = every_answer(first, count);
                restore(db.db_dir(), now);
            }
            return answers;
        };
        long span = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
        for (int m = 0; m < moments; m++) {
            restore(db.db_dir(), before);
            seed = seed * 1103515245u + 12345u;
            long delay = static_cast<long>((seed >> 8) % static_cast<unsigned>(std::max(1L, span)));
            captured_child run(env, db.root(), [&]() { exec_program("idxload", args); });
            ::usleep(static_cast<useconds_t>(delay));
            ::kill(run.pid(), SIGKILL);
            program_result r = run.wait();
            if (r.status == 0) continue;   // it finished first
            ++k.kills;
            if (fs::exists(db.db_dir() + "/JOURNAL") && fs::file_size(db.db_dir() + "/JOURNAL") > 0) ++k.hot;
            if (run_program("idxcheck", {"--recover"}).status != 0) {
                ++k.damaged;
                ADD_FAILURE() << "damaged after recovery from a kill after " << delay << " us";
                continue;
            }
            program_result rec = run_program("idxload", args, env, db.root());
            bool ok = rec.status == 0;
            EXPECT_TRUE(ok) << rec.out << rec.err;
            if (!ok || !sound()) {
                ++k.damaged;
                continue;
            }
            if (index_snapshot(db.db_dir()) == after) ++k.equal_bytes;
            else if (every_answer(first, count) == clean_answers()) ++k.equal_answers;
            else ++k.differing;
        }
        restore(db.db_dir(), before);
        return k;
    }

    void report(const char *what, const kill_counts &k)
    {
        std::printf("%s: %d killed (%d with a journal to roll back), %d damaged, reruns equal to a clean run: %d "
                    "byte for byte, %d by every entry's answer, %d differing\n",
                    what, k.kills, k.hot, k.damaged, k.equal_bytes, k.equal_answers, k.differing);
        EXPECT_EQ(k.damaged, 0);
        EXPECT_EQ(k.differing, 0);
    }
};

TEST_F(Sigkill, RandomMomentsOfALoadAndOfAReload)
{
    int entries = env_int("ZELVO_KILL_ENTRIES", 8000);
    int moments = env_int("ZELVO_KILL_MOMENTS", 15);
    write_division(division_text(0, entries));
    std::vector<std::string> load = with({"a", "run.adr"}, all_mapped);
    report("idxload a", kill_walk(load, moments, 0, entries, 12345u));
    ASSERT_EQ(run_program("idxload", load, {}, db.root()).status, 0);
    // An edited release: a tenth of the entries changed, some gone, some new.
    std::string text;
    for (int i = entries / 20; i < entries + entries / 20; i++) {
        std::string e = entry_text(i);
        if (i % 10 == 3) e.replace(e.find("Durability"), 10, "Edited entry");
        text += e;
    }
    db.write_division_file("INV.seq", text);
    report("idxload d", kill_walk({"d", "INV"}, moments, entries / 20, entries, 777u));
}

}   // namespace

namespace {

// An address file whose input cannot all be read ends with its own status
// after the end-of-run steps, never with 0.
struct unread_input_row {
    const char *why;
    const char *address_file;
    bool remove_division_file = false;
};

const unread_input_row unread_inputs[] = {
    {.why = "unknown division", .address_file = "INV\n0\n//\nNOSUCH\n0\n//\n"},
    {.why = "division file missing", .address_file = "INV\n0\n//\n", .remove_division_file = true},
};

class DurabilityUnreadInput : public Durability, public ::testing::WithParamInterface<unread_input_row> {};

TEST_P(DurabilityUnreadInput, UnreadInputIsNeverReportedAsSuccess)
{
    const unread_input_row &r = GetParam();
    write_division(division_text(0, 2));
    if (r.remove_division_file) fs::remove(db.divisions_dir() + "/INV.seq");
    write_whole_file(db.root() + "/bad.adr", r.address_file);
    program_result p = run_program("idxload", {"a", "bad.adr"}, {}, db.root());
    EXPECT_EQ(p.status, exit_input_missing) << r.why << p.out;
    EXPECT_TRUE(contains(p.out, "Program finished")) << r.why << p.out;
    EXPECT_TRUE(sound()) << r.why;
}

INSTANTIATE_TEST_SUITE_P(Durability, DurabilityUnreadInput, ::testing::ValuesIn(unread_inputs), case_name_of_why{});

}   // namespace
