// idxsort --wait: waits for a busy database instead of stopping with exit status 3.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "store/db_lock.h"
#include "exit_status.h"
#include "load_support.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

class SortWait : public inv_division_test {
protected:
    void TearDown() override
    {
        db_lock_release();
        zelvo_reset_state();
    }
};

TEST_F(SortWait, WaitsForTheLockThatStopsItWithout)
{
    write_division("LOCUS       SW0001                    12 bp    DNA     linear   INV 12-MAR-2021\n"
                   "DEFINITION  Sort wait entry.\nACCESSION   ZW000001\nORIGIN\n        1 acgtacgtac gt\n//\n");
    ASSERT_EQ(run_program("idxload", {"a", "run.adr"}, {}, db.root()).status, 0);
    ASSERT_EQ(db_lock_acquire(db.db_dir().c_str(), db_lock_shared, 1, "reader"), exit_ok);
    program_result busy = run_program("idxsort", {}, {}, db.root());
    EXPECT_EQ(busy.status, exit_busy) << busy.err;
    captured_child sorter({}, db.root(), []() { exec_program("idxsort", {"--wait"}); });
    ASSERT_TRUE(sorter.started());
    ::usleep(400000);
    int status = 0;
    EXPECT_EQ(::waitpid(sorter.pid(), &status, WNOHANG), 0) << "idxsort --wait did not wait";
    db_lock_release();
    program_result r = sorter.wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "waiting")) << r.err;
    EXPECT_TRUE(contains(r.out, "Normal end")) << r.out;
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

}   // namespace

namespace {

// A reader in a child: the shared lock taken (as every reading program takes
// it), held for hold_us, released.
pid_t reader_holding(const std::string &dir, useconds_t hold_us)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = db_lock_acquire(dir.c_str(), db_lock_shared, 1, "reader");
        if (rc == exit_ok) ::usleep(hold_us);
        ::_exit(rc);
    }
    return pid;
}

TEST_F(SortWait, ReadersThatKeepArrivingDoNotStarveAWaitingWriter)
{
    write_division("LOCUS       SW0001                    12 bp    DNA     linear   INV 12-MAR-2021\n"
                   "DEFINITION  Sort wait entry.\nACCESSION   ZW000001\nORIGIN\n        1 acgtacgtac gt\n//\n");
    ASSERT_EQ(run_program("idxload", {"a", "run.adr"}, {}, db.root()).status, 0);
    // Readers overlap (each holds the lock three times as long as the gap
    // between two), so that the lock is never free while they keep coming.
    std::vector<pid_t> readers{reader_holding(db.db_dir(), 150000)};
    ::usleep(20000);
    captured_child sorter({}, db.root(), []() { exec_program("idxsort", {"--wait"}); });
    ASSERT_TRUE(sorter.started());
    const int stream = 400;
    int busy = 0, status = 0;
    bool sorted_during_stream = false;
    for (int i = 0; i < stream; ++i) {
        readers.push_back(reader_holding(db.db_dir(), 150000));
        ::usleep(50000);
        if (::waitpid(sorter.pid(), &status, WNOHANG) == sorter.pid()) {
            sorted_during_stream = true;
            break;
        }
    }
    for (pid_t r : readers) {
        int rs = 0;
        if (::waitpid(r, &rs, 0) == r && WIFEXITED(rs) && WEXITSTATUS(rs) == exit_busy) ++busy;
    }
    EXPECT_TRUE(sorted_during_stream) << "idxsort --wait was kept out by " << stream << " arriving readers";
    if (sorted_during_stream) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        EXPECT_EQ(sorter.wait().status, 0);
    }
    // Readers that came while the writer waited or worked were told it is busy, none failed otherwise.
    EXPECT_GT(busy, 0);
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

}   // namespace
