// Divisions added to an existing database (idxinit --add).
//
// The checks come first and read only; the records are written afterwards
// inside one journaled session, so that a run killed half-way is rolled back
// to the database as it was by the next program that opens it.
#include "db/division_add.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "db/dbcreate.h"
#include "db/divisions.h"
#include "db/division_names.h"
#include "db/index_set.h"
#include "db/records.h"
#include "exit_status.h"
#include "store/db_lock.h"
#include "store/record_access.h"

namespace {

bool file_exists(const std::string &path)
{
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

bool names_valid(const std::vector<std::string> &names)
{
    if (names.empty()) {
        std::fprintf(stderr, "idxinit: no division named\n");
        return false;
    }
    for (size_t i = 0; i < names.size(); i++) {
        std::string why = division_name_check(names[i]);
        if (!why.empty()) {
            std::fprintf(stderr, "idxinit: bad division name \"%s\": %s\n", names[i].c_str(), why.c_str());
            return false;
        }
        for (size_t j = 0; j < i; j++) {
            if (names[j] == names[i]) {
                std::fprintf(stderr, "idxinit: division %s is named twice\n", names[i].c_str());
                return false;
            }
        }
    }
    return true;
}

// The size recorded in the TEXT of division rank ("rank:R size:S"); -1 when
// the database records none.
long long recorded_size(int rank)
{
    char want[SMJ_NAMELEN + 8];
    std::snprintf(want, sizeof want, "06%s%-15.15s", flat_format ? "FLT" : "GCG", gcgname[rank]);
    const int count = read_first_rec(ksmj, nullptr);
    char rec[LEN_SMJYT];
    for (int r = count; r >= 2; --r) {
        record_read(ksmj, r, rec);
        if (std::memcmp(rec, "06", 2) != 0 || std::memcmp(rec + SMJ_DIV_NAME, want + SMJ_DIV_NAME, SMJ_DIV_NAMELEN))
            continue;
        int text = get_int(rec, SMJ_TEXT);
        if (!record_in_file(ktxt, text)) return -1;
        char t[LEN_TEXT + 1];
        record_read(ktxt, text, t);
        t[LEN_TEXT] = 0;
        const char *p = std::strstr(t, "size:");
        if (p == nullptr) return -1;
        return std::strtoll(p + 5, nullptr, 10);
    }
    return -1;
}

// Everything that could refuse the request, on the open database.
bool request_fits(const division_add_request &req)
{
    for (const std::string &name : req.divisions) {
        for (int r = 0; r <= divisions; r++) {
            if (name == gcgname[r]) {
                std::fprintf(stderr, "idxinit: division %s is already in the database in %s (rank %d)\n",
                             name.c_str(), req.db_dir.c_str(), r);
                return false;
            }
        }
    }
    const long long room = max_divisions - (divisions + 1);
    if (static_cast<long long>(req.divisions.size()) > room) {
        std::fprintf(stderr,
                     "idxinit: the database in %s has %d divisions and room for %lld more (%d in all): "
                     "%zu cannot be added; put them in another database\n",
                     req.db_dir.c_str(), divisions + 1, room, max_divisions, req.divisions.size());
        return false;
    }
    // A packed database measures its last division again to place the next
    // range: a file gone or shorter would put the new range over its entries.
    if (use_div_sizes && divisions >= 0) {
        long long was = recorded_size(divisions);
        long long now = get_current_div_size(divisions);
        if (was > 0 && now < was) {
            std::fprintf(stderr,
                         "idxinit: the file of division %s is missing or shorter (%lld bytes) than the %lld bytes "
                         "recorded; give the directory of its files with --divisions DIR\n",
                         gcgname[divisions], now, was);
            return false;
        }
    }
    return true;
}

}   // namespace

int add_divisions(const division_add_request &req)
{
    if (!names_valid(req.divisions)) return exit_failure;
    std::string dir = req.db_dir;
    if (dir.empty()) {
        std::fprintf(stderr, "idxinit: no database directory: set zelvo or give --db DIR\n");
        return exit_failure;
    }
    if (dir.back() != '/') dir += '/';
    if (!file_exists(dir + "SUBSEQ") || !file_exists(dir + "SMJYT")) {
        std::fprintf(stderr, "idxinit: no database in %s to add divisions to: create one with idxinit DIVISION...\n",
                     req.db_dir.c_str());
        return exit_no_database;
    }
    ::setenv("zelvo", req.db_dir.c_str(), 1);
    if (!req.divisions_dir.empty()) ::setenv("gcgzelvo", req.divisions_dir.c_str(), 1);

    int lock = db_lock_acquire(req.db_dir.c_str(), db_lock_exclusive, 1, "idxinit");
    if (lock != 0) return lock;
    dir_zelvoopen("WP");
    if (!request_fits(req)) {
        dir_zelvoclose();
        db_lock_release();
        return exit_failure;
    }
    for (const std::string &name : req.divisions) {
        cre_new_division(name.c_str());
        if (req.log != nullptr) std::fprintf(req.log, "Division %s added at rank %d\n", name.c_str(), divisions);
    }
    // The close commits: the new records reach the files together, or not at all.
    dir_zelvoclose();
    // The journal dropped the bit-list cache at the first change; its content
    // (the entries' sequences) did not change.
    write_quick_meres();
    db_lock_release();
    return exit_ok;
}
