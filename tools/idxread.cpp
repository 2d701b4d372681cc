// idxread: reads the database back (entries, subsequences, residues, proteins, annotations, lists) and deletes entries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_lock.h"
#include "read.h"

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
    "  entry NAME-OR-ACCESSION   an entry: name, length, accession numbers (primary\n"
    "                            first), molecule, status, organelle, division,\n"
    "                            dates, species with its classification, keywords,\n"
    "                            references (key, journal, year, authors) and its\n"
    "                            subsequences\n"
    "  subseqs NAME              one line per sequence of entry NAME's subsequence\n"
    "                            list: name, type, length, frame, genetic code and\n"
    "                            the location of its feature, tab-separated\n"
    "  fasta NAME...             each sequence or subsequence in FASTA (pieces read\n"
    "                            on the complementary strand in lower case)\n"
    "  translate NAME...         the protein of each CDS in FASTA\n"
    "  annots NAME               the annotation lines of an entry, or the feature\n"
    "                            lines of a subsequence\n"
    "  list KIND VALUE [--under] the sequences that carry VALUE, one name a line;\n"
    "                            KIND is keyword, species, accession, type, journal,\n"
    "                            year or author; with --under (keyword, species),\n"
    "                            also those of every keyword or taxon below VALUE\n"
    "  delete NAME               deletes entry NAME with its subsequences, or the\n"
    "                            one subsequence NAME (opens the database for update)\n"
    "\n"
    "Options:\n"
    "  --db DIR                  directory of the index files (sets zelvo)\n"
    "  --divisions DIR           directory of the division files (sets gcgzelvo)\n"
    "  --wait                    wait while another program holds the database\n"
    "  --help                    this text\n"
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
    std::vector<std::string> args;
    bool under = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help_text, stdout);
            return READ_OK;
        }
        if (a == "--db" || a == "--divisions") {
            if (i + 1 >= argc || argv[i + 1][0] == 0) return usage_error(a + " needs a directory");
            ::setenv(a == "--db" ? "zelvo" : "gcgzelvo", argv[++i], 1);
        } else if (a.rfind("--db=", 0) == 0 || a.rfind("--divisions=", 0) == 0) {
            size_t eq = a.find('=');
            if (eq + 1 >= a.size()) return usage_error(a.substr(0, eq) + " needs a directory");
            ::setenv(a[2] == 'd' && a[3] == 'b' ? "zelvo" : "gcgzelvo", a.c_str() + eq + 1, 1);
        } else if (a == "--under") {
            under = true;
        } else if (a == "--wait") {
            db_lock_wait = 1;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usage_error("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return usage_error("no command given");
    const std::string &cmd = args[0];
    if (under && cmd != "list") return usage_error("--under belongs to the list command");

    struct command {
        const char *name;
        int arity;
        bool update;
        bool divisions;
    };
    const command commands[] = {
        {"info", 0, false, false},     {"entry", 1, false, true},   {"subseqs", 1, false, true},
        {"fasta", -1, false, true},    {"translate", -1, false, true}, {"annots", 1, false, true},
        {"list", 2, false, false},     {"delete", 1, true, false},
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

    read_open_database(c->update, c->divisions);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    int status = READ_OK;
    if (cmd == "info") status = idxread_info(stdout);
    else if (cmd == "entry") status = idxread_entry(stdout, rest[0]);
    else if (cmd == "subseqs") status = idxread_subseqs(stdout, rest[0]);
    else if (cmd == "fasta") status = idxread_fasta(stdout, rest);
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
