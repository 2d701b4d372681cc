// Test helper: runs the built idxcheck over a database and returns its exit status and report.
#pragma once

#include <string>

#include "test_db.h"

// Runs idxcheck --db db_dir --divisions div_dir (with --files when files is
// true).  status 0: sound, 1: violations (named in out), 2: unreadable.
program_result run_idxcheck(const std::string &db_dir, const std::string &div_dir, bool files = false);
