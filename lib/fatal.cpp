// The fatal function: message, flush, exit status 1.
#include "fatal.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "exit_status.h"

namespace {

// Standard output and standard error are one file (both on the terminal, or
// 2>&1): a message written to the log is seen already.
bool stdout_is_stderr()
{
    struct stat out, err;
    return ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

}   // namespace

void vfatal_to(FILE *out, const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    std::vfprintf(out, fmt, ap);
    std::fflush(out);
    // A log redirected to a file would hide why the program stopped: the
    // message is also written where the user sees it, after the program's name.
    if (out != stderr && !stdout_is_stderr()) {
        char buf[1024];
        std::vsnprintf(buf, sizeof buf, fmt, copy);
        std::string text = buf;
        while (!text.empty() && text.front() == '\n') text.erase(0, 1);
        if (!text.empty() && text.back() != '\n') text += '\n';
        std::fprintf(stderr, "%s: %s", program_invocation_short_name, text.c_str());
        std::fflush(stderr);
    }
    va_end(copy);
    std::exit(exit_failure);
}

void fatal_to(FILE *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfatal_to(out, fmt, ap);
}

void fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfatal_to(stderr, fmt, ap);
}

void error_to(FILE *out, const char *fmt, ...)
{
    va_list ap, copy;
    va_start(ap, fmt);
    va_copy(copy, ap);
    std::vfprintf(out, fmt, ap);
    if (out != stderr && !stdout_is_stderr()) {
        char buf[1024];
        std::vsnprintf(buf, sizeof buf, fmt, copy);
        std::fprintf(stderr, "%s: %s", program_invocation_short_name, buf);
    }
    va_end(copy);
    va_end(ap);
}
