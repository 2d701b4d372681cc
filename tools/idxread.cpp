// idxread: reads the database back (entries, subsequences, residues, proteins, annotations, lists) and deletes entries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/db_lock.h"
#include "exit_status.h"
#include "read/read.h"
#include "read/read_catalogue.h"
#include "read/read_json.h"
#include "cli/command_line.h"

namespace {

// Printed only on --help; usage_error points to it instead of repeating it, because of its length.
// The commands, their arguments and the exit codes are repeated from the table and tests in main,
// so both must change together.
const char help_text[] =
    "Usage: idxread [--db DIR] [--divisions DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Reads the database whose index files lie in DIR (default: the directory named\n"
    "by the environment variable zelvo) and whose division files lie in the\n"
    "division directory (default: gcgzelvo).  Every command but delete opens the\n"
    "database read-only.\n"
    "\n"
    "Commands:\n"
    "  info                      database kind and flags, record count and sort\n"
    "                            state of every index file, divisions with rank,\n"
    "                            format, size and first address, hash sizes\n"
    "  entry NAME                an entry: name, description, length, accession\n"
    "                            numbers (primary first), versions, molecule,\n"
    "                            status, organelle, division, dates, species with\n"
    "                            its classification, keywords, references (key,\n"
    "                            journal with its title, year, authors) and its\n"
    "                            subsequences\n"
    "  record NAME               the entry's lines as they stand in its division\n"
    "                            file, byte for byte\n"
    "  subseqs NAME              one line per sequence of the entry's subsequence\n"
    "                            list: name, type, length, frame, genetic code (the\n"
    "                            NCBI table number) and the location of its\n"
    "                            feature, tab-separated\n"
    "  fasta NAME...             each sequence or subsequence in FASTA (residues in\n"
    "                            upper case; see --file-case)\n"
    "  fasta NAME --range FROM..TO [--strand -]\n"
    "                            residues FROM to TO (counted from 1) of NAME; with\n"
    "                            --strand -, the other strand (reverse complement)\n"
    "  translate NAME...         the protein of each CDS in FASTA\n"
    "  gff3 NAME...              the subsequences of each entry as GFF3 features,\n"
    "                            one line per piece (ID the subsequence name)\n"
    "  annots NAME               the annotation lines of an entry, or the feature\n"
    "                            lines of a subsequence\n"
    "  list KIND VALUE [--under] the sequences that carry VALUE, one name a line;\n"
    "                            KIND is keyword, species, accession, type, journal,\n"
    "                            year or author; with --under (keyword, species),\n"
    "                            also those of every keyword or taxon below VALUE\n"
    "  query EXPRESSION [--fasta]\n"
    "                            the sequences EXPRESSION selects, one name a line\n"
    "                            (--fasta: in FASTA).  Terms FIELD:VALUE, FIELD one\n"
    "                            of the kinds of list, or description:WORDS,\n"
    "                            division:NAME, date:FROM..TO (YYYY[-MM[-DD]]);\n"
    "                            a value ending with * is a prefix: species:DROSO*,\n"
    "                            description:kinase* (a word beginning so; the\n"
    "                            words of descriptions are kept in the file\n"
    "                            DESCWORDS of DIR, made again whenever stale);\n"
    "                            a keyword or species term may end with --under;\n"
    "                            values with blanks in double quotes; combined with\n"
    "                            and, or, not and parentheses (not binds tightest,\n"
    "                            then and, then or):\n"
    "                              'species:\"ESCHERICHIA COLI\" --under and\n"
    "                               keyword:\"LAC OPERON\" and not type:TRNA'\n"
    "  delete NAME...            deletes each entry NAME with its subsequences, or\n"
    "                            the one subsequence NAME (opens the database for\n"
    "                            update)\n"
    "\n"
    "NAME is an entry or subsequence name, or an accession number with or without\n"
    "its version (X12345 or X12345.2: only the entry in version 2), in any case\n"
    "(delete takes names only: an accession may stand for several entries).  A\n"
    "list or query value is read as the loader files it: upper case, blanks\n"
    "trimmed, cut to the stored width;\n"
    "an author by surname (Gilbert,W. and W. Gilbert are GILBERT), a journal by its\n"
    "code or its title.  Where a command takes names, @FILE stands for the names\n"
    "of FILE, one a line, and - for those of standard input; but for delete,\n"
    "NAME* stands for every sequence whose name begins with NAME.\n"
    "\n"
    "Options:\n"
    "  --db DIR                  directory of the index files (sets zelvo); given\n"
    "                            more than once, the command reads every DIR as\n"
    "                            one database holding all their entries\n"
    "  --catalogue FILE          the databases named by FILE, a catalogue (as the\n"
    "                            release workflow writes it), read as one\n"
    "  --divisions DIR           directory of the division files (sets gcgzelvo)\n"
    "  --wait                    wait while another program holds the database\n"
    "  --help                    this text\n"
    "  --version                 the version\n"
    "  --json                    entry, subseqs, list, query, info: one JSON\n"
    "                            document (see the README for its fields)\n"
    "  --tsv                     subseqs, list, query: tab-separated columns\n"
    "                            under a header line\n"
    "  --file-case               residues in the case of the division file (pieces\n"
    "                            of the other strand in lower case); upper case\n"
    "                            otherwise\n"
    "\n"
    "Environment: zelvo (the database directory), gcgzelvo (the division files),\n"
    "ZELVO_CATALOGUE (a catalogue, when neither --db nor --catalogue is given).\n"
    "Over several databases a name is answered by each one that holds it, list\n"
    "and query give the union, info each database and the totals; a database\n"
    "that cannot be read is named on stderr, the others are answered, and the\n"
    "exit status is the highest of the statuses.\n"
    "\n"
    "Exit status: 0 on success; 1 when a name, accession or value is not in the\n"
    "database, data cannot be read, or the command line is wrong; 2 when the\n"
    "database cannot be opened; 3 when another program holds the database (see\n"
    "--wait); 6 when an interrupted update must be recovered first.\n";

// Returns the status for main to pass on, so each test there is a single return statement. A wrong
// command line shares its status with a name that is not found, as the help text says.
int usage_error(const std::string &why)
{
    std::fprintf(stderr, "idxread: %s\n(idxread --help lists the commands)\n", why.c_str());
    return READ_NOT_FOUND;
}

// Arguments a command takes: exactly n, or at least 1 when n is -1.
bool arity(const std::vector<std::string> &args, int n)
{
    // args[0] is the command itself and is not counted. For "list keyword KINASE" args holds three
    // strings, have is 2, and the 2 required by list is met.
    int have = static_cast<int>(args.size()) - 1;
    return n < 0 ? have >= 1 : have == n;
}

}   // namespace

// Reads the options, tests them against the command, and expands the names, all before any
// database is opened, so a mistake on the command line costs no lock. catalogue_main then gets the
// first chance to answer; if it declines, one database is opened, the command runs and the
// database is closed.
int main(int argc, char **argv)
{
    std::vector<std::string> args;
    // The number given decides the way the command is run: one directory goes into the
    // environment, while several are read together through catalogue_main.
    std::vector<std::string> dbs;   // every --db given, in order
    bool under = false, fasta = false, minus = false, wait = false;
    bool seen_div = false, seen_range = false, seen_strand = false, seen_catalogue = false;
    std::string catalogue_path;
    std::string range;
    cli_check_output_at_exit("idxread");
    // The one place where options are read: each is given once (a second value
    // would otherwise silently win), in the form --name VALUE or --name=VALUE.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i], value, why;
        if (a == "--help" || a == "-h") {
            std::fputs(help_text, stdout);
            return READ_OK;
        }
        if (cli_version(argv[i], "idxread")) return READ_OK;
        int r = 0;
        // The null pointer stands where other options pass their marker, because --db may be
        // repeated. As elsewhere, a negative result is an error explained in why and a positive
        // one means that value is filled.
        if ((r = cli_option_value(argc, argv, &i, "--db", &value, nullptr, &why)) != 0) {
            if (r < 0) return usage_error(why);
            dbs.push_back(value);
        } else if ((r = cli_option_value(argc, argv, &i, "--catalogue", &value, &seen_catalogue, &why)) != 0) {
            if (r < 0) return usage_error(why);
            catalogue_path = value;
        } else if ((r = cli_option_value(argc, argv, &i, "--divisions", &value, &seen_div, &why)) != 0) {
            if (r < 0) return usage_error(why);
            ::setenv("gcgzelvo", value.c_str(), 1);
        } else if ((r = cli_option_value(argc, argv, &i, "--range", &value, &seen_range, &why)) != 0) {
            if (r < 0) return usage_error(why);
            range = value;
        } else if ((r = cli_option_value(argc, argv, &i, "--strand", &value, &seen_strand, &why)) != 0) {
            if (r < 0) return usage_error(why);
            // The sign is checked here because only a flag is kept: anything other than "-" would
            // otherwise silently mean the forward strand.
            if (value != "-" && value != "+") return usage_error("--strand takes + or -, not " + value);
            minus = value == "-";
        } else if (a == "--json" || a == "--tsv") {
            // These two flags are globals of the read module and not locals, so the command
            // functions see them without being passed them. The flag is also the record that the
            // option was given.
            bool &flag = a == "--json" ? read_json : read_tsv;
            if (flag) return usage_error(a + " given twice: give it once");
            flag = true;
        } else if (a == "--file-case") {
            if (read_file_case) return usage_error(a + " given twice: give it once");
            read_file_case = true;
        } else if (a == "--under" || a == "--wait" || a == "--fasta") {
            // One reference serves three options, so the test for a repeated option and the
            // assignment are written once.
            bool &flag = a == "--under" ? under : a == "--fasta" ? fasta : wait;
            // --under may follow several query terms.
            if (flag && a != "--under") return usage_error(a + " given twice: give it once");
            flag = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            // Only two dashes make an unknown option. A single "-" has to pass as an argument,
            // since it stands for names read from standard input.
            return usage_error("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    // Has to happen before the database is opened, because the lock is asked for then.
    if (wait) db_lock_wait = 1;
    // One --db names the database; several (or a catalogue) are read as one below.
    if (dbs.size() == 1) ::setenv("zelvo", dbs[0].c_str(), 1);
    // From here on args[0] exists, which the reference taken next depends on.
    if (args.empty()) return usage_error("no command given");
    // A reference into args and not a copy, so args must not grow from here on: a reallocation
    // would leave cmd dangling.
    const std::string &cmd = args[0];
    // A query carries its own --under, after the term it applies to.
    if (cmd == "query") {
        if (args.size() < 2) return usage_error("query needs an expression");
        std::string joined;
        // The shell may have split an unquoted expression into several arguments. They are joined
        // again with one blank between them, so that "type:TRNA", "and" and "year:1990" become one
        // string for the query parser.
        for (size_t i = 1; i < args.size(); i++) joined += (i > 1 ? " " : "") + args[i];
        // An --under standing as an argument of its own was taken out by the option loop, so it is
        // put back into the text: "query species:FUNGI --under" yields "species:FUNGI --under".
        if (under) joined += " --under";
        // The size was found to be at least 2 above, so this can only shrink the vector and cmd
        // stays valid. The expression then counts as the single argument that the command table
        // asks for.
        args.resize(2);
        args[1] = joined;
        // Cleared because the expression now carries it; left set, it would be refused by the next
        // test, which allows the flag for list alone.
        under = false;
    }
    if (under && cmd != "list") return usage_error("--under belongs to the list command and to query terms");
    if (fasta && cmd != "query") return usage_error("--fasta belongs to the query command");
    // An option that a command would not honour is refused here and not ignored, so a script does
    // not take plain text for JSON. A command that learns to write JSON must be added to this
    // list, and likewise for the tests around it.
    if (read_json && cmd != "entry" && cmd != "subseqs" && cmd != "list" && cmd != "query" && cmd != "info")
        return usage_error("--json belongs to entry, subseqs, list, query and info");
    if (read_tsv && cmd != "subseqs" && cmd != "list" && cmd != "query")
        return usage_error("--tsv belongs to subseqs, list and query");
    if (read_json && read_tsv) return usage_error("--json and --tsv exclude each other");
    if (fasta && (read_json || read_tsv)) return usage_error("--fasta answers in FASTA: not with --json or --tsv");
    if ((!range.empty() || minus) && cmd != "fasta") return usage_error("--range and --strand belong to fasta");
    // The strand only has a meaning for a stretch of residues. With this test passed,
    // idxread_fasta_range is the one function that needs to know about minus.
    if (minus && range.empty()) return usage_error("--strand needs --range FROM..TO");

    // One row for each command. A negative arity means one or more names; update and divisions go
    // to read_open_database and say whether the database is to be changed and whether the division
    // files are needed. Only delete asks for update, so a new command should leave it false unless
    // it writes.
    struct command {
        const char *name;
        int arity;
        bool update;
        bool divisions;
    };
    // Commands of names (arity -1) take "@FILE" and "-" for names too.
    const command commands[] = {
        {"info", 0, false, false},     {"entry", -1, false, true},   {"subseqs", -1, false, true},
        {"fasta", -1, false, true},    {"translate", -1, false, true}, {"annots", -1, false, true},
        {"list", 2, false, false},     {"delete", -1, true, false},  {"record", -1, false, true},
        {"query", 1, false, true},     {"gff3", -1, false, false},
    };
    // Points into the table above, which lives as long as main runs. It stays null when no row
    // matches, which is how an unknown command is noticed.
    const command *c = nullptr;
    for (const command &k : commands)
        if (cmd == k.name) c = &k;
    if (!c) return usage_error("unknown command " + cmd);
    // Counts the arguments as typed, so "@FILE" is one argument however many names it holds; what
    // it expands to is tested further down.
    if (!arity(args, c->arity))
        return usage_error(cmd + (c->arity < 0 ? " needs at least one name"
                                  : c->arity == 0 ? " takes no argument"
                                  : c->arity == 1 ? " takes one argument"
                                                  : " takes two arguments"));

    // The arguments without the command. Once the counts have been tested, rest[0] exists for
    // query, and rest[0] and rest[1] for list, so the calls below index them without another test.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Only commands that take names have them expanded. The value of a list or the text of a query
    // is left as typed, even if it begins with "@".
    if (c->arity < 0) {
        std::vector<std::string> names;
        std::string why;
        if (!read_expand_names(rest, &names, &why)) return usage_error(why);
        // A file of names can be empty, so the earlier count of arguments does not prove that a
        // name is left.
        if (names.empty()) return usage_error(cmd + ": the names given hold no name");
        // Tested on the expanded names: "@FILE" is accepted with --range if the file holds a
        // single name. The call further down uses only rest[0], so further names would be dropped
        // without notice.
        if (!range.empty() && names.size() != 1) return usage_error("fasta --range takes one name");
        rest.swap(names);
    }
    // Null when the variable is unset. The test below treats an empty value in the same way, so
    // the variable can be switched off by emptying it.
    const char *env_catalogue = std::getenv("ZELVO_CATALOGUE");
    // True when a catalogue was named, when --db was given more than once, or when the environment
    // names a catalogue and no --db was given. A single --db thus takes precedence over
    // ZELVO_CATALOGUE.
    bool several = !catalogue_path.empty() || dbs.size() > 1 ||
                   (dbs.empty() && env_catalogue != nullptr && *env_catalogue != 0);
    // Refused before catalogue_main is called, so these formats do not begin an answer over
    // several databases that could not be one document.
    if (several && (read_json || read_tsv || cmd == "gff3"))
        return usage_error("--json, --tsv and gff3 read one database: give one --db, not a catalogue");
    // The braces fill the request by position, so their order must follow that of its fields. A
    // result of zero or more is the final exit status; a negative one means that the command was
    // not handled there and goes on to the single database below.
    int over_several = catalogue_main(dbs, catalogue_path, {cmd, rest, range, minus, under, fasta, c->divisions});
    if (over_several >= 0) return over_several;
    // The environment must be complete by now: --db and --divisions were passed on as variables,
    // not as arguments.
    read_open_database(c->update, c->divisions);
    // Starts as success, and the calls below change it. Since cmd was found in the table, one of
    // the branches further down is taken.
    int status = READ_OK;
    // Commands of one name are run for each name in turn.
    auto each = [&](int (*one)(FILE *, const std::string &)) {
        for (size_t i = 0; i < rest.size(); i++) {
            // A blank line separates entries in plain text, and only between them, so a single
            // entry prints without one. In JSON the line is left out, as the entries are elements
            // of one array.
            if (i > 0 && one == idxread_entry && !read_json) std::fputc('\n', stdout);
            // A failure is remembered and does not stop the loop: of three names with the second
            // one unknown, the first and third are still printed and the status is READ_NOT_FOUND.
            if (one(stdout, rest[i]) != READ_OK) status = READ_NOT_FOUND;
        }
    };
    // One JSON document (an array) or one header line for every name given.
    bool array = read_json && (cmd == "entry" || cmd == "subseqs");
    if (array) read_json_open(stdout);
    // Written here because idxread_subseqs runs once for each name and would repeat the header.
    // The columns must match the order in which that function prints them.
    if (read_tsv && cmd == "subseqs") std::fputs("name\ttype\tlength\tframe\tgenetic_code\tlocation\n", stdout);
    // The branch for fasta with a range has to stand before the plain one, which would otherwise
    // catch it too. Every row of the command table needs a branch here: without one, a command
    // would do nothing and still report success.
    if (cmd == "info") status = idxread_info(stdout);
    else if (cmd == "entry") each(idxread_entry);
    else if (cmd == "subseqs") each(idxread_subseqs);
    else if (cmd == "fasta" && !range.empty()) status = idxread_fasta_range(stdout, rest[0], range, minus);
    else if (cmd == "fasta") status = idxread_fasta(stdout, rest);
    else if (cmd == "record") each(idxread_record);
    else if (cmd == "query") status = idxread_query(stdout, rest[0], fasta);
    else if (cmd == "translate") status = idxread_translate(stdout, rest);
    else if (cmd == "gff3") status = idxread_gff3(stdout, rest);
    else if (cmd == "annots") each(idxread_annots);
    else if (cmd == "list") status = idxread_list(stdout, rest[0], rest[1], under);
    else if (cmd == "delete") status = idxread_delete_names(stdout, rest);
    // Closed even when some names failed, so the output remains a complete JSON document and the
    // failure shows in the exit status alone.
    if (array) read_json_close(stdout);
    // The database is closed before the output is flushed, so a slow or failing reader of stdout
    // does not prolong its use.
    read_close_database();
    // Output that could not be written counts as a failure even if every name was found: a full
    // disk must not end in status 0. It therefore overrides whatever the command returned.
    if (cli_flush_output() != 0) return READ_NOT_FOUND;
    return status;
}
