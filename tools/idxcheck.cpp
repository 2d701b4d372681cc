// idxcheck: checks that a whole database is sound, reading it only; exit 0 sound, 1 not, 2 unreadable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "db_journal.h"
#include "db_lock.h"
#include "exit_status.h"

namespace {

const char usage_text[] =
    "Usage: idxcheck [--db DIR] [--divisions DIR] [--files]\n"
    "  --db DIR         directory of the index files (default: the value of zelvo)\n"
    "  --divisions DIR  directory of the division files (default: the value of gcgzelvo)\n"
    "  --files          also read the division files at every address\n"
    "  --recover        first restore the database from the journal of an interrupted update\n"
    "  --wait           wait while another program holds the database instead of stopping (status 3)\n"
    "Exit status: 0 sound, 1 violations, 2 unreadable, 3 busy, 6 an interrupted update to recover first\n";

std::string env_or_empty(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

}   // namespace

int main(int argc, char **argv)
{
    check_options opt;
    bool recover = false;
    opt.db_dir = env_or_empty("zelvo");
    opt.divisions_dir = env_or_empty("gcgzelvo");
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--db" || a == "--divisions") && i + 1 < argc) {
            (a == "--db" ? opt.db_dir : opt.divisions_dir) = argv[++i];
        } else if (a == "--files") {
            opt.files = true;
        } else if (a == "--recover") {
            recover = true;
        } else if (a == "--wait") {
            db_lock_wait = 1;
        } else {
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    if (opt.db_dir.empty()) {
        std::fputs("idxcheck: no database directory: give --db DIR or set zelvo\n", stderr);
        std::fputs(usage_text, stderr);
        return 2;
    }
    while (opt.db_dir.size() > 1 && opt.db_dir.back() == '/') opt.db_dir.pop_back();
    while (opt.divisions_dir.size() > 1 && opt.divisions_dir.back() == '/') opt.divisions_dir.pop_back();
    if (opt.files && opt.divisions_dir.empty()) {
        std::fputs("idxcheck: --files needs the division directory: give --divisions DIR or set gcgzelvo\n", stderr);
        return 2;
    }
    // A check reads every file: no writer may change them meanwhile, and a
    // database left half updated is restored first or refused.
    if (recover) {
        db_lock_or_exit(opt.db_dir.c_str(), db_lock_exclusive, 1, "idxcheck");
        int pages = journal_recover(opt.db_dir.c_str());
        if (pages < 0) return exit_failure;
        std::printf("idxcheck: %s\n", pages > 0 ? "the database was restored to its last commit"
                                                : "no interrupted update to recover");
    } else {
        db_lock_or_exit(opt.db_dir.c_str(), db_lock_shared, 1, "idxcheck");
        journal_check_reader(opt.db_dir.c_str());
    }
    return run_idxcheck_checks(opt, stdout);
}
