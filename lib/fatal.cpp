// The fatal function: message, flush, exit status 1.
#include "fatal.h"

#include <cstdlib>

#include "exit_status.h"

bool fatal_raises = false;

void program_exit(int status)
{
    if (fatal_raises) throw fatal_raised{status};
    std::exit(status);
}

void vfatal_to(FILE *out, const char *fmt, va_list ap)
{
    std::vfprintf(out, fmt, ap);
    std::fflush(out);
    program_exit(exit_failure);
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
