// Options with a value, --version, and the check that a program's output was written.
#include "cli/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "exit_status.h"

namespace {

struct output_watch {
    const char *program = nullptr;
    FILE *extra = nullptr;
    bool armed = false;
    bool reported = false;
};
output_watch watch;

// Flushes and tells whether everything written reached its file.  errno is the
// failed write's when a flush fails now; a failure already behind the stream's
// error flag has no errno left, so the message then names no cause.
bool output_ok(FILE *f, int *err)
{
    errno = 0;
    bool ok = std::fflush(f) == 0;
    if (!ok || std::ferror(f)) {
        if (*err == 0) *err = errno;
        return false;
    }
    return true;
}

bool report_output_failure()
{
    if (watch.program == nullptr || watch.reported) return false;
    int err = 0;
    bool ok = output_ok(stdout, &err);
    if (watch.extra != nullptr) ok = output_ok(watch.extra, &err) && ok;
    if (ok) return false;
    watch.reported = true;
    std::fprintf(stderr, "%s: cannot write standard output%s%s: the output is incomplete\n", watch.program,
                 err != 0 ? ": " : "", err != 0 ? std::strerror(err) : "");
    std::fflush(stderr);
    return true;
}

void check_at_exit()
{
    // exit() may not be called again from an exit routine: _exit ends the
    // process with the status the failure deserves.
    if (report_output_failure()) _exit(exit_failure);
}

}   // namespace

int cli_option_value(int argc, char **argv, int *i, const char *name, std::string *value, bool *seen,
                     std::string *why)
{
    const char *a = argv[*i];
    size_t n = std::strlen(name);
    if (std::strncmp(a, name, n) != 0 || (a[n] != 0 && a[n] != '=')) return 0;
    const char *v = nullptr;
    if (a[n] == '=') {
        v = a + n + 1;
    } else if (*i + 1 < argc) {
        v = argv[++*i];
    }
    if (v == nullptr || v[0] == 0) {
        *why = std::string(name) + " needs a value";
        return -1;
    }
    if (seen != nullptr && *seen) {
        *why = std::string(name) + " given twice: give it once";
        return -1;
    }
    if (seen != nullptr) *seen = true;
    *value = v;
    return 1;
}

bool cli_version(const char *word, const char *program)
{
    if (std::strcmp(word, "--version") != 0) return false;
    std::printf("%s (zelvo) %s\n", program, ZELVO_VERSION);
    return true;
}

void cli_check_output_at_exit(const char *program, FILE *out)
{
    watch.program = program;
    watch.extra = out;
    if (!watch.armed) std::atexit(check_at_exit);
    watch.armed = true;
}

int cli_flush_output(void) { return report_output_failure() ? 1 : 0; }
