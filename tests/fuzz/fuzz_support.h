// Fuzz targets' common ground: a scratch database per process, loads and checks run in-process, fatal errors caught.
//
// A target runs many inputs in one process, so the library's fatal path must
// not end it: every run goes through fuzz_run, which sets fatal_throws, catches
// fatal_error, rolls back an open journal and resets every module, exactly as
// a fresh process would start.  A run that ends as a program facing bad input
// may end (any status, a message) is fine; a crash, a sanitizer report or, where
// the target asks for it, a database idxcheck finds unsound is a finding, and the
// target aborts with the check's report on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The scratch area of this process: root/db (index files, zelvo) and root/div
// (division files, gcgzelvo).  Made at the first call, removed at exit.  The
// working directory is left alone: libFuzzer names its files relative to it.
struct fuzz_area {
    std::string root, db, div;
};
const fuzz_area &fuzz_scratch();

// Empties root/db (its lock file kept) and creates a database in it with one
// flat division, GenBank or EMBL.  Aborts when that fails (the harness is broken).
void fuzz_fresh_database(const std::string &division, bool embl);

// Runs body with fatal errors caught; returns body's result or the fatal
// status.  The state is reset afterwards whatever happened.
int fuzz_run(const std::function<int()> &body);

// idxload with args (program name added), in-process.
int fuzz_load(const std::vector<std::string> &args);
// idxcheck (with --files) over the scratch database; aborts with the report
// when the database is not sound.  what names the input's path for the report.
void fuzz_require_sound(const char *what);

// A fresh database holding the sample GenBank division ZVGB, loaded and checked.
void fuzz_load_sample();

// Writes a whole file; aborts on failure.
void fuzz_write(const std::string &path, const std::string &content);
// A file of the source tree, whole; aborts when it cannot be read.
std::string fuzz_source_file(const std::string &relative);
// An address file loading every entry of text (lines starting with first_line) from division.
std::string fuzz_address_text(const std::string &division, const std::string &text, const std::string &first_line);
