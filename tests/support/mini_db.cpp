// Temporary databases for the list and name tests.

#include "mini_db.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "zelvo.h"

// Gives each test a database of its own in a new directory. The constructor resets the modules,
// creates the files, then sets the variable before opening, and the destructor undoes this.
// mini_db_append adds records to the opened files.
void mini_db_reset_state()
{
    zelvo_reset_state();
    lists_reset();
    names_reset();
}

mini_db::mini_db(int hsub_, int hkwsp_)
{
    mini_db_reset_state();
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zelvo-lists-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
    dbcreate_options opt;
    opt.db_dir = dir_;
    opt.hsub = hsub_;
    opt.hkwsp = hkwsp_;
    opt.divisions = {"TEST"};
    if (create_database(opt) != 0) throw std::runtime_error("create_database failed in " + dir_);
    ::setenv("zelvo", dir_.c_str(), 1);
    dir_zelvoopen("WP");
}

mini_db::~mini_db()
{
    mini_db_reset_state();
    // With an error code, remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

int mini_db_append(dir_file *dir, const char *name, int namelen)
{
    int n = read_first_rec(dir, nullptr) + 1;
    std::vector<char> rec(static_cast<size_t>(dir->reclen), 0);
    // Longer names are cut to namelen; "ABC" with namelen 5 is stored as "ABC" and two blanks.
    size_t len = std::min(std::strlen(name), static_cast<size_t>(namelen));
    std::memset(rec.data(), ' ', static_cast<size_t>(namelen));
    std::memcpy(rec.data(), name, len);
    if (dir_write(dir, n, 1, rec.data()) != 0) throw std::runtime_error("write failed");
    write_first_rec(dir, n, 0);
    return n;
}
