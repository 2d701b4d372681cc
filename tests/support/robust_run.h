// Test helpers for robustness runs: the loader, the checker and the reader run in a forked child, and the verdict on how they ended.
//
// Running the programs' code in a fork of the test process (rather than
// executing the built programs) costs a fork instead of a program start, which
// is what lets the truncation and fuzz tests afford thousands of runs, also
// under the sanitizers.  The child starts from the parent's state: the parent
// must hold no open database (test_db leaves it closed) and the environment
// (zelvo, gcgzelvo) must already name the database under test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_db.h"

// Runs body in a forked child whose standard output and error are captured
// and whose working directory is cwd (empty: unchanged); the child ends with
// exit(body()), so exit routines run as in the real program.  A child still
// running after timeout_seconds is killed by SIGALRM (status 128 + 14).
program_result run_in_child(const std::function<int()> &body, const std::string &cwd, unsigned timeout_seconds = 30);

// idxload with args (the program name is added), in directory cwd.
program_result load_in_child(const std::vector<std::string> &args, const std::string &cwd);
// The checks of idxcheck over db_dir (division files under div_dir, read too when files).
program_result check_in_child(const std::string &db_dir, const std::string &div_dir, bool files = false);

// Empty when a run ended as a program facing bad input may end: with a status
// in allowed and, for a non-zero status, some message; and without any report
// of a sanitizer.  Otherwise what went wrong, with the run's output.
std::string bad_ending(const program_result &r, const std::vector<int> &allowed = {0, 1});
