// idxsort: rewrites every index file of the database (--db DIR or zelvo) sorted, renumbered and compact.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "exit_status.h"
#include "idxsort.h"
#include "fatal.h"
#include "cli/command_line.h"

namespace {

// Reads the options, checks that the index files are readable and hands over to idxsort_main,
// whose result becomes the exit status. The options act only by setting zelvo and gcgzelvo, so
// they must be parsed before check_database looks at zelvo. Help and version requests end the run
// at once, without needing a database.
const char usage_text[] =
    "Usage: idxsort [--db DIR] [--divisions DIR]\n"
    "\n"
    "Re-sorts the database whose index files lie in DIR (default: the directory\n"
    "named by the environment variable zelvo): the name files sorted, every reference renumbered,\n"
    "deleted records and dead list cells dropped.  The new files are written beside\n"
    "the old ones as NAME.NEW and replace them only once all are complete; a run\n"
    "stopped during the replacement is finished by the next program that opens the\n"
    "database.\n"
    "\n"
    "Options:\n"
    "  --db DIR         directory of the index files (sets zelvo; also --db=DIR)\n"
    "  --divisions DIR  directory of the division files (sets gcgzelvo)\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit status:\n"
    "  0  the database is sorted (\"Normal end\")\n"
    "  1  a fatal error: damaged database, isolated keyword or taxon, write failure;\n"
    "     the database was left as it was (or, during the replacement, is finished\n"
    "     by the next program that opens it)\n"
    "  2  no database in the directory of zelvo\n"
    "  3  another program holds the database's lock\n";

// The index files every database holds (EXTRACT only in nucleic-acid ones).
const char *const index_files[] = {"SUBSEQ", "LOCUS",  "KEYWORDS", "SPECIES", "BIBLIO", "TEXT",
                                   "SMJYT",  "ACCESS", "AUTHOR",   "SHORTL",  "LONGL"};

// Prints the common trouble message for the file, then the precise reason, and exits, so callers
// need no error path of their own.
[[noreturn]] void no_database(const char *file, const std::string &why)
{
    std::fprintf(stderr, FATAL_TROUBLE_OPENING, file);
    std::fprintf(stderr, "idxsort: %s\n", why.c_str());
    std::exit(exit_no_database);
}

// A directory without index files is never written to (not even a lock file).
void check_database(void)
{
    const char *value = std::getenv("zelvo");
    // An empty value counts as unset; db.back() below relies on the string having at least one
    // character.
    if (value == nullptr || value[0] == 0)
        no_database("SUBSEQ", "zelvo is not set: set it to the database directory (export zelvo=DIR)");
    std::string db = value;
    struct stat st;
    if (::stat(value, &st) != 0 || !S_ISDIR(st.st_mode))
        no_database("SUBSEQ", "no database directory " + db + " (zelvo)");
    // File names are appended directly, so "/data" becomes "/data/" while "/data/" stays as it is.
    std::string dir = db.back() == '/' ? db : db + "/";
    // Stops at the first file that cannot be read. Only read permission is tested here.
    for (const char *name : index_files)
        if (::access((dir + name).c_str(), R_OK) != 0)
            no_database(name, dir + name + ": " + std::strerror(errno) + "; no complete database in " + db +
                                  " (idxcheck --db " + db + " tells more)");
}

// Returns the failure status instead of exiting, so main can pass it straight on.
int bad_usage(const std::string &why)
{
    std::fprintf(stderr, "idxsort: %s\n%s", why.c_str(), usage_text);
    return exit_failure;
}

}   // namespace

int main(int argc, char **argv)
{
    cli_check_output_at_exit("idxsort");
    bool seen_db = false, seen_div = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i], value, why;
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        }
        if (cli_version(argv[i], "idxsort")) return exit_ok;
        int r = 0;
        // A result of 0 means the argument is not this option and the next one is tried; a
        // negative one means misuse, explained in why. The index goes by address so that the
        // separate DIR of "--db DIR" can be stepped over.
        if ((r = cli_option_value(argc, argv, &i, "--db", &value, &seen_db, &why)) != 0) {
            if (r < 0) return bad_usage(why);
            ::setenv("zelvo", value.c_str(), 1);
        } else if ((r = cli_option_value(argc, argv, &i, "--divisions", &value, &seen_div, &why)) != 0) {
            if (r < 0) return bad_usage(why);
            ::setenv("gcgzelvo", value.c_str(), 1);
        } else {
            // An empty argument is handled too: a[0] of an empty std::string is the null
            // character, so it is reported as an unwanted argument.
            return bad_usage(a[0] == '-' ? "unknown option " + a : "takes no arguments (" + a + ")");
        }
    }
    check_database();
    return idxsort_main();
}
