// idxread: opening the database for reading or deleting, name lookups, record and list walks.
//
// The library ends the program with status 1 on any fatal condition; while the
// set is being opened such a condition means that the database cannot be
// opened, so an exit routine armed for the duration of the open turns it into
// READ_CANNOT_OPEN (the library has printed its message by then).
#include "read/read.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "db/division_stamps.h"
#include "store/db_journal.h"
#include "store/db_lock.h"
#include "fatal.h"
#include "zelvo.h"

int read_rank_offset = 0;

namespace {

struct read_open_state {
    bool opening = false;       // dir_zelvoopen under way: a fatal exit there is READ_CANNOT_OPEN
    bool guard_armed = false;   // open_guard registered with atexit, once per process
};
read_open_state st;

void open_guard()
{
    if (!st.opening) return;
    std::fflush(nullptr);
    _exit(READ_CANNOT_OPEN);
}

[[noreturn]] void cannot_open(const std::string &why)
{
    fatal_status(READ_CANNOT_OPEN, "idxread: cannot open the database: %s\n", why.c_str());
}

bool is_directory(const char *path)
{
    struct stat sb;
    return ::stat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Index files that every database holds (EXTRACT only in nucleic-acid
// databases: the open itself decides whether it is needed).
const char *const always_present[] = {"SUBSEQ", "LOCUS",  "KEYWORDS", "SPECIES", "BIBLIO", "TEXT",
                                      "SMJYT",  "ACCESS", "AUTHOR",   "SHORTL",  "LONGL"};

}   // namespace

void read_open_database(bool update, bool need_divisions)
{
    const char *db = std::getenv("zelvo");
    if (db == nullptr || db[0] == 0) cannot_open("no index directory: give --db DIR or set zelvo");
    if (!is_directory(db)) cannot_open(std::string("the index directory ") + db + " does not exist");
    std::string dir = db;
    if (dir.back() != '/') dir += '/';
    for (const char *name : always_present) {
        std::string path = dir + name;
        if (::access(path.c_str(), F_OK) != 0) cannot_open(path + " is missing: is " + db + " a database?");
        if (::access(path.c_str(), update ? R_OK | W_OK : R_OK) != 0)
            cannot_open(path + (update ? " cannot be read and written" : " cannot be read"));
    }
    if (need_divisions) {
        const char *div = std::getenv("gcgzelvo");
        // The database is there: what is missing is the user's to give, so
        // this is bad use (1), not a database that cannot be opened (2).
        if (div == nullptr || div[0] == 0) {
            std::fprintf(stderr, "idxread: this command reads the division files: give --divisions DIR or set gcgzelvo\n");
            std::exit(READ_NOT_FOUND);
        }
        if (!is_directory(div)) {
            std::fprintf(stderr, "idxread: the division directory %s does not exist (--divisions DIR or gcgzelvo)\n", div);
            std::exit(READ_NOT_FOUND);
        }
    }
    // Before the guard: a busy database and an interrupted update have their own statuses.
    db_lock_or_exit(db, update ? db_lock_exclusive : db_lock_shared, 1, "idxread");
    if (!update) journal_check_reader(db);
    if (!st.guard_armed) {
        std::atexit(open_guard);
        st.guard_armed = true;
    }
    division_stamps_enforced = true;
    st.opening = true;
    try {
        dir_zelvoopen(update ? "WP" : "RO");
    } catch (const fatal_error &e) {
        // Embedded: the same outcome as the exit the guard turns into READ_CANNOT_OPEN.
        st.opening = false;
        if (e.status == exit_failure) throw fatal_error(READ_CANNOT_OPEN, e.what());
        throw;
    }
    st.opening = false;
}

void read_reset()
{
    st.opening = false;
    read_entry_reset();
    read_description_reset();
}

void read_close_database()
{
    if (ksub != nullptr) dir_zelvoclose();
}

std::string read_name(const char *rec, int width)
{
    std::string s(rec, static_cast<size_t>(width));
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}

std::string read_smjyt_value(int smj)
{
    if (!record_in_file(ksmj, smj)) return "";
    char rec[LEN_SMJYT];
    record_read(ksmj, smj, rec);
    return read_name(rec + SMJ_NAME + 2, SMJ_NAMELEN - 2);
}

int read_find_sequence(const std::string &name)
{
    if (name.empty()) return 0;
    if (name.size() > size_t(SUB_NAMELEN)) {
        // An entry whose name does not fit is stored under a name of its own.
        char stored[SUB_NAMELEN + 1];
        int s = find_long_name_entry(name.c_str(), stored);
        return s > 0 ? s : 0;
    }
    return isenum(name.c_str());
}

int read_find_accession(const std::string &acc)
{
    if (acc.empty() || acc.size() > size_t(acc_length_on_disk)) return 0;
    char padded[ACC_NAMELEN + 1];
    padtosize(padded, acc.c_str(), std::min(acc_length_on_disk, ACC_NAMELEN));
    return fcode(kacc, padded, std::min(acc_length_on_disk, ACC_NAMELEN));
}

int read_entry_of(int seq)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    if (get_int(rec, SUB_PEXT) <= 0) return seq;
    return defining_entry(seq);
}

std::vector<int> read_short_list(int first) { return short_list_to_vector(first); }

std::vector<int> read_long_list(int first) { return long_list_to_vector(first); }

std::vector<int> read_children(dir_file *dir, int node)
{
    std::vector<int> children;
    char rec[LEN_SPECIES];
    record_read(dir, node, rec);
    int d = get_int(rec, KEY_DESC);
    if (d == 0) return children;
    int count = list_record_count(kshrt);
    chain_walk walk(kshrt, count, d);
    int cell = walk.follow(0, d);
    char buf[LEN_SHORTL];
    record_read(kshrt, cell, buf);
    int link = get_int(buf, SHRT_NEXT);
    while (link != 0) {
        cell = walk.follow(cell, link);
        record_read(kshrt, cell, buf);
        int child_cell = get_int(buf, SHRT_VAL);
        link = get_int(buf, SHRT_NEXT);
        if (child_cell < 2 || child_cell > count) continue;
        char child[LEN_SHORTL];
        record_read(kshrt, child_cell, child);
        int rec_num = std::abs(get_int(child, SHRT_VAL));
        if (record_in_file(dir, rec_num)) children.push_back(rec_num);
    }
    return children;
}

void read_annot_address(int seq, long long *offset, int *rank)
{
    uint32_t addr = 0;
    int r = -1;
    seq_to_annots(seq, &addr, &r);
    *offset = addr;
    *rank = r;
}

int read_stored_date(const char *p)
{
    auto two = [&](int at) {
        return p[at] >= '0' && p[at] <= '9' && p[at + 1] >= '0' && p[at + 1] <= '9'
                   ? (p[at] - '0') * 10 + (p[at + 1] - '0')
                   : -1;
    };
    int m = two(0), d = two(3), y = two(6);
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 0) return 0;
    return (y < 70 ? 2000 + y : 1900 + y) * 10000 + m * 100 + d;
}

std::string read_iso_date(const char *p)
{
    int d = read_stored_date(p);
    if (d == 0) {
        // Not a date the loader writes: shown as it stands, blanks apart.
        std::string raw(p, 8);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == 0)) raw.pop_back();
        return raw;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d / 10000, d / 100 % 100, d % 100);
    return text;
}
