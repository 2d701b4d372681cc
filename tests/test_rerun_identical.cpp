// A load killed at any point and run again ends with every file of the database an uninterrupted load makes, byte for byte.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/dir_sys.h"
#include "driver/idxload.h"
#include "load_support.h"
#include "test_db.h"
#include "zelvo.h"

namespace fs = std::filesystem;

namespace {

// Journals whose keys share their first 18 characters, and one that does not.
const char *const journals[] = {"Proceedings of the National Academy", "Proceedings of the National Society",
                                "J. Mol. Biol."};

std::string entry_text(int i)
{
    char name[20], locus[120];
    std::snprintf(name, sizeof name, "RER%04d", i);
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name, 12);
    return std::string(locus) + "DEFINITION  Rerun entry " + name + ".\nACCESSION   ZR" + std::to_string(100000 + i) +
           "\nKEYWORDS    kw" + std::to_string(i % 3) +
           ".\nSOURCE      Homo sapiens\n  ORGANISM  Homo sapiens\n            Eukaryota; Metazoa; Chordata.\n"
           "REFERENCE   1  (bases 1 to 12)\n  AUTHORS   Author" +
           std::to_string(i % 4) + ",A.\n  TITLE     A test\n  JOURNAL   " + journals[i % 3] + " " +
           std::to_string(10 + i) + ", " + std::to_string(100 + i) + "-" + std::to_string(110 + i) +
           " (1990)\nFEATURES             Location/Qualifiers\n     source          1..12\nORIGIN\n"
           "        1 acgtacgtac gt\n//\n";
}

// Every regular file of the database directory but LOCK (who last held it), by name.
std::map<std::string, std::string> all_files(const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "LOCK")
            out[e.path().filename().string()] = read_whole_file(e.path().string());
    return out;
}

void put_files(const std::string &dir, const std::map<std::string, std::string> &files)
{
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "LOCK" && !files.count(e.path().filename().string()))
            fs::remove(e.path());
    for (const auto &[name, content] : files) write_whole_file(dir + "/" + name, content);
}

// idxload a run.adr in a forked child, commits every two entries, the crash
// seam set to countdown (-1: none); its status.  With count_file, the crash
// points the run passed are written there.
int load_in_child(int countdown, const std::string &cwd, const std::string &count_file = "")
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
        ::setenv("ZELVO_COMMIT_ENTRIES", "2", 1);
        dir_crash_countdown = countdown;
        dir_crash_points = 0;
        std::string mode = "a", adr = "run.adr";
        char prog[] = "idxload";
        char *argv[] = {prog, mode.data(), adr.data(), nullptr};
        int rc = idxload_main(3, argv);
        if (!count_file.empty()) write_whole_file(count_file, std::to_string(dir_crash_points));
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RerunIdentical : public inv_division_test {
protected:
    void TearDown() override { zelvo_reset_state(); }
};

// A first load, then a load of more entries (the first ones again, so that
// their journals are met by a second run) killed at every point and run again.
TEST_F(RerunIdentical, EveryKilledLoadRunAgainEndsAsAnUninterruptedOne)
{
    std::string first, second;
    for (int i = 0; i < 6; ++i) first += entry_text(i);
    for (int i = 0; i < 14; ++i) second += entry_text(i);
    write_division(first);
    ASSERT_EQ(load_in_child(-1, db.root()), 0);
    write_division(second);
    const auto before = all_files(db.db_dir());
    const std::string count_file = db.root() + "/points";
    ASSERT_EQ(load_in_child(-1, db.root(), count_file), 0);
    const auto after = all_files(db.db_dir());
    ASSERT_TRUE(after.count("MERES"));
    const long points = std::atol(read_whole_file(count_file).c_str());
    ASSERT_GT(points, 20);
    int runs = 0, differing = 0;
    for (long n = 1; n <= points; ++n) {
        put_files(db.db_dir(), before);
        ASSERT_EQ(load_in_child(static_cast<int>(n), db.root()), DIR_CRASH_STATUS) << "point " << n;
        ++runs;
        // What recovery leaves is a commit point: sound, and its page checksums those of its files.
        program_result rec = run_program("idxcheck", {"--recover", "--checksums"});
        EXPECT_EQ(rec.status, 0) << "point " << n << "\n" << rec.out << rec.err;
        // The rerun loads to the end.
        ASSERT_EQ(load_in_child(-1, db.root()), 0) << "rerun after point " << n;
        const auto now = all_files(db.db_dir());
        if (now == after) continue;
        ++differing;
        std::string which;
        for (const auto &[name, content] : after) {
            auto it = now.find(name);
            if (it == now.end() || it->second != content) which += " " + name;
        }
        for (const auto &[name, content] : now)
            if (!after.count(name)) which += " +" + name;
        ADD_FAILURE() << "the rerun after a kill at point " << n << " of " << points << " differs in:" << which;
    }
    put_files(db.db_dir(), before);
    std::printf("loads killed at %d points and run again: %d differ from the uninterrupted load\n", runs, differing);
    EXPECT_EQ(differing, 0);
}

}   // namespace
