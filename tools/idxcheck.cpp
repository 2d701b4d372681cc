// idxcheck: checks that a whole database is sound, reading it only; exit 0 sound, 1 not (or bad use), 2 unreadable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check/check.h"
#include "store/db_journal.h"
#include "store/db_lock.h"
#include "exit_status.h"
#include "store/sort_swap.h"
#include "cli/command_line.h"

namespace {

// Printed whole to stdout on --help, and to stderr after a complaint from bad_usage. The exit
// codes it lists are what scripts rely on, so a change to a return in main must be matched here.
const char usage_text[] =
    "Usage: idxcheck [--db DIR] [--divisions DIR] [--files] [--recover] [--wait]\n"
    "  --db DIR         directory of the index files (default: the value of zelvo)\n"
    "  --divisions DIR  directory of the division files (default: the value of gcgzelvo)\n"
    "  --files          also read the division files at every address\n"
    "  --recover        first restore the database from the journal of an interrupted update\n"
    "  --wait           wait while another program holds the database instead of stopping\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "  (--db=DIR and --divisions=DIR are the same as --db DIR and --divisions DIR)\n"
    "\n"
    "Reads every index file (never writes) and prints one line per violation,\n"
    "then a summary.\n"
    "\n"
    "Environment: zelvo (the database directory), gcgzelvo (the division files).\n"
    "\n"
    "Exit status: 0 the database is sound; 1 violations found, or a bad command\n"
    "line; 2 no database in the directory, or one that cannot be read; 3 another\n"
    "program holds the database (see --wait); 6 an interrupted update must be\n"
    "recovered first (--recover).\n";

// Prints the reason first and the full usage after it, both on stderr so that stdout carries only
// the report. It returns the exit status instead of ending the program, which lets main write
// "return bad_usage(...)".
int bad_usage(const std::string &why)
{
    std::fprintf(stderr, "idxcheck: %s\n%s", why.c_str(), usage_text);
    return exit_failure;
}

std::string env_or_empty(const char *name)
{
    // A std::string must not be built from a null pointer, and getenv gives null for an unset
    // variable. Unset and set-but-empty therefore look alike to main, which tests only for an
    // empty string.
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

}   // namespace

// Works in a fixed order: read the options, settle the directories, finish an interrupted swap,
// take the lock and deal with the journal, and only then run the checks. Each step that fails
// returns its own exit status, so the later ones can count on a locked database with no update
// pending.
int main(int argc, char **argv)
{
    check_options opt;
    bool recover = false;
    // The environment is read before the options, so --db and --divisions simply overwrite these
    // defaults.
    opt.db_dir = env_or_empty("zelvo");
    opt.divisions_dir = env_or_empty("gcgzelvo");
    bool seen_db = false, seen_div = false, seen_files = false, seen_recover = false, seen_wait = false;
    cli_check_output_at_exit("idxcheck");
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i], value, why;
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        }
        if (cli_version(argv[i], "idxcheck")) return exit_ok;
        int r = 0;
        // The result is 0 when the argument is another option, negative when it is this option but
        // wrongly given (why says how), and positive when value is filled. The index goes in by
        // address because "--db DIR" uses up two arguments and "--db=DIR" one.
        if ((r = cli_option_value(argc, argv, &i, "--db", &value, &seen_db, &why)) != 0) {
            if (r < 0) return bad_usage(why);
            opt.db_dir = value;
        } else if ((r = cli_option_value(argc, argv, &i, "--divisions", &value, &seen_div, &why)) != 0) {
            if (r < 0) return bad_usage(why);
            opt.divisions_dir = value;
        } else if (a == "--files" || a == "--recover" || a == "--wait") {
            // Binds to the one marker that belongs to this option, so a single test and a single
            // assignment serve all three.
            bool &seen = a == "--files" ? seen_files : a == "--recover" ? seen_recover : seen_wait;
            if (seen) return bad_usage(a + " given twice: give it once");
            seen = true;
            // The wait setting is a global of the lock module, so it has to be set here, before
            // any lock is asked for below.
            if (a == "--files") opt.files = true;
            else if (a == "--recover") recover = true;
            else db_lock_wait = 1;
        } else {
            return bad_usage("unknown argument " + a);
        }
    }
    // Tested after the loop, since --db may supply what the environment lacks. It has its own
    // status, apart from that of a bad command line.
    if (opt.db_dir.empty()) {
        std::fputs("idxcheck: no database directory: give --db DIR or set zelvo\n", stderr);
        return exit_no_database;
    }
    while (opt.db_dir.size() > 1 && opt.db_dir.back() == '/') opt.db_dir.pop_back();
    while (opt.divisions_dir.size() > 1 && opt.divisions_dir.back() == '/') opt.divisions_dir.pop_back();
    // The division directory may stay empty for a check of the index files alone; only --files
    // makes it necessary.
    if (opt.files && opt.divisions_dir.empty()) {
        std::fputs("idxcheck: --files needs the division directory: give --divisions DIR or set gcgzelvo\n", stderr);
        return exit_failure;
    }
    // A check reads every file: no writer may change them meanwhile, and a
    // database left half updated is restored first or refused.  A sort that
    // died after committing its swap is finished first, as every program
    // that opens the database does: checked in mid-swap, the files would be
    // reported as the mixture that they are only for that moment.
    if (int r = finish_interrupted_swap(opt.db_dir.c_str(), 0); r < 0)
        return r == -2 ? exit_busy : exit_needs_recovery;
    if (recover) {
        // Restoring rewrites the database, so no other program may be reading it: hence the
        // exclusive lock. Nothing here gives it up before the checks run.
        db_lock_or_exit(opt.db_dir.c_str(), db_lock_exclusive, 1, "idxcheck");
        // A negative result is a failed recovery and ends the run, so a half restored database is
        // not checked. Zero means that there was nothing to restore, and the check goes on as
        // usual.
        int pages = journal_recover(opt.db_dir.c_str());
        if (pages < 0) return exit_failure;
        std::printf("idxcheck: %s\n", pages > 0 ? "the database was restored to its last commit"
                                                : "no interrupted update to recover");
    } else {
        // A shared lock lets other readers carry on while it keeps writers out. It is taken before
        // the journal is looked at, so that no update can begin between that look and the check.
        db_lock_or_exit(opt.db_dir.c_str(), db_lock_shared, 1, "idxcheck");
        journal_check_reader(opt.db_dir.c_str());
    }
    return run_idxcheck_checks(opt, stdout);
}
