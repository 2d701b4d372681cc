// The fatal function: message, flush, exit status 1; or, when the library is embedded, an exception.
#include "fatal.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "exit_status.h"

int fatal_throws = 0;

namespace {

std::string format_message(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return "";
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Standard output and standard error are one file (both on the terminal, or
// 2>&1): a message written to the log is seen already.
bool stdout_is_stderr()
{
    struct stat out, err;
    return ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// A log redirected to a file would hide why the program stopped: a message
// written to another stream than standard error is also written there, after
// the program's name.
void mirror(FILE *out, std::string text)
{
    if (out == stderr || stdout_is_stderr()) return;
    while (!text.empty() && text.front() == '\n') text.erase(0, 1);
    if (text.empty()) return;
    if (text.back() != '\n') text += '\n';
    std::fprintf(stderr, "%s: %s", program_invocation_short_name, text.c_str());
    std::fflush(stderr);
}

[[noreturn]] void stop(FILE *out, int status, const char *fmt, va_list ap)
{
    std::string message = format_message(fmt, ap);
    if (fatal_throws) {
        if (out != stderr) {
            std::fputs(message.c_str(), out);
            std::fflush(out);
        }
        throw fatal_error(status, message);
    }
    std::fputs(message.c_str(), out);
    std::fflush(out);
    mirror(out, message);
    std::exit(status);
}

}   // namespace

void vfatal_to(FILE *out, const char *fmt, va_list ap) { stop(out, exit_failure, fmt, ap); }

void fatal_to(FILE *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    stop(out, exit_failure, fmt, ap);
}

void fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    stop(stderr, exit_failure, fmt, ap);
}

void fatal_status(int status, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    stop(stderr, status, fmt, ap);
}

void error_to(FILE *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string message = format_message(fmt, ap);
    va_end(ap);
    std::fputs(message.c_str(), out);
    if (!fatal_throws) mirror(out, message);
}
