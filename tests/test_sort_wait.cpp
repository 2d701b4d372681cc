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
