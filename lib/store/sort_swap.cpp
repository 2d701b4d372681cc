// The crash-safe swap of a re-sorted index file set (see sort_swap.h for the order of the steps).
#include "store/sort_swap.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/db_lock.h"
#include "exit_status.h"
#include "fatal.h"

// Replaces a set of index files as one commit: once a valid intent file is in place, the swap is
// finished and not undone. The sorting program calls sort_swap_begin, then sort_swap_rename for
// each file, then sort_swap_end, and the directory is synced between the stages that depend on
// each other. After a crash finish_interrupted_swap reads the intent back under the exclusive lock
// and runs the remaining steps, which can be repeated without harm. These two globals are shared
// by the step functions and let a test stop at a chosen step.
int sort_swap_fault_countdown = -1;
int sort_swap_fault_crash = 1;

namespace {

// The files a swap may replace, and so the only ".NEW" files a writer removes.
const char *const swap_candidates[] = {"ACCESS", "AUTHOR", "BIBLIO", "EXTRACT", "KEYWORDS", "LOCUS",
                                       "LONGL",  "SHORTL", "SMJYT",  "SPECIES", "SUBSEQ",   "TEXT"};

const char intent_magic[] = "zelvo sort swap 1\n";

// Every step of a swap passes here first, so that a test can stop the N-th.
#define SWAP_STEP()                                                        \
    do {                                                                   \
        if (sort_swap_fault_countdown > 0 && --sort_swap_fault_countdown == 0) { \
            sort_swap_fault_countdown = -1;                                \
            if (sort_swap_fault_crash) _exit(137);                         \
            errno = EIO;                                                   \
            return -1;                                                     \
        }                                                                  \
    } while (0)

std::string in_dir(const char *dir, const std::string &name)
{
    std::string p = dir;
    if (!p.empty() && p.back() != '/') p += '/';
    return p + name;
}

uint32_t fnv1a(const std::string &s)
{
    uint32_t h = 2166136261u;
    // The unsigned char keeps bytes above 127 from being sign-extended, and the product wraps
    // modulo 2 to the 32, as FNV-1a expects.
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int sync_dir(const char *dir)
{
    // A macro, because its return has to leave the function that uses it. A countdown of 3 lets
    // two steps pass and stops the third before it has any effect.
    SWAP_STEP();
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -1;
    int r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return r;
}

int rename_step(const std::string &from, const std::string &to)
{
    SWAP_STEP();
    return ::rename(from.c_str(), to.c_str());
}

int unlink_step(const std::string &path)
{
    SWAP_STEP();
    // A file already gone counts as removed, so a roll-forward that was cut off can run again from
    // the start.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return 0;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Thanks to the rename, the final name shows a new intent only when it is complete. The directory
// is not synced here; sort_swap_begin does that, and only then is the intent sure to outlast a
// crash.
int write_intent(const char *dir, const std::vector<std::string> &names)
{
    SWAP_STEP();
    std::string body = intent_magic;
    for (const std::string &n : names) body += n + "\n";
    char end[32];
    std::snprintf(end, sizeof end, "end %08x\n", fnv1a(body));
    body += end;
    const std::string tmp = in_dir(dir, std::string(SORT_SWAP_FILE) + ".TMP");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return -1;
    bool ok = write_all(fd, body.data(), body.size()) && ::fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), in_dir(dir, SORT_SWAP_FILE).c_str()) != 0) {
        e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

// Names listed by a complete intent file; false when there is none or it is
// torn or altered (then no rename was ever made under it).
bool read_intent(const char *dir, std::vector<std::string> &names)
{
    names.clear();
    FILE *f = std::fopen(in_dir(dir, SORT_SWAP_FILE).c_str(), "r");
    if (f == nullptr) return false;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && all.size() < 65536) all.append(buf, n);
    std::fclose(f);
    // The last "end " splits text from checksum, and the whole tail is compared below, so a
    // missing newline or added bytes also make the file invalid.
    size_t at = all.rfind("end ");
    if (all.compare(0, sizeof intent_magic - 1, intent_magic) != 0 || at == std::string::npos) return false;
    std::string body = all.substr(0, at);
    char want[32];
    std::snprintf(want, sizeof want, "end %08x\n", fnv1a(body));
    if (all.substr(at) != want) return false;
    size_t p = sizeof intent_magic - 1;
    while (p < body.size()) {
        size_t nl = body.find('\n', p);
        if (nl == std::string::npos) return false;
        std::string name = body.substr(p, nl - p);
        // Only a name from the fixed list is accepted, so a path or another file can never reach
        // the renames.
        bool known = false;
        for (const char *c : swap_candidates) known = known || name == c;
        if (!known) return false;
        names.push_back(name);
        p = nl + 1;
    }
    return true;
}

// Steps 3 to 5.  A ".NEW" file already gone was renamed by an earlier try.
int roll_forward(const char *dir, const std::vector<std::string> &names, std::string &failed)
{
    // failed is set ahead of each step, so that on -1 it names the path at fault for the message
    // of finish_locked.
    failed = in_dir(dir, "MERES");
    if (unlink_step(failed) != 0) return -1;
    for (const std::string &n : names) {
        const std::string from = in_dir(dir, n + ".NEW"), to = in_dir(dir, n);
        if (!exists(from)) continue;
        failed = from;
        if (rename_step(from, to) != 0) return -1;
    }
    failed = dir;
    // The renames must be durable before the intent goes. If its removal reached the disk first, a
    // crash could leave old and new files mixed with nothing to say so.
    if (sync_dir(dir) != 0) return -1;
    failed = in_dir(dir, SORT_SWAP_FILE);
    if (unlink_step(failed) != 0) return -1;
    failed = dir;
    if (sync_dir(dir) != 0) return -1;
    return 0;
}

}   // namespace

int sort_swap_begin(const char *dir, const std::vector<std::string> &names)
{
    for (const std::string &n : names) {
        if (!exists(in_dir(dir, n + ".NEW"))) {
            std::fprintf(stderr, "Error: new file %s is missing; the database was left as it was\n",
                         in_dir(dir, n + ".NEW").c_str());
            return 1;
        }
    }
    // The first sync makes the ".NEW" entries durable before an intent names them; the second
    // makes the intent itself durable. A failure stops the chain at that step.
    if (sync_dir(dir) != 0 || write_intent(dir, names) != 0 || sync_dir(dir) != 0) {
        int e = errno;
        // A complete intent is a committed one, even if the sync after it failed.
        std::vector<std::string> listed;
        // Recovery would act on a readable intent, so what counts is whether one is there: if so,
        // this goes on and returns 0 in spite of the failure.
        if (!read_intent(dir, listed)) {
            std::fprintf(stderr, "Error while writing %s: %s; the database was left as it was\n",
                         in_dir(dir, SORT_SWAP_FILE).c_str(), std::strerror(e));
            return 1;
        }
    }
    // MERES describes the old numbering; without it readers use LONGL list 2.
    ::unlink(in_dir(dir, "MERES").c_str());
    return 0;
}

int sort_swap_rename(const char *from, const char *to) { return rename_step(from, to); }

int sort_swap_end(const char *dir)
{
    if (sync_dir(dir) != 0 || unlink_step(in_dir(dir, SORT_SWAP_FILE)) != 0 || sync_dir(dir) != 0) {
        std::fprintf(stderr, "Error while removing %s: %s (the next program that opens the database removes it)\n",
                     in_dir(dir, SORT_SWAP_FILE).c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

namespace {

// Looks for the same names that finish_locked removes, so that a lock is taken only when there is
// something to do.
bool strays_present(const char *dir)
{
    for (const char *left : {SORT_SWAP_FILE, "SORT.SWAP.TMP"})
        if (exists(in_dir(dir, left))) return true;
    for (const char *c : swap_candidates)
        if (exists(in_dir(dir, std::string(c) + ".NEW"))) return true;
    return false;
}

// The caller must hold the exclusive lock. The intent is read here, after locking, because another
// process may have finished the swap between the first look and the lock; with nothing left, the
// result is 0.
int finish_locked(const char *dir, int remove_strays)
{
    std::vector<std::string> names;
    if (read_intent(dir, names)) {
        std::string failed;
        if (roll_forward(dir, names, failed) != 0) {
            std::fprintf(stderr,
                         "ERROR: an interrupted idxsort left the index files of %s half replaced, and finishing "
                         "the replacement failed at %s: %s\n"
                         "Run idxsort (or any program) again with the rights to write in %s.\n",
                         dir, failed.c_str(), std::strerror(errno), dir);
            return -1;
        }
        std::fprintf(stderr, "note: finished the replacement of the index files of %s left by an interrupted idxsort\n",
                     dir);
        return 1;
    }
    if (!remove_strays) return 0;
    int removed = 0;
    // An intent that does not check out was never acted upon.
    for (const char *left : {SORT_SWAP_FILE, "SORT.SWAP.TMP"}) {
        std::string p = in_dir(dir, left);
        if (exists(p) && ::unlink(p.c_str()) == 0) removed = 1;
    }
    for (const char *c : swap_candidates) {
        std::string p = in_dir(dir, std::string(c) + ".NEW");
        if (exists(p) && ::unlink(p.c_str()) == 0) removed = 1;
    }
    return removed;
}

}   // namespace

int finish_interrupted_swap(const char *dir, int remove_strays)
{
    if (dir == nullptr || *dir == 0) return 0;
    // The usual case costs a few stats and takes no lock.
    if (!exists(in_dir(dir, SORT_SWAP_FILE)) && !(remove_strays && strays_present(dir))) return 0;
    // Renaming files under the feet of a running idxsort would mix two sets:
    // this is done only under the exclusive lock, which a running sort holds.
    const int held = db_lock_held(dir);
    if (held != db_lock_exclusive) {
        int rc = db_lock_acquire(dir, db_lock_exclusive, 0, nullptr);
        if (rc != exit_ok) return rc == exit_busy ? -2 : -1;
    }
    int result = finish_locked(dir, remove_strays);
    if (held == db_lock_none) {
        db_lock_release();
    } else if (held == db_lock_shared) {
        // The shared lock is restored by releasing and taking it anew, which leaves a moment in
        // which another process can lock the database; -2 then replaces the result, even after a
        // finished swap.
        db_lock_release();
        if (db_lock_acquire(dir, db_lock_shared, 0, nullptr) != exit_ok) return -2;
    }
    return result;
}

void swap_unfinished(int r, const char *dir)
{
    int status = r == -2 ? exit_busy : exit_needs_recovery;
    if (fatal_throws) {
        // The refusal text comes from the lock layer and goes through "%s", so a percent sign in
        // it is not read as a format.
        if (r == -2) fatal_status(status, "%s", db_lock_last_refusal());
        fatal_status(status, "ERROR: the replacement of the index files of %s left by an interrupted idxsort could "
                             "not be finished\n", dir);
    }
    std::fflush(nullptr);
    std::exit(status);
}
