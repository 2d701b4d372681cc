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

namespace {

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
    "  fasta NAME...             each sequence or subsequence in FASTA (pieces read\n"
    "                            on the complementary strand in lower case)\n"
    "  fasta NAME --range FROM..TO [--strand -]\n"
    "                            residues FROM to TO (counted from 1) of NAME; with\n"
    "                            --strand -, the other strand (reverse complement)\n"
    "  translate NAME...         the protein of each CDS in FASTA\n"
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
    "                            a keyword or species term may end with --under;\n"
    "                            values with blanks in double quotes; combined with\n"
    "                            and, or, not and parentheses (not binds tightest,\n"
    "                            then and, then or):\n"
    "                              'species:\"ESCHERICHIA COLI\" --under and\n"
    "                               keyword:\"LAC OPERON\" and not type:TRNA'\n"
    "  delete NAME               deletes entry NAME with its subsequences, or the\n"
    "                            one subsequence NAME (opens the database for update)\n"
    "\n"
    "NAME is an entry or subsequence name, or an accession number with or without\n"
    "its version (X12345 or X12345.2), in any case (delete takes a name only: an\n"
    "accession may stand for several entries).  A list or query value is read\n"
    "as the loader files it: upper case, blanks trimmed, cut to the stored width;\n"
    "an author by surname (Gilbert,W. and W. Gilbert are GILBERT), a journal by its\n"
    "code or its title.\n"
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

int usage_error(const std::string &why)
{
    std::fprintf(stderr, "idxread: %s\n(idxread --help lists the commands)\n", why.c_str());
    return READ_NOT_FOUND;
}

// Arguments a command takes: exactly n, or at least 1 when n is -1.
bool arity(const std::vector<std::string> &args, int n)
{
    int have = static_cast<int>(args.size()) - 1;
    return n < 0 ? have >= 1 : have == n;
}

}   // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args, dbs;
    std::string catalogue_path;
    bool under = false, fasta = false, minus = false;
    std::string range;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help_text, stdout);
            return READ_OK;
        }
        if (a == "--db" || a == "--divisions") {
            if (i + 1 >= argc || argv[i + 1][0] == 0) return usage_error(a + " needs a directory");
            if (a == "--db") dbs.push_back(argv[i + 1]);
            ::setenv(a == "--db" ? "zelvo" : "gcgzelvo", argv[++i], 1);
        } else if (a.rfind("--db=", 0) == 0 || a.rfind("--divisions=", 0) == 0) {
            size_t eq = a.find('=');
            if (eq + 1 >= a.size()) return usage_error(a.substr(0, eq) + " needs a directory");
            if (a[2] == 'd' && a[3] == 'b') dbs.push_back(a.substr(eq + 1));
            ::setenv(a[2] == 'd' && a[3] == 'b' ? "zelvo" : "gcgzelvo", a.c_str() + eq + 1, 1);
        } else if (a == "--catalogue" || a.rfind("--catalogue=", 0) == 0) {
            if (a == "--catalogue" && (i + 1 >= argc || argv[i + 1][0] == 0)) return usage_error(a + " needs a file");
            catalogue_path = a == "--catalogue" ? argv[++i] : a.substr(12);
            if (catalogue_path.empty()) return usage_error("--catalogue needs a file");
        } else if (a == "--under") {
            under = true;
        } else if (a == "--wait") {
            db_lock_wait = 1;
        } else if (a == "--fasta") {
            fasta = true;
        } else if (a == "--range" || a == "--strand") {
            if (i + 1 >= argc) return usage_error(a + (a == "--range" ? " needs FROM..TO" : " needs + or -"));
            std::string v = argv[++i];
            if (a == "--range") range = v;
            else if (v == "-" || v == "+") minus = v == "-";
            else return usage_error("--strand takes + or -, not " + v);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usage_error("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return usage_error("no command given");
    const std::string &cmd = args[0];
    // A query carries its own --under, after the term it applies to.
    if (cmd == "query") {
        if (args.size() < 2) return usage_error("query needs an expression");
        std::string joined;
        for (size_t i = 1; i < args.size(); i++) joined += (i > 1 ? " " : "") + args[i];
        if (under) joined += " --under";
        args.resize(2);
        args[1] = joined;
        under = false;
    }
    if (under && cmd != "list") return usage_error("--under belongs to the list command and to query terms");
    if (fasta && cmd != "query") return usage_error("--fasta belongs to the query command");
    if ((!range.empty() || minus) && cmd != "fasta") return usage_error("--range and --strand belong to fasta");
    if (minus && range.empty()) return usage_error("--strand needs --range FROM..TO");
    if (!range.empty() && args.size() != 2) return usage_error("fasta --range takes one name");

    struct command {
        const char *name;
        int arity;
        bool update;
        bool divisions;
    };
    const command commands[] = {
        {"info", 0, false, false},     {"entry", 1, false, true},   {"subseqs", 1, false, true},
        {"fasta", -1, false, true},    {"translate", -1, false, true}, {"annots", 1, false, true},
        {"list", 2, false, false},     {"delete", 1, true, false},  {"record", 1, false, true},
        {"query", 1, false, true},
    };
    const command *c = nullptr;
    for (const command &k : commands)
        if (cmd == k.name) c = &k;
    if (!c) return usage_error("unknown command " + cmd);
    if (!arity(args, c->arity))
        return usage_error(cmd + (c->arity < 0 ? " needs at least one name"
                                  : c->arity == 0 ? " takes no argument"
                                  : c->arity == 1 ? " takes one argument"
                                                  : " takes two arguments"));

    std::vector<std::string> rest(args.begin() + 1, args.end());
    int several = catalogue_main(dbs, catalogue_path, {cmd, rest, range, minus, under, fasta, c->divisions});
    if (several >= 0) return several;
    read_open_database(c->update, c->divisions);
    int status = READ_OK;
    if (cmd == "info") status = idxread_info(stdout);
    else if (cmd == "entry") status = idxread_entry(stdout, rest[0]);
    else if (cmd == "subseqs") status = idxread_subseqs(stdout, rest[0]);
    else if (cmd == "fasta" && !range.empty()) status = idxread_fasta_range(stdout, rest[0], range, minus);
    else if (cmd == "fasta") status = idxread_fasta(stdout, rest);
    else if (cmd == "record") status = idxread_record(stdout, rest[0]);
    else if (cmd == "query") status = idxread_query(stdout, rest[0], fasta);
    else if (cmd == "translate") status = idxread_translate(stdout, rest);
    else if (cmd == "annots") status = idxread_annots(stdout, rest[0]);
    else if (cmd == "list") status = idxread_list(stdout, rest[0], rest[1], under);
    else if (cmd == "delete") status = idxread_delete(stdout, rest[0]);
    read_close_database();
    if (std::fflush(stdout) != 0) {
        std::perror("idxread: writing the answer");
        return READ_NOT_FOUND;
    }
    return status;
}
