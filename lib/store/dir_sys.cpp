// The changing system calls of the database files, their failure record, and the crash seam of test builds.
#include "store/dir_sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    return ::rename(from, to) == 0 ? 0 : -1;
}

int dir_sys_unlink(const char *path)
{
    DIR_CRASH_POINT();
    if (::unlink(path) == 0 || errno == ENOENT) return 0;
    return -1;
}

int dir_sys_open(const char *path, int flags, int quiet)
{
    const bool changes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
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
    return fd;
}
