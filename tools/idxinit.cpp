// idxinit: creates a new, empty database in the index directory, ready for idxload.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "db/dbcreate.h"
#include "db/division_add.h"
#include "db/division_names.h"
#include "exit_status.h"
#include "names/hash_sizes.h"
#include "fatal.h"
#include "cli/command_line.h"
#include "seq/divstream.h"

namespace {

// Shown on --help and by bad_usage. The limits and defaults quoted here are plain text, so they
// must be changed by hand together with the DBCREATE_ constants, the checks in parse_entries and
// the sizing in main.
const char usage_text[] =
    "Usage: idxinit [--db DIR] [--divisions DIR] [--embl] [--gcg] [--packed | --big-annots]\n"
    "               [--acc6 | --acc8] [--punctuation] [--hash SUBSEQ_BUCKETS,KW_SP_BUCKETS | --entries N]\n"
    "               DIVISION...\n"
    "       idxinit --add [--db DIR] [--divisions DIR] DIVISION...\n"
    "  --db DIR          directory of the new index files (default: $zelvo)\n"
    "  --divisions DIR   directory of the division files, to record their sizes (default: $gcgzelvo)\n"
    "  --embl            EMBL-style database (\"04ID\"); GenBank-style (\"04LOCUS\") otherwise\n"
    "  --gcg             divisions in GCG format (.ref/.seq); flat files otherwise\n"
    "  --packed          packed addresses: division and offset in 32 bits, 4 GB in all\n"
    "  --big-annots      addresses are plain file offsets (\"07BIG_ANNOTS\"; the default)\n"
    "  --acc6            6-character accession numbers (the oldest layout)\n"
    "  --acc8            8-character accession numbers (\"07ACCESSION\")\n"
    "                    default: accession numbers of up to 24 characters (\"07LONG_ACCESSION\")\n"
    "  --punctuation     punctuation counts as sequence residues (\"07ALLOW_PUNCTUATION\")\n"
    "  --hash S,K        hash buckets for sequence names and for keywords/species (default 9973,1999)\n"
    "  --entries N       hash buckets sized for about N entries (about 2N+1 and N/4+1, at least the\n"
    "                    defaults), so that lookups stay fast as the database fills; idxsort enlarges\n"
    "                    them later when the database outgrows them\n"
    "  DIVISION...       division names (at most 15 characters), in rank order\n"
    "  --add             add the divisions to the existing database in DIR, at the next\n"
    "                    ranks, with its own kind and format (the options that choose\n"
    "                    them do not apply); refused: a name already in use, more than\n"
    "                    2000 divisions in all.  Takes the database's exclusive lock and\n"
    "                    writes through its journal, as every program that changes it\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Environment: zelvo (default of --db), gcgzelvo (default of --divisions).\n"
    "Next: idxaddr FILE... -o ADDRESS-FILE, then idxload a ADDRESS-FILE.\n"
    "\n"
    "Exit status: 0 created; 1 bad command line, a directory that already holds a\n"
    "database, or a failed creation (what it wrote is removed).  With --add: 0 added;\n"
    "1 refused (nothing changed); 2 no database in DIR; 3 another program holds it.\n";

// Because it does not return, callers need no return after it and may rely on the condition they
// tested. fmt must hold exactly one %s, filled by arg; a fixed message is passed as arg with "%s"
// as the format, so a percent sign in it would print as it stands.
[[noreturn]] void bad_usage(const char *fmt, const char *arg)
{
    std::fprintf(stderr, "idxinit: ");
    std::fprintf(stderr, fmt, arg);
    fatal("\n%s", usage_text);
}

// Parses a bucket count: decimal digits only, 1 .. DBCREATE_MAX_BUCKETS.
bool parse_buckets(const std::string &s, int &out)
{
    // Nine digits at most keep the sum below within a 32-bit long: the largest is 999999999. The
    // length counts leading zeros too, so "0000000005" is refused although its value is 5.
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        // Refusing everything but digits also keeps out signs, blanks and a second comma left over
        // by parse_hash.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > DBCREATE_MAX_BUCKETS) return false;
    // Written only on success, so a refused value leaves the caller's default in place.
    out = static_cast<int>(v);
    return true;
}

// Splits at the first comma and needs both halves to be valid: "9973,1999" gives hsub 9973 and
// hkwsp 1999. An empty half, as in "9973,", is refused by parse_buckets. When only the second half
// is bad, hsub has already been changed, so a caller must not go on after false.
bool parse_hash(const char *arg, int &hsub, int &hkwsp)
{
    const char *comma = std::strchr(arg, ',');
    if (comma == nullptr) return false;
    return parse_buckets(std::string(arg, comma), hsub) && parse_buckets(std::string(comma + 1), hkwsp);
}

// Says when a division has no file in the division directory yet, or only
// one whose name is in another case (which the loader reads): the release
// files are lower case while division names are often given in upper case.
void note_division_files(const dbcreate_options &opt)
{
    // Without a division directory there is nothing to look in, and the test also guards the
    // back() call below, which needs a string that is not empty.
    if (opt.divisions_dir.empty()) return;
    // The GCG format is tested first, so an EMBL-style database with GCG divisions looks for .ref
    // and not .dat.
    const char *ext = opt.gcg ? ".ref" : opt.embl ? ".dat" : ".seq";
    std::string dir = opt.divisions_dir.back() == '/' ? opt.divisions_dir : opt.divisions_dir + "/";
    for (const std::string &d : opt.divisions) {
        // division_file_path reports in other how many files bear the name in another case. A path
        // that differs from the plain spelling means that one was chosen; the plain path with a
        // count above 1 means that the choice was ambiguous. Only when neither holds is the file
        // itself looked for, plain and then with .gz, and reported if both are absent.
        int other = 0;
        std::string path = division_file_path(dir, d, ext, &other);
        if (path != dir + d + ext)
            std::fprintf(stderr, "idxinit: note: no file %s%s%s; division %s will be read from %s, its name in another case\n",
                         dir.c_str(), d.c_str(), ext, d.c_str(), path.c_str());
        else if (other > 1)
            std::fprintf(stderr,
                         "idxinit: warning: no file %s%s%s, and %d files of that name in other cases: name the division "
                         "as one of them is named\n",
                         dir.c_str(), d.c_str(), ext, other);
        else if (::access(path.c_str(), F_OK) != 0 && ::access((path + ".gz").c_str(), F_OK) != 0)
            std::fprintf(stderr, "idxinit: warning: no file %s for division %s (yet): idxload reads the division from it\n",
                         path.c_str(), d.c_str());
    }
}

// Parses the expected number of entries: decimal digits only, 1 .. 10^9.
bool parse_entries(const char *arg, long long &out)
{
    std::string s = arg;
    // The upper limit of 1000000000 has ten digits, one more than a bucket count may have. Ten
    // digits can reach 9999999999, which is why the sum is a long long.
    if (s.empty() || s.size() > 10) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Zero is refused, which lets main use entries == 0 to mean that --entries was not given.
    if (v < 1 || v > 1000000000) return false;
    out = v;
    return true;
}

const char *env_or_empty(const char *name)
{
    // Null must not reach the std::string fields that main fills from this; an unset variable
    // becomes an empty string, which main tests for.
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

}   // namespace

// Gathers the options into opt, then takes one of two ways: with --add it hands the divisions to
// add_divisions and returns, otherwise it settles the layout, checks every name and calls
// create_database. The tests for options that exclude each other wait until the loop is over, so
// the order on the command line does not matter.
int main(int argc, char **argv)
{
    dbcreate_options opt;
    opt.db_dir = env_or_empty("zelvo");
    opt.divisions_dir = env_or_empty("gcgzelvo");
    opt.log = stdout;
    cli_check_output_at_exit("idxinit");
    // Measuring a compressed division needs its index: made here when missing.
    div_index_writes(true);

    // New databases take accession numbers of any length in use today and
    // addresses without a limit on the size of the divisions.
    bool packed = false, big = false, acc6 = false, acc8 = false;
    // layout_given records that some option would fix the kind, format or hash sizes of a
    // database. It exists only for --add, which keeps those of the existing database and refuses
    // such options.
    bool options_done = false, hash_given = false, add = false, layout_given = false;
    bool seen_db = false, seen_div = false, seen_hash = false, seen_entries = false;
    long long entries = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Anything without a leading dash is a division name, and after "--" everything is. The
        // order of the arguments is kept, as it sets the ranks.
        if (options_done || a[0] != '-') {
            opt.divisions.push_back(a);
            continue;
        }
        std::string o = a, value, why;
        // Each branch stores its value without looking at a negative r; the one test at the end of
        // the loop body turns that into an error before the value can be used.
        int r = 0;
        if ((r = cli_option_value(argc, argv, &i, "--db", &value, &seen_db, &why)) != 0) {
            opt.db_dir = value;
        } else if ((r = cli_option_value(argc, argv, &i, "--divisions", &value, &seen_div, &why)) != 0) {
            opt.divisions_dir = value;
        } else if ((r = cli_option_value(argc, argv, &i, "--hash", &value, &seen_hash, &why)) != 0) {
            hash_given = layout_given = true;
            // The value is parsed only when r is positive. On a negative r the reason in why is
            // the better message, and it is given at the end of the loop body.
            if (r > 0 && !parse_hash(value.c_str(), opt.hsub, opt.hkwsp))
                bad_usage("bad --hash value \"%s\": expected two bucket counts from 1 to 100000000, as 9973,1999",
                          value.c_str());
        } else if ((r = cli_option_value(argc, argv, &i, "--entries", &value, &seen_entries, &why)) != 0) {
            layout_given = true;
            if (r > 0 && !parse_entries(value.c_str(), entries))
                bad_usage("bad --entries value \"%s\": expected a number of entries from 1 to 1000000000",
                          value.c_str());
        } else if (o == "--") {
            options_done = true;
        } else if (o == "--add") {
            // Kept apart from the flags below because those also set layout_given, which would
            // make --add refuse itself.
            if (add) bad_usage("%s", "--add given twice: give it once");
            add = true;
        } else if (bool *flag = o == "--embl"          ? &opt.embl
                                : o == "--gcg"         ? &opt.gcg
                                : o == "--big-annots"  ? &big
                                : o == "--packed"      ? &packed
                                : o == "--acc8"        ? &acc8
                                : o == "--acc6"        ? &acc6
                                : o == "--punctuation" ? &opt.punctuation
                                                       : nullptr) {
            // The flag found by the condition doubles as the record that the option was seen. This
            // works because each of these flags starts out false and is set nowhere else in the
            // loop.
            if (*flag) bad_usage("%s given twice: give it once", a);
            *flag = layout_given = true;
        } else if (o == "--help" || o == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        } else if (cli_version(a, "idxinit")) {
            return exit_ok;
        } else {
            bad_usage("unknown option %s", a);
        }
        if (r < 0) bad_usage("%s", why.c_str());
    }
    if (add) {
        // Refused instead of ignored, so that nobody believes that --add --gcg, for instance, has
        // changed the format of the database.
        if (layout_given)
            bad_usage("%s", "--add keeps the database's own kind, format and layout: give only --db and --divisions");
        division_add_request req;
        req.db_dir = opt.db_dir;
        req.divisions_dir = opt.divisions_dir;
        req.divisions = opt.divisions;
        req.log = stdout;
        // Returns before the layout choices and tests below, which concern a new database only.
        // The result of add_divisions becomes the exit status as it is.
        return add_divisions(req);
    }
    if (packed && big) bad_usage("%s", "--packed and --big-annots exclude each other");
    if (acc6 && acc8) bad_usage("%s", "--acc6 and --acc8 exclude each other");
    if (hash_given && entries > 0) bad_usage("%s", "--hash and --entries exclude each other");
    if (entries > 0) {
        // The same sizing serves both tables. Dividing by 8 first turns the 2N+1 of the usage text
        // into its N/4+1: for 1000000 entries the second call gets 125000, for about 250001
        // buckets. The default passed along is the lower bound.
        opt.hsub = hash_buckets_for(entries, DBCREATE_DEFAULT_HSUB);
        opt.hkwsp = hash_buckets_for(entries / 8, DBCREATE_DEFAULT_HKWSP);
    }
    // Plain addresses are the default, so --big-annots changes nothing by itself; big is kept only
    // to detect a clash with --packed.
    opt.big_annots = !packed;
    opt.acc8 = acc8;
    // The longest accession layout applies when neither shorter one was asked for. Since both
    // together were refused above, exactly one of the three layouts is in force.
    opt.long_acc = !acc6 && !acc8;
    if (opt.divisions.empty()) bad_usage("%s", "no division named");
    if (opt.db_dir.empty()) bad_usage("%s", "no database directory: set zelvo or give --db DIR");
    // Every name is checked before create_database is called, so a bad one late in the list cannot
    // leave a database begun with the earlier ones.
    for (const std::string &d : opt.divisions) {
        std::string why = division_name_check(d);
        if (!why.empty()) {
            std::fprintf(stderr, "idxinit: bad division name \"%s\": %s\n", d.c_str(), why.c_str());
            return 1;
        }
    }
    if (opt.divisions_dir.empty() && !opt.big_annots)
        std::printf("idxinit: no division directory (gcgzelvo or --divisions): division sizes recorded as 0\n");

    if (create_database(opt) != 0) return 1;
    // Comes after the creation and cannot change the exit status: a division file that is still
    // absent calls for a note, not a failure.
    note_division_files(opt);
    // Reports the values actually used, so bucket counts worked out from --entries appear here as
    // numbers.
    std::printf("Database created in %s: %s-style, %s divisions, %zu division%s, hash %d,%d, "
                "accession numbers of %d characters, %s addresses\n",
                opt.db_dir.c_str(), opt.embl ? "EMBL" : "GenBank", opt.gcg ? "GCG" : "flat", opt.divisions.size(),
                opt.divisions.size() == 1 ? "" : "s", opt.hsub, opt.hkwsp,
                opt.long_acc ? 24 : opt.acc8 ? 8 : 6, opt.big_annots ? "plain" : "packed");
    return 0;
}
