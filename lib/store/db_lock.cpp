// The database lock: flock on DIR/LOCK, with the holder's "PID PROGRAM TIME" line for the busy message.
//
// Why flock and not fcntl: a POSIX record lock is dropped when the process
// closes any descriptor of the file, and a check elsewhere in the program that
// opened and closed LOCK would silently free it; flock belongs to the one open
// file description held here.  The descriptor is close-on-exec, so a child the
// program starts never inherits the lock.
#include "store/db_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "exit_status.h"
#include "fatal.h"

int db_lock_wait = 0;

namespace {

// The holder's line: fixed width, so that a shorter line written later by
// another reader leaves no tail of the previous one.
constexpr size_t HOLDER_LINE = 128;

struct lock_state {
    int fd = -1;
    int kind = db_lock_none;
    bool pinned = false;
    std::string dir;
};
lock_state held;

// Why the last db_lock_acquire refused: printed at once by a program, kept for
// the exception of an embedding host (fatal_throws), which prints nothing.
std::string refusal;

void refuse(const std::string &why)
{
    refusal = why;
    if (!fatal_throws) std::fputs(why.c_str(), stderr);
}

std::string normal_dir(const char *dir)
{
    std::string d = dir != nullptr ? dir : "";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

std::string lock_path(const std::string &dir) { return dir + "/LOCK"; }

const char *own_name(const char *program)
{
    if (program != nullptr && program[0] != 0) return program;
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "?";
}

void write_holder(int fd, const char *program)
{
    char when[64] = "?";
    time_t now = std::time(nullptr);
    struct tm tmv;
    if (localtime_r(&now, &tmv) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    char line[HOLDER_LINE];
    std::memset(line, ' ', sizeof line);
    int n = std::snprintf(line, sizeof line, "%ld %s %s", static_cast<long>(::getpid()), own_name(program), when);
    if (n > 0 && static_cast<size_t>(n) < sizeof line) line[n] = ' ';
    line[sizeof line - 1] = '\n';
    // Only a courtesy for the message of another process: a failure changes nothing.
    if (::pwrite(fd, line, sizeof line, 0) < 0) return;
}

void release_now()
{
    if (held.fd >= 0) {
        ::flock(held.fd, LOCK_UN);
        ::close(held.fd);
    }
    held = lock_state();
}

}   // namespace

void db_lock_holder(const char *dir, char *out, int out_size)
{
    if (out == nullptr || out_size <= 0) return;
    std::snprintf(out, static_cast<size_t>(out_size), "another process");
    int fd = ::open(lock_path(normal_dir(dir)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char line[HOLDER_LINE + 1] = {};
    ssize_t got = ::pread(fd, line, HOLDER_LINE, 0);
    ::close(fd);
    if (got <= 0) return;
    line[got] = 0;
    long pid = 0;
    char program[HOLDER_LINE] = {}, day[HOLDER_LINE] = {}, hour[HOLDER_LINE] = {};
    // A line of a process that is gone was left by a writer before the readers that hold the lock now.
    if (std::sscanf(line, "%ld %127s %127s %127s", &pid, program, day, hour) == 4 && pid > 0 &&
        (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
        std::snprintf(out, static_cast<size_t>(out_size), "%ld (%s since %s %s)", pid, program, day, hour);
}

int db_lock_held(const char *dir) { return held.fd >= 0 && held.dir == normal_dir(dir) ? held.kind : db_lock_none; }

int db_lock_acquire(const char *dir, int kind, int pinned, const char *program)
{
    refusal.clear();
    std::string d = normal_dir(dir);
    if (held.fd >= 0 && held.dir != d) release_now();
    if (held.fd >= 0 && held.kind >= kind) {
        if (pinned) held.pinned = true;
        return exit_ok;
    }
    int fd = held.fd;
    bool fresh = fd < 0;
    if (fresh) {
        std::string path = lock_path(d);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && kind == db_lock_shared && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return exit_ok;   // read-only directory without a lock file: nobody writes it
        }
        // No directory: no database either, which the open says in its own words.
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)) return exit_ok;
        if (fd < 0) {
            refuse("ERROR: cannot open the lock file " + path + " for the database in " + d + ": " +
                   std::strerror(errno) +
                   " (a program that changes the database needs write permission on its directory)\n");
            return exit_failure;
        }
    }
    int op = kind == db_lock_exclusive ? LOCK_EX : LOCK_SH;
    bool told = false;
    for (;;) {
        if (::flock(fd, op | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            refuse("ERROR: cannot lock " + lock_path(d) + ": " + std::strerror(errno) + "\n");
            if (fresh) ::close(fd);
            return exit_failure;
        }
        char who[HOLDER_LINE * 2];
        db_lock_holder(d.c_str(), who, sizeof who);
        if (!db_lock_wait) {
            refuse("database " + d + " is in use by " + who + "\n");
            if (fresh) ::close(fd);
            return exit_busy;
        }
        if (!told) {
            std::fprintf(stderr, "database %s is in use by %s: waiting\n", d.c_str(), who);
            told = true;
        }
        ::usleep(200000);
    }
    held.fd = fd;
    held.kind = kind;
    held.dir = d;
    held.pinned = held.pinned || pinned != 0;
    // Only a writer signs the file: readers leave every file as they found it.
    if (kind == db_lock_exclusive) write_holder(fd, program);
    return exit_ok;
}

void db_lock_or_exit(const char *dir, int kind, int pinned, const char *program)
{
    int rc = db_lock_acquire(dir, kind, pinned, program);
    if (rc != exit_ok) {
        if (fatal_throws) fatal_status(rc, "%s", refusal.c_str());
        std::fflush(nullptr);
        std::exit(rc);
    }
}

const char *db_lock_last_refusal(void) { return refusal.c_str(); }

void db_lock_release(void) { release_now(); }

void db_lock_release_unpinned(void)
{
    if (!held.pinned) release_now();
}
