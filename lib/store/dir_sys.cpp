// The changing system calls of the database files, their failure record, and the crash seam of test builds.
#include "store/dir_sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

dir_failure dir_last_failure = {nullptr, {0}, 0};

void dir_note_failure(const char *op, const char *path, int err)
{
    dir_last_failure.op = op;
    std::snprintf(dir_last_failure.path, sizeof dir_last_failure.path, "%s", path != nullptr ? path : "");
    dir_last_failure.err = err;
}

#ifdef ZELVO_CRASH_SEAM
int dir_crash_countdown = -1;
int dir_crash_mode = 0;
unsigned dir_crash_seed = 1;
long dir_crash_points = 0;

namespace {
// What a write replaced, kept until the file's next sync (power-cut mode only).
struct unsynced_write {
    int fd;
    int64_t off;
    std::vector<char> before;   // bytes that were there (zeros past the old end)
};
std::vector<unsynced_write> &unsynced()
{
    static std::vector<unsynced_write> log;
    return log;
}
}   // namespace

void dir_crash_note_write(int fd, int64_t off, size_t n)
{
    if (dir_crash_mode != 1) return;
    unsynced_write w{fd, off, std::vector<char>(n, 0)};
    ssize_t got = ::pread(fd, w.before.data(), n, static_cast<off_t>(off));
    (void)got;   // past the end the zeros stay
    unsynced().push_back(std::move(w));
}

void dir_crash_note_sync(int fd)
{
    auto &log = unsynced();
    std::vector<unsynced_write> kept;
    for (auto &w : log)
        if (w.fd != fd) kept.push_back(std::move(w));
    log.swap(kept);
}

namespace {

// The directory of the database as a power cut may leave it: its regular
// files at its last sync (hard links in a stash beside them, so that nothing
// the process removes or replaces is lost to the model), then every change
// since, in order.  One directory per process: the first one changed.
struct dir_change {
    int kind;           // 0 created, 1 renamed a to b, 2 removed
    std::string a, b;
    std::string held;   // created: its link in the stash
};
struct dir_model {
    std::string dir;    // empty until the first change
    std::string stash;
    std::vector<std::string> at_sync;
    std::vector<dir_change> changes;
    int serial = 0;
};
dir_model &model()
{
    static dir_model m;
    return m;
}

std::string parent_of(const std::string &path, std::string *name)
{
    size_t slash = path.find_last_of('/');
    std::string d = slash == std::string::npos ? "." : path.substr(0, slash);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    if (name != nullptr) *name = slash == std::string::npos ? path : path.substr(slash + 1);
    return d;
}

std::string normal(std::string d)
{
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

void clear_stash(const dir_model &m)
{
    DIR *s = ::opendir(m.stash.c_str());
    if (s == nullptr) return;
    while (struct dirent *e = ::readdir(s)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") ::unlink((m.stash + "/" + n).c_str());
    }
    ::closedir(s);
}

// The regular files of the directory now, linked into the stash as its synced state.
void snapshot(dir_model &m)
{
    clear_stash(m);
    m.at_sync.clear();
    m.changes.clear();
    DIR *d = ::opendir(m.dir.c_str());
    if (d == nullptr) return;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        struct stat st;
        if (::lstat((m.dir + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::link((m.dir + "/" + n).c_str(), (m.stash + "/s." + n).c_str()) == 0) m.at_sync.push_back(n);
    }
    ::closedir(d);
}

// The model of the directory that holds path (started there when none is), or null.
dir_model *model_for(const std::string &path, std::string *name)
{
    if (dir_crash_mode != 1) return nullptr;
    dir_model &m = model();
    std::string d = parent_of(path, name);
    if (m.dir.empty()) {
        m.dir = d;
        m.stash = d + "/.crash-stash";
        ::mkdir(m.stash.c_str(), 0700);
        // Before its first change in this process, the directory is taken as synced.
        snapshot(m);
    }
    return m.dir == d ? &m : nullptr;
}

bool present(const std::string &p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Puts the directory in the state of its last sync plus a random part of the changes since.
void cut_directory(unsigned &s)
{
    dir_model &m = model();
    if (m.dir.empty()) return;
    DIR *d = ::opendir(m.dir.c_str());
    if (d != nullptr) {
        while (struct dirent *e = ::readdir(d)) {
            std::string p = m.dir + "/" + e->d_name;
            struct stat st;
            if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    for (const std::string &n : m.at_sync) ::link((m.stash + "/s." + n).c_str(), (m.dir + "/" + n).c_str());
    for (const dir_change &c : m.changes) {
        s = s * 1103515245u + 12345u;
        if (((s >> 16) & 1u) == 0) continue;   // this change never reached the disk
        const std::string a = m.dir + "/" + c.a, b = m.dir + "/" + c.b;
        if (c.kind == 0 && !present(a)) ::link((m.stash + "/" + c.held).c_str(), a.c_str());
        if (c.kind == 1 && present(a)) ::rename(a.c_str(), b.c_str());
        if (c.kind == 2) ::unlink(a.c_str());
    }
    clear_stash(m);
    ::rmdir(m.stash.c_str());
}

}   // namespace

void dir_crash_note_create(const char *path)
{
    std::string name;
    dir_model *m = model_for(path, &name);
    if (m == nullptr) return;
    std::string held = "c." + std::to_string(++m->serial);
    if (::link(path, (m->stash + "/" + held).c_str()) == 0) m->changes.push_back({0, name, "", held});
}

void dir_crash_note_rename(const char *from, const char *to)
{
    std::string a, b;
    dir_model *m = model_for(from, &a);
    if (m == nullptr || parent_of(to, &b) != m->dir) return;
    m->changes.push_back({1, a, b, ""});
}

void dir_crash_note_unlink(const char *path)
{
    std::string name;
    dir_model *m = model_for(path, &name);
    if (m != nullptr) m->changes.push_back({2, name, "", ""});
}

void dir_crash_note_dir_sync(const char *dir)
{
    dir_model &m = model();
    if (dir_crash_mode == 1 && !m.dir.empty() && normal(dir) == m.dir) snapshot(m);
}

void dir_crash_now(void)
{
    if (dir_crash_mode == 1) {
        // Newest first, so that an undone write shows what its file held before it.
        unsigned s = dir_crash_seed;
        auto &log = unsynced();
        for (size_t i = log.size(); i-- > 0;) {
            s = s * 1103515245u + 12345u;
            if ((s >> 16) & 1u) {
                const unsynced_write &w = log[i];
                ssize_t put = ::pwrite(w.fd, w.before.data(), w.before.size(), static_cast<off_t>(w.off));
                (void)put;
            }
        }
        cut_directory(s);
    }
    _exit(DIR_CRASH_STATUS);
}
#endif

int dir_sys_pwrite(int fd, const void *buf, size_t n, int64_t off)
{
    DIR_CRASH_POINT();
    DIR_CRASH_NOTE_WRITE(fd, off, n);
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(off + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return 0;
}

int dir_sys_sync(int fd)
{
    DIR_CRASH_POINT();
    int r;
    do {
        r = ::fdatasync(fd);
    } while (r != 0 && errno == EINTR);
    if (r == 0) DIR_CRASH_NOTE_SYNC(fd);
    return r == 0 ? 0 : -1;
}

int dir_sys_truncate(int fd, int64_t size)
{
    DIR_CRASH_POINT();
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int dir_sys_rename(const char *from, const char *to)
{
    DIR_CRASH_POINT();
#ifdef ZELVO_CRASH_SEAM
    dir_crash_note_rename(from, to);
#endif
    return ::rename(from, to) == 0 ? 0 : -1;
}

int dir_sys_unlink(const char *path)
{
    DIR_CRASH_POINT();
#ifdef ZELVO_CRASH_SEAM
    dir_crash_note_unlink(path);
#endif
    if (::unlink(path) == 0 || errno == ENOENT) return 0;
    return -1;
}

int dir_sys_sync_dir(const char *dir)
{
    DIR_CRASH_POINT();
    int fd = ::open(dir != nullptr && *dir != 0 ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    int e = errno;
    ::close(fd);
#ifdef ZELVO_CRASH_SEAM
    if (r == 0) dir_crash_note_dir_sync(dir != nullptr && *dir != 0 ? dir : ".");
#endif
    errno = e;
    return r == 0 ? 0 : -1;
}

int dir_sys_sync_parent(const char *path)
{
    std::string p = path != nullptr ? path : "";
    size_t slash = p.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    return dir_sys_sync_dir(dir.c_str());
}

int dir_sys_open(const char *path, int flags, int quiet)
{
    const bool changes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
#ifdef ZELVO_CRASH_SEAM
    struct stat before;
    const bool created = (flags & O_CREAT) != 0 && ::lstat(path, &before) != 0;
#endif
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | (changes ? O_NOFOLLOW : 0), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        struct stat ls;
        if (err == ELOOP && changes && ::lstat(path, &ls) == 0 && S_ISLNK(ls.st_mode)) {
            if (!quiet)
                std::fprintf(stderr,
                             "ERROR: %s is a symbolic link: files of a database directory are never written "
                             "through one (remove the link, or put the real file in its place)\n",
                             path);
        } else if (err == EISDIR) {
            if (!quiet) std::fprintf(stderr, "ERROR: %s is a directory, not a file of the database\n", path);
            err = EINVAL;
        }
        errno = err;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        bool regular_check = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (regular_check) {
            if (!quiet)
                std::fprintf(stderr, "ERROR: %s is not a regular file (%s): refused as a file of the database\n",
                             path, S_ISDIR(st.st_mode) ? "a directory" : "a device, FIFO or socket");
            err = EINVAL;
        }
        errno = err;
        return -1;
    }
    // Blocking again: the flag only kept the open of a FIFO from waiting.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
#ifdef ZELVO_CRASH_SEAM
    if (created) dir_crash_note_create(path);
#endif
    return fd;
}
