// The fatal function: message, flush, exit status 1.
#include "fatal.h"

#include <cstdlib>

#include "exit_status.h"

void vfatal_to(FILE *out, const char *fmt, va_list ap)
{
    std::vfprintf(out, fmt, ap);
    std::fflush(out);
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
