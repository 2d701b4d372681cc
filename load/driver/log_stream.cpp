// The loader's log stream: a stdio cookie stream over standard output that counts warnings and drops per-entry lines when quiet.
#include "driver/log_stream.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// "Warning" and "---->" are told apart by a line's first 7 characters.
constexpr size_t HEAD = 7;

struct log_filter {
    int fd = 1;
    bool quiet = false;
    bool at_start = true;     // the next byte begins a line
    bool deciding = false;    // the head of the current line is still in head
    bool dropping = false;    // the current line is left out
    std::string head;
    std::string out;
    long warnings = 0;
};
log_filter filter;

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

// The head is complete (or its line ended): count it, keep it or drop its line.
void decide(log_filter &f)
{
    f.deciding = false;
    if (f.head.compare(0, 7, "Warning") == 0) f.warnings++;
    f.dropping = f.quiet && f.head.compare(0, 5, "---->") == 0;
    if (!f.dropping) f.out += f.head;
    f.head.clear();
}

ssize_t log_write(void *, const char *buf, size_t size)
{
    log_filter &f = filter;
    f.out.clear();
    for (size_t i = 0; i < size; i++) {
        char c = buf[i];
        if (f.at_start) {
            f.at_start = false;
            f.deciding = true;
            f.dropping = false;
        }
        if (f.deciding) {
            f.head += c;
            if (c == '\n' || f.head.size() >= HEAD) decide(f);
        } else if (!f.dropping) {
            f.out += c;
        }
        if (c == '\n') f.at_start = true;
    }
    // A head still undecided waits for the rest of its line in the next write.
    if (!write_all(f.fd, f.out.data(), f.out.size())) return -1;
    return static_cast<ssize_t>(size);
}

int log_close(void *) { return 0; }

}   // namespace

FILE *log_stream_open(int fd, bool quiet)
{
    filter = log_filter();
    filter.fd = fd;
    filter.quiet = quiet;
    cookie_io_functions_t io = {nullptr, log_write, nullptr, log_close};
    FILE *f = fopencookie(nullptr, "w", io);
    return f;
}

long log_stream_warnings(void) { return filter.warnings; }

void log_stream_reset(void) { filter = log_filter(); }
