// Temporary databases for the list and name tests: a fresh directory per test, open for update.
#pragma once

#include <string>

// Creates a new database (one flat division "TEST", GenBank kind, the given hash
// sizes) in a fresh temporary directory, points `zelvo` at it and opens the set
// with dir_zelvoopen("WP").  The destructor closes the set, resets the state of
// the index, list and name modules and removes the directory.
class mini_db {
public:
    explicit mini_db(int hsub = 7, int hkwsp = 5);
    ~mini_db();
    mini_db(const mini_db &) = delete;
    mini_db &operator=(const mini_db &) = delete;
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

// Resets the process-wide state of the modules these tests use.
void mini_db_reset_state();

// Appends a zeroed record holding `name` (blank-padded to namelen) to dir,
// updates its header (no sort state) and returns its number.  The record goes
// through a local buffer; the file's global buffer is not touched.
struct dir_file;
int mini_db_append(dir_file *dir, const char *name, int namelen);
