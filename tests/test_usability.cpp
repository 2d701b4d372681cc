// The user's path end to end (idxinit, idxaddr, idxload, every idxread command checked), list and query tables, the progress line on a pseudo-terminal, and bad input.
#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "load_support.h"
#include "test_db.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace fs = std::filesystem;

namespace {

using name_set = std::set<std::string>;

// Empty lines are dropped and repeated names merge, so comparing two of these sets ignores the
// order and the repetition of names: "B\nA\n\nA\n" gives {A, B}. Tests that care about order
// compare the raw output text instead.
name_set set_of(const std::string &out)
{
    name_set s;
    for (const std::string &l : lines_of(out))
        if (!l.empty()) s.insert(l);
    return s;
}

// Union: starts from a copy of a, and insert passes over names already there. The three set
// operators keep their C++ precedence, where minus binds tighter than & and & tighter than |, so
// mixed expressions below carry parentheses.
name_set operator|(const name_set &a, const name_set &b)
{
    name_set r = a;
    r.insert(b.begin(), b.end());
    return r;
}

// Intersection, which stands for "and" in the expected answers. An empty operand gives an empty
// set.
name_set operator&(const name_set &a, const name_set &b)
{
    name_set r;
    for (const std::string &x : a)
        if (b.count(x)) r.insert(x);
    return r;
}

// Difference, which stands for "and not": names of b that a lacks have no effect, so the order of
// the operands matters. {A, B} - {B, C} is {A}.
name_set operator-(const name_set &a, const name_set &b)
{
    name_set r;
    for (const std::string &x : a)
        if (!b.count(x)) r.insert(x);
    return r;
}

// The value of a "name<TAB>value" line of an entry answer; "" when absent.
std::string field(const std::string &entry_text, const std::string &name)
{
    // The tab is part of the match, so "species" does not pick up the "species path" line, nor "
    // journal" the "  journal title" line. Indented names must be asked for with their two leading
    // blanks. The first matching line wins.
    for (const std::string &l : lines_of(entry_text))
        if (l.rfind(name + "\t", 0) == 0) return l.substr(name.size() + 1);
    // An absent line and a line with an empty value look the same to the caller. A value shown as
    // "-" is returned as it stands, which is why callers test for both "" and "-".
    return "";
}

// The residues of a FASTA answer holding one sequence.
std::string residues(const std::string &fasta)
{
    std::string r;
    // Header lines are left out and the rest joined without line breaks. Letter case is kept, so
    // the same helper can tell upper-case answers from those of --file-case.
    for (const std::string &l : lines_of(fasta))
        if (!l.empty() && l[0] != '>') r += l;
    return r;
}

// Turns the string round first, then replaces each letter by its complement: TGGCTA becomes ATCGGT
// and then TAGCCA. Characters outside the table stay as they are. U becomes A but A becomes T, so
// applying it twice does not bring back a U.
std::string reverse_complement(const std::string &s)
{
    // The two strings are read in step, the letter at a position in the first giving way to the
    // one at the same position in the second. They must keep equal length and order, ambiguity
    // codes and lower case included.
    const std::string from = "ACGTUMRWSYKVHDBNacgtumrwsykvhdbn", to = "TGCAAKYWSRMBDHVNtgcaakywsrmbdhvn";
    std::string r(s.rbegin(), s.rend());
    for (char &c : r) {
        size_t at = from.find(c);
        if (at != std::string::npos) c = to[at];
    }
    return r;
}

// The division files of the user's path: the real GenBank divisions when the
// shared data is present, the bundled sample otherwise.
std::vector<std::string> quick_start_files(std::string *dir)
{
    // The environment variable wins over the macro of the same name, which is fixed at build time.
    // In both cases the divisions are expected in a genbank directory below that path, and without
    // it the sample is used.
    const char *over = std::getenv("ZELVO_SHARED_DATA");
    std::string real = std::string(over != nullptr ? over : ZELVO_SHARED_DATA) + "/genbank";
    std::vector<std::string> files;
    if (fs::is_directory(real)) {
        *dir = real;
        // Names are collected without their directory, because the caller joins them to *dir. The
        // extension is compared case-sensitively, so a file ending in .SEQ is passed over.
        for (const auto &e : fs::directory_iterator(real))
            if (e.path().extension() == ".seq") files.push_back(e.path().filename());
    } else {
        *dir = std::string(ZELVO_SOURCE_DIR) + "/sample";
        files = {"SAMPLE.seq", "ZVGB.seq"};
    }
    // Directory iteration has no guaranteed order. Sorting makes the run repeatable, and the
    // caller then pairs files and division names by index.
    std::sort(files.begin(), files.end());
    return files;
}

// One entry of a division file: its name and its lines, "//" line included.
struct file_entry {
    // The text keeps its final newline, since it is compared byte for byte with what idxread
    // record prints.
    std::string name, text;
};

// Cuts a flat file into its entries, in file order, independently of the programs under test, so
// that it can serve as the reference for their answers. Text before the first LOCUS line is
// skipped, and text without such a line gives an empty vector.
std::vector<file_entry> entries_of(const std::string &text)
{
    std::vector<file_entry> out;
    size_t at = 0;
    while ((at = text.find("LOCUS ", at)) != std::string::npos) {
        // "LOCUS " inside a line, in a title for example, does not start an entry. Moving on by
        // one character lets the search go past it; without that step find would return the same
        // place for ever.
        if (at != 0 && text[at - 1] != '\n') {
            at++;
            continue;
        }
        // The match begins at the newline before "//", so the next search starts one further on
        // and finds the newline that ends the "//" line. The entry ends just after that one. When
        // the terminator or its newline is missing, the entry runs to the end of the text.
        size_t end = text.find("\n//", at);
        end = end == std::string::npos ? text.size() : text.find('\n', end + 1);
        end = end == std::string::npos ? text.size() : end + 1;
        file_entry e;
        e.text = text.substr(at, end - at);
        // The name is the first word after the five letters of LOCUS. In "LOCUS       ZUSE1   " it
        // starts at offset 12 and the next blank is at 17, which gives the five characters ZUSE1.
        size_t a = e.text.find_first_not_of(' ', 5), b = e.text.find(' ', a);
        e.name = e.text.substr(a, b - a);
        out.push_back(e);
        at = end;
    }
    return out;
}

// Runs the programs as separate processes that share one database directory and one directory of
// division files, both handed over through the environment. A test has to fill data before its
// first command, and relative names such as all.adr are resolved in db.root(), where one command
// writes what the next one reads.
class QuickStart : public ::testing::Test {
protected:
    // As the user types it, in the working directory root.
    program_result type(const std::string &program, const std::vector<std::string> &args)
    {
        return run_program(program, args, {{"zelvo", db.db_dir()}, {"gcgzelvo", data}}, db.root());
    }
    // Status 1 is accepted beside 0 because list ends that way for a value the database does not
    // hold, which may happen with a type such as SCRNA. The output is turned into a set in either
    // case.
    name_set list(const std::vector<std::string> &args)
    {
        std::vector<std::string> a{"list"};
        a.insert(a.end(), args.begin(), args.end());
        program_result r = type("idxread", a);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        return set_of(r.out);
    }
    // Status 0 is expected even when nothing is selected; an empty answer is not a failure for
    // query. The check does not stop the test, so a failed query also shows up as a wrong set in
    // the caller.
    name_set query(const std::string &expression)
    {
        program_result r = type("idxread", {"query", expression});
        EXPECT_EQ(r.status, 0) << expression << ": " << r.err;
        return set_of(r.out);
    }

    test_db db;
    // Directory of the division files, empty until quick_start_files sets it. Every call of type
    // passes it on as gcgzelvo.
    std::string data;
};

// Follows a new database from creation to queries. The expected values are worked out from the
// flat files by the helpers above or from simpler list answers, so the test holds for whichever
// set of divisions is found.
TEST_F(QuickStart, FromFlatFilesToCheckedAnswers)
{
    std::vector<std::string> files = quick_start_files(&data);
    std::vector<std::string> divisions;
    // Upper-case division names, as the README writes them, over release files
    // that are lower case: every program finds the files whatever their case.
    for (const std::string &f : files) {
        // gbinv1.seq becomes GBINV1. The cast to unsigned char is needed because toupper is
        // undefined for negative values. The names are pushed in the order of files, so
        // divisions[i] belongs to files[i] in the loops below.
        std::string name = fs::path(f).stem();
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        divisions.push_back(name);
    }
    // Takes away the database directory so that idxinit has to start without one, as it would for
    // a new user.
    fs::remove_all(db.db_dir());

    // 1. idxinit, 2. idxaddr, 3. idxload.
    std::vector<std::string> init;   // the default layout, as a new user makes it
    init.insert(init.end(), divisions.begin(), divisions.end());
    program_result r = type("idxinit", init);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> addr;
    for (const std::string &f : files) addr.push_back(data + "/" + f);
    addr.insert(addr.end(), {"-o", "all.adr"});
    r = type("idxaddr", addr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string adr = read_whole_file(db.root() + "/all.adr");
    std::vector<std::pair<std::string, std::string>> pairs;
    // The expected address file is built from the same division and path pairs, in the order given
    // to idxaddr, and compared as a whole. A different order or an extra line in all.adr therefore
    // fails here, before anything is loaded.
    for (size_t i = 0; i < files.size(); i++) pairs.emplace_back(divisions[i], data + "/" + files[i]);
    EXPECT_EQ(adr, address_file_for(pairs, "LOCUS"));
    r = type("idxload", {"a", "all.adr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "idxload: ")) << "no progress line in the log";
    EXPECT_EQ(type("idxcheck", {"--files"}).status, 0);

    // Each line of all.err is taken as the name of an entry the loader left out. Those entries are
    // skipped below and stay out of division_of; otherwise the expected sets would hold names the
    // database lacks.
    std::set<std::string> rejected;
    for (const std::string &l : lines_of(read_whole_file(db.root() + "/all.err"))) rejected.insert(l);

    // 4. idxread, every command over every loaded entry.
    std::map<std::string, std::string> division_of;
    int checked = 0;
    for (size_t i = 0; i < files.size(); i++) {
        for (const file_entry &e : entries_of(read_whole_file(data + "/" + files[i]))) {
            if (rejected.count(e.name)) continue;
            SCOPED_TRACE(e.name);
            // From here on this map is the reference for what was loaded, and in which division.
            // Being sorted by name, it also fixes which entry counts as the first when a keyword
            // and taxon are chosen.
            division_of[e.name] = divisions[i];
            program_result entry = type("idxread", {"entry", e.name});
            ASSERT_EQ(entry.status, 0) << entry.err;
            // A dash stands for a missing description, so it is a fault only when the flat file
            // does have a DEFINITION line.
            if (contains(e.text, "\nDEFINITION  ")) {
                EXPECT_FALSE(contains(entry.out, "description\t-\n")) << entry.out;
            }
            // The record must come back byte for byte, from the LOCUS line to the newline after
            // "//".
            EXPECT_EQ(type("idxread", {"record", e.name}).out, e.text);
            // annots: the entry's lines up to its sequence, as they stand.
            program_result annots = type("idxread", {"annots", e.name});
            EXPECT_EQ(annots.status, 0) << annots.err;
            ASSERT_FALSE(annots.out.empty());
            // rfind with position 0 tests for a prefix: the first line of the answer has to be the
            // first line of the entry. The assertion before it keeps front() from being called on
            // an empty vector.
            EXPECT_EQ(e.text.rfind(lines_of(annots.out).front() + "\n", 0), 0u) << annots.out.substr(0, 200);

            program_result whole = type("idxread", {"fasta", e.name});
            ASSERT_EQ(whole.status, 0) << whole.err;
            std::string seq = residues(whole.out);
            int n = static_cast<int>(seq.size());
            // An entry without residues has no valid range, so the remaining checks are skipped
            // for it and it does not count as checked.
            if (n == 0) continue;
            // Whole sequence, first base, second half and last base. With n = 45 these are 1..45,
            // 1..1, 23..45 and 45..45; with n = 1 all four are 1..1, which is still valid.
            for (auto [from, to] : {std::pair{1, n}, std::pair{1, 1}, std::pair{(n + 1) / 2, n}, std::pair{n, n}}) {
                std::string range = std::to_string(from) + ".." + std::to_string(to);
                // Ranges count from 1 and include both ends, while substr takes an offset and a
                // length: 23..45 becomes offset 22 and length 23.
                std::string slice = seq.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
                EXPECT_EQ(residues(type("idxread", {"fasta", e.name, "--range", range}).out), slice) << range;
                // The range is counted on the forward strand and the piece is then reversed and
                // complemented. Complementing first and counting afterwards would give other
                // bases.
                EXPECT_EQ(residues(type("idxread", {"fasta", e.name, "--range", range, "--strand", "-"}).out),
                          reverse_complement(slice))
                    << range;
            }
            // The accession with its version stands for the entry, in every command.
            size_t v = e.text.find("\nVERSION     ");
            if (v != std::string::npos) {
                // The searched text is 13 characters long with its newline, so the version starts
                // 13 after the match and ends before the next blank or newline. Searching with the
                // newline keeps the word from matching in the middle of a line.
                std::string version = e.text.substr(v + 13, e.text.find_first_of(" \n", v + 13) - v - 13);
                EXPECT_TRUE(contains(type("idxread", {"entry", version}).out, "entry\t" + e.name + "\n")) << version;
                EXPECT_TRUE(contains(residues(type("idxread", {"fasta", version}).out), seq)) << version;
                EXPECT_TRUE(contains(entry.out, "versions\t")) << entry.out;
            }
            // translate: every CDS of the entry gives a protein.
            for (const std::string &sub : lines_of(type("idxread", {"subseqs", e.name}).out)) {
                // Only rows with CDS as a whole column are translated. The first column is the
                // subsequence name, which must return as the first word of the protein's header.
                if (sub.find("\tCDS\t") == std::string::npos) continue;
                std::string cds = sub.substr(0, sub.find('\t'));
                program_result protein = type("idxread", {"translate", cds});
                EXPECT_EQ(protein.status, 0) << cds << ": " << protein.err;
                EXPECT_EQ(protein.out.rfind(">" + cds + " ", 0), 0u) << protein.out.substr(0, 200);
            }
            program_result subs = type("idxread", {"subseqs", e.name});
            EXPECT_EQ(subs.status, 0) << subs.err;
            for (const std::string &line : lines_of(subs.out)) {
                std::vector<std::string> col;
                size_t a = 0;
                // Collects the text before each tab; whatever follows the last tab is not added.
                // Asking for five columns thus means asking for at least five tabs.
                // "ZUSE1.PE1\tCDS\t30\t" gives the three columns ZUSE1.PE1, CDS and 30.
                for (size_t t; (t = line.find('\t', a)) != std::string::npos; a = t + 1) col.push_back(line.substr(a, t - a));
                ASSERT_GE(col.size(), 5u) << line;
                // atoi gives 0 for text that is not a number, and 0 lies outside the accepted
                // range, so a malformed column fails as well.
                int table = std::atoi(col[4].c_str());
                EXPECT_TRUE(table >= 1 && table <= 33) << "genetic code as an NCBI table: " << line;
            }
            checked++;
        }
    }
    // Without this the test could pass with nothing examined, for instance if all entries were
    // rejected or none had a sequence.
    ASSERT_GT(checked, 0);

    // query: the same sets as computed here from list answers.
    // The loaded entries are those of the files less the rejected ones.
    name_set entries;
    for (const auto &[name, div] : division_of) entries.insert(name);
    name_set universe = entries;
    // The universe is what a "not" is taken from: the loaded entries and their subsequences. A
    // subsequence type found in the data but missing from this list would make the "not
    // type:LOCUS" comparison below fail.
    for (const char *t : {"LOCUS", "CDS", "RRNA", "TRNA", "SCRNA", "SNRNA", "MISC_RNA"}) universe = universe | list({"type", t});
    name_set locus = list({"type", "LOCUS"}), cds = list({"type", "CDS"}), trna = list({"type", "TRNA"});
    // A keyword and a taxon of the first entry that has both.
    std::string keyword, taxon;
    // Values are picked from the loaded data because the division files differ between machines.
    // Entries where either field is absent or shown as "-" are passed over.
    for (const auto &[name, div] : division_of) {
        std::string out = type("idxread", {"entry", name}).out;
        std::string kw = field(out, "keywords"), path = field(out, "species path");
        if (kw.empty() || kw == "-" || path.empty() || path == "-") continue;
        // Both fields are lists separated by semicolons, and the first element is taken. Without a
        // semicolon find gives npos and the whole value is used.
        keyword = kw.substr(0, kw.find(';'));
        taxon = path.substr(0, path.find(';'));
        break;
    }
    ASSERT_FALSE(keyword.empty());
    name_set kw = list({"keyword", keyword}), below = list({"species", taxon, "--under"});
    ASSERT_FALSE(kw.empty());
    // The quotes let values contain blanks, and --under belongs to the species term it follows, so
    // s can be placed anywhere in a larger query.
    std::string k = "keyword:\"" + keyword + "\"", s = "species:\"" + taxon + "\" --under";
    // The same three terms are asked in two orders, the second one opening with the negated term.
    // Both must give one set, so the result may not depend on which term is evaluated first.
    EXPECT_EQ(query(s + " and " + k + " and not type:TRNA"), (below & kw) - trna);
    EXPECT_EQ(query("not type:TRNA and " + k + " and " + s), (below & kw) - trna);
    EXPECT_EQ(query("type:CDS or " + k), cds | kw);
    // Not of entries leaves out their subsequences too.
    name_set not_below;
    // A subsequence is named after its entry, a dot and a suffix, so the part before the first dot
    // finds the entry: ZUSE1.PE1 leads to ZUSE1. The set below holds entry names, hence the cut
    // before the lookup.
    for (const std::string &n : cds | trna)
        if (!below.count(n.substr(0, n.find('.')))) not_below.insert(n);
    EXPECT_EQ(query("(type:CDS or type:TRNA) and not " + s), not_below);
    // The inner not leaves out the keyword's entries with their subsequences,
    // so the outer one gives them back, all but the CDS.
    name_set of_kw;
    // Gathers the keyword's entries together with their subsequences. If the keyword belonged to
    // ZUSE1 and ZUSE2, this would hold those two, ZUSE1.PE1, ZUSE1.TR1 and ZUSE2.PE1; taking away
    // the CDS leaves ZUSE1, ZUSE1.TR1 and ZUSE2.
    for (const std::string &n : universe)
        if (kw.count(n.substr(0, n.find('.')))) of_kw.insert(n);
    EXPECT_EQ(query("not (type:CDS or not " + k + ")"), of_kw - cds);
    EXPECT_EQ(query("not type:LOCUS"), universe - locus);
    // A date term used alone answers with entries and not with their subsequences, so the
    // comparison is with entries and not with the universe. The division terms below work the same
    // way.
    EXPECT_EQ(query("date:1900..2100"), entries);
    for (const std::string &div : divisions) {
        name_set of_div;
        for (const auto &[name, d] : division_of)
            if (d == div) of_div.insert(name);
        EXPECT_EQ(query("division:" + div), of_div) << div;
    }
    program_result fasta = type("idxread", {"query", "type:CDS", "--fasta"});
    name_set headers;
    // The name lies between '>' and the first blank. In ">ZUSE1.PE1 text" the blank is at 10, so 9
    // characters are taken from offset 1. A header with no blank gives its whole rest.
    for (const std::string &l : lines_of(fasta.out))
        if (!l.empty() && l[0] == '>') headers.insert(l.substr(1, l.find(' ') - 1));
    EXPECT_EQ(headers, cds);

    // The rest of a working day: JSON, names from a file, every CDS of a
    // species, a citation, a prefix, a wrong version, an answer on a full disk.
    std::string names;
    // Carriage returns and empty lines are put in on purpose: a names file saved on Windows must
    // still give one answer for each name, which the count below verifies.
    for (const auto &[name, d] : division_of) names += name + "\r\n\n";
    write_whole_file(db.root() + "/names.txt", names);
    r = type("idxread", {"entry", "@names.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_line_starts(r.out, "entry\t"), static_cast<int>(division_of.size()));
    r = type("idxread", {"entry", "--json", "@names.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("[\n{\"entry\": ", 0), 0u) << r.out.substr(0, 200);
    int with_citation = 0, with_version = 0;
    for (const std::string &c : cds) {
        std::string entry = c.substr(0, c.find('.'));
        std::string e = type("idxread", {"entry", entry}).out;
        std::string species = field(e, "species"), journal = field(e, "  journal"), year = field(e, "  year");
        // A species that itself contains a double quote cannot be put between quotes in the
        // queries below, so such entries are skipped.
        if (species.empty() || species == "-" || species.find('"') != std::string::npos) continue;
        SCOPED_TRACE(c);
        EXPECT_TRUE(query("type:CDS and species:\"" + species + "\"").count(c));
        EXPECT_TRUE(query("type:CDS and species:" + species.substr(0, 3) + "*").count(c));
        // Three citations are enough, since every query starts a program. The journal goes into
        // the query without quotes, so values with a blank or a quote are left out by the
        // condition.
        if (with_citation < 3 && !journal.empty() && journal != "-" && year != "-" &&
            journal.find_first_of("\" ") == std::string::npos) {
            with_citation++;
            // The citation term alone finds the entry; joined with type:CDS it has to find the
            // entry's subsequence instead.
            EXPECT_TRUE(query("ref:(journal:" + journal + " and year:" + year + ")").count(entry));
            EXPECT_TRUE(query("type:CDS and ref:(journal:" + journal + " and year:" + year + ")").count(c));
        }
        std::string versions = field(e, "versions");
        if (with_version < 3 && !versions.empty() && versions != "-") {
            // The field may hold several versions separated by blanks, and the first is used. One
            // without a dot has no number to replace and is skipped.
            std::string v = versions.substr(0, versions.find(' '));
            size_t dot = v.rfind('.');
            if (dot == std::string::npos) continue;
            with_version++;
            // ZU0001.3 becomes ZU0001.999: the accession exists but the version does not. The
            // answer has to be status 1 with the version that is held, not the entry itself.
            std::string wrong = v.substr(0, dot) + ".999";
            program_result w = type("idxread", {"entry", wrong});
            EXPECT_EQ(w.status, 1);
            EXPECT_EQ(w.err, "idxread: " + wrong + " is not in the database (it holds " + v + ")\n");
            EXPECT_EQ(type("idxread", {"entry", v}).status, 0);
        }
    }
    EXPECT_GT(with_citation, 0);
    // Writes to /dev/full fail as on a full disk, so idxread has to notice the error and end with
    // 1. The codes 99 and 98 tell a failed redirection or a failed start from that result. _exit
    // keeps the forked child from running the test program's own exit handlers.
    captured_child full({{"zelvo", db.db_dir()}, {"gcgzelvo", data}}, db.root(), [] {
        int fd = ::open("/dev/full", O_WRONLY);
        if (fd < 0 || ::dup2(fd, 1) < 0) _exit(99);
        exec_program("idxread", {"info"});
        _exit(98);
    });
    r = full.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "idxread: cannot write standard output")) << r.err;
}

// A small division whose values the loader files in several ways.
const char zu_division[] = R"ZU(LOCUS       ZUSE1                     45 bp    DNA     linear   VRL 12-MAR-1991
DEFINITION  Influenza test segment with a lac operon fragment.
ACCESSION   ZU0001
VERSION     ZU0001.3
KEYWORDS    lac operon; Test keyword.
SOURCE      Influenza A virus (A/California/07/2009(H1N1))
  ORGANISM  Influenza A virus (A/California/07/2009(H1N1))
            Viruses; Riboviria; Orthornavirae.
REFERENCE   1  (bases 1 to 45)
  AUTHORS   Gilbert,W. and Maxam,A.M.
  TITLE     A test
  JOURNAL   J. Mol. Biol. 123 (4), 45-67 (1978)
FEATURES             Location/Qualifiers
     source          1..45
                     /organism="Influenza A virus (A/California/07/2009(H1N1))"
     CDS             1..30
                     /codon_start=1
                     /product="test protein"
     tRNA            31..45
                     /product="tRNA-Ala"
ORIGIN
        1 atggctaaag gtgaagaact gttcaccggt gcgcgtagct cagtt
//
LOCUS       ZUSE2                     36 bp    DNA     linear   BCT 05-JUN-1995
DEFINITION  Escherichia coli lac operon repressor, partial cds.
ACCESSION   ZU0002 Test
VERSION     ZU0002.1
KEYWORDS    lac operon.
SOURCE      Escherichia coli
  ORGANISM  Escherichia coli
            Bacteria; Proteobacteria; Gammaproteobacteria; Enterobacterales;
            Enterobacteriaceae; Escherichia.
REFERENCE   1  (bases 1 to 36)
  AUTHORS   Gilbert,W.
  TITLE     Another test
  JOURNAL   Nature 277 (5698), 665-667 (1979)
FEATURES             Location/Qualifiers
     source          1..36
                     /organism="Escherichia coli"
     CDS             complement(4..33)
                     /codon_start=1
                     /product="repressor"
ORIGIN
        1 ccatggctaa aggtgaagaa ctgttcaccg gttaaa
//
LOCUS       ZUSE3                     30 bp    DNA     linear   BCT 20-JAN-2003
DEFINITION  Escherichia coli tRNA gene.
ACCESSION   ZU0003
VERSION     ZU0003.1
KEYWORDS    other.
SOURCE      Escherichia coli
  ORGANISM  Escherichia coli
            Bacteria; Proteobacteria; Gammaproteobacteria; Enterobacterales;
            Enterobacteriaceae; Escherichia.
REFERENCE   1  (bases 1 to 30)
  AUTHORS   Maxam,A.M.
  TITLE     Third
  JOURNAL   Unpublished (2003)
FEATURES             Location/Qualifiers
     source          1..30
                     /organism="Escherichia coli"
     tRNA            complement(2..29)
                     /product="tRNA-Gly"
ORIGIN
        1 ggatccgaat tcaagcttct cgagtctaga
//
)ZU";

// Loads the three ZU entries into db (created here).
void load_zu(test_db &db)
{
    // A failed ASSERT ends this function but not its caller. Callers therefore have to look for a
    // fatal failure themselves: SetUp does it through ASSERT_NO_FATAL_FAILURE, and the shared
    // fixture through HasFatalFailure.
    db.write_division_file("ZU.seq", zu_division);
    dbcreate_options opt = db.default_options();
    opt.divisions = {"ZU"};
    opt.acc8 = true;
    ASSERT_EQ(db.create(opt), 0);
    // zu.adr is written relative to db.root(), which is also the directory idxload runs in, so
    // both commands mean the same file.
    ASSERT_EQ(run_program("idxaddr", {db.divisions_dir() + "/ZU.seq", "-o", "zu.adr"}, {}, db.root()).status, 0);
    program_result load = run_program("idxload", {"a", "zu.adr"}, {}, db.root());
    ASSERT_EQ(load.status, 0) << load.out << load.err;
    // The blank after the 3 matters: without it a count of 30 or 31 would match too.
    ASSERT_TRUE(contains(load.out, "chargees=3 ")) << load.out;
}

// idxread over the database the environment names.
program_result idxread(const std::vector<std::string> &args) { return run_program("idxread", args); }

// The ZU database of each test's own, for tests that change it or its files.
class ZuDatabase : public ::testing::Test {
protected:
    // Stops the test body from running on a database that is only partly loaded.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(load_zu(db)); }
    program_result read(const std::vector<std::string> &args) { return idxread(args); }

    test_db db;
};

// The ZU database loaded once for the rows of a table that only read it.
class ZuShared : public ::testing::Test {
protected:
    // GoogleTest calls this once for each suite built on the class, so ZuList, ZuQuery and
    // ZuBadRead each load a database of their own, and their rows share it. The rows must not
    // change it, since later rows would see the change.
    static void SetUpTestSuite()
    {
        db_ = std::make_unique<test_db>();
        load_zu(*db_);
        // A failed load cannot stop the suite from here. The result is kept so that SetUp can fail
        // each test with a plain message.
        loaded_ = !::testing::Test::HasFatalFailure();
    }
    // Suites run one after the other, so a single static pointer serves them all, provided each
    // suite gives up its database at the end.
    static void TearDownTestSuite() { db_.reset(); }
    void SetUp() override { ASSERT_TRUE(loaded_) << "the ZU database did not load"; }
    program_result read(const std::vector<std::string> &args) { return idxread(args); }

    static std::unique_ptr<test_db> db_;
    static bool loaded_;
};

std::unique_ptr<test_db> ZuShared::db_;
bool ZuShared::loaded_ = false;

// A value as a user types it and as the loader stored it: both list the same.
struct typed_value {
    // kind is the word given to idxread list; typed and stored are two spellings that must lead to
    // the same answer.
    const char *kind, *typed, *stored;
};

// Taken together the rows show how values are reduced before lookup: case is ignored, outer blanks
// and a final dot go, and runs of blanks become one. Authors come down to the surname in either
// word order, journals lose dots and blanks, and an accession may carry a version or be a
// secondary one.
const typed_value typed_values[] = {
    {.kind = "keyword", .typed = "lac operon", .stored = "LAC OPERON"},
    {.kind = "keyword", .typed = "  Lac Operon. ", .stored = "LAC OPERON"},
    {.kind = "keyword", .typed = "LAC   OPERON", .stored = "LAC OPERON"},
    {.kind = "species", .typed = "escherichia coli", .stored = "ESCHERICHIA COLI"},
    // Longer than the stored 40 characters: cut, as the loader cut it.
    {.kind = "species",
     .typed = "Influenza A virus (A/California/07/2009(H1N1))",
     .stored = "INFLUENZA A VIRUS (A/CALIFORNIA/07/2009("},
    {.kind = "author", .typed = "Gilbert,W.", .stored = "GILBERT"},
    {.kind = "author", .typed = "W. Gilbert", .stored = "GILBERT"},
    {.kind = "author", .typed = "gilbert", .stored = "GILBERT"},
    {.kind = "author", .typed = "Maxam,A.M.", .stored = "MAXAM"},
    {.kind = "author", .typed = "A.M. Maxam", .stored = "MAXAM"},
    {.kind = "journal", .typed = "J. Mol. Biol.", .stored = "JMOLBIOL"},
    {.kind = "journal", .typed = "jmolbiol", .stored = "JMOLBIOL"},
    {.kind = "journal", .typed = "Nature", .stored = "NATURE"},
    {.kind = "accession", .typed = "zu0002", .stored = "ZU0002"},
    {.kind = "accession", .typed = "ZU0002.1", .stored = "ZU0002"},
    {.kind = "accession", .typed = "Test", .stored = "ZU0002"},   // stored in mixed case
    {.kind = "accession", .typed = "TEST", .stored = "ZU0002"},
    {.kind = "type", .typed = "cds", .stored = "CDS"},
    {.kind = "type", .typed = " trna ", .stored = "TRNA"},
    {.kind = "year", .typed = " 1979", .stored = "1979"},
};

class ZuList : public ZuShared, public ::testing::WithParamInterface<typed_value> {};

// The stored spelling must first give a non-empty answer. Otherwise two empty answers would count
// as equal and a row with a wrong stored value would pass.
TEST_P(ZuList, ReadsValuesAsTheLoaderFilesThem)
{
    const typed_value &r = GetParam();
    program_result stored = read({"list", r.kind, r.stored});
    program_result typed = read({"list", r.kind, r.typed});
    EXPECT_EQ(stored.status, 0) << r.stored << ": " << stored.err;
    EXPECT_FALSE(stored.out.empty()) << r.stored;
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(typed.out, stored.out);
}

// GoogleTest needs test names that are unique and free of blanks and punctuation, which typed
// values are not. The row index goes to case_name together with the text for that reason.
INSTANTIATE_TEST_SUITE_P(ZuDatabase, ZuList, ::testing::ValuesIn(typed_values), [](const auto &info) {
    return case_name(info.index, std::string(info.param.kind) + " " + info.param.typed);
});

// Separates two kinds of empty answer: a taxon that exists but has no sequences of its own is
// status 0 with a note, whereas a keyword the database lacks is status 1. The answers are compared
// as text, so their order counts too.
TEST_F(ZuShared, ListAnswersAndNotes)
{
    EXPECT_EQ(read({"list", "keyword", "lac operon"}).out, "ZUSE1\nZUSE2\n");
    EXPECT_EQ(read({"list", "author", "W. Gilbert"}).out, "ZUSE1\nZUSE2\n");

    // A taxon with sequences only below it answers nothing, and says why.
    program_result genus = read({"list", "species", "Escherichia"});
    EXPECT_EQ(genus.status, 0);
    EXPECT_EQ(genus.out, "");
    EXPECT_TRUE(contains(genus.err, "ESCHERICHIA has no sequences of its own; --under lists those below it"))
        << genus.err;
    EXPECT_EQ(read({"list", "species", "Escherichia", "--under"}).out, "ZUSE2\nZUSE3\n");
    program_result none = read({"list", "keyword", "no such keyword"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.err, "NO SUCH KEYWORD is not in the database")) << none.err;
}

TEST_F(ZuShared, EntryShowsDescriptionVersionsAndJournalTitles)
{
    program_result r = read({"entry", "zu0001.3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The part with two lines checks adjacency as well: the journal title has to come directly
    // after the authors.
    for (const char *part : {"entry\tZUSE1\n", "description\tInfluenza test segment with a lac operon fragment.\n",
                             "versions\tZU0001.3\n", "  journal\tJMOLBIOL\n", "  authors\tGILBERT; MAXAM\n  journal title\tJ. Mol. Biol.\n"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    // The CDS at 1..30 covers 30 bases, which is the third column. Position 0 means that it is the
    // first row of the answer.
    EXPECT_EQ(read({"subseqs", "ZU0001"}).out.find("ZUSE1.PE1\tCDS\t30\t"), 0u);
}

// One row of the query table: the text, the exact standard output and a fragment of the message.
// An empty message is contained in any text, so for those rows standard error is in effect not
// checked.
struct query_case {
    const char *query;
    int status;
    const char *out;       // the names, one a line
    const char *message;   // part of the standard error ("" for none)
};

// Expected names follow from the ZU entries. For date:1995..2003 the entries of June 1995 and
// January 2003 qualify and that of 1991 does not; adding type:CDS leaves ZUSE2.PE1, as ZUSE3 has
// only a tRNA. A description matches by whole words, so "oper" does not find "operon".
const query_case query_cases[] = {
    {.query = "type:CDS", .status = 0, .out = "ZUSE1.PE1\nZUSE2.PE1\n", .message = ""},
    // "and" before "or": ESCHERICHIA COLI or (TEST KEYWORD and CDS); the
    // keyword's entries met by a type stand for their subsequences.
    {.query = "species:\"ESCHERICHIA COLI\" or keyword:\"TEST KEYWORD\" and type:CDS",
     .status = 0,
     .out = "ZUSE1.PE1\nZUSE2\nZUSE3\n",
     .message = ""},
    {.query = "(species:\"ESCHERICHIA COLI\" or keyword:\"TEST KEYWORD\") and type:LOCUS",
     .status = 0,
     .out = "ZUSE1\nZUSE2\nZUSE3\n",
     .message = ""},
    {.query = "type:locus and not species:\"escherichia coli\"", .status = 0, .out = "ZUSE1\n", .message = ""},
    {.query = "NOT type:LOCUS", .status = 0, .out = "ZUSE1.PE1\nZUSE1.TR1\nZUSE2.PE1\nZUSE3.TR1\n", .message = ""},
    {.query = "not not type:CDS", .status = 0, .out = "ZUSE1.PE1\nZUSE2.PE1\n", .message = ""},
    {.query = "species:BACTERIA --under and keyword:\"LAC OPERON\" and not type:TRNA",
     .status = 0,
     .out = "ZUSE2\n",
     .message = ""},
    {.query = "not type:TRNA and keyword:\"LAC OPERON\" and species:BACTERIA --under",
     .status = 0,
     .out = "ZUSE2\n",
     .message = ""},
    {.query = "type:CDS and not type:CDS", .status = 0, .out = "", .message = ""},
    // Entry terms met by subsequence terms select the entries' subsequences.
    {.query = "type:CDS and species:\"ESCHERICHIA COLI\"", .status = 0, .out = "ZUSE2.PE1\n", .message = ""},
    {.query = "species:BACTERIA --under and (type:TRNA or type:CDS)", .status = 0, .out = "ZUSE2.PE1\nZUSE3.TR1\n", .message = ""},
    {.query = "type:CDS and date:1995..2003", .status = 0, .out = "ZUSE2.PE1\n", .message = ""},
    {.query = "author:\"W. Gilbert\" and journal:\"J. Mol. Biol.\"", .status = 0, .out = "ZUSE1\n", .message = ""},
    {.query = "description:operon", .status = 0, .out = "ZUSE1\nZUSE2\n", .message = ""},
    {.query = "description:\"LAC OPERON REPRESSOR\"", .status = 0, .out = "ZUSE2\n", .message = ""},
    {.query = "description:oper", .status = 0, .out = "", .message = ""},
    {.query = "division:zu and date:1995..2003", .status = 0, .out = "ZUSE2\nZUSE3\n", .message = ""},
    {.query = "date:..1991-03", .status = 0, .out = "ZUSE1\n", .message = ""},
    {.query = "accession:ZU0002.1 or accession:zu0003", .status = 0, .out = "ZUSE2\nZUSE3\n", .message = ""},
    // Terms naming nothing select nothing, and a note says so.
    {.query = "keyword:NOSUCH", .status = 0, .out = "", .message = "keyword NOSUCH is not in the database"},
    {.query = "keyword:NOSUCH or type:TRNA", .status = 0, .out = "ZUSE1.TR1\nZUSE3.TR1\n", .message = "selects nothing"},
    {.query = "division:ELSEWHERE", .status = 0, .out = "", .message = "division ELSEWHERE is not in the database"},
    // Queries that cannot be read.
    {.query = "colour:red", .status = 1, .out = "", .message = "unknown field colour"},
    {.query = "type:CDS and", .status = 1, .out = "", .message = "ends where a term is expected"},
    {.query = "(type:CDS or type:TRNA", .status = 1, .out = "", .message = "unbalanced parentheses"},
    {.query = "type:CDS)", .status = 1, .out = "", .message = "unbalanced parentheses"},
    {.query = "species:\"ESCHERICHIA COLI", .status = 1, .out = "", .message = "unbalanced quotes"},
    {.query = "type:CDS type:TRNA", .status = 1, .out = "", .message = "operator is missing"},
    {.query = "CDS", .status = 1, .out = "", .message = "neither and, or, not nor a FIELD:VALUE term"},
    {.query = "", .status = 1, .out = "", .message = "no term"},
    {.query = "type:CDS --under", .status = 1, .out = "", .message = "--under applies to keyword and species"},
    {.query = "date:2003..1995", .status = 1, .out = "", .message = "ends before it starts"},
    {.query = "date:sometime", .status = 1, .out = "", .message = "give dates as FROM..TO"},
};

class ZuQuery : public ZuShared, public ::testing::WithParamInterface<query_case> {};

TEST_P(ZuQuery, CombinesTerms)
{
    const query_case &r = GetParam();
    program_result q = read({"query", r.query});
    EXPECT_EQ(q.status, r.status) << q.err;
    EXPECT_EQ(q.out, r.out);
    EXPECT_TRUE(contains(q.err, r.message)) << q.err;
    // A refused query has to say something on standard error whatever the row's message is, so a
    // row added with an empty message is still covered.
    if (r.status != 0) {
        EXPECT_FALSE(q.err.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ZuDatabase, ZuQuery, ::testing::ValuesIn(query_cases),
                         [](const auto &info) { return case_name(info.index, info.param.query); });

TEST_F(ZuDatabase, RecordAndRanges)
{
    std::string file = read_whole_file(db.divisions_dir() + "/ZU.seq");
    std::vector<file_entry> entries = entries_of(file);
    // Later lines use entries[1] as ZUSE2, which rests on entries_of keeping the file's order.
    ASSERT_EQ(entries.size(), 3u);
    for (const file_entry &e : entries) EXPECT_EQ(read({"record", e.name}).out, e.text) << e.name;
    // A subsequence has no record of its own and gives that of its entry. The secondary accession
    // Test leads to the same record.
    EXPECT_EQ(read({"record", "ZUSE2.PE1"}).out, entries[1].text);
    EXPECT_EQ(read({"record", "Test"}).out, entries[1].text);

    // ZUSE2 starts ccatggcta, so bases 4 to 9 are tggcta. They are printed in upper case unless
    // --file-case is given, and the range becomes part of the name in the header.
    EXPECT_EQ(read({"fasta", "ZUSE2", "--range", "4..9"}).out,
              ">ZUSE2:4..9 Escherichia coli lac operon repressor, partial cds.\nTGGCTA\n");
    EXPECT_EQ(residues(read({"fasta", "ZUSE2", "--range", "4..9", "--strand", "-"}).out), "TAGCCA");
    EXPECT_EQ(residues(read({"fasta", "ZUSE2", "--range", "4..9", "--file-case"}).out), "tggcta");
    // A subsequence read on the other strand: its own positions.
    std::string pe1 = residues(read({"fasta", "ZUSE2.PE1"}).out);
    ASSERT_EQ(pe1.size(), 30u);
    // The CDS is complement(4..33), so its first base is the complement of base 33 of the entry.
    // Its own range 2..5 is then read from bases 32 down to 29 and gives ACCG, not the bases 2 to
    // 5 of ZUSE2.
    EXPECT_EQ(residues(read({"fasta", "ZUSE2.PE1", "--range", "2..5"}).out), pe1.substr(1, 4));
}

// Command lines idxread cannot answer: a message and status 1, never a long dump.
std::vector<std::vector<std::string>> bad_reads()
{
    // These two queries are well formed; their size alone has to be refused. The first has ten
    // thousand terms, the second a single term inside five thousand pairs of parentheses, which a
    // recursive reader without a limit could answer with a stack overflow.
    std::string many;
    for (int i = 0; i < 10000; i++) many += (i ? " or " : "") + std::string("type:CDS");
    std::string deep(5000, '(');
    deep += "type:CDS" + std::string(5000, ')');
    std::string long_name(200, 'Z');
    // ZUSE2 has 36 bases, so 30..40 runs past its end. Other rows give a range that is reversed,
    // starts at 0, lacks its dots or holds a number too large for 64 bits, and a strand without a
    // range.
    return {
        {"query", many},
        {"query", deep},
        {"query", "((type:CDS)"},
        {"query", "keyword:\"LAC"},
        {"query", "shape:round"},
        {"fasta", "ZUSE2", "--range", "30..40"},
        {"fasta", "ZUSE2", "--range", "9..4"},
        {"fasta", "ZUSE2", "--range", "0..4"},
        {"fasta", "ZUSE2", "--range", "4"},
        {"fasta", "ZUSE2", "--range", "1..99999999999999999999"},
        {"fasta", "ZUSE2", "--range", "-3..4"},
        {"fasta", "ZUSE2", "--strand", "-"},
        {"fasta", "ZUSE2", "--range", "1..4", "--strand", "x"},
        {"entry", long_name},
        {"record", long_name},
        {"subseqs", long_name},
        {"fasta", long_name},
        {"fasta", long_name, "--range", "1..2"},
        {"translate", long_name},
        {"annots", long_name},
        {"list", "accession", long_name},
        {"list", "author", long_name},
        {"list", "journal", long_name},
        {"list", "keyword", long_name},
        {"query", "accession:" + long_name},
    };
}

class ZuBadRead : public ZuShared, public ::testing::WithParamInterface<std::vector<std::string>> {};

// One check serves all rows: the right status, some message, and a message of limited length.
TEST_P(ZuBadRead, GetsAMessageAndStatusOne)
{
    const std::vector<std::string> &args = GetParam();
    program_result r = read(args);
    // Terms naming nothing are no fault of the query: nothing selected, status 0.
    int expected = args[0] == "query" && args[1].rfind("accession:", 0) == 0 ? 0 : 1;
    EXPECT_EQ(r.status, expected) << r.err;
    EXPECT_FALSE(r.err.empty());
    // The longest query is 119,996 characters, so a message that repeated its input in full would
    // fail here.
    EXPECT_LT(r.err.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(ZuDatabase, ZuBadRead, ::testing::ValuesIn(bad_reads()), [](const auto &info) {
    return case_name(info.index, info.param[0] + " " + info.param[1]);
});

// Gives each program files it cannot use and then verifies that the database is unharmed. It works
// on a database of its own, since it adds division files and attempts changes.
TEST_F(ZuDatabase, BadFilesGetAMessageAndStatusOne)
{
    // Compressed and binary files as divisions or address files.
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // The ten bytes above are passed with their length because they contain zeros; as a plain C
    // string they would end after the third byte.
    gz += std::string(200, '\x07');
    std::string binary;
    // 7919 is odd, so the products run through all 256 byte values before repeating, and each
    // occurs 16 times in 4096 bytes. The content has zeros and control characters and is the same
    // on every run.
    for (int i = 0; i < 4096; i++) binary += static_cast<char>((i * 7919) % 256);
    db.write_division_file("GZ.seq", gz);
    db.write_division_file("BIN.seq", binary);
    // This one is readable text but holds no entry, and idxaddr has to refuse it too.
    db.write_division_file("EMPTY.seq", "no entry here\n");
    for (const char *f : {"GZ.seq", "BIN.seq", "EMPTY.seq"}) {
        program_result r = run_program("idxaddr", {db.divisions_dir() + "/" + f, "-o", "x.adr"}, {}, db.root());
        EXPECT_EQ(r.status, 1) << f;
        EXPECT_TRUE(contains(r.err, f)) << r.err;
        // A refused input must not leave an address file behind that a later idxload could pick
        // up.
        EXPECT_FALSE(fs::exists(db.root() + "/x.adr")) << f;
    }
    write_whole_file(db.root() + "/gz.adr", gz);
    write_whole_file(db.root() + "/bin.adr", binary);
    for (const char *adr : {"gz.adr", "bin.adr"}) {
        program_result r = run_program("idxload", {"a", adr}, {}, db.root());
        EXPECT_EQ(r.status, 1) << adr << r.out;
        // idxload reports this failure in its log on standard output, unlike idxaddr above, so
        // r.out is examined.
        EXPECT_TRUE(contains(r.out, "ERROR: Cannot open address file ")) << r.out;
        EXPECT_TRUE(contains(r.out, adr + std::string(" is a "))) << r.out;
    }
    // A division file that is compressed or binary, in both modes.
    for (const char *div : {"GZ", "BIN"}) {
        write_whole_file(db.root() + "/div.adr", std::string(div) + "\n0\n//\n");
        // The database only has ZU: make the division known first.
        program_result d = run_program("idxload", {"d", div}, {}, db.root());
        EXPECT_EQ(d.status, 1) << div << d.out;
        // The two divisions fail by different routes: the gzip one with a remedy on standard
        // error, the binary one with an error line in the log.
        if (std::string(div) == "GZ") {
            // gzip but not BGZF: cannot be read from the middle, the remedy is named.
            EXPECT_TRUE(contains(d.err, "GZ.seq is gzip-compressed but not BGZF: recompress it with `zcat ")) << d.err;
            continue;
        }
        EXPECT_TRUE(contains(d.out, "ERROR: cannot open flat file ")) << d.out;
        EXPECT_TRUE(contains(d.out, "a division is read as plain text")) << d.out;
    }
    // After all these refused commands the database must still pass its own consistency check.
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST(ProgramsCli, HelpAndStatusesAreUniform)
{
    test_db db;
    for (const char *program : {"idxinit", "idxload", "idxread", "idxcheck", "idxaddr"}) {
        program_result help = run_program(program, {"--help"});
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_TRUE(contains(help.out, "Usage: ")) << program << help.out;
        EXPECT_TRUE(contains(help.out, "Exit status")) << program;
        // Help that was asked for goes to standard output alone, so it can be piped into a pager.
        EXPECT_EQ(help.err, "") << program;
    }
    for (const char *program : {"idxinit", "idxread", "idxcheck", "idxaddr"}) {
        program_result bad = run_program(program, {"--no-such-option"});
        EXPECT_EQ(bad.status, 1) << program;
        EXPECT_FALSE(bad.err.empty()) << program;
    }
    // idxload is not in the loop above and is tried with an unknown mode instead of an unknown
    // option.
    EXPECT_EQ(run_program("idxload", {"x"}).status, 1);
    program_result help = run_program("idxload", {"--help"});
    for (const char *part : {"zelvo", "gcgzelvo", "Address file", "//", "idxaddr"})
        EXPECT_TRUE(contains(help.out, part)) << part;

    // No database: status 2, and the directory named with what to do.
    const std::string none = db.root() + "/none";
    struct run {
        const char *program;
        std::vector<std::string> args;
    };
    const run runs[] = {{"idxread", {"info"}}, {"idxcheck", {}}, {"idxload", {"a", "x.adr"}}};
    for (const run &r : runs) {
        program_result p = run_program(r.program, r.args, {{"zelvo", none}}, db.root());
        EXPECT_EQ(p.status, 2) << r.program << p.out << p.err;
    }
    // The directory now exists but is empty, which is a different case from a missing one. idxload
    // has to refuse it as well and must not start creating index files there, as the is_empty
    // check shows.
    fs::create_directory(none);
    program_result empty = run_program("idxload", {"a", "x.adr"}, {{"zelvo", none}}, db.root());
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err,
              fatal_text(FATAL_TROUBLE_OPENING, "SUBSEQ") + "idxload: no database in " + none + ": create one with idxinit\n");
    EXPECT_TRUE(fs::is_empty(none)) << "idxload wrote into a directory without a database";
    // nullopt takes the variable out of the child's environment, which differs from pointing it at
    // a wrong place and has its own message.
    program_result unset = run_program("idxload", {"a", "x.adr"}, {{"zelvo", std::nullopt}}, db.root());
    EXPECT_EQ(unset.status, 2);
    EXPECT_TRUE(contains(unset.err, "zelvo is not set")) << unset.err;
}

// Runs idxload with its standard error on a pseudo-terminal and its standard
// output in a file; gives what the terminal showed.
std::string load_on_terminal(const test_db &db, const std::string &adr, std::string *log, int *status)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program
    // itself.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On this early return log and status are left untouched, so the caller must look at the
    // returned text before using them.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
    // ptsname may return a pointer to a static buffer, so the name is copied before anything else
    // can overwrite it.
    std::string slave = ::ptsname(master);
    std::string log_path = db.root() + "/log.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int s = ::open(slave.c_str(), O_RDWR);
        int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 marks a failed set-up and 127 a program that could not be started, so neither is
        // mistaken for a status of idxload.
        if (s < 0 || out < 0 || ::chdir(db.root().c_str()) != 0) _exit(126);
        ::dup2(s, 2);
        ::dup2(out, 1);
        ::close(master);
        exec_program("idxload", {"a", adr});
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    // The terminal is read to its end before waitpid is called. The other way round, a child that
    // filled the terminal's buffer would block in its write while the parent waited for it to
    // finish.
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) shown.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;   // EIO once the child has closed the terminal
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    ::close(master);
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
    *log = read_whole_file(log_path);
    return shown;
}

TEST(Progress, ShownOnATerminalOnlyAndNeverInTheLog)
{
    test_db db;
    std::string sample = source_file("sample/SAMPLE.seq");
    ASSERT_FALSE(sample.empty());
    db.write_division_file("SAMPLE.seq", sample);
    dbcreate_options opt = db.default_options();
    opt.divisions = {"SAMPLE"};
    ASSERT_EQ(db.create(opt), 0);
    ASSERT_EQ(run_program("idxaddr", {db.divisions_dir() + "/SAMPLE.seq", "-o", "s.adr"}, {}, db.root()).status, 0);

    std::string log;
    int status = -1;
    std::string shown = load_on_terminal(db, "s.adr", &log, &status);
    // Checked first because without a pseudo-terminal status is still -1 and log is empty, and the
    // checks below would then fail with misleading messages.
    ASSERT_NE(shown, "no pty");
    EXPECT_EQ(status, 0) << log;
    EXPECT_TRUE(contains(shown, "idxload: 1 entries, ")) << shown;
    EXPECT_TRUE(contains(shown, "% of the input, ")) << shown;
    EXPECT_TRUE(contains(shown, " entries/s, ")) << shown;
    EXPECT_TRUE(contains(shown, " left")) << shown;
    EXPECT_TRUE(contains(log, "---->ZVDEMO1\n")) << log;
    EXPECT_FALSE(contains(log, "entries/s")) << log;
    // A carriage return would show that a line redrawn in place had found its way into the log.
    EXPECT_FALSE(contains(log, "\r")) << log;

    // Standard error not a terminal: no progress line at all.
    fs::remove_all(db.db_dir());
    // A fresh database lets the same address file be loaded a second time from the start. s.adr
    // lies in db.root(), outside the directory just removed, so it is still there.
    ASSERT_EQ(db.create(opt), 0);
    program_result r = run_program("idxload", {"a", "s.adr"}, {}, db.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(contains(r.out, "entries/s"));
}

}   // namespace
