// Databases of the default layout: long accession numbers, accession ranges, names over 16 characters, real libraries.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load_support.h"
#include "real_data.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// Returns what follows the tab on the first line that starts with the name. A line missing
// altogether gives "<absent>", so a test can tell it from a field that is present but empty.
std::string field(const std::string &entry_text, const std::string &name)
{
    for (const std::string &l : lines_of(entry_text))
        if (l.rfind(name + "\t", 0) == 0) return l.substr(name.size() + 1);
    return "<absent>";
}

// Sequence lines of n bases in the flat-file layout (60 a line, groups of 10).
std::string sequence_lines(int n)
{
    static const char bases[] = "acgt";
    std::string out;
    for (int i = 0; i < n; i += 60) {
        char head[16];
        // The position of the line's first base is right-aligned in nine columns: 1, 61, 121 and
        // so on.
        std::snprintf(head, sizeof head, "%9d", i + 1);
        out += head;
        for (int j = i; j < std::min(n, i + 60); j++) {
            if ((j - i) % 10 == 0) out += ' ';
            // The base depends on its position alone, so two calls give the same start
            // ("atggcaatgg" for the first ten) and a test can rebuild the expected sequence by
            // calling this function again.
            out += bases[(j * 7 + j / 3) % 4];
        }
        out += '\n';
    }
    return out;
}

// One test entry as render() writes it. Name and accession line go into the text unchecked, which
// lets tests pass names and accession words that are far too long.
struct gb_entry {
    std::string name;
    std::string accession_line;   // what follows "ACCESSION   "
    int length = 300;
    std::vector<std::string> features;   // "CDS             join(...)" lines, without the five blanks
};

std::string render(const gb_entry &e)
{
    std::string head = "LOCUS       " + e.name;
    std::string length = std::to_string(e.length);
    // Pads so that the last digit of the length falls in column 40. With NC_000932 and 300 the
    // head has 21 characters and gets 16 blanks, so the digits fill columns 38 to 40. A name too
    // long for that is followed by one blank, and the length moves right.
    head += std::string(head.size() + 1 < 40 - length.size() ? 40 - length.size() - head.size() : 1, ' ');
    head += length + " bp    DNA     linear   BCT 12-MAR-2021\n";
    std::string out = head + "DEFINITION  Test entry.\nACCESSION   " + e.accession_line + "\n";
    out += "FEATURES             Location/Qualifiers\n     source          1.." + length + "\n";
    for (const std::string &f : e.features) out += "     " + f + "\n";
    out += "ORIGIN\n" + sequence_lines(e.length) + "//\n";
    return out;
}

// A database made by idxinit without options (the default layout) over the
// given GenBank divisions, loaded through one address file.
class DefaultLayout : public ::testing::Test {
protected:
    // Writes each division file, creates the database, then loads everything through run.adr. The
    // order matters: idxinit gets the division names, and the address file is built from the paths
    // collected in the loop. The result of idxload is returned for the caller to judge, as some
    // tests look for warnings in it.
    program_result create_and_load(const std::vector<std::pair<std::string, std::string>> &divisions)
    {
        std::vector<std::string> args;
        files.clear();
        for (const auto &[name, text] : divisions) {
            files.emplace_back(name, db.write_division_file(name + ".seq", text));
            args.push_back(name);
        }
        program_result init = run_program("idxinit", args);
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so
        // cannot stand in a function that returns one. After a failed idxinit the load still runs.
        EXPECT_EQ(init.status, 0) << init.err;
        write_whole_file(db.root() + "/run.adr", address_file_for(files, "LOCUS"));
        // The load runs with the database root as its directory, which is why the address file can
        // be given by its bare name.
        return run_program("idxload", {"a", "run.adr"}, {}, db.root());
    }
    // Hands back standard output alone; the exit status is dropped. Callers see a failed lookup as
    // missing text.
    std::string entry(const std::string &name) { return run_program("idxread", {"entry", name}).out; }
    // One entry name per line, each with its newline. Tests compare with the empty string to show
    // that an accession number was not recorded.
    std::string list_accession(const std::string &acc) { return run_program("idxread", {"list", "accession", acc}).out; }
    // Called after loads and reloads: the lookups in a test touch a few names, while idxcheck
    // passes its own judgement on the database. Its output is shown when the status is not 0.
    void expect_sound()
    {
        program_result check = run_program("idxcheck", {});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    test_db db;
    // Pairs of division name and path of the file written for it, in the order the caller gave;
    // address_file_for() takes them in this form.
    std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(DefaultLayout, RefSeqAccessionsAndALocationNamingOne)
{
    // NZ_CP012345 comes first: its CDS waits for NC_000932 (9 characters, more
    // than requests used to hold) and is made when that entry arrives.
    gb_entry nz{"NZ_CP012345", "NZ_CP012345", 300, {"CDS             join(NC_000932.1:100..200,1..30)"}};
    gb_entry nc{"NC_000932", "NC_000932", 300, {}};
    // The order of the two entries is the point of the test: with NC_000932 first, the location
    // would name an entry already loaded and nothing would have to wait.
    program_result r = create_and_load({{"REFSEQ", render(nz) + render(nc)}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\nlues=2  chargees=2  difference=0\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "remain unsatisfied")) << r.out;
    EXPECT_EQ(field(entry("NC_000932"), "accessions"), "NC_000932");
    EXPECT_EQ(list_accession("NZ_CP012345"), "NZ_CP012345\n");
    // ".PE1" still fits here: 11 characters and 4 make 15, within the 16 of a stored name.
    EXPECT_EQ(field(entry("NZ_CP012345"), "subsequences"), "NZ_CP012345.PE1");
    // Bases 100..200 of NC_000932 then 1..30 of NZ_CP012345: 131 bases.
    program_result sub = run_program("idxread", {"subseqs", "NZ_CP012345"});
    EXPECT_TRUE(contains(sub.out, "NZ_CP012345.PE1\tCDS\t131\t")) << sub.out;
    program_result info = run_program("idxread", {"info"});
    // A database made without options reports 24 characters for accession numbers. The
    // 25-character ends of the WIDERANGE case further down are one over this.
    EXPECT_TRUE(contains(info.out, "accession length\t24\n")) << info.out;
    expect_sound();
}

TEST_F(DefaultLayout, ContigsOfOneProjectLoadApartAndReloadUnchanged)
{
    // The three names differ in their 18th character alone. Cut to 16 characters they would all be
    // the same name, so the entries can be kept apart only if the stored name is made in another
    // way.
    std::string text;
    for (int i = 1; i <= 3; i++) {
        std::string name = "NZ_JAAAAA01000000" + std::to_string(i);   // 18 characters
        // The same 18 characters serve as the accession number, which fits in 24 and so must be
        // found whole, while the entry name has to be shortened.
        text += render({name, name, 200, {"CDS             10..90"}});
    }
    program_result r = create_and_load({{"CON", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\nlues=3  chargees=3  difference=0\n")) << r.out;
    std::set<std::string> stored;
    for (int i = 1; i <= 3; i++) {
        std::string full = "NZ_JAAAAA01000000" + std::to_string(i);
        // The entry is asked for by its full name, though it is stored under the short one.
        std::string e = entry(full);
        std::string name = field(e, "entry");
        // The expected name comes from long_name_candidate() with 0, its first proposal, so the
        // test does not fix the spelling of short names. It does require that none of the three
        // had to take a later proposal.
        EXPECT_EQ(name, long_name_candidate(full, 0)) << e;
        EXPECT_LE(name.size(), 16u);
        EXPECT_TRUE(contains(r.out, "Entry name " + full + " is stored as " + name + "\n")) << r.out;
        EXPECT_EQ(field(e, "subsequences"), name + ".PE1") << e;
        EXPECT_EQ(list_accession(full), name + "\n");
        stored.insert(name);
    }
    // A set drops duplicates, so a size of 3 means that no two entries were stored under the same
    // name.
    EXPECT_EQ(stored.size(), 3u);
    expect_sound();

    // The same release again, division by division: nothing changes.
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    // The snapshot has to be taken before this run, as it is the state that both later loads are
    // compared with.
    program_result again = run_program("idxload", {"d", "CON"}, {}, db.root());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(contains(again.out, "lues=0  chargees=0")) << again.out;
    EXPECT_EQ(before, index_snapshot(db.db_dir()));
    // And through the address file: every entry is found already loaded.
    program_result addr = run_program("idxload", {"a", "run.adr"}, {}, db.root());
    EXPECT_EQ(count_line_starts(addr.out, "already in database"), 3) << addr.out;
    EXPECT_EQ(before, index_snapshot(db.db_dir()));
}

TEST_F(DefaultLayout, TwelveCdsOfATwelveCharacterEntryAllKept)
{
    // A name of 12 characters is the longest that leaves room for a four-character suffix within
    // 16. ".PE10" would make 17.
    gb_entry e{"ABCDEFGHIJKL", "AB123456", 1300, {}};
    // CDS i covers 90 bases from i * 100 + 1: the first is 1..90, the twelfth 1101..1190, inside
    // the 1300 bases of the entry.
    for (int i = 0; i < 12; i++)
        e.features.push_back("CDS             " + std::to_string(i * 100 + 1) + ".." + std::to_string(i * 100 + 90));
    program_result r = create_and_load({{"BCT", render(e)}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "subsequence name too long")) << r.out;
    std::string subs = field(entry("ABCDEFGHIJKL"), "subsequences");
    // From the tenth on the suffix gives up its E and becomes ".P10", so that the name stays at 16
    // characters.
    EXPECT_EQ(subs, "ABCDEFGHIJKL.PE1 ABCDEFGHIJKL.PE2 ABCDEFGHIJKL.PE3 ABCDEFGHIJKL.PE4 ABCDEFGHIJKL.PE5 "
                    "ABCDEFGHIJKL.PE6 ABCDEFGHIJKL.PE7 ABCDEFGHIJKL.PE8 ABCDEFGHIJKL.PE9 ABCDEFGHIJKL.P10 "
                    "ABCDEFGHIJKL.P11 ABCDEFGHIJKL.P12");
    expect_sound();
}

// Names of 15 and 16 characters leave no room for ".PE1": the subsequences are
// named after the entry's stored stem, found by name, and go with their entry
// when a changed release replaces it.
TEST_F(DefaultLayout, TwelveCdsOfFifteenAndSixteenCharacterEntriesAllKept)
{
    std::string text;
    const std::vector<std::string> names = {"ABCDEFGHIJKLMNOP", "NZ_CP0123456789"};
    for (const std::string &name : names) {
        // The last digit of the accession number comes from the length of the name: 16 characters
        // give AB123456, 15 give AB123455.
        gb_entry e{name, "AB12345" + std::to_string(name.size() % 10), 1300, {}};
        for (int i = 0; i < 12; i++)
            e.features.push_back("CDS             " + std::to_string(i * 100 + 1) + ".." + std::to_string(i * 100 + 90));
        // AB123455 is the second entry. In the first entry this location reaches into one that is
        // not loaded yet, while in the second it names the entry's own accession number.
        e.features.push_back("CDS             join(1..30,AB123455:40..99)");   // a piece of the other entry
        text += render(e);
    }
    program_result r = create_and_load({{"BCT", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "subsequence name too long")) << r.out;
    for (const std::string &name : names) {
        std::string stem = long_name_candidate(name, 0);
        std::string subs = field(entry(name), "subsequences");
        // Twelve plain CDS and the joined one make 13 lines starting with the stem.
        EXPECT_EQ(count_line_starts(run_program("idxread", {"subseqs", name}).out, stem + "."), 13) << subs;
        program_result one = run_program("idxread", {"fasta", stem + ".P12"});
        EXPECT_EQ(one.status, 0) << one.err;
        // Each CDS here has 90 bases, the joined one too (30 + 60), so the size holds whichever of
        // them got number 12.
        EXPECT_EQ(fasta_residues(one.out).size(), 90u) << one.out;
    }
    expect_sound();

    // A changed release: both entries are removed and loaded again, their
    // subsequences with them (none waits as another entry's).
    std::string changed = text;
    // The new date is as long as the old one and does not contain it, so the search can go on from
    // the same place and still ends. Nothing but the dates differs from the first release.
    for (size_t at = changed.find("12-MAR-2021"); at != std::string::npos; at = changed.find("12-MAR-2021", at))
        changed.replace(at, 11, "13-MAR-2021");
    // Overwrites the division file that was loaded before, so that loading the division again
    // meets the changed dates.
    db.write_division_file("BCT.seq", changed);
    program_result again = run_program("idxload", {"d", "BCT"}, {}, db.root());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(contains(again.out, "lues=2  chargees=2")) << again.out;
    EXPECT_FALSE(contains(again.out, "Ajoute fille")) << again.out;
    // Again 13 and not 26 or fewer: the old subsequences are gone and the new ones complete.
    for (const std::string &name : names)
        EXPECT_EQ(count_line_starts(run_program("idxread", {"subseqs", name}).out, long_name_candidate(name, 0) + "."),
                  13);
    expect_sound();
}

// The length of a first line that gives none, or a wrong one, comes from the
// sequence lines, and the log says so.
TEST_F(DefaultLayout, LengthCountedFromTheSequenceLines)
{
    struct row {
        std::string length_field, message;
    };
    // The messages spell out the numbers given to the names below, NOLENGTH1 for the first row and
    // so on. A row put in the middle shifts the names of those after it, and their messages must
    // follow. The last row is the correct one and expects no message.
    const std::vector<row> rows = {
        {"", "Warning: NOLENGTH1: no length on the first line; 100 residues counted\n"},
        {"abc", "Warning: NOLENGTH2: no length on the first line; 100 residues counted\n"},
        {"250", "Warning: NOLENGTH3: the first line gives 250 residues, the sequence lines hold 100\n"},
        {"99999999999999", "Warning: NOLENGTH4: no length on the first line; 100 residues counted\n"},
        {"100", ""},
    };
    std::string text;
    for (size_t i = 0; i < rows.size(); i++) {
        std::string name = "NOLENGTH" + std::to_string(i + 1);
        std::string head = "LOCUS       " + name + " " + rows[i].length_field;
        // The length field stands one blank after the name and not in the columns render() uses.
        // The padding brings the molecule type to column 45 in each row, whatever the field holds.
        head += std::string(head.size() < 44 ? 44 - head.size() : 1, ' ') + "DNA     linear   BCT 12-MAR-2021\n";
        text += head + "ACCESSION   AB10000" + std::to_string(i) + "\nFEATURES             Location/Qualifiers\n" +
                "     CDS             10..99\nORIGIN\n" + sequence_lines(100) + "//\n";
    }
    // The letters of the 100 bases without position numbers, blanks and line ends: what idxread
    // must give back for every row, whatever its first line said.
    std::string bases;
    for (char c : sequence_lines(100))
        if (c >= 'a' && c <= 'z') bases += c;
    program_result r = create_and_load({{"BCT", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "lues=5  chargees=5")) << r.out;
    for (size_t i = 0; i < rows.size(); i++) {
        std::string name = "NOLENGTH" + std::to_string(i + 1);
        if (!rows[i].message.empty()) {
            EXPECT_TRUE(contains(r.out, rows[i].message)) << r.out;
        }
        program_result f = run_program("idxread", {"fasta", name});
        EXPECT_EQ(fasta_residues(f.out), bases) << name;
        // The CDS 10..99 has 90 bases; getting them all shows that the counted length was used for
        // the feature too.
        EXPECT_EQ(fasta_residues(run_program("idxread", {"fasta", name + ".PE1"}).out).size(), 90u) << name;
    }
    // The row with the right length must cause no message about its entry at all.
    EXPECT_FALSE(contains(r.out, "NOLENGTH5:")) << r.out;
    expect_sound();
}

TEST_F(DefaultLayout, BadAccessionWordsAndNamesKeepTheEntry)
{
    // A case is an entry with a doubtful word or name, a piece of text the log must contain,
    // accession numbers that must be found and others that must not.
    struct bad {
        std::string name, accession_line, message;
        std::vector<std::string> found, absent;
    };
    const std::string word200(200, 'Q');
    const std::string name100 = "N" + std::string(99, '7');
    // A range that cannot be expanded still gives its two ends where these are usable, and nothing
    // between them: ZZ000020 and ZZ000010 are found, ZZ000015 is not. AB12X4 is dropped while its
    // partner AB1299 stays, and HUGE would stand for ten million numbers. In each case the entry
    // itself is kept.
    const bad cases[] = {
        {"LONGWORD", "ZB000001 " + word200, "Warning: accession number too long, not recorded: ", {"ZB000001"}, {}},
        {"LETTERS", "ZB000002 AB12X4-AB1299", "Warning: accession range not expanded: AB12X4-AB1299\n", {"AB1299"},
         {"AB12X4"}},
        {"REVERSED", "ZB000003 ZZ000020-ZZ000010", "Warning: accession range not expanded: ZZ000020-ZZ000010\n",
         {"ZZ000020", "ZZ000010"}, {"ZZ000015"}},
        {"HUGE", "ZB000004 A0000000-A9999999", "Warning: accession range not expanded: A0000000-A9999999\n",
         {"A0000000", "A9999999"}, {"A0000001"}},
        {"HYPHEN", "ZB000005 -", "Warning: accession range not expanded: -\n", {"ZB000005"}, {}},
        {"PREFIXES", "ZB000006 AB000001-CD000003", "Warning: accession range not expanded: AB000001-CD000003\n",
         {"AB000001", "CD000003"}, {"AB000002"}},
        {name100, "ZB000007", "Entry name " + name100.substr(0, 64), {"ZB000007"}, {}},
        {"WIDERANGE", "ZB000008 ABCDEFGHIJKLMNOPQRSTU0001-ABCDEFGHIJKLMNOPQRSTU0009",
         "Warning: accession range not expanded: ABCDEFGHIJKLMNOPQRSTU0001-ABCDEFGHIJKLMNOPQRSTU0009\n"
         "Warning: accession number too long, not recorded: ABCDEFGHIJKLMNOPQRSTU0001\n",
         {"ZB000008"}, {}},
    };
    std::string text;
    for (const bad &c : cases) text += render({c.name, c.accession_line, 120, {}});
    program_result r = create_and_load({{"BAD", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\nlues=8  chargees=8  difference=0\n")) << r.out;
    // One from LONGWORD and two from WIDERANGE, whose ends are both 25 characters long.
    EXPECT_EQ(count_line_starts(r.out, "Warning: accession number too long"), 3) << r.out;
    for (const bad &c : cases) {
        EXPECT_TRUE(contains(r.out, c.message)) << c.message << "\n" << r.out;
        for (const std::string &a : c.found) EXPECT_NE(list_accession(a), "") << c.name << " " << a;
        for (const std::string &a : c.absent) EXPECT_EQ(list_accession(a), "") << c.name << " " << a;
    }
    // The lookup uses all 100 characters, although the log text checked above is matched on the
    // first 64.
    EXPECT_EQ(field(entry(name100), "accessions"), "ZB000007");
    expect_sound();
}

// The accession numbers an ACCESSION or AC line stands for: ranges expanded.
std::vector<std::string> accession_numbers(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    // Blanks, semicolons and line ends separate words, so one loop serves both GenBank and EMBL
    // lines. It ends when nothing but separators is left.
    while ((i = text.find_first_not_of("; \n", i)) != std::string::npos) {
        size_t e = text.find_first_of("; \n", i);
        std::string w = text.substr(i, e == std::string::npos ? std::string::npos : e - i);
        i = e == std::string::npos ? text.size() : e;
        size_t h = w.find('-');
        if (h == std::string::npos) {
            out.push_back(w);
            continue;
        }
        std::string a = w.substr(0, h), b = w.substr(h + 1);
        // The place of the first digit in the left end is used to cut the right end too, so both
        // ends need prefixes of the same length.
        size_t d = a.find_first_of("0123456789");
        long from = std::stol(a.substr(d)), to = std::stol(b.substr(d));
        for (long n = from; n <= to; n++) {
            std::string digits = std::to_string(n);
            // Zeros bring the number back to the width of the left end. In AB000009-AB000011 the
            // number 10 has two digits of six, gets four zeros and becomes AB000010.
            out.push_back(a.substr(0, d) + std::string(a.size() - d - digits.size(), '0') + digits);
        }
    }
    return out;
}

class RealLibraryDefaultLayout : public ::testing::TestWithParam<real_library> {};

TEST_P(RealLibraryDefaultLayout, LoadsEveryEntryWithASequenceAndFindsEveryAccession)
{
    const real_library lib = GetParam();
    SKIP_UNLESS_REAL_DATA(lib);
    std::string data = real_data_dir(lib);
    test_db db;
    std::vector<std::pair<std::string, std::string>> files = real_division_files(lib);
    // Options come first, then the division names, which are the first members of the file pairs.
    std::vector<std::string> args = {"--divisions", data};
    if (lib.embl) args.push_back("--embl");
    for (const auto &f : files) args.push_back(f.first);
    ASSERT_EQ(run_program("idxinit", args).status, 0);
    write_whole_file(db.root() + "/all.adr", address_file_for(files, lib.first_line));
    program_result r = run_program("idxload", {"a", "all.adr"}, {{"gcgzelvo", data}}, db.root());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Entries, their names and accession numbers as the files have them.
    std::map<std::string, std::vector<std::string>> accessions;   // by entry name
    // Counted from the files themselves, independently of the loader, and compared with its totals
    // below.
    int entries = 0, without_sequence = 0;
    for (const auto &f : files) {
        std::string name, acc_text;
        bool sequence = false, in_accession = false;
        for (const std::string &l : lines_of(read_whole_file(f.second))) {
            // Must be worked out before the next line clears the flag. Twelve blanks continue the
            // accession numbers only directly after an ACCESSION line or another continuation;
            // elsewhere, as in a definition, they mean nothing here.
            bool continued = in_accession && l.rfind("            ", 0) == 0;
            in_accession = false;
            if (l.rfind(lib.first_line, 0) == 0) {
                std::string rest = l.substr(lib.embl ? 2 : 5);
                rest = rest.substr(rest.find_first_not_of(' '));
                name = rest.substr(0, rest.find_first_of(" ;"));
                acc_text.clear();
                sequence = false;
                entries++;
            } else if (lib.embl ? l.rfind("AC   ", 0) == 0 : l.rfind("ACCESSION ", 0) == 0 || continued) {
                // The added blank keeps the last word of one line apart from the first of the
                // next.
                acc_text += " " + l.substr(lib.embl ? 5 : 12);
                in_accession = !lib.embl;
            } else if (l.rfind(lib.embl ? "SQ" : "ORIGIN", 0) == 0 || l.rfind(lib.embl ? "CO   " : "CONTIG ", 0) == 0) {
                // A CONTIG or CO line counts as a sequence as well. Accession numbers are stored
                // here and not at the AC line, so entries without a sequence are left out of the
                // lookups below.
                sequence = true;
                accessions[name] = accession_numbers(acc_text);
            } else if (l.rfind("//", 0) == 0 && !sequence) {
                without_sequence++;
            }
        }
    }
    // The two blanks at the end close the number: without them an expected 12 would also match
    // 123.
    EXPECT_TRUE(contains(r.out, "\nlues=" + std::to_string(entries) +
                                    "  chargees=" + std::to_string(entries - without_sequence) + "  "))
        << r.out;
    EXPECT_EQ(count_line_starts(r.out, "this sequence has not been inserted"), without_sequence);

    int checked = 0;
    for (const auto &[name, accs] : accessions) {
        for (const std::string &a : accs) {
            program_result e = run_program("idxread", {"entry", a});
            EXPECT_EQ(e.status, 0) << a << " of " << name;
            EXPECT_TRUE(contains(e.out, "entry\t" + name + "\n")) << a << " of " << name << "\n" << e.out;
            // Looks for the name within the list, since an accession number may be shared by
            // several entries.
            EXPECT_TRUE(contains(run_program("idxread", {"list", "accession", a}).out, name + "\n")) << a;
            checked++;
        }
    }
    std::cout << lib.dir << ": " << entries - without_sequence << " of " << entries << " entries loaded, " << checked
              << " accession numbers found through idxread entry and list accession\n";
    // Puts the count in gtest's report file, where it can be read without the console output.
    RecordProperty("accessions_checked", checked);
    program_result check = run_program("idxcheck", {});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(Libraries, RealLibraryDefaultLayout, ::testing::Values(real_genbank, real_embl),
                         real_library_name);

}   // namespace
