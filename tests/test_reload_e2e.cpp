// End-to-end division reloads through the programs: same file, edited copies, daughters, GCG pairs, SIGTERM, bad input.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "idxcheck_run.h"
#include "case_name.h"
#include "load_support.h"
#include "real_data.h"
#include "test_db.h"
#include "zelvo.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace fs = std::filesystem;

namespace {

// Puts a listing into a form that compares equal whatever order the program printed it in.
// Repeated lines are kept, so a value listed twice still differs from one listed once.
std::string sorted_lines(const std::string &text)
{
    std::vector<std::string> l = lines_of(text);
    std::sort(l.begin(), l.end());
    std::string out;
    for (const std::string &s : l) out += s + "\n";
    return out;
}

// ---- a GenBank division of our own ---------------------------------------------

struct gb_entry {
    std::string name, acc;
    // Day, upper-case month and year, as in a LOCUS line. The repeated-names test writes the month
    // as "Mar" and expects the loader to warn that it cannot read the date.
    std::string date = "12-MAR-2021";
    // Number of bases. render() takes the LOCUS length, the source location and the sequence
    // itself from it, so the three agree.
    int length = 60;
    // Copied into the text unchanged, so each line must end with its own newline; cds() builds
    // such lines.
    std::string features;                       // feature lines after "source"
    std::string definition = "test entry";
    // Includes the closing period, since render() adds none.
    std::string keywords = "alpha test; beta test.";
    std::string journal = "J. Mol. Biol. 123:45-67(1978).";
    std::string authors = "Smith,J.R., Jones,A. and Brown,B.";
    int pad = 0;                                // characters added to the definition
};

// Fills in what tells entries apart and leaves definition, keywords, journal and authors at the
// defaults of gb_entry. Tests that need other values change the returned copy.
gb_entry entry(const std::string &name, const std::string &acc, const std::string &date = "12-MAR-2021",
               int length = 60, const std::string &features = "")
{
    gb_entry e;
    e.name = name;
    e.acc = acc;
    e.date = date;
    e.length = length;
    e.features = features;
    return e;
}

// Writes one complete flat-file entry, from LOCUS to the closing "//". The LOCUS line says INV
// whichever division file the text ends up in. The bases come from bases_of() with just name and
// length, so an edit to the date, definition or keywords leaves the sequence as it was.
std::string render(const gb_entry &e)
{
    char locus[120];
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV %s\n", e.name.c_str(),
                  e.length, e.date.c_str());
    std::string t = locus;
    // The padding goes before the final period on this single line, so one more pad character
    // makes the entry exactly one byte longer.
    t += "DEFINITION  " + e.definition + " " + e.name + std::string(static_cast<size_t>(e.pad), 'x') + ".\n";
    t += "ACCESSION   " + e.acc + "\n";
    t += "KEYWORDS    " + e.keywords + "\n";
    t += "SOURCE      Drosophila melanogaster (fruit fly)\n"
         "  ORGANISM  Drosophila melanogaster\n"
         "            Eukaryota; Metazoa; Arthropoda; Insecta; Diptera; Drosophila.\n";
    t += "REFERENCE   1  (bases 1 to " + std::to_string(e.length) + ")\n";
    t += "  AUTHORS   " + e.authors + "\n  TITLE     A test\n  JOURNAL   " + e.journal + "\n";
    t += "FEATURES             Location/Qualifiers\n";
    t += "     source          1.." + std::to_string(e.length) + "\n";
    t += e.features;
    t += "ORIGIN\n";
    std::string b = bases_of(e.name, e.length);
    // Sixty bases a line in groups of ten, with the number of the first base in front. A length of
    // 65 gives a line numbered 1 with six groups and a line numbered 61 with one group of five,
    // because substr stops at the end of the string.
    for (int i = 0; i < e.length; i += 60) {
        char num[16];
        std::snprintf(num, sizeof num, "%9d", i + 1);
        t += num;
        for (int j = i; j < i + 60 && j < e.length; j += 10) t += " " + b.substr(static_cast<size_t>(j), 10);
        t += "\n";
    }
    return t + "//\n";
}

// The entry's text padded in its definition to size bytes (when shorter).
std::string render_sized(gb_entry e, size_t size)
{
    size_t n = render(e).size();
    // One step is enough, as a pad character is one byte. An entry cut from 60 to 50 bases loses
    // one group and its space, 11 bytes, and gets 11 characters of padding. Text already as long
    // as size is returned as it is.
    if (n < size) e.pad += static_cast<int>(size - n);
    return render(e);
}

std::string render_all(const std::vector<gb_entry> &entries)
{
    std::string t;
    for (const gb_entry &e : entries) t += render(e);
    return t;
}

// The location starts in column 22, like that of the source feature in render(). No qualifiers
// follow, so a CDS is described by its location alone.
std::string cds(const std::string &location) { return "     CDS             " + location + "\n"; }

// ---- reading databases back ------------------------------------------------------

std::string env_or_empty(const char *name)
{
    // getenv gives a null pointer for a variable that is not set, and a std::string must not be
    // built from one.
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Runs a program over the database of db_dir (division files: the test's own).
program_result run_on(const std::string &db_dir, const std::string &program, const std::vector<std::string> &args,
                      const std::string &cwd = "")
{
    // The database is chosen through the zelvo variable of the child process, so the same test can
    // query two databases without changing its own environment.
    return run_program(program, args, {{"zelvo", db_dir}}, cwd);
}

// Everything idxread tells of these names: entries, subsequences with their
// feature locations, nucleotides of each, annotations; lists in any order.
std::string dump(const std::string &db_dir, const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) {
        // The exit status becomes part of the dump. A name absent from both databases therefore
        // compares equal, and one absent from a single database shows up as a difference.
        program_result e = run_on(db_dir, "idxread", {"entry", n});
        out += "== " + n + " status " + std::to_string(e.status) + "\n";
        for (const std::string &l : lines_of(e.out)) {
            if (l.rfind("subsequences\t", 0) != 0) {
                out += l + "\n";
                continue;
            }
            // 13 is the length of "subsequences" plus its tab. The names after it are sorted,
            // because their order may differ between a reloaded and a freshly loaded database.
            std::istringstream words(l.substr(13));
            std::vector<std::string> subs;
            for (std::string w; words >> w;) subs.push_back(w);
            std::sort(subs.begin(), subs.end());
            out += "subsequences";
            for (const std::string &w : subs) out += " " + w;
            out += "\n";
        }
        if (e.status != 0) continue;
        // Subsequences in name order: record numbers follow the order of
        // creation, which a reload changes.
        program_result s = run_on(db_dir, "idxread", {"subseqs", n});
        out += sorted_lines(s.out);
        std::vector<std::string> seqs;
        // The name is the text before the first tab; a line without a tab is taken whole.
        for (const std::string &l : lines_of(s.out)) seqs.push_back(l.substr(0, l.find('\t')));
        std::sort(seqs.begin(), seqs.end());
        // The entry goes in front after the sort, so its own bases come first, followed by those
        // of its subsequences in name order.
        seqs.insert(seqs.begin(), n);
        for (const std::string &q : seqs) out += run_on(db_dir, "idxread", {"fasta", q}).out;
        // Annotations are appended unsorted, so their order has to agree between the databases as
        // well.
        out += run_on(db_dir, "idxread", {"annots", n}).out;
    }
    return out;
}

// The sequences listed under every value the entries' dumps name.
std::string dump_lists(const std::string &db_dir, const std::string &entries_dump)
{
    // A set drops values shared by several entries and fixes the order of the queries, so the
    // outputs for two databases line up.
    std::set<std::pair<std::string, std::string>> values;
    // Cuts v at each sep and keeps the rest as the last piece: "a; b" with "; " gives "a" and "b".
    // When no separator is left, the count passed to substr is larger than the remaining text and
    // is cut to its end.
    auto split = [](const std::string &v, const std::string &sep) {
        std::vector<std::string> out;
        size_t from = 0;
        for (;;) {
            size_t at = v.find(sep, from);
            out.push_back(v.substr(from, at - from));
            if (at == std::string::npos) break;
            from = at + sep.size();
        }
        return out;
    };
    for (const std::string &l : lines_of(entries_dump)) {
        size_t tab = l.find('\t');
        // Lines without a tab, such as the "==" headings and the rewritten subsequence lines of
        // dump(), name no value to look up.
        if (tab == std::string::npos) continue;
        std::string key = l.substr(0, tab), v = l.substr(tab + 1);
        // A lone dash is not a value to look up, so no list is asked for it.
        if (v == "-") continue;
        if (key == "accessions") for (const std::string &a : split(v, " ")) values.insert({"accession", a});
        if (key == "keywords") for (const std::string &k : split(v, "; ")) values.insert({"keyword", k});
        if (key == "species") values.insert({"species", v});
        // The two leading spaces belong to the key as it is printed in the dump; without them the
        // comparison would not match.
        if (key == "  journal") values.insert({"journal", v});
        if (key == "  year") values.insert({"year", v});
        if (key == "  authors") for (const std::string &a : split(v, "; ")) values.insert({"author", a});
    }
    // Added by hand, as the loop above takes no types from the dump. It makes the list of CDS
    // subsequences part of the comparison in all cases.
    values.insert({"type", "CDS"});
    std::string out;
    for (const auto &[kind, value] : values) {
        // The status is written next to the value, so a value that is named by an entry but cannot
        // be listed is visible in the comparison.
        program_result r = run_on(db_dir, "idxread", {"list", kind, value});
        out += "== " + kind + " " + value + " " + std::to_string(r.status) + "\n" + sorted_lines(r.out);
    }
    return out;
}

// Opens db_dir read-only in this process for the length of a scope.
class open_db {
public:
    // The old value is saved before it is overwritten. The variable has to be set before
    // dir_zelvoopen, which is given just the mode and not the directory.
    explicit open_db(const std::string &db_dir) : old_(env_or_empty("zelvo"))
    {
        setenv("zelvo", db_dir.c_str(), 1);
        dir_zelvoopen("RO");
    }
    // Closes first and then puts the variable back, the reverse of the constructor. The library
    // calls and the environment are shared by the whole process, so two of these objects must not
    // overlap, and helpers that open the database themselves must not be called while one is
    // alive.
    ~open_db()
    {
        dir_zelvoclose();
        setenv("zelvo", old_.c_str(), 1);
    }
    // A copy would close the database a second time and restore the variable twice.
    open_db(const open_db &) = delete;
    open_db &operator=(const open_db &) = delete;

private:
    std::string old_;
};

// Needs an open database. A record that cannot be read gives "?" instead of stopping the test, so
// it appears as an odd name in the comparison. The buffer has one character more than the name
// field, for the terminating zero.
std::string subseq_name(int seq)
{
    char rec[LEN_SUBSEQ];
    if (dir_read(ksub, seq, 1, rec) != 1) return "?";
    char name[SUB_NAMELEN + 1];
    name_from_record(name, rec + SUB_NAME, SUB_NAMELEN);
    return name;
}

// Names of the entries in the list of loci, sorted.
std::vector<std::string> loci_names(const std::string &db_dir)
{
    open_db o(db_dir);
    std::vector<std::string> names;
    // List 2 yields SUBSEQ record numbers, which are turned into names because the numbers depend
    // on the order of loading.
    for (int s : long_list_values(2)) names.push_back(subseq_name(s));
    std::sort(names.begin(), names.end());
    return names;
}

// SUBSEQ numbers of entry name and of every sequence of its subsequence list.
std::vector<int> records_of(const std::string &name)
{
    // Needs an open database. A result of 0 means the name is unknown and gives an empty vector.
    // The call also leaves the record found in psub, which is read just below, so no other lookup
    // may come in between.
    int s = isenum(name.c_str());
    if (s == 0) return {};
    std::vector<int> v{s};
    int pext = get_int(psub, SUB_PEXT);
    // A negative pointer is the negated number of a long list holding the subsequences; otherwise
    // the entry's own record is the whole answer. The entry is skipped if it is met again in that
    // list.
    if (pext < 0)
        for (int x : long_list_values(-pext))
            if (x != s) v.push_back(x);
    return v;
}

// Reads list 3 as a set, for lookups and for comparison without regard to order. It opens the
// database itself, so the caller must not hold an open_db.
std::set<int> invalid_records(const std::string &db_dir)
{
    open_db o(db_dir);
    std::vector<int> v = long_list_values(3);
    return {v.begin(), v.end()};
}

// Runs the checker over the database together with the division files it was loaded from. The
// files on disk must be the ones the database describes at that moment, which is why some tests
// put the old text back before calling this.
void expect_consistent(const std::string &db_dir, const std::string &div_dir, const std::string &when)
{
    program_result c = run_idxcheck(db_dir, div_dir);
    EXPECT_EQ(c.status, 0) << when << ":\n" << c.out << c.err;
}

// Compares index files byte by byte. A file absent from either snapshot ends this helper, though
// not the calling test. Comparing inside EXPECT_TRUE keeps the file contents out of the failure
// message.
void expect_same_files(const std::map<std::string, std::string> &before, const std::map<std::string, std::string> &after)
{
    for (const std::string &f : index_file_names()) {
        auto b = before.find(f), a = after.find(f);
        ASSERT_TRUE(b != before.end() && a != after.end()) << f;
        EXPECT_TRUE(b->second == a->second) << f << " changed";
    }
}

// A flat GenBank database with divisions INV (and OTHER), over the test's own files.
class FlatReload : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbcreate_options opt = db.default_options();
        // The order sets the ranks seen later: OTHER is 0, INV is 1, and a division created by a
        // load gets 2.
        opt.divisions = {"OTHER", "INV"};
        opt.acc8 = true;
        ASSERT_EQ(db.create(opt), 0);
    }
    program_result reload(const std::string &division = "INV")
    {
        // Loads whatever the division file holds now; nothing is written first, so calling it
        // twice in a row is the "same file" case.
        return run_program("idxload", {"d", division}, {}, db.root());
    }
    program_result load_text(const std::string &text, const std::string &division = "INV")
    {
        // Replaces the whole division file, so an entry left out of text counts as gone from the
        // division.
        db.write_division_file(division + ".seq", text);
        return reload(division);
    }
    // A second database, loaded fresh from the division files as they are now.
    std::string fresh_load(const std::vector<std::string> &divisions = {"INV"})
    {
        // The directory name is fixed, so a test can do this once.
        std::string dir = db.root() + "/fresh";
        dbcreate_options opt = db.default_options();
        opt.db_dir = dir;
        opt.divisions = {"OTHER", "INV"};
        opt.acc8 = true;
        // EXPECT and not ASSERT, because the fatal form needs a function returning void.
        EXPECT_EQ(create_database(opt), 0);
        for (const std::string &d : divisions) {
            // Same working directory as reload(), but zelvo points to the second database, so the
            // first one is left alone.
            program_result r = run_on(dir, "idxload", {"d", d}, db.root());
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        return dir;
    }
    void check(const std::string &when) { expect_consistent(db.db_dir(), db.divisions_dir(), when); }
    test_db db;
};

// ---- same file, edited copy, daughters ----------------------------------------

TEST_F(FlatReload, SameFileChangesNothingAndAnEditedCopyEndsAsAFreshLoad)
{
    // AAB01 takes a piece of AAC03 and stands before it (never shifted);
    // AAA05 takes a piece of AAC03 too and only moves, as AAF07 does.
    std::vector<gb_entry> v1 = {
        entry("AAE06", "ZA000006"),
        entry("AAB01", "ZA000001", "12-MAR-2021", 60, cds("1..30") + cds("join(ZA000003:1..20,31..45)")),
        entry("AAB02", "ZA000002", "12-MAR-2021", 70, cds("complement(5..40)")),
        entry("AAC03", "ZA000003", "12-MAR-2021", 90, cds("10..40")),
        entry("AAD04", "ZA000004", "12-MAR-2021", 60, cds("1..21")),
        entry("AAA05", "ZA000005", "12-MAR-2021", 80, cds("join(ZA000003:5..25,1..12)")),
        entry("AAF07", "ZA000007", "12-MAR-2021", 65),
    };
    // These edits set AAC03 and AAD04 apart from the defaults. AAD04 is the one entry with the
    // journal Nature and the author Doe, and it is dropped from the edited file, while AAC03 keeps
    // its keyword and gains another.
    v1[3].keywords = "gamma test.";
    v1[4].journal = "Nature 300:1-9(1999).";
    v1[4].authors = "Doe,J.";
    std::string text1 = render_all(v1);
    program_result r = load_text(text1);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(contains(r.out, "lues=7  chargees=7  difference=0")) << r.out;
    check("first load");

    // The same file again: nothing to do, not one byte changes.
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    r = reload();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "lues=0  chargees=0")) << r.out;
    expect_same_files(before, index_snapshot(db.db_dir()));

    // The edited copy.
    std::vector<gb_entry> v2 = v1;
    // Same date, same size, another length: planning sees only the length.
    v2[0].length = 50;
    // Keeping the byte size means that AAB01 and AAB02, which follow, stay at their old offsets;
    // the assertion below holds this precondition.
    std::string e06 = render_sized(v2[0], render(v1[0]).size());
    ASSERT_EQ(e06.size(), render(v1[0]).size());
    // Unlike AAE06, this entry gets a newer date and longer text: 19 bytes more in the definition
    // and 12 more in the keywords. What stands behind it in the file shifts.
    v2[3].date = "15-APR-2021";
    v2[3].definition = "changed and longer test entry";
    v2[3].keywords = "gamma test; delta test.";
    // Takes pieces from an entry that is loaded again and from one that is kept, so its
    // subsequence joins a new record and an old one.
    gb_entry added = entry("AAG08", "ZA000008", "01-JAN-2022", 75, cds("join(ZA000003:50..60,ZA000002:1..10)"));
    std::string text2 = e06;
    for (size_t i = 1; i < v2.size(); i++)
        if (v2[i].name != "AAD04") text2 += render(v2[i]);
    text2 += render(added);
    std::vector<std::string> names = {"AAA05", "AAB01", "AAB02", "AAC03", "AAD04", "AAE06", "AAF07", "AAG08"};

    // Collected before the reload, since afterwards the same names lead to new records. The two
    // daughters belong to entries that stay, but they use bases of AAC03 and so go with it. The
    // inner scope closes the database before idxload changes it in another process.
    std::set<int> removed;
    {
        open_db o(db.db_dir());
        for (const char *n : {"AAE06", "AAC03", "AAD04"})
            for (int s : records_of(n)) removed.insert(s);
        for (const char *n : {"AAB01.PE2", "AAA05.PE1"}) {
            int daughter = isenum(n);
            ASSERT_NE(daughter, 0) << n;
            removed.insert(daughter);
        }
    }
    std::string daughter_fasta = run_program("idxread", {"fasta", "AAB01.PE2"}).out;
    ASSERT_TRUE(contains(daughter_fasta, ">AAB01.PE2")) << daughter_fasta;

    db.write_division_file("INV.seq", text2);
    r = reload();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // AAA05 and AAF07 only moved (AAD04 before them is gone): their
    // addresses follow them, and they are neither removed nor loaded.
    EXPECT_TRUE(contains(r.out, "\n3 modified sequences removed\n")) << r.out;
    // The moves are counted apart from the removals: three entries removed, two moved, and AAB01
    // and AAB02 in neither figure.
    EXPECT_TRUE(contains(r.out, "\n2 entries moved in the division file: addresses updated\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "AAD04 is no longer in the division file")) << r.out;
    for (const char *n : {"AAC03  ", "AAD04  ", "AAE06  "})
        EXPECT_TRUE(contains(r.out, std::string("\n") + n)) << n << "\n" << r.out;
    for (const char *n : {"---->AAA05", "---->AAF07"}) EXPECT_FALSE(contains(r.out, n)) << n << "\n" << r.out;
    // The daughters of entries kept, moved or not, are made again after the
    // loop, once each, from their features where the entries now stand.
    EXPECT_EQ(count_line_starts(r.out, "Created AAB01.PE2"), 1) << r.out;
    EXPECT_EQ(count_line_starts(r.out, "Created AAA05.PE1"), 1) << r.out;
    // Compares positions in the log. A missing start line gives npos and fails here, and the
    // counts above make sure that the Created line exists.
    EXPECT_LT(r.out.find("Sequence loading started"), r.out.find("Created AAB01.PE2"));
    // The three are AAE06 and AAC03, loaded again, and the new AAG08.
    EXPECT_TRUE(contains(r.out, "lues=3  chargees=3")) << r.out;
    check("edited reload");
    // AAC03 was replaced but kept its name and its 90 bases, so bases 1..20 and 31..45 are the
    // same and the remade daughter reads back as before.
    EXPECT_EQ(run_program("idxread", {"fasta", "AAB01.PE2"}).out, daughter_fasta);

    // Exactly what a fresh load of the edited file gives.
    std::string fresh = fresh_load();
    expect_consistent(fresh, db.divisions_dir(), "fresh load");
    std::string got = dump(db.db_dir(), names), want = dump(fresh, names);
    EXPECT_EQ(got, want);
    // These three checks look at the content itself, because two dumps that both failed to read
    // anything would also be equal.
    EXPECT_TRUE(contains(want, "== AAD04 status 1\n")) << want;
    EXPECT_TRUE(contains(want, "AAA05.PE1\tCDS")) << want;
    EXPECT_TRUE(contains(want, "AAG08.PE1\tCDS")) << want;
    EXPECT_EQ(dump_lists(db.db_dir(), got), dump_lists(fresh, want));
    EXPECT_EQ(loci_names(db.db_dir()), loci_names(fresh));
    // Every removed record is listed as invalid (record 1 is from the start).
    std::set<int> invalid = invalid_records(db.db_dir());
    for (int s : removed) EXPECT_EQ(invalid.count(s), 1u) << s;
    // With the loop above, the equal size shows that no other record was invalidated; the one
    // extra is record 1.
    EXPECT_EQ(invalid.size(), removed.size() + 1);
    EXPECT_EQ(invalid_records(fresh), std::set<int>{1});

    // And reloading the edited file once more changes nothing.
    before = index_snapshot(db.db_dir());
    r = reload();
    EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
    expect_same_files(before, index_snapshot(db.db_dir()));
}

// Two rules of planning: a stored date newer than the one in the file wins over changed text, and
// an entry with an equal date in another division is taken over by the division being loaded.
TEST_F(FlatReload, NewerDatabaseDateIsLeftAloneAndAMovedEntryComesHere)
{
    gb_entry kept = entry("KEEP1", "ZA000011"), moved = entry("MOVE1", "ZA000012", "12-MAR-2021", 60, cds("1..30"));
    ASSERT_EQ(load_text(render(moved), "OTHER").status, 0);
    // The division comes from the file loaded, not from the LOCUS line, which says INV here too.
    EXPECT_TRUE(contains(run_program("idxread", {"entry", "MOVE1"}).out, "division\tOTHER (rank 0)"));
    program_result r = load_text(render(kept));
    ASSERT_EQ(r.status, 0) << r.out;
    check("first loads");

    // KEEP1 now older in the file and changed (it is last: nothing shifts);
    // MOVE1 with the same date in this division.
    gb_entry older = kept;
    older.date = "01-JAN-2020";
    older.definition = "older";
    std::string kept_before = run_program("idxread", {"entry", "KEEP1"}).out;
    r = load_text(render(moved) + render(older));
    ASSERT_EQ(r.status, 0) << r.out;
    // The one removal is MOVE1, although its stored copy belongs to OTHER.
    EXPECT_TRUE(contains(r.out, "\n1 modified sequences removed\n")) << r.out;
    // The log prints 12-MAR-2021 as month, day and two-digit year.
    EXPECT_TRUE(contains(r.out, "\nMOVE1  03/12/21\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "KEEP1  ")) << r.out;
    check("reload");
    std::string k = run_program("idxread", {"entry", "KEEP1"}).out;
    EXPECT_TRUE(contains(k, "dates\t2021-03-12 2021-03-12")) << k;
    std::string m = run_program("idxread", {"entry", "MOVE1"}).out;
    EXPECT_TRUE(contains(m, "division\tINV (rank 1)")) << m;
    EXPECT_TRUE(contains(m, "subsequences\tMOVE1.PE1")) << m;
    // MOVE1 appears once, so the copy from the other division did not stay behind in the list of
    // loci.
    EXPECT_EQ(loci_names(db.db_dir()), (std::vector<std::string>{"KEEP1", "MOVE1"}));
}

// ---- GCG divisions ----------------------------------------------------------------

std::string shared_gcg(const std::string &name)
{
    return read_whole_file(real_data_file(real_gcg_genbank, name));
}

// Bases of every entry of a ".seq" file, lower case.
std::map<std::string, std::string> gcg_bases_lower(const std::string &data)
{
    std::map<std::string, std::string> out = gcg_bases(data);
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char before the call.
    for (auto &[name, b] : out)
        for (char &c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class GcgReload : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *f : {"ba.ref", "ba.seq", "htg.ref", "htg.seq"}) {
            std::string data = shared_gcg(f);
            // GTEST_SKIP returns from SetUp and the test body is not run, so a machine without the
            // data reports a skip and not a failure.
            if (data.empty()) GTEST_SKIP() << "no GCG data";
            db.write_division_file(f, data);
        }
        program_result r = run_program("idxinit", {"--gcg", "--acc8", "ba", "htg"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    program_result reload(const std::string &division)
    {
        return run_program("idxload", {"d", division}, {}, db.root());
    }
    test_db db;
};

// The .seq file is the reference for the bases: each entry that can be read back must give the
// residues found there, and the loader's own count must equal the number of entries read.
TEST_F(GcgReload, PairsLoadAndReadBackTheBasesOfTheSeqFile)
{
    for (const char *div : {"ba", "htg"}) {
        SCOPED_TRACE(div);
        program_result r = reload(div);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
        expect_consistent(db.db_dir(), db.divisions_dir(), div);
        std::map<std::string, std::string> bases = gcg_bases_lower(shared_gcg(std::string(div) + ".seq"));
        ASSERT_FALSE(bases.empty());
        int loaded = 0;
        for (const auto &[name, b] : bases) {
            program_result f = run_program("idxread", {"fasta", name});
            if (f.status != 0) continue;   // a rejected entry
            ++loaded;
            EXPECT_EQ(fasta_residues(f.out), b) << name;
        }
        // The space after the number keeps a count of 1 from matching 12.
        EXPECT_TRUE(contains(r.out, "chargees=" + std::to_string(loaded) + " ")) << r.out;
        // Without this, a load that rejected all entries would pass.
        EXPECT_GT(loaded, 0);
    }
    // Both again: nothing changes.
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    for (const char *div : {"ba", "htg"}) {
        program_result r = reload(div);
        EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
    }
    expect_same_files(before, index_snapshot(db.db_dir()));
}

TEST_F(GcgReload, SeqFileMissingOrMisorderingAnEntryStopsWithTheDatabaseUnchanged)
{
    for (const char *div : {"ba", "htg"}) ASSERT_EQ(reload(div).status, 0);
    std::string seq = shared_gcg("ba.seq");
    // The ">>>>" in front of the name marks the start of an entry in the .seq text, so cutting at
    // these positions removes or moves whole entries.
    size_t third = seq.find(">>>>LLISS1T"), fourth = seq.find(">>>>LLISTRA");
    ASSERT_NE(third, std::string::npos);
    ASSERT_NE(fourth, std::string::npos);
    std::string missing = seq.substr(0, third) + seq.substr(fourth);
    // The third and fourth entries swapped.
    size_t fifth = seq.find(">>>>", fourth + 4);
    // Puts the pieces together as start, fourth, third, rest. The length of the file stays the
    // same and just the order is wrong.
    std::string swapped = seq.substr(0, third) + seq.substr(fourth, fifth - fourth) +
                          seq.substr(third, fourth - third) + seq.substr(fifth);
    struct bad {
        const char *what, *division;
        std::string seq_text;
        const char *name;
    };
    std::string htg_seq = shared_gcg("htg.seq");
    // The search starts at 4 to step over the marker of the first entry. The text cut here keeps
    // that entry alone, so the file ends too early for the entries after it.
    size_t second = htg_seq.find(">>>>", 4);
    for (const bad &b : {bad{"missing", "ba", missing, "LLISS1T"}, bad{"swapped", "ba", swapped, "LLISTRA"},
                         bad{"last division", "htg", htg_seq.substr(0, second), "AC002296"}}) {
        SCOPED_TRACE(b.what);
        db.write_division_file(std::string(b.division) + ".seq", b.seq_text);
        // Taken after both divisions were loaded and just before the failing run, so a difference
        // can come from that run alone.
        std::map<std::string, std::string> before = index_snapshot(db.db_dir());
        program_result r = reload(b.division);
        EXPECT_EQ(r.status, 1);
        // The message is matched letter for letter, with its spelling, and must be followed
        // directly by the notice that the database is unchanged.
        EXPECT_TRUE(contains(r.out, std::string("Error in synchro betwen .ref and .seq files for ") + b.name + "\n" +
                                        FATAL_BANK_UNCHANGED))
            << r.out;
        expect_same_files(before, index_snapshot(db.db_dir()));
        // The database still describes the files it was loaded from.
        db.write_division_file(std::string(b.division) + ".seq", shared_gcg(std::string(b.division) + ".seq"));
        expect_consistent(db.db_dir(), db.divisions_dir(), b.what);
    }
}

// ---- SIGTERM during the removal ------------------------------------------------------

TEST_F(FlatReload, SigtermDuringRemovalLeavesAConsistentDatabaseThatARerunCompletes)
{
    const int n = 12000;  // enough removals that the signal meets them even on a busy machine
    std::vector<gb_entry> v1;
    for (int i = 0; i < n; i++) {
        char name[20], acc[20];
        // Every third entry has a CDS, so the removal meets both entries with a subsequence and
        // entries without one.
        std::snprintf(name, sizeof name, "SIG%05d", i);
        std::snprintf(acc, sizeof acc, "ZS%06d", i);
        v1.push_back(entry(name, acc, "12-MAR-2021", 30, i % 3 == 0 ? cds("1..21") : ""));
    }
    program_result r = load_text(render_all(v1));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(contains(r.out, "chargees=" + std::to_string(n) + " ")) << r.out.substr(r.out.size() - 300);

    // Every entry newer: all are removed, then loaded again.
    std::vector<gb_entry> v2 = v1;
    // The day changes but the text keeps its size, so no entry shifts and the newer date is the
    // one reason for removal.
    for (gb_entry &e : v2) e.date = "13-MAR-2021";
    db.write_division_file("INV.seq", render_all(v2));
    // The marker is the log line of a removed entry near the start of the run, which leaves
    // thousands of removals to go when the signal is sent.
    r = run_program_signalled("idxload", {"d", "INV"}, {}, db.root(), "\nSIG00020  ", SIGTERM);
    ASSERT_EQ(r.status, exit_interrupted) << r.err;
    size_t stop = r.out.find("Clean program interruption\n");
    ASSERT_NE(stop, std::string::npos) << r.out.substr(r.out.size() - 300);
    size_t removed_line = r.out.find(" modified sequences removed\n");
    ASSERT_NE(removed_line, std::string::npos);
    // Interrupted in the removal, which still rewrote the lists, and ended there.
    ASSERT_LT(stop, removed_line) << "the signal came after the removal";
    EXPECT_TRUE(contains(r.out, "Updating long lists\n"));
    EXPECT_FALSE(contains(r.out, "Sequence loading started"));
    // A removal is logged with the name at the start of the line, while load lines begin with
    // "---->", so this counts removals alone.
    int removed = count_line_starts(r.out, "SIG");
    EXPECT_GT(removed, 0);
    // Together with the line above this proves a stop part of the way: some entries removed, but
    // not all.
    EXPECT_LT(removed, n);
    EXPECT_TRUE(contains(r.out, "\n" + std::to_string(removed) + " modified sequences removed\n"));
    check("after the interruption");
    {
        // The entries named in the log are gone from the list of loci and listed
        // as invalid; the others are still there.
        std::vector<std::string> loci = loci_names(db.db_dir());
        EXPECT_EQ(static_cast<int>(loci.size()), n - removed);
        // Opened after loci_names(), which opens and closes the database itself, and closed again
        // before invalid_records() does the same.
        open_db o(db.db_dir());
        EXPECT_EQ(isenum("SIG00000"), 0);
        EXPECT_NE(isenum("SIG11999"), 0);
    }
    // At least, not exactly: an entry with a CDS gives up its subsequence record too, and record 1
    // is in the list from the start.
    EXPECT_GE(static_cast<int>(invalid_records(db.db_dir()).size()), removed + 1);

    r = reload();
    ASSERT_EQ(r.status, 0) << r.err;
    // The rerun removes what the first run did not reach, then loads all n entries, as those
    // removed earlier are missing from the database.
    EXPECT_TRUE(contains(r.out, "\n" + std::to_string(n - removed) + " modified sequences removed\n"))
        << r.out.substr(0, 500);
    EXPECT_TRUE(contains(r.out, "chargees=" + std::to_string(n) + " ")) << r.out.substr(r.out.size() - 300);
    check("after the rerun");
    std::vector<std::string> loci = loci_names(db.db_dir());
    ASSERT_EQ(static_cast<int>(loci.size()), n);
    {
        open_db o(db.db_dir());
        // A sample of 57 entries, from 0 to 11816, spread over the whole division.
        for (int i = 0; i < n; i += 211) {
            int s = isenum(v2[static_cast<size_t>(i)].name.c_str());
            ASSERT_NE(s, 0);
            char loc[LEN_LOCUS];
            // The number of the LOCUS record is read from psub, which isenum() has just filled, so
            // this has to follow that call directly.
            ASSERT_EQ(dir_read(kloc, get_int(psub, SUB_PLOC), 1, loc), 1);
            // The length of 8 is given because the date is a fixed field inside a record, not a
            // string with its own end.
            EXPECT_EQ(std::string(loc + LOC_DATE1, 8), "03/13/21") << i;
        }
    }
    r = reload();
    EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out.substr(0, 500);
}

// ---- bad input ----------------------------------------------------------------------

TEST_F(FlatReload, RepeatedNamesKeepTheLatestDateAndUnreadableDatesAreReported)
{
    gb_entry a = entry("DUP1", "ZA000021"), b = entry("OTHER1", "ZA000022");
    gb_entry later = a;
    // The later date stands first in the file, so the test would fail if the last occurrence
    // simply won.
    later.date = "20-MAR-2021";
    later.definition = "later";
    gb_entry bad_date = entry("BADDATE", "ZA000023", "12-Mar-2021");
    program_result r = load_text(render(later) + render(b) + render(a) + render(bad_date));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Warning: DUP1 occurs more than once in the division")) << r.out;
    EXPECT_TRUE(contains(r.out, "Warning: date of BADDATE cannot be read: 12-Mar-2021")) << r.out;
    check("repeated names");
    std::string e = run_program("idxread", {"entry", "DUP1"}).out;
    EXPECT_TRUE(contains(e, "dates\t2021-03-20")) << e;
    // One load line for two occurrences: the older one is passed over and not loaded and then
    // replaced.
    EXPECT_EQ(count_line_starts(r.out, "---->DUP1"), 1) << r.out;

    // Reloaded as it is: the kept occurrence is found again, nothing changes.
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    r = reload();
    EXPECT_EQ(r.status, 0);
    // BADDATE is covered as well: a date that could not be read does not make the entry look
    // modified on the next load.
    EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
    expect_same_files(before, index_snapshot(db.db_dir()));
}

TEST_F(FlatReload, FailuresAtPlanningLeaveTheDatabaseUnchanged)
{
    gb_entry a = entry("ONE1", "ZA000031"), b = entry("TWO2", "ZA000032");
    std::string good = render(a) + render(b);
    ASSERT_EQ(load_text(good).status, 0);
    std::string no_end = render(a);
    // The three bytes are the two slashes and the newline.
    no_end.resize(no_end.size() - 3);   // without its "//"
    struct bad {
        const char *what;
        std::string text;
        std::vector<std::string> args;
        std::string message;
    };
    std::string long_name(40, 'D');
    for (const bad &c : {
             bad{"division name of 40 characters", render(a), {"d", long_name},
                 "ERROR: division name longer than 15 characters: " + long_name + "\n"},
         }) {
        SCOPED_TRACE(c.what);
        db.write_division_file("INV.seq", c.text);
        db.write_division_file("NEWDIV.seq", c.text);
        // A file also exists under the first 20 characters of the name, so a shortened name would
        // find input. The load must be refused because of the name's length, not for want of a
        // file.
        db.write_division_file(long_name.substr(0, 20) + ".seq", c.text);
        std::map<std::string, std::string> before = index_snapshot(db.db_dir());
        program_result r = run_program("idxload", c.args, {}, db.root());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        expect_same_files(before, index_snapshot(db.db_dir()));
        EXPECT_FALSE(contains(r.out, "New division created")) << r.out;
        // The case wrote a file with ONE1 alone, while the unchanged database still describes both
        // entries, so the good text has to be back before the check.
        db.write_division_file("INV.seq", good);
        check(c.what);
    }

    // An entry cut short is left out with a warning, its neighbours load, and
    // its stored version (its addresses would lie in other bytes) goes.
    for (const bad &c : {bad{"entry without //", no_end + render(b), {"d", "INV"}, "Warning: entry ONE1 has no // line\n"},
                         bad{"last entry without //", render(a) + render(b).substr(0, 200), {"d", "INV"},
                             "Warning: entry TWO2 has no // line\n"}}) {
        SCOPED_TRACE(c.what);
        // Starts each case with both entries stored, since the case before has removed one of
        // them.
        ASSERT_EQ(load_text(good).status, 0);
        db.write_division_file("INV.seq", c.text);
        program_result r = run_program("idxload", c.args, {}, db.root());
        // An entry without an end is a warning and not a failure of the load.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        // "Warning: entry " has 15 characters and both names have 4, so the name is taken from the
        // expected message itself.
        std::string cut_name = c.message.substr(15, 4);
        std::string whole_name = cut_name == "ONE1" ? "TWO2" : "ONE1";
        EXPECT_EQ(run_program("idxread", {"entry", cut_name}).status, 1);
        EXPECT_EQ(run_program("idxread", {"entry", whole_name}).status, 0);
        // The cut file is still in place here, so the database has to agree with it as it stands.
        check(c.what);
    }

    // The same new division with a sound file.
    db.write_division_file("NEWDIV.seq", render(entry("THREE3", "ZA000033")));
    program_result r = run_program("idxload", {"d", "NEWDIV"}, {}, db.root());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Loading a division the database does not know creates it, and it is ranked behind the two
    // made in SetUp.
    EXPECT_TRUE(contains(r.out, "New division created: NEWDIV\n")) << r.out;
    EXPECT_TRUE(contains(run_program("idxread", {"entry", "THREE3"}).out, "division\tNEWDIV (rank 2)"));
    check("new division");
}

}   // namespace

// ---- entries that only moved ---------------------------------------------------
// A division edited around entries that keep their date, length and text: they
// only move, keep their records and lists, and read back as a fresh load of the
// edited file; whatever else changed is removed and loaded again as before.

struct moved_case {
    const char *why;
    std::vector<std::string> order;   // entries of the edited file, by name; "NEW0" new, "LONG1" A1 longer
    int moved;                        // entries found moved
    int loaded;                       // entries loaded
};

// The first load has the order A4, A1, A2, A3, and the counts are relative to it. With A4 gone the
// other three shift. With LONG1 in place of A1, A4 stays put, A2 and A3 shift and one entry is
// loaded. With A3 held twice, A4, A1 and A2 move, while NEW0 and one A3 are loaded. In reverse
// order all four start at another offset, though the file has the same size.
const moved_case moved_cases[] = {
    {.why = "a new entry first: every entry moves", .order = {"NEW0", "A4", "A1", "A2", "A3"}, .moved = 4, .loaded = 1},
    {.why = "the first entry gone", .order = {"A1", "A2", "A3"}, .moved = 3, .loaded = 0},
    {.why = "same date and length, longer text: loaded again, the daughter of the others remade",
     .order = {"A4", "LONG1", "A2", "A3"},
     .moved = 2,
     .loaded = 1},
    {.why = "a name held twice is planned as before", .order = {"NEW0", "A4", "A1", "A2", "A3", "A3"}, .moved = 3,
     .loaded = 2},
    {.why = "entries in another order", .order = {"A3", "A2", "A1", "A4"}, .moved = 4, .loaded = 0},
};

class MovedEntries : public FlatReload, public ::testing::WithParamInterface<moved_case> {};

// The counts in the log show that entries were moved and not reloaded; the comparison with a fresh
// load shows that the new addresses lead to the right text, bases and lists.
TEST_P(MovedEntries, FollowTheirAddressesAndReadBackAsAFreshLoad)
{
    const moved_case &c = GetParam();
    // A2 and A3 take fragments from A1 and A2: fragments of moved sequences.
    std::map<std::string, gb_entry> e = {
        {"A4", entry("AAA04", "ZB000004", "12-MAR-2021", 70)},
        {"A1", entry("AAA01", "ZB000001", "12-MAR-2021", 90, cds("10..40") + cds("complement(50..80)"))},
        {"A2", entry("AAA02", "ZB000002", "12-MAR-2021", 80, cds("join(ZB000001:5..25,1..12)"))},
        {"A3", entry("AAA03", "ZB000003", "12-MAR-2021", 75, cds("join(ZB000002:30..40,20..50)"))},
        {"NEW0", entry("AAA00", "ZB000000", "01-JAN-2022", 65, cds("1..30"))},
    };
    // LONG1 is a key of this map, not an entry name: the text still says AAA01 with the same
    // accession, date and length. The definition is 27 bytes longer, so the change shows in the
    // size of the text alone.
    e["LONG1"] = e["A1"];
    e["LONG1"].definition = "a longer definition of the test entry";
    std::string text1;
    for (const char *n : {"A4", "A1", "A2", "A3"}) text1 += render(e[n]);
    program_result r = load_text(text1);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::string text2;
    // A name given twice in the order is written twice.
    for (const std::string &n : c.order) text2 += render(e[n]);
    db.write_division_file("INV.seq", text2);
    r = reload();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string moved_line = std::to_string(c.moved) + (c.moved == 1 ? " entry" : " entries") +
                                   " moved in the division file: addresses updated\n";
    EXPECT_TRUE(contains(r.out, "\n" + moved_line)) << r.out;
    EXPECT_EQ(count_line_starts(r.out, "---->"), c.loaded) << r.out;
    check("reload");

    // AAA00 is asked for in the cases without NEW0 too; there it has to be unknown in both
    // databases.
    const std::vector<std::string> names = {"AAA00", "AAA01", "AAA02", "AAA03", "AAA04"};
    std::string fresh = fresh_load();
    std::string got = dump(db.db_dir(), names), want = dump(fresh, names);
    EXPECT_EQ(got, want);
    EXPECT_EQ(dump_lists(db.db_dir(), got), dump_lists(fresh, want));

    // Once more: nothing moves, nothing changes.
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    r = reload();
    EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
    // The addresses were stored by the reload before, so the same file no longer differs from
    // them.
    EXPECT_FALSE(contains(r.out, "moved in the division file")) << r.out;
    expect_same_files(before, index_snapshot(db.db_dir()));
}

// Makes one test for each row of the table. The generated test names have to be distinct, so two
// rows must not share the same why.
INSTANTIATE_TEST_SUITE_P(Flat, MovedEntries, ::testing::ValuesIn(moved_cases), case_name_of_why{});

// Every entry names the same master accession number, whose list of entries
// is long enough for the loader to append to it without walking it; one entry
// in the middle is rejected after it joined that list, and taken out again.
TEST_F(FlatReload, ASharedAccessionListSurvivesARejectedEntry)
{
    std::string text;
    std::vector<std::string> names;
    for (int i = 1; i <= 2 * SHORT_TAIL_MIN_CELLS + 8; ++i) {
        char name[16], acc[16];
        // The check on the lists below writes the numbers without padding and expects the
        // neighbours next to each other in sorted order. SHORT_TAIL_MIN_CELLS + 3 must therefore
        // have two digits or more, and as many as SHORT_TAIL_MIN_CELLS + 5.
        std::snprintf(name, sizeof name, "SHR%02d", i);
        std::snprintf(acc, sizeof acc, "ZC%06d", i);
        // The shared accession comes second and the overlong one, where present, last. The entry
        // has thus joined the shared list by the time it fails, with entries before it and after
        // it in that list.
        std::string accessions = std::string(acc) + " ZM000000";
        // Too long for this layout: the entry cannot be loaded.
        if (i == SHORT_TAIL_MIN_CELLS + 4) accessions += " ZX12345678901";
        text += render(entry(name, accessions));
        names.push_back(name);
    }
    program_result r = load_text(text);
    // A rejected entry does not make the whole load fail; it is reported in the log.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "cannot create ZX12345678901")) << r.out;
    check("load");
    std::string fresh = fresh_load();
    std::string got = dump(db.db_dir(), names), want = dump(fresh, names);
    EXPECT_EQ(got, want);
    // The listing for ZM000000 is among these, because the entries' accession lines name it.
    std::string lists = dump_lists(db.db_dir(), got);
    EXPECT_EQ(lists, dump_lists(fresh, want));
    // All but the rejected entry, the last one included.
    EXPECT_TRUE(contains(lists, "SHR" + std::to_string(SHORT_TAIL_MIN_CELLS + 3) + "\nSHR" +
                                    std::to_string(SHORT_TAIL_MIN_CELLS + 5) + "\n"))
        << lists;
    // The last entry was appended well after the rejected one was taken out, so it would be lost
    // if the end of the list had been left wrong.
    EXPECT_TRUE(contains(lists, names.back() + "\n")) << lists;
}
