// idxcheck: checks that a whole database is sound, reading it only; exit 0 sound, 1 not (or bad use), 2 unreadable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "exit_status.h"

namespace {

const char usage_text[] =
    "Usage: idxcheck [--db DIR] [--divisions DIR] [--files]\n"
    "  --db DIR         directory of the index files (default: the value of zelvo)\n"
    "  --divisions DIR  directory of the division files (default: the value of gcgzelvo)\n"
    "  --files          also read the division files at every address\n"
    "  --help           this text\n"
    "\n"
    "Reads every index file (never writes) and prints one line per violation,\n"
    "then a summary.\n"
    "\n"
    "Environment: zelvo (the database directory), gcgzelvo (the division files).\n"
    "\n"
    "Exit status: 0 the database is sound; 1 violations found, or a bad command\n"
    "line; 2 no database in the directory, or one that cannot be read.\n";

int bad_usage(const std::string &why)
{
    std::fprintf(stderr, "idxcheck: %s\n%s", why.c_str(), usage_text);
    return exit_failure;
}

std::string env_or_empty(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

}   // namespace

int main(int argc, char **argv)
{
    check_options opt;
    opt.db_dir = env_or_empty("zelvo");
    opt.divisions_dir = env_or_empty("gcgzelvo");
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        }
        if ((a == "--db" || a == "--divisions") && i + 1 < argc) {
            (a == "--db" ? opt.db_dir : opt.divisions_dir) = argv[++i];
        } else if (a == "--db" || a == "--divisions") {
            return bad_usage(a + " needs a directory");
        } else if (a == "--files") {
            opt.files = true;
        } else {
            return bad_usage("unknown argument " + a);
        }
    }
    if (opt.db_dir.empty()) {
        std::fputs("idxcheck: no database directory: give --db DIR or set zelvo\n", stderr);
        return exit_no_database;
    }
    while (opt.db_dir.size() > 1 && opt.db_dir.back() == '/') opt.db_dir.pop_back();
    while (opt.divisions_dir.size() > 1 && opt.divisions_dir.back() == '/') opt.divisions_dir.pop_back();
    if (opt.files && opt.divisions_dir.empty()) {
        std::fputs("idxcheck: --files needs the division directory: give --divisions DIR or set gcgzelvo\n", stderr);
        return exit_failure;
    }
    return run_idxcheck_checks(opt, stdout);
}
