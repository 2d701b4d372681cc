// idxsort: rewrites every index file of the database named by zelvo sorted, renumbered and compact; no arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "exit_status.h"
#include "store/db_lock.h"
#include "idxsort.h"
#include "fatal.h"

namespace {

const char usage_text[] =
    "Usage: idxsort [--wait]\n"
    "\n"
    "Re-sorts the database whose index files lie in the directory named by the\n"
    "environment variable zelvo: the name files sorted, every reference renumbered,\n"
    "deleted records and dead list cells dropped.  The new files are written beside\n"
    "the old ones as NAME.NEW and replace them only once all are complete; a run\n"
    "stopped during the replacement is finished by the next program that opens the\n"
    "database.\n"
    "  --wait  wait while another program holds the database (else: exit status 3)\n"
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
    if (value == nullptr || value[0] == 0)
        no_database("SUBSEQ", "zelvo is not set: set it to the database directory (export zelvo=DIR)");
    std::string db = value;
    struct stat st;
    if (::stat(value, &st) != 0 || !S_ISDIR(st.st_mode))
        no_database("SUBSEQ", "no database directory " + db + " (zelvo)");
    std::string dir = db.back() == '/' ? db : db + "/";
    for (const char *name : index_files)
        if (::access((dir + name).c_str(), R_OK) != 0)
            no_database(name, dir + name + ": " + std::strerror(errno) + "; no complete database in " + db +
                                  " (idxcheck --db " + db + " tells more)");
}

}   // namespace

int main(int argc, char **argv)
{
    // "--wait": wait for a busy database rather than stop.
    if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
        db_lock_wait = 1;
        --argc;
        ++argv;
    }
    if (argc > 1) {
        std::string a = argv[1];
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        }
        std::fprintf(stderr, "idxsort: takes no arguments (%s)\n%s", argv[1], usage_text);
        return exit_failure;
    }
    check_database();
    return idxsort_main();
}
