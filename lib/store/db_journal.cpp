// The rollback journal: before-images of committed pages, commit points, recovery at open, rollback on failure.
//
// Layout of the journal file "JOURNAL" in the database directory (integers
// big-endian).  An empty or missing journal means the database is at its last
// commit.  Header, 32 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    8 magic "ZLVJRNL1"
//        8    8 device of the database directory
//       16    8 inode of the database directory (with the device: which database)
//       24    8 checksum of bytes 0..23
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

#include "store/dir_sys.h"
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
const char MAGIC[8] = {'Z', 'L', 'V', 'J', 'R', 'N', 'L', '1'};
const char REC_MAGIC[4] = {'J', 'R', 'E', 'C'};

uint64_t fnv(uint64_t h, const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}
constexpr uint64_t FNV_SEED = 1469598103934665603ull;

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
    uint64_t dev = 0, ino = 0;
    int64_t written = 0;             // bytes in the file
    int64_t synced = 0;              // bytes known durable
    std::vector<char> pending;       // records not yet written
    std::vector<tracked_file> files;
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

void make_header(char *h, uint64_t dev, uint64_t ino)
{
    std::memcpy(h, MAGIC, 8);
    put64(h + 8, dev);
    put64(h + 16, ino);
    put64(h + 24, fnv(FNV_SEED, h, 24));
}

uint64_t record_sum(const char *rec, const char *data, size_t n)
{
    uint64_t h = fnv(FNV_SEED, rec, 40);
    h = fnv(h, data, n);
    char id[16];
    put64(id, js.dev);
    put64(id + 8, js.ino);
    return fnv(h, id, 16);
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
        js.fd = ::open(js.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
    make_header(h, js.dev, js.ino);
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

// Applies the journal at jpath to the files of dir.  Returns pages restored,
// 0 when the journal holds nothing, -1 after a message; *foreign = 1 when the
// journal belongs to another database.
int apply_journal(const std::string &dir, const std::string &jpath, int jfd, bool *foreign)
{
    *foreign = false;
    struct stat st;
    if (::fstat(jfd, &st) != 0) return -1;
    if (st.st_size < HEADER) return 0;   // no header whole: nothing was synced, nothing changed
    std::vector<char> buf(static_cast<size_t>(st.st_size));
    ssize_t got = ::pread(jfd, buf.data(), buf.size(), 0);
    if (got < HEADER) return 0;
    buf.resize(static_cast<size_t>(got));
    const char *h = buf.data();
    if (std::memcmp(h, MAGIC, 8) != 0 || get64(h + 24) != fnv(FNV_SEED, h, 24)) {
        std::fprintf(stderr, "Warning: the journal %s has no valid header: nothing restored from it\n", jpath.c_str());
        return 0;
    }
    uint64_t dev = 0, ino = 0;
    if (!dir_identity(dir, &dev, &ino)) return -1;
    if (get64(h + 8) != dev || get64(h + 16) != ino) {
        *foreign = true;
        return -1;
    }
    uint64_t saved_dev = js.dev, saved_ino = js.ino;
    js.dev = dev;
    js.ino = ino;
    std::vector<restore_target> targets;
    auto target = [&](const std::string &name) -> restore_target * {
        for (restore_target &t : targets)
            if (t.name == name) return &t;
        return nullptr;
    };
    int pages = 0;
    int rc = 0;
    size_t pos = HEADER;
    while (rc == 0 && pos + RECORD <= buf.size()) {
        const char *r = buf.data() + pos;
        uint32_t n = get32(r + 32);
        uint32_t kind = get32(r + 4);
        if (std::memcmp(r, REC_MAGIC, 4) != 0 || n > PAGE || pos + RECORD + n > buf.size()) break;
        if (get64(r + 40) != record_sum(r, r + RECORD, n)) break;
        char name_buf[NAME_LEN + 1] = {};
        std::memcpy(name_buf, r + 8, NAME_LEN);
        std::string name = name_buf;
        // Only plain names of this directory: a damaged journal must not reach elsewhere.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") break;
        int64_t value = static_cast<int64_t>(get64(r + 24));
        if (kind == 1 && n == 0 && value >= 0 && target(name) == nullptr) {
            int fd = ::open((dir + name).c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                std::fprintf(stderr, "ERROR: cannot open %s%s to restore it: %s\n", dir.c_str(), name.c_str(),
                             std::strerror(errno));
                rc = -1;
                break;
            }
            targets.push_back({name, value, fd});
        } else if (kind == 2) {
            restore_target *t = target(name);
            if (t == nullptr || value < 0 || value % PAGE != 0 || value >= t->size) break;
            if (dir_sys_pwrite(t->fd, r + RECORD, n, value) != 0) {
                std::fprintf(stderr, "ERROR: could not restore %s%s: %s\n", dir.c_str(), name.c_str(),
                             std::strerror(errno));
                rc = -1;
                break;
            }
            ++pages;
        } else {
            break;
        }
        pos += RECORD + n;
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
    js.dev = saved_dev;
    js.ino = saved_ino;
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
           " (it comes from another directory); it is left alone and the database is not opened: if it was "
           "copied here, move it away\n";
}

void foreign_journal(const std::string &jpath, const std::string &dir)
{
    std::fputs(foreign_journal_text(jpath, dir).c_str(), stderr);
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
    int jfd = ::open(jpath.c_str(), O_RDWR | O_CLOEXEC);
    if (jfd < 0) {
        if (errno == ENOENT) return 0;
        std::fprintf(stderr, "ERROR: cannot open the journal %s: %s\n", jpath.c_str(), std::strerror(errno));
        return -1;
    }
    bool foreign = false;
    int restored = apply_journal(d, jpath, jfd, &foreign);
    if (restored < 0) {
        if (foreign) foreign_journal(jpath, d);
        else std::fprintf(stderr, "ERROR: the database in %s could not be restored; its journal %s is kept\n",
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
    int jfd = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
    if (jfd < 0) return;
    struct stat st;
    char h[HEADER];
    bool hot = ::fstat(jfd, &st) == 0 && st.st_size >= HEADER && ::pread(jfd, h, HEADER, 0) == HEADER &&
               std::memcmp(h, MAGIC, 8) == 0 && get64(h + 24) == fnv(FNV_SEED, h, 24);
    ::close(jfd);
    if (!hot) return;
    uint64_t dev = 0, ino = 0;
    std::fflush(nullptr);
    if (dir_identity(d, &dev, &ino) && (get64(h + 8) != dev || get64(h + 16) != ino))
        fatal("%s", foreign_journal_text(jpath, d).c_str());
    std::string shown = shown_dir(d);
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
    if (!dir_identity(js.dir, &js.dev, &js.ino)) {
        fatal("ERROR: cannot read the database directory %s: %s\n", js.dir.c_str(), std::strerror(errno));
    }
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

void journal_track(dir_file *d)
{
    if (!js.session || d == nullptr || d->path == nullptr) return;
    std::string path = d->path;
    if (path.compare(0, js.dir.size(), js.dir) != 0) return;
    std::string name = path.substr(js.dir.size());
    if (name.empty() || name.size() > size_t(NAME_LEN) || name.find('/') != std::string::npos) return;
    tracked_file t;
    t.d = d;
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

void journal_commit(void)
{
    if (!js.session) return;
    for (tracked_file &t : js.files) {
        if (t.d == nullptr) continue;
        if (dir_flush(t.d) != 0) journal_fail(t.d->path, dir_last_failure.op ? dir_last_failure.op : "writing", 0, errno);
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

int journal_sync_parent(const char *path)
{
    std::string p = path;
    size_t slash = p.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    ::close(fd);
    return rc == 0 ? 0 : -1;
}

int journal_durable_replace(const char *tmp_path, const char *final_path)
{
    int fd = ::open(tmp_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = dir_sys_sync(fd);
    ::close(fd);
    if (rc != 0) return -1;
    if (dir_sys_rename(tmp_path, final_path) != 0) return -1;
    return journal_sync_parent(final_path);
}
