// The fatal function: message, flush, exit status 1; or, when the library is embedded, an exception.
#include "fatal.h"

#include <cstdlib>
#include <string>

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

[[noreturn]] void stop(FILE *out, int status, const char *fmt, va_list ap)
{
    if (fatal_throws) {
        std::string message = format_message(fmt, ap);
        if (out != stderr) {
            std::fputs(message.c_str(), out);
            std::fflush(out);
        }
        throw fatal_error(status, message);
    }
    std::vfprintf(out, fmt, ap);
    std::fflush(out);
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
