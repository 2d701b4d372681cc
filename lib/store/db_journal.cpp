// The rollback journal: before-images of committed pages, commit points, recovery at open, rollback on failure.
//
// Layout of the journal file "JOURNAL" in the database directory (integers
// big-endian).  An empty or missing journal means the database is at its last
// commit.  Header, 32 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    8 magic "ZLVJRNL2"
//        8   16 the database identifier (file IDENT, see db_ident.h): which database
//       24    8 checksum of bytes 0..23
// Journals of older versions (magic "ZLVJRNL1") hold at 8 the device and at 16
// the inode of the database directory instead; they are still read and applied
// (in the directory they were written in).  In both, the 16 bytes at 8 are the
// identity that every record's checksum covers.
// then records, each 48 bytes followed by its data:
//        0    4 magic "JREC"
//        4    4 kind: 1 = committed size of a file, 2 = before-image of a page
//        8   16 file name in the directory, NUL-padded
//       24    8 kind 1: the file's size at the last commit; kind 2: offset of the page
//       32    4 kind 2: bytes of data (at most one page); kind 1: 0
//       36    4 zero
//       40    8 checksum of bytes 0..39, the data and the header's identity
//
// Invariants:
//  1. A file's size record is durable before any write reaches that file, and
//     the before-image of a page below that size is durable before any write
//     covering the page reaches the file (journal_before_writeback).
//  2. A page is journaled once per transaction, from the file as it was at the
//     last commit: until its record exists no write may touch it, so what the
//     file holds there is still the committed content.
//  3. Bytes past a file's committed size need no before-image: recovery cuts
//     the file back to that size.
//  4. Commit: every changed file written back and synced, then the journal cut
//     to 0 bytes and synced; that last sync is the commit point.
//  5. Recovery trusts a record only when it is whole and its checksum holds,
//     and stops at the first one that is not: everything after it was never
//     synced, so no write it was to protect can have reached a file.
//  7. Nothing that may be the only sign of an interrupted update is thrown
//     away: a journal whose header or records are damaged (not merely cut
//     short by a crash) is renamed aside, "JOURNAL.DAMAGED.<UTC time>", and the
//     program stops with exit_needs_recovery.  An empty or half-written header
//     is the normal trace of a crash before the first sync of a transaction,
//     unless an index file was changed after the journal (its modification
//     time is later): then the journal lost what protected those changes.
//  6. The MERES cache is removed (durably by the next commit) before the first
//     change after it was written, and is written by replacing it whole, so that
//     no commit point ever holds a MERES of another state of LONGL list 2.
#include "store/db_journal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/db_ident.h"
#include "store/dir_sys.h"
#include "store/fnv.h"
#include "exit_status.h"
#include "fatal.h"

namespace {

constexpr int64_t PAGE = 4096;
constexpr int HEADER = 32;
constexpr int RECORD = 48;
constexpr int NAME_LEN = 16;
constexpr size_t BUFFER_LIMIT = 1 << 20;
// Commit points of a long writer: whichever comes first.  A crash loses at most
// this much work; a commit costs a sync of every changed file, and every page
// changed again after it is journaled again.  The clock is the bound that
// matters: with a commit every 5,000 entries a fast load spent a fifth of its
// time committing, so the entry count only bounds very slow entries.
constexpr int COMMIT_ENTRIES = 100000;
// ZELVO_COMMIT_ENTRIES in the environment sets another entry count (tests make it small).
const char COMMIT_ENTRIES_VAR[] = "ZELVO_COMMIT_ENTRIES";
constexpr int64_t COMMIT_JOURNAL_BYTES = int64_t(64) << 20;
constexpr int COMMIT_SECONDS = 5;
const char JOURNAL_NAME[] = "JOURNAL";
const char MAGIC[8] = {'Z', 'L', 'V', 'J', 'R', 'N', 'L', '2'};
const char MAGIC_V1[8] = {'Z', 'L', 'V', 'J', 'R', 'N', 'L', '1'};
// The index files whose modification times show changes past the last commit.
const char *const INDEX_FILES[] = {"ACCESS", "AUTHOR", "BIBLIO", "EXTRACT", "KEYWORDS", "LOCUS",
                                   "LONGL",  "SHORTL", "SMJYT",  "SPECIES", "SUBSEQ",   "TEXT"};
const char REC_MAGIC[4] = {'J', 'R', 'E', 'C'};


void put64(char *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<char>(v & 0xff);
}
void put32(char *p, uint32_t v)
{
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<char>(v & 0xff);
}
uint64_t get64(const char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}
uint32_t get32(const char *p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

struct tracked_file {
    dir_file *d = nullptr;
    journal_flush_fn flush = nullptr;
    std::string name;
    int64_t committed = -1;          // size at the last commit; -1 = not yet recorded this transaction
    int64_t size_record_end = 0;     // journal position after its size record
    int64_t last_record_end = 0;     // journal position after its latest record
    std::vector<uint64_t> saved;     // pages already journaled
    bool changed = false;            // written to since the last commit
};

struct journal_state {
    bool session = false;
    std::string dir;                 // with a trailing slash
    std::string path;
    int fd = -1;
    bool created = false;            // the journal file was created by this session: sync the directory
    bool meres_removed = false;
    bool dir_sync_due = false;
    char ident[16] = {};             // the identity in the header and in every record's checksum
    int64_t written = 0;             // bytes in the file
    int64_t synced = 0;              // bytes known durable
    std::vector<char> pending;       // records not yet written
    std::vector<tracked_file> files;
    std::vector<journal_changed_file> closed_changed;   // files closed since the last commit after changes
    int entries = 0;
    int commit_entries = COMMIT_ENTRIES;
    time_t last_commit = 0;
    bool at_exit_armed = false;
    pid_t owner = 0;                 // the process that opened the session
};
journal_state js;

// The directory as messages show it: without its trailing slash.
std::string shown_dir(const std::string &d) { return d.size() > 1 && d.back() == '/' ? d.substr(0, d.size() - 1) : d; }

std::string with_slash(const char *dir)
{
    std::string d = dir != nullptr ? dir : "";
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

bool dir_identity(const std::string &dir, uint64_t *dev, uint64_t *ino)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return false;
    *dev = static_cast<uint64_t>(st.st_dev);
    *ino = static_cast<uint64_t>(st.st_ino);
    return true;
}

void make_header(char *h, const char *ident)
{
    std::memcpy(h, MAGIC, 8);
    std::memcpy(h + 8, ident, 16);
    put64(h + 24, store_fnv64(h, 24));
}

bool header_valid(const char *h)
{
    return (std::memcmp(h, MAGIC, 8) == 0 || std::memcmp(h, MAGIC_V1, 8) == 0) && get64(h + 24) == store_fnv64(h, 24);
}

// The identity a journal of dir must carry to belong to it: for the current
// layout the database identifier, for the older one the directory's device and
// inode.  0: set; 1: dir has no identifier file; -1: it cannot be read.
int expected_identity(const std::string &dir, const char *h, char *ident)
{
    if (std::memcmp(h, MAGIC_V1, 8) == 0) {
        uint64_t dev = 0, ino = 0;
        if (!dir_identity(dir, &dev, &ino)) return -1;
        put64(ident, dev);
        put64(ident + 8, ino);
        return 0;
    }
    unsigned char id[DB_IDENT_LEN];
    int r = db_ident_read(dir, id);
    if (r <= 0) return r == 0 ? 1 : -1;
    std::memcpy(ident, id, 16);
    return 0;
}

// 1 when an index file of dir was modified after the journal was: the database
// shows changes that the journal does not account for.
bool changed_after(const std::string &dir, const struct stat &journal)
{
    for (const char *name : INDEX_FILES) {
        struct stat st;
        if (::lstat((dir + name).c_str(), &st) != 0) continue;
        if (st.st_mtim.tv_sec > journal.st_mtim.tv_sec ||
            (st.st_mtim.tv_sec == journal.st_mtim.tv_sec && st.st_mtim.tv_nsec > journal.st_mtim.tv_nsec))
            return true;
    }
    return false;
}

// A header that a crash cut short: what was written is the beginning of a
// header, the rest never reached the disk (missing, or zeros).
bool half_written_header(const std::vector<char> &buf)
{
    size_t n = buf.size() < size_t(HEADER) ? buf.size() : size_t(HEADER);
    size_t end = n;
    while (end > 0 && buf[end - 1] == 0) --end;
    if (end == n && n == size_t(HEADER)) return false;   // whole and non-zero at its end, yet invalid
    size_t m = end < 8 ? end : 8;
    if (m == 0) return true;   // empty, or zeros only
    return std::memcmp(buf.data(), MAGIC, m) == 0 || std::memcmp(buf.data(), MAGIC_V1, m) == 0;
}

uint64_t record_sum(const char *rec, const char *data, size_t n, const char *ident = js.ident)
{
    uint64_t h = store_fnv64(rec, 40);
    h = fnv64_update(h, data, n);
    return fnv64_update(h, ident, 16);
}

int flush_pending()
{
    if (js.pending.empty()) return 0;
    if (dir_sys_pwrite(js.fd, js.pending.data(), js.pending.size(), js.written) != 0) {
        dir_note_failure("writing", js.path.c_str(), errno);
        return -1;
    }
    js.written += static_cast<int64_t>(js.pending.size());
    js.pending.clear();
    return 0;
}

int64_t journal_end() { return js.written + static_cast<int64_t>(js.pending.size()); }

// Makes the journal durable up to pos.
int sync_journal(int64_t pos)
{
    if (pos <= js.synced) return 0;
    if (flush_pending() != 0) return -1;
    if (dir_sys_sync(js.fd) != 0) {
        dir_note_failure("syncing", js.path.c_str(), errno);
        return -1;
    }
    if (js.created) {
        if (journal_sync_parent(js.path.c_str()) != 0) {
            dir_note_failure("syncing", js.dir.c_str(), errno);
            return -1;
        }
        js.created = false;
    }
    js.synced = js.written;
    return 0;
}

// First record of a transaction: the journal file, its header, and MERES out of the way.
int start_transaction()
{
    if (js.fd < 0) {
        js.fd = dir_sys_open(js.path.c_str(), O_RDWR | O_CREAT);
        if (js.fd < 0) {
            dir_note_failure("creating", js.path.c_str(), errno);
            return -1;
        }
        js.created = true;
        js.written = js.synced = 0;
    }
    if (!js.meres_removed) {
        // A MERES of the committed state would describe a list 2 this session changes.
        if (dir_sys_unlink((js.dir + "MERES").c_str()) != 0) {
            dir_note_failure("removing", (js.dir + "MERES").c_str(), errno);
            return -1;
        }
        js.meres_removed = true;
        js.dir_sync_due = true;
    }
    char h[HEADER];
    make_header(h, js.ident);
    js.pending.insert(js.pending.end(), h, h + HEADER);
    return 0;
}

int append_record(int kind, const std::string &name, int64_t value, const char *data, size_t n)
{
    if (journal_end() == 0 && start_transaction() != 0) return -1;
    char rec[RECORD] = {};
    std::memcpy(rec, REC_MAGIC, 4);
    put32(rec + 4, static_cast<uint32_t>(kind));
    std::memcpy(rec + 8, name.data(), name.size() < size_t(NAME_LEN) ? name.size() : size_t(NAME_LEN));
    put64(rec + 24, static_cast<uint64_t>(value));
    put32(rec + 32, static_cast<uint32_t>(n));
    put64(rec + 40, record_sum(rec, data, n));
    js.pending.insert(js.pending.end(), rec, rec + RECORD);
    if (n > 0) js.pending.insert(js.pending.end(), data, data + n);
    if (js.pending.size() >= BUFFER_LIMIT) return flush_pending();
    return 0;
}

tracked_file *slot_of(dir_file *d)
{
    if (d == nullptr || d->journal_id <= 0 || static_cast<size_t>(d->journal_id) > js.files.size()) return nullptr;
    tracked_file &t = js.files[static_cast<size_t>(d->journal_id - 1)];
    return t.d == d ? &t : nullptr;
}

int record_size(tracked_file &t)
{
    if (t.committed >= 0) return 0;
    struct stat st;
    if (::fstat(t.d->fd, &st) != 0) return -1;
    t.committed = static_cast<int64_t>(st.st_size);
    t.d->journal_floor = t.committed;
    t.saved.assign(static_cast<size_t>((t.committed + PAGE - 1) / PAGE + 63) / 64, 0);
    if (append_record(1, t.name, t.committed, nullptr, 0) != 0) return -1;
    t.size_record_end = t.last_record_end = journal_end();
    return 0;
}

void reset_transaction()
{
    for (tracked_file &t : js.files) {
        if (t.d != nullptr) t.d->journal_floor = -1;
        t.committed = -1;
        t.size_record_end = t.last_record_end = 0;
        t.saved.clear();
        t.changed = false;
    }
    js.pending.clear();
    js.closed_changed.clear();
    js.written = js.synced = 0;
    js.entries = 0;
    js.last_commit = std::time(nullptr);
}

// ---- recovery -------------------------------------------------------------

struct restore_target {
    std::string name;
    int64_t size;
    int fd;
};

// A record of the journal that passed its checksum.
struct journal_record {
    uint32_t kind;
    std::string name;
    int64_t value;
    size_t data_at;   // offset of its data in the journal
    uint32_t n;
};

enum class journal_verdict {
    clean,      // nothing to restore (no header whole, nothing changed since): the journal may go
    apply,      // records to restore
    foreign,    // the journal of another database
    no_ident,   // the database's identifier file is missing or unreadable: cannot tell
    damaged,    // header or records that cannot be read: the only evidence of an update, kept
    error       // the journal itself could not be read
};

struct journal_reading {
    journal_verdict verdict = journal_verdict::clean;
    std::string why;   // damaged, error: what is wrong
    std::vector<char> buf;
    std::vector<journal_record> records;
};

// Reads and checks the journal of dir, open as jfd; applies nothing.
journal_reading read_journal(const std::string &dir, int jfd)
{
    journal_reading j;
    struct stat st;
    if (::fstat(jfd, &st) != 0) {
        j.verdict = journal_verdict::error;
        j.why = std::strerror(errno);
        return j;
    }
    j.buf.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (have < j.buf.size()) {
        ssize_t got = ::pread(jfd, j.buf.data() + have, j.buf.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            j.verdict = journal_verdict::error;
            j.why = std::strerror(errno);
            return j;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    j.buf.resize(have);
    if (j.buf.size() < size_t(HEADER) || !header_valid(j.buf.data())) {
        if (!half_written_header(j.buf)) {
            j.verdict = journal_verdict::damaged;
            j.why = "its header is not that of a journal";
        } else if (changed_after(dir, st)) {
            j.verdict = journal_verdict::damaged;
            j.why = j.buf.empty() ? "it is empty, yet index files were changed after it"
                                  : "its header is cut short, yet index files were changed after it";
        }
        return j;
    }
    const char *h = j.buf.data();
    char ident[16];
    int e = expected_identity(dir, h, ident);
    if (e != 0) {
        j.verdict = journal_verdict::no_ident;
        return j;
    }
    if (std::memcmp(h + 8, ident, 16) != 0) {
        j.verdict = journal_verdict::foreign;
        return j;
    }
    j.verdict = journal_verdict::apply;
    size_t pos = HEADER;
    std::vector<std::string> sized;
    auto damaged = [&](const char *what) {
        j.verdict = journal_verdict::damaged;
        j.why = "its record at byte " + std::to_string(pos) + " " + what;
    };
    while (pos + RECORD <= j.buf.size()) {
        const char *r = j.buf.data() + pos;
        uint32_t n = get32(r + 32);
        // A record cut short or never written whole ends the journal: what it was
        // to protect was never written (invariant 5).
        if (std::memcmp(r, REC_MAGIC, 4) != 0 || n > PAGE || pos + RECORD + n > j.buf.size()) break;
        if (get64(r + 40) != record_sum(r, r + RECORD, n, ident)) break;
        // Whole and summed right, yet wrong: damage, not a crash.
        char name_buf[NAME_LEN + 1] = {};
        std::memcpy(name_buf, r + 8, NAME_LEN);
        journal_record rec{get32(r + 4), name_buf, static_cast<int64_t>(get64(r + 24)), pos + RECORD, n};
        // Only plain names of this directory: a damaged journal must not reach elsewhere.
        if (rec.name.empty() || rec.name.find('/') != std::string::npos || rec.name == "." || rec.name == "..") {
            damaged("names no file of the database");
            return j;
        }
        bool known = false;
        for (const std::string &s : sized) known = known || s == rec.name;
        if (rec.kind == 1) {
            if (n != 0 || rec.value < 0) {
                damaged("holds an impossible file size");
                return j;
            }
            if (!known) sized.push_back(rec.name);
        } else if (rec.kind == 2) {
            if (!known || rec.value < 0 || rec.value % PAGE != 0) {
                damaged("holds a page of no file or at no page boundary");
                return j;
            }
        } else {
            damaged("is of no known kind");
            return j;
        }
        j.records.push_back(rec);
        pos += RECORD + n;
    }
    return j;
}

// Applies the records read from the journal to the files of dir.  Returns
// pages restored plus one (0 when the journal held nothing), -1 after a message.
int apply_journal(const std::string &dir, const journal_reading &j)
{
    std::vector<restore_target> targets;
    auto target = [&](const std::string &name) -> restore_target * {
        for (restore_target &t : targets)
            if (t.name == name) return &t;
        return nullptr;
    };
    // The first before-image of a page is its committed content; a later one (a
    // file closed and opened again in the transaction) is not.
    std::vector<std::pair<std::string, int64_t>> done;
    int pages = 0;
    int rc = 0;
    for (const journal_record &r : j.records) {
        if (r.kind == 1) {
            // The first size record of a file is its committed size.
            if (target(r.name) != nullptr) continue;
            int fd = dir_sys_open((dir + r.name).c_str(), O_RDWR);
            if (fd < 0) {
                std::fprintf(stderr, "ERROR: cannot open %s%s to restore it: %s\n", dir.c_str(), r.name.c_str(),
                             std::strerror(errno));
                rc = -1;
                break;
            }
            targets.push_back({r.name, r.value, fd});
            continue;
        }
        restore_target *t = target(r.name);
        if (t == nullptr || r.value >= t->size) continue;   // past the committed size: cut below
        bool seen = false;
        for (const auto &p : done) seen = seen || (p.second == r.value && p.first == r.name);
        if (seen) continue;
        done.emplace_back(r.name, r.value);
        if (dir_sys_pwrite(t->fd, j.buf.data() + r.data_at, r.n, r.value) != 0) {
            std::fprintf(stderr, "ERROR: could not restore %s%s: %s\n", dir.c_str(), r.name.c_str(),
                         std::strerror(errno));
            rc = -1;
            break;
        }
        ++pages;
    }
    for (restore_target &t : targets) {
        if (rc == 0) {
            struct stat fs;
            if (::fstat(t.fd, &fs) == 0 && fs.st_size != t.size && dir_sys_truncate(t.fd, t.size) != 0) {
                std::fprintf(stderr, "ERROR: could not cut %s%s back to %lld bytes: %s\n", dir.c_str(),
                             t.name.c_str(), static_cast<long long>(t.size), std::strerror(errno));
                rc = -1;
            }
        }
        if (rc == 0 && dir_sys_sync(t.fd) != 0) {
            std::fprintf(stderr, "ERROR: could not sync %s%s: %s\n", dir.c_str(), t.name.c_str(), std::strerror(errno));
            rc = -1;
        }
        ::close(t.fd);
    }
    if (rc != 0) return -1;
    return pages + static_cast<int>(targets.size()) > 0 ? pages + 1 : 0;
}

// Empties and removes a journal once what it held is applied.
int retire_journal(const std::string &jpath, int jfd)
{
    if (dir_sys_truncate(jfd, 0) != 0 || dir_sys_sync(jfd) != 0) return -1;
    if (dir_sys_unlink(jpath.c_str()) != 0) return -1;
    return 0;
}

std::string foreign_journal_text(const std::string &jpath, const std::string &dir)
{
    return "ERROR: the journal " + jpath + " was not written for the database in " + shown_dir(dir) +
           " (it comes from another database); it is left alone and the database is not opened: if it was "
           "copied here, move it away\n";
}

void foreign_journal(const std::string &jpath, const std::string &dir)
{
    std::fputs(foreign_journal_text(jpath, dir).c_str(), stderr);
}

std::string no_identity_text(const std::string &jpath, const std::string &dir)
{
    return "ERROR: the journal " + jpath + " of an interrupted update cannot be matched to the database in " +
           shown_dir(dir) + ": its identifier file " + dir + DB_IDENT_FILE +
           " is missing or damaged; restore that file with the rest of the database (it was copied without "
           "it?), or move the journal away if it is not this database's\n";
}

void no_identity(const std::string &jpath, const std::string &dir)
{
    std::fputs(no_identity_text(jpath, dir).c_str(), stderr);
}

// What to do with a database whose journal is damaged.
std::string damaged_advice(const std::string &dir)
{
    return "The database may hold part of an update that cannot be undone.  What to do: run \"idxcheck --files "
           "--db " + shown_dir(dir) + "\"; if it reports violations, restore the database from a backup or load "
           "its divisions again (idxload d DIV); then remove the kept journal.\n";
}

// Renames a damaged journal aside with a time stamp, says so and stops.
[[noreturn]] void keep_damaged(const std::string &dir, const std::string &jpath, const std::string &why)
{
    char stamp[32] = "unknown";
    time_t now = std::time(nullptr);
    struct tm tmv;
    if (gmtime_r(&now, &tmv) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tmv);
    std::string kept = jpath + ".DAMAGED." + stamp;
    struct stat st;
    for (int i = 1; ::lstat(kept.c_str(), &st) == 0 && i < 1000; ++i)
        kept = jpath + ".DAMAGED." + stamp + "." + std::to_string(i);
    bool moved = dir_sys_rename(jpath.c_str(), kept.c_str()) == 0;
    if (moved) journal_sync_parent(kept.c_str());
    std::string message = "ERROR: the journal " + jpath + " of the database in " + shown_dir(dir) +
                          " cannot be used: " + why + ".  " +
                          (moved ? "Nothing was restored; the journal is kept as " + kept + "."
                                 : std::string("Nothing was restored; the journal could not be renamed and is left "
                                               "in place.")) +
                          "\n" + damaged_advice(dir);
    std::fflush(nullptr);
    fatal_status(exit_needs_recovery, "%s", message.c_str());
}

// A forked child (a test's death test) shares the files but not the session:
// only the process that opened it may roll it back.
bool own_session() { return js.session && js.owner == ::getpid(); }

void rollback_at_exit()
{
    if (own_session()) journal_abandon();
}

}   // namespace

namespace {

// announce: say it in one line (a recovery at open; a rollback on failure has its own message).
int recover_dir(const char *dir, bool announce)
{
    std::string d = with_slash(dir);
    std::string jpath = d + JOURNAL_NAME;
    int jfd = dir_sys_open(jpath.c_str(), O_RDWR);
    if (jfd < 0) {
        if (errno == ENOENT) return 0;
        std::fprintf(stderr, "ERROR: cannot open the journal %s: %s\n", jpath.c_str(), std::strerror(errno));
        return -1;
    }
    journal_reading j = read_journal(d, jfd);
    int restored = 0;
    switch (j.verdict) {
    case journal_verdict::clean:
        break;
    case journal_verdict::apply:
        restored = apply_journal(d, j);
        break;
    case journal_verdict::foreign:
        foreign_journal(jpath, d);
        restored = -2;
        break;
    case journal_verdict::no_ident:
        no_identity(jpath, d);
        restored = -2;
        break;
    case journal_verdict::damaged:
        ::close(jfd);
        keep_damaged(d, jpath, j.why);
    case journal_verdict::error:
        std::fprintf(stderr, "ERROR: cannot read the journal %s: %s\n", jpath.c_str(), j.why.c_str());
        restored = -1;
        break;
    }
    if (restored < 0) {
        if (restored == -1)
            std::fprintf(stderr, "ERROR: the database in %s could not be restored; its journal %s is kept\n",
                         d.c_str(), jpath.c_str());
        ::close(jfd);
        return -1;
    }
    if (restored > 0) dir_sys_unlink((d + "MERES").c_str());
    if (retire_journal(jpath, jfd) != 0) {
        std::fprintf(stderr, "ERROR: cannot empty the journal %s: %s\n", jpath.c_str(), std::strerror(errno));
        ::close(jfd);
        return -1;
    }
    ::close(jfd);
    journal_sync_parent(jpath.c_str());
    if (restored > 0 && announce)
        std::fprintf(stderr,
                     "zelvo: an interrupted update of the database in %s was rolled back to its last commit "
                     "(%d pages restored from %s)\n",
                     shown_dir(d).c_str(), restored - 1, jpath.c_str());
    return restored > 0 ? restored - 1 : 0;
}

}   // namespace

int journal_recover(const char *dir) { return recover_dir(dir, true); }

void journal_check_reader(const char *dir)
{
    std::string d = with_slash(dir);
    std::string jpath = d + JOURNAL_NAME;
    int jfd = dir_sys_open(jpath.c_str(), O_RDONLY, 1);
    if (jfd < 0) return;
    journal_reading j = read_journal(d, jfd);
    ::close(jfd);
    std::string shown = shown_dir(d);
    std::fflush(nullptr);
    switch (j.verdict) {
    case journal_verdict::clean:
        return;
    case journal_verdict::foreign:
        fatal("%s", foreign_journal_text(jpath, d).c_str());
    case journal_verdict::no_ident:
        fatal("%s", no_identity_text(jpath, d).c_str());
    case journal_verdict::damaged:
    case journal_verdict::error:
        fatal_status(exit_needs_recovery,
                     "ERROR: an update of the database in %s was interrupted and its journal %s cannot be used "
                     "(%s): run \"idxcheck --recover --db %s\", which keeps the journal aside and says what to do\n",
                     shown.c_str(), jpath.c_str(), j.why.c_str(), shown.c_str());
    case journal_verdict::apply:
        break;
    }
    fatal_status(exit_needs_recovery,
                 "ERROR: an update of the database in %s was interrupted and %s holds what restores it: run "
                 "\"idxcheck --recover --db %s\" (or any program that updates the database) first\n",
                 shown.c_str(), jpath.c_str(), shown.c_str());
}

void journal_open_session(const char *dir)
{
    if (js.session) journal_close_session();
    if (journal_recover(dir) < 0) {
        std::fflush(nullptr);
        std::exit(exit_failure);
    }
    js.session = true;
    js.owner = ::getpid();
    // Past a file-size limit a write fails (EFBIG) instead of killing the
    // writer: the failure is then rolled back and reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    js.dir = with_slash(dir);
    js.path = js.dir + JOURNAL_NAME;
    js.fd = -1;
    js.created = false;
    js.meres_removed = false;
    js.dir_sync_due = false;
    js.files.clear();
    // The identifier that binds the journal to this database; a database of an
    // older version gets one now, at its first write.
    unsigned char id[DB_IDENT_LEN];
    if (db_ident_ensure(js.dir, id) != 0) {
        js.session = false;
        std::fflush(nullptr);
        std::exit(exit_failure);
    }
    std::memcpy(js.ident, id, 16);
    js.commit_entries = COMMIT_ENTRIES;
    if (const char *v = std::getenv(COMMIT_ENTRIES_VAR)) {
        long n = std::strtol(v, nullptr, 10);
        if (n > 0 && n < 1000000000) js.commit_entries = static_cast<int>(n);
    }
    reset_transaction();
    if (!js.at_exit_armed) {
        std::atexit(rollback_at_exit);
        js.at_exit_armed = true;
    }
}

int journal_session_active(void) { return js.session ? 1 : 0; }

void journal_track(dir_file *d, journal_flush_fn flush)
{
    if (!js.session || d == nullptr || d->path == nullptr) return;
    std::string path = d->path;
    if (path.compare(0, js.dir.size(), js.dir) != 0) return;
    std::string name = path.substr(js.dir.size());
    if (name.empty() || name.size() > size_t(NAME_LEN) || name.find('/') != std::string::npos) return;
    tracked_file t;
    t.d = d;
    t.flush = flush;
    t.name = name;
    d->journal_floor = -1;
    for (size_t i = 0; i < js.files.size(); ++i) {
        if (js.files[i].d == nullptr) {
            js.files[i] = std::move(t);
            d->journal_id = static_cast<int>(i) + 1;
            return;
        }
    }
    js.files.push_back(std::move(t));
    d->journal_id = static_cast<int>(js.files.size());
}

void journal_untrack(dir_file *d)
{
    tracked_file *t = slot_of(d);
    if (t != nullptr && t->changed) {
        // Closed between commits: its changes must be durable at the next one.
        if (dir_sys_sync(d->fd) != 0) dir_note_failure("syncing", d->path, errno);
        if (t->committed >= 0) js.closed_changed.push_back({t->name, t->committed, t->saved});
    }
    if (t != nullptr) *t = tracked_file();
    d->journal_id = 0;
}

int journal_before_change(dir_file *d, int64_t off, int64_t len)
{
    tracked_file *t = slot_of(d);
    if (t == nullptr || len <= 0) return 0;
    if (t->committed < 0 && record_size(*t) != 0) return -1;
    if (off >= t->committed) return 0;
    int64_t end = off + len < t->committed ? off + len : t->committed;
    char page[PAGE];
    for (int64_t p = off / PAGE; p * PAGE < end; ++p) {
        uint64_t bit = uint64_t(1) << (p & 63);
        if (t->saved[static_cast<size_t>(p >> 6)] & bit) continue;
        int64_t at = p * PAGE;
        int64_t n = t->committed - at < PAGE ? t->committed - at : PAGE;
        ssize_t got = ::pread(d->fd, page, static_cast<size_t>(n), static_cast<off_t>(at));
        if (got != n) {
            if (got >= 0) errno = EIO;
            dir_note_failure("reading", d->path, errno);
            return -1;
        }
        if (append_record(2, t->name, at, page, static_cast<size_t>(n)) != 0) return -1;
        t->saved[static_cast<size_t>(p >> 6)] |= bit;
        t->last_record_end = journal_end();
    }
    return 0;
}

int journal_before_writeback(dir_file *d, int64_t off, int64_t len)
{
    tracked_file *t = slot_of(d);
    if (t == nullptr) return 0;
    if (t->committed < 0 && record_size(*t) != 0) return -1;
    t->changed = true;
    (void)len;
    int64_t need = off >= t->committed ? t->size_record_end : t->last_record_end;
    return sync_journal(need);
}

namespace {
journal_commit_hook commit_hook = nullptr;

void write_back_all()
{
    for (size_t i = 0; i < js.files.size(); ++i) {
        tracked_file &t = js.files[i];
        if (t.d == nullptr) continue;
        if (t.flush != nullptr && t.flush(t.d) != 0) journal_fail(t.d->path, dir_last_failure.op ? dir_last_failure.op : "writing", 0, errno);
    }
}
}   // namespace

void journal_set_commit_hook(journal_commit_hook hook) { commit_hook = hook; }

void journal_changed_files(std::vector<journal_changed_file> &out)
{
    out = js.closed_changed;
    for (const tracked_file &t : js.files)
        if (t.d != nullptr && t.changed && t.committed >= 0) out.push_back({t.name, t.committed, t.saved});
}

const char *journal_session_dir(void) { return js.session ? js.dir.c_str() : ""; }

void journal_commit(void)
{
    if (!js.session) return;
    write_back_all();
    // The hook sees every change on disk, and what it changes is written back in turn.
    if (commit_hook != nullptr) {
        if (commit_hook() != 0)
            journal_fail(dir_last_failure.op ? dir_last_failure.path : js.dir.c_str(),
                         dir_last_failure.op ? dir_last_failure.op : "writing", 0, errno);
        write_back_all();
    }
    for (tracked_file &t : js.files) {
        if (t.d == nullptr || !t.changed) continue;
        if (dir_sys_sync(t.d->fd) != 0) journal_fail(t.d->path, "syncing", 0, errno);
    }
    if (js.dir_sync_due) {
        if (journal_sync_parent(js.path.c_str()) != 0) journal_fail(js.dir.c_str(), "syncing", 0, errno);
        js.dir_sync_due = false;
    }
    if (js.fd >= 0 && journal_end() > 0) {
        js.pending.clear();
        if (dir_sys_truncate(js.fd, 0) != 0) journal_fail(js.path.c_str(), "truncating", 0, errno);
        if (dir_sys_sync(js.fd) != 0) journal_fail(js.path.c_str(), "syncing", 0, errno);
    }
    reset_transaction();
}

int journal_commit_due(void)
{
    if (!js.session) return 0;
    if (js.entries >= js.commit_entries || journal_end() >= COMMIT_JOURNAL_BYTES) return 1;
    return std::time(nullptr) - js.last_commit >= COMMIT_SECONDS ? 1 : 0;
}

void journal_note_entry(void) { ++js.entries; }

void journal_close_session(void)
{
    if (!js.session) return;
    journal_commit();
    if (js.fd >= 0) {
        ::close(js.fd);
        js.fd = -1;
        dir_sys_unlink(js.path.c_str());
    }
    js.session = false;
    for (tracked_file &t : js.files)
        if (t.d != nullptr) t.d->journal_id = 0;
    js.files.clear();
}

void journal_abandon(void)
{
    if (!js.session) return;
    js.session = false;
    bool changed = journal_end() > 0;
    // Nothing in memory may reach a file any more: the handles forget their changes.
    for (tracked_file &t : js.files) {
        dir_file *d = t.d;
        if (d == nullptr) continue;
        d->dirty_count = 0;
        d->first_rec_dirty = 0;
        if (d->map_dirty != nullptr) std::memset(d->map_dirty, 0, static_cast<size_t>((d->map_pages + 63) / 64) * 8);
        d->writable = 0;
        d->journal_id = 0;
    }
    js.files.clear();
    if (js.fd >= 0) {
        // Records still in memory protect no write (invariant 1): what is in the file suffices.
        js.pending.clear();
        ::close(js.fd);
        js.fd = -1;
    }
    if (!changed) {
        dir_sys_unlink(js.path.c_str());
        return;
    }
    int restored = recover_dir(js.dir.c_str(), false);
    if (restored < 0)
        std::fprintf(stderr, "The journal %s is kept: the next program that updates the database restores it.\n",
                     js.path.c_str());
}

void journal_fail(const char *path, const char *op, int recnum, int err)
{
    std::fflush(stdout);
    const char *reason = std::strerror(err);
    int n = recnum > 0 ? std::snprintf(nullptr, 0, FATAL_RECORD_IO, op, path, recnum, reason)
                       : std::snprintf(nullptr, 0, FATAL_FILE_IO, op, path, reason);
    std::string message(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (recnum > 0) std::snprintf(message.data(), message.size(), FATAL_RECORD_IO, op, path, recnum, reason);
    else std::snprintf(message.data(), message.size(), FATAL_FILE_IO, op, path, reason);
    message.resize(message.size() - 1);
    // Here the failing process is the one that wrote: it rolls back even when
    // it is a forked child of the session's owner.
    if (js.session) {
        std::string dir = js.dir;
        journal_abandon();
        message += "The database in " + shown_dir(dir) + " is as it was after its last commit.\n";
    }
    std::fflush(nullptr);
    fatal("%s", message.c_str());
}

void journal_note_meres_written(void)
{
    if (js.session) js.meres_removed = false;
}

int journal_sync_parent(const char *path) { return dir_sys_sync_parent(path); }

int journal_durable_replace(const char *tmp_path, const char *final_path)
{
    int fd = dir_sys_open(tmp_path, O_RDWR);
    if (fd < 0) return -1;
    int rc = dir_sys_sync(fd);
    ::close(fd);
    if (rc != 0) return -1;
    if (dir_sys_rename(tmp_path, final_path) != 0) return -1;
    return journal_sync_parent(final_path);
}
