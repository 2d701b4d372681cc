// End-to-end loading: real divisions through address files, reloads, rejected entries undone, interruption, bad input.
#include "exit_status.h"
#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "load_support.h"
#include "real_data.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// Every "this sequence has not been inserted" must follow a message of a rule
// naming why, written after the entry's "---->" line.
void expect_rejections_explained(const std::string &log)
{
    // An entry's announcement line counts as no reason: if "---->NAME" stands right before the
    // rejection message, the check below fails and prints that line.
    std::vector<std::string> lines = lines_of(log);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] != "this sequence has not been inserted") continue;
        // Keeps lines[i - 1] in range when the log opens with a rejection. A failed ASSERT leaves
        // only this helper; the calling test runs on.
        ASSERT_GT(i, 0u);
        const std::string &why = lines[i - 1];
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // that does not search the rest of a long line.
        bool explained = why.rfind("cannot create ", 0) == 0 || why.rfind("Warning: ", 0) == 0;
        EXPECT_TRUE(explained) << "rejection without a reason after: " << why;
    }
}

// Names listed in a file of rejected entries (not the division lines).
std::vector<std::string> rejected_names(const std::string &err_text, const std::vector<std::string> &divisions)
{
    // With divisions {"INV"}, the text "INV\nENTRY2\n" gives {"ENTRY2"}. An entry named exactly
    // like a division would be dropped too, so counts based on this list need names that differ
    // from the divisions.
    std::vector<std::string> out;
    for (const std::string &l : lines_of(err_text))
        if (l != "//" && std::find(divisions.begin(), divisions.end(), l) == divisions.end()) out.push_back(l);
    return out;
}

// The tab is part of the match, so "species" does not pick up the "species path" line, and
// indented lines such as "  journal" are not found under "journal". The first match wins. An
// absent field and an empty one both give "".
std::string field(const std::string &entry_text, const std::string &name)
{
    for (const std::string &l : lines_of(entry_text))
        if (l.rfind(name + "\t", 0) == 0) return l.substr(name.size() + 1);
    return "";
}

// A database over one real library, its divisions read in place.
class RealLibrary : public ::testing::TestWithParam<real_library> {
protected:
    void SetUp() override
    {
        lib = GetParam();
        data = real_data_dir(lib);
        SKIP_UNLESS_REAL_DATA(lib);
        // Names and paths are pushed in pairs: divisions[i] always belongs to files[i], which
        // division_files() relies on when it joins them by index.
        for (const auto &[name, path] : real_division_files(lib)) {
            divisions.push_back(name);
            files.push_back(path);
        }
        dbcreate_options opt = db.default_options();
        opt.divisions = divisions;
        opt.divisions_dir = data;
        opt.embl = lib.embl;
        opt.acc8 = true;
        // Division sizes are measured on the files read in place.
        opt.db_dir = db.db_dir();
        ASSERT_EQ(create_database(opt), 0);
    }

    // Rebuilds the (name, path) pairs that address_file_for takes, in the order SetUp stored them.
    std::vector<std::pair<std::string, std::string>> division_files() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < files.size(); i++) out.emplace_back(divisions[i], files[i]);
        return out;
    }

    // Address files are written in db.root() and passed by bare name, so the program is started
    // with that directory as its last argument. The gcgzelvo setting points it to the directory of
    // the real divisions.
    program_result run(const std::string &program, const std::vector<std::string> &args)
    {
        return run_program(program, args, {{"gcgzelvo", data}}, db.root());
    }

    // Counts entries from the division text itself, by the lines that open one, so the expected
    // total does not depend on anything idxload reports.
    int entry_count() const
    {
        int n = 0;
        for (const std::string &f : files) n += count_line_starts(read_whole_file(f), lib.first_line);
        return n;
    }

    // GoogleTest builds a new fixture object for each test, so db is a fresh database for each
    // library and nothing carries over between parameters.
    real_library lib{};
    std::string data;
    std::vector<std::string> files, divisions;
    test_db db;
};

// Runs in three stages that depend on each other: a full load compared with counts taken from the
// files, spot checks of one known entry, and a second load that must leave the index files as they
// were. The list of rejected names from the first stage shapes the address file and the expected
// count of the last.
TEST_P(RealLibrary, LoadsEveryDivisionThenReloadsNothing)
{
    std::string adr = db.root() + "/all.adr";
    ASSERT_TRUE(write_whole_file(adr, address_file_for(division_files(), lib.first_line)));
    program_result r = run("idxload", {"a", "all.adr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int n = entry_count();
    // The newline before and the two blanks after pin the whole number: with n = 12, neither
    // "lues=123" nor "lues=112" would match.
    EXPECT_TRUE(contains(r.out, "\nlues=" + std::to_string(n) + "  ")) << r.out;
    // Rejected entries are announced as well, so the arrows must equal n and not n less the
    // rejections.
    EXPECT_EQ(count_line_starts(r.out, "---->"), n);
    expect_rejections_explained(r.out);
    // The file of rejected entries takes its name from the address file: all.adr gives all.err.
    // Its names must be as many as the rejection messages in the log, so an entry missing from
    // either side shows up here.
    std::vector<std::string> rejected = rejected_names(read_whole_file(db.root() + "/all.err"), divisions);
    EXPECT_EQ(static_cast<int>(rejected.size()), count_line_starts(r.out, "this sequence has not been inserted"));
    program_result check = run("idxcheck", {});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Loaded entries hold what their text says.
    if (!lib.embl) {
        std::string e = run("idxread", {"entry", "ECOLAC"}).out;
        EXPECT_EQ(field(e, "accessions"), "J01636 J01637 K01483 K01793") << e;
        EXPECT_EQ(field(e, "molecule"), "DNA");
        EXPECT_EQ(field(e, "dates"), "1993-05-05 1993-05-05");
        EXPECT_EQ(field(e, "species"), "ESCHERICHIA COLI");
        EXPECT_EQ(field(e, "species path"),
                  "BACTERIA; PROTEOBACTERIA; GAMMAPROTEOBACTERIA; ENTEROBACTERIALES; ENTEROBACTERIACEAE; ESCHERICHIA");
        // Only a run of neighbouring keywords is required; others may stand before or after it in
        // the field.
        EXPECT_TRUE(contains(field(e, "keywords"), "DIVISION BCT; ACETYLTRANSFERASE; BETA-D-GALACTOSIDASE")) << e;
        // The newlines are part of the searched text, so the reference, journal, year and authors
        // lines must follow each other directly and in this order.
        EXPECT_TRUE(contains(e, "reference\tPROCNATLACADSCIUSA/70/3581\n  journal\tPROCNATLACADSCIUSA\n"
                                "  year\t1973\n  authors\tGILBERT; MAXAM\n"))
            << e;
        EXPECT_TRUE(contains(e, "reference\tSCIENCE/187/27\n  journal\tSCIENCE\n  year\t1975\n"
                                "  authors\tDICKSON; ABELSON; BARNES; REZNIKOFF\n"))
            << e;
        // Accession ranges stand for each of their members.
        EXPECT_EQ(std::find(rejected.begin(), rejected.end(), "HUMHBB"), rejected.end());
        EXPECT_EQ(run("idxread", {"list", "accession", "J00160"}).out, "HUMHBB\n");
    } else {
        std::string e = run("idxread", {"entry", "AB031077"}).out;
        EXPECT_EQ(field(e, "accessions"), "AB031077") << e;
        EXPECT_EQ(field(e, "molecule"), "OTHER DNA");
        EXPECT_EQ(field(e, "status"), "STD");
        EXPECT_EQ(field(e, "dates"), "2004-01-24 2004-01-24");
        EXPECT_TRUE(contains(field(e, "keywords"), "CIRCULAR; DIVISION SYN; RELEASE 78")) << e;
        EXPECT_TRUE(contains(e, "reference\tAPPLENVIRONMICROBI/66/54\n  journal\tAPPLENVIRONMICROBI\n"
                                "  year\t2000\n  authors\tINUI; ROH; ZAHN; YUKAWA\n"))
            << e;
        // EM498477 carries AACY020000000, too long for 8-character accession numbers: rejected.
        EXPECT_NE(std::find(rejected.begin(), rejected.end(), "EM498477"), rejected.end());
    }

    // The same entries again: all already in the database, not one byte changes.
    ASSERT_TRUE(write_whole_file(adr, address_file_for(division_files(), lib.first_line, rejected)));
    // Must be taken after the first load and before the second, or the comparison at the end would
    // show nothing.
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    r = run("idxload", {"a", "all.adr"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Entries rejected before are not in the database and are passed to address_file_for
    // separately, hence n less their number.
    EXPECT_EQ(count_line_starts(r.out, "already in database"), n - static_cast<int>(rejected.size())) << r.out;
    EXPECT_TRUE(contains(r.out, "\nlues=0  chargees=0  difference=0\n")) << r.out;
    std::map<std::string, std::string> after = index_snapshot(db.db_dir());
    // Comparing inside EXPECT_TRUE makes a failure print the file's name instead of two binary
    // strings. The map's [] gives an empty string for an absent name, so a file missing from both
    // snapshots counts as unchanged.
    for (const std::string &f : index_file_names()) EXPECT_TRUE(before[f] == after[f]) << f << " changed";
}

INSTANTIATE_TEST_SUITE_P(Libraries, RealLibrary, ::testing::Values(real_genbank, real_embl), real_library_name);

// ---- our own GenBank division ----------------------------------------------

std::string genbank_entry(const std::string &name, const std::string &accession, int length = 12,
                          const std::string &extra = "", const std::string &origin = "ORIGIN\n")
{
    // With a name of up to 16 characters the line is 79 characters long, 81 bytes with its newline
    // and terminating NUL, so it fits. A longer name would push the length and all later columns
    // to the right.
    char locus[100];
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name.c_str(),
                  length);
    // ACCESSION stands after the keywords, source and references, so a bad accession number
    // rejects an entry whose other links are already made. The extra lines also come before it.
    // The sequence stays at 12 bases whatever length says, and an empty origin removes the ORIGIN
    // line. All entries share the same keywords, species and first reference.
    return std::string(locus) + "DEFINITION  Test entry " + name +
           ".\n"
           "KEYWORDS    zeta test; omega test.\n"
           "SOURCE      Drosophila melanogaster (fruit fly)\n"
           "  ORGANISM  Drosophila melanogaster\n"
           "            Eukaryota; Metazoa; Arthropoda; Insecta; Diptera; Drosophila.\n"
           "REFERENCE   1  (bases 1 to 12)\n"
           "  AUTHORS   Smith,J.R., Jones,A. and Brown,B.\n"
           "  TITLE     A test\n"
           "  JOURNAL   J. Mol. Biol. 123:45-67(1978).\n" +
           extra + "ACCESSION   " + accession + "\n" + "FEATURES             Location/Qualifiers\n" +
           "     source          1..12\n" + origin + "        1 acgtacgtac gt\n//\n";
}

class OwnDivision : public inv_division_test {
protected:
    // Writes the division and an address file for all its entries; runs idxload.
    program_result load(const std::string &division_text, const std::string &adr_name = "run.adr")
    {
        // The division file is written anew on each call, so a test that loads twice has to pass
        // the earlier entries again, at the front, to keep them at the offsets they were loaded
        // from.
        write_division(division_text, adr_name);
        return run_program("idxload", {"a", adr_name}, {}, db.root());
    }
};

// Loads one good entry, then the same text with a bad one behind it, then with a third entry
// behind both. ENTRY1's records are the baseline that the second run must leave alone, and the
// third run shows that the freed numbers are used again.
TEST_F(OwnDivision, RejectedEntryIsUndoneAndItsNumbersReused)
{
    std::string base = genbank_entry("ENTRY1", "ZA000001");
    program_result r = load(base);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(contains(r.out, "lues=1  chargees=1")) << r.out;
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());

    // Same species, keywords and reference, linked before the accession line
    // that rejects the entry.
    std::string bad = genbank_entry("ENTRY2", "ZA000002 ZA0000003");
    r = load(base + bad);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "cannot create ZA0000003\nthis sequence has not been inserted\n")) << r.out;
    EXPECT_EQ(read_whole_file(db.root() + "/run.err"), "INV\nENTRY2\n");
    std::map<std::string, std::string> after = index_snapshot(db.db_dir());
    for (const std::string &f : index_file_names()) {
        // Every record that existed reads as it did (header records aside):
        // no list, chain or field names the rejected entry.
        const std::string &b = before[f], &a = after[f];
        // Files may have grown by the undone entry's records but must not have shrunk; this also
        // keeps the offsets used below within a.
        ASSERT_GE(a.size(), b.size()) << f;
        // Picks the record length by file name; a name not listed falls through to LEN_EXTRACT, so
        // a new index file needs its own branch here.
        int reclen = f == "SUBSEQ" ? LEN_SUBSEQ : f == "LOCUS" ? LEN_LOCUS : f == "SHORTL" ? LEN_SHORTL
                   : f == "LONGL" ? LEN_LONGL : f == "ACCESS" ? LEN_ACCESS : f == "KEYWORDS" ? LEN_KEYWORDS
                   : f == "SPECIES" ? LEN_SPECIES : f == "BIBLIO" ? LEN_BIBLIO : f == "AUTHOR" ? LEN_AUTHOR
                   : f == "SMJYT" ? LEN_SMJYT : f == "TEXT" ? LEN_TEXT : LEN_EXTRACT;
        // Skips the first record, the header, which may change. The min covers a file shorter than
        // one record: without it b.size() - from would wrap around, with it nothing is compared.
        size_t from = std::min(b.size(), static_cast<size_t>(reclen));
        EXPECT_TRUE(a.compare(from, b.size() - from, b, from, b.size() - from) == 0) << f << " changed";
        if (f == "SUBSEQ") {
            ASSERT_GE(a.size(), b.size() + LEN_SUBSEQ);
            // The record just past the old end is the one the rejected entry took. It stays in the
            // file with 16 letters x as its name and zeros after it.
            std::string slot = a.substr(b.size(), LEN_SUBSEQ);
            EXPECT_EQ(slot, std::string(16, 'x') + std::string(LEN_SUBSEQ - 16, '\0'));
        }
        if (f == "LOCUS") {
            // If the file did not grow, substr at its end gives an empty string and the comparison
            // fails without throwing.
            EXPECT_EQ(a.substr(b.size(), LEN_LOCUS), std::string(LEN_LOCUS, '\0'));
        }
        // ENTRY2 names the same species, keywords, reference and authors as ENTRY1, so loading it
        // creates no record here and the sizes must match exactly.
        if (f == "KEYWORDS" || f == "SPECIES" || f == "BIBLIO" || f == "AUTHOR") {
            EXPECT_EQ(a.size(), b.size()) << f << ": the descriptors existed";
        }
    }
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);

    // The next entry takes both numbers.
    r = load(base + bad + genbank_entry("ENTRY3", "ZA000004"));
    ASSERT_EQ(r.status, 0);
    db.open("RO");
    int entry3 = isenum("ENTRY3");
    // Records are numbered from 1, so a file of two records, the header and ENTRY1, gives 2 + 1 =
    // 3 for the next one. ENTRY2 is tried and undone again in this run before ENTRY3 gets the
    // number.
    EXPECT_EQ(entry3, static_cast<int>(before["SUBSEQ"].size() / LEN_SUBSEQ) + 1);
    // Reads the record isenum("ENTRY3") left in psub, so no other lookup may come between.
    EXPECT_EQ(get_int(psub, SUB_PLOC), static_cast<int>(before["LOCUS"].size() / LEN_LOCUS) + 1);
    EXPECT_EQ(isenum("ENTRY2"), 0);
    db.close();
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST_F(OwnDivision, ZeroLengthEntryRejectedLeavesNoName)
{
    // An entry of 0 bp is a live record of length 0: undone like any other.
    std::string text = genbank_entry("EMPTY0", "ZA000001 ZA0000002", 0) + genbank_entry("NEXT1", "ZA000003");
    program_result r = load(text);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "lues=2  chargees=1")) << r.out;
    db.open("RO");
    EXPECT_EQ(isenum("EMPTY0"), 0);
    // Number 1 is the header record, so 2 is the first entry's number: the one EMPTY0 held before
    // it was undone.
    EXPECT_EQ(isenum("NEXT1"), 2);
    db.close();
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST_F(OwnDivision, BadInputNeverBreaksTheDatabase)
{
    std::string long_line = "DEFINITION  " + std::string(5000, 'a') + "\n";
    std::string long_os = "  ORGANISM  " + std::string(10000, 'b') + "\n";
    const char binary_text[] = "COMMENT     \x01\x02\xff\xfe\x7f\0 binary\n";
    // The text contains a NUL byte, so the length is given explicitly; built from the pointer
    // alone, the string would end before " binary". The - 1 drops just the terminating NUL.
    std::string binary(binary_text, sizeof binary_text - 1);
    std::string text;
    // A piece of a long line that would read as a line of its own.
    std::string origin_piece = "COMMENT     " + std::string(87, 'c') + "ORIGIN fake\n";
    text += genbank_entry("LONGLINE", "ZA000001", 12, long_line + origin_piece + long_line);
    text += genbank_entry("BINARY", "ZA000002", 12, binary);
    text += genbank_entry("NOORIGIN", "ZA000003", 12, "", "");
    text += genbank_entry("HUGEOS", "ZA000004", 12, "SOURCE      x\n" + long_os);
    text += genbank_entry("NOJOURNAL", "ZA000005", 12, "REFERENCE   2\n  AUTHORS   Doe,J.\n  TITLE     none\n");
    text += genbank_entry("GOOD", "ZA000006");
    std::string truncated = genbank_entry("TRUNC", "ZA000007");
    // Cut before ACCESSION, the entry lacks its accession, features, sequence and closing "//". It
    // must stay last, because text placed after it would run into it.
    text += truncated.substr(0, truncated.find("ACCESSION"));
    std::string path = db.write_division_file("INV.seq", text);
    std::string adr = address_file_for({{"INV", path}}, "LOCUS");
    // Garbage lines and offsets past the end of the file are reported and skipped.
    adr.insert(adr.find('\n') + 1, "garbage line\n\x01\x02\n99999999\n-5\n" + std::string(300, '7') + "\n");
    write_whole_file(db.root() + "/run.adr", adr);
    program_result r = run_program("idxload", {"a", "run.adr"}, {}, db.root());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Warning: trouble with line 2 of address file: garbage line\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Warning: trouble with line 4 of address file: 99999999\n")) << r.out;
    // Seven entries are in the text, TRUNC included; the bad lines of the address file do not
    // count.
    EXPECT_TRUE(contains(r.out, "lues=7  ")) << r.out;
    expect_rejections_explained(r.out);
    std::string err = read_whole_file(db.root() + "/run.err");
    EXPECT_TRUE(contains(err, "NOORIGIN\n")) << err;
    EXPECT_TRUE(contains(err, "TRUNC\n")) << err;
    EXPECT_FALSE(contains(err, "GOOD\n")) << err;
    EXPECT_FALSE(contains(err, "LONGLINE\n")) << err;
    // The accession line comes after the long lines, so finding it shows that reading picked up
    // again at a true line start.
    EXPECT_EQ(field(run_program("idxread", {"entry", "LONGLINE"}).out, "accessions"), "ZA000001");
    program_result check = run_program("idxcheck", {});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // Nothing of the entry without ORIGIN stayed linked; the next entry is whole.
    db.open("RO");
    EXPECT_EQ(isenum("NOORIGIN"), 0);
    EXPECT_NE(isenum("GOOD"), 0);
    db.close();
}

TEST(LoadStop, DivisionBeyondItsAddressRangeIsRefusedBeforeAnythingChanges)
{
    // Division sizes measured on an empty directory: INV owns 1024 addresses.
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.divisions = {"INV", "OTHER"};
    opt.acc8 = true;
    ASSERT_EQ(db.create(opt), 0);
    std::string text = genbank_entry("FIRST", "ZA000001") + genbank_entry("SECOND", "ZA000002") +
                       genbank_entry("THIRD", "ZA000003");
    // These two checks make sure the 1024 limit falls inside SECOND: it starts below the limit and
    // its ORIGIN lies above. If the template in genbank_entry changes length, they fail first and
    // the entries need adjusting.
    ASSERT_LT(text.find("LOCUS       SECOND"), 1024u);
    ASSERT_GT(text.find("ORIGIN", text.find("LOCUS       SECOND")), 1024u);
    std::string path = db.write_division_file("INV.seq", text);
    write_whole_file(db.root() + "/run.adr", address_file_for({{"INV", path}}, "LOCUS"));
    std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    // Loaded up to the entry that no longer fits, the run used to end with status 0.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"a", "run.adr"}, {"d", "INV"}}) {
        program_result r = run_program("idxload", args, {}, db.root());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "ERROR: division INV has outgrown its address range (")) << r.out;
        EXPECT_TRUE(contains(r.out, "--big-annots")) << r.out;
        // FIRST would fit, yet it must not even be begun: the refusal comes before the first
        // entry.
        EXPECT_FALSE(contains(r.out, "---->FIRST")) << r.out;
        EXPECT_EQ(index_snapshot(db.db_dir()), before) << args[0];
    }
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST(LoadStop, EntryPast4GBOfItsFileStopsTheRunInsteadOfWrappingItsAddress)
{
    // Addresses are 32-bit even where they are plain offsets: an entry past 4 GB
    // was stored at its offset modulo 4 GB and read back as the text found there.
    // The file is sparse: 4 GB of NUL bytes between two entries cost no disk.
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.divisions = {"INV"};
    opt.big_annots = true;
    opt.acc8 = true;
    ASSERT_EQ(db.create(opt), 0);
    std::string path = db.write_division_file("INV.seq", genbank_entry("FIRST", "ZA000001") + std::string(70000, '\n'));
    // Extends the file to 4294967396 bytes, 2^32 + 100. SECOND's LOCUS line then starts one byte
    // later, at 4294967397, which modulo 2^32 is 101, inside the text of FIRST.
    ASSERT_EQ(::truncate(path.c_str(), (int64_t(1) << 32) + 100), 0);
    FILE *f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    // Append mode writes at the extended end. The leading newline closes the stretch of NUL bytes,
    // so that LOCUS stands at the start of a line.
    std::fputs(("\n" + genbank_entry("SECOND", "ZA000002")).c_str(), f);
    std::fclose(f);
    program_result r = run_program("idxload", {"d", "INV"}, {}, db.root());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: file too big for encoding address")) << r.out;
    // Stopping the run does not undo what was loaded before: FIRST stays readable.
    EXPECT_EQ(run_program("idxread", {"entry", "FIRST"}).status, 0);
    EXPECT_NE(run_program("idxread", {"entry", "SECOND"}).status, 0);
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
    ::unlink(path.c_str());
}

TEST_F(OwnDivision, SigtermLetsTheCurrentEntryFinish)
{
    std::string text;
    // There are many entries so that the run still has work left when the signal arrives. The
    // accession numbers, ZS000000 to ZS002999, have exactly 8 characters.
    for (int i = 0; i < 3000; i++) {
        char name[20], acc[20];
        std::snprintf(name, sizeof name, "SIG%05d", i);
        std::snprintf(acc, sizeof acc, "ZS%06d", i);
        text += genbank_entry(name, acc);
    }
    std::string path = db.write_division_file("INV.seq", text);
    write_whole_file(db.root() + "/run.adr", address_file_for({{"INV", path}}, "LOCUS"));
    program_result r = run_program_signalled("idxload", {"a", "run.adr"}, {}, db.root(), "---->SIG00010\n", SIGTERM);
    ASSERT_EQ(r.status, exit_interrupted) << r.out;
    EXPECT_TRUE(contains(r.out, "Clean program interruption\n")) << r.out.substr(r.out.size() - 300);
    // The last entry was never begun, so the run really stopped early.
    EXPECT_FALSE(contains(r.out, "---->SIG02999\n"));
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);

    // The same address file is used again: the run has to pass over what is already loaded and add
    // the rest, without a rejection caused by the interruption.
    r = run_program("idxload", {"a", "run.adr"}, {}, db.root());
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "this sequence has not been inserted")) << r.out;
    db.open("RO");
    for (int i = 0; i < 3000; i += 499) {
        char name[20];
        std::snprintf(name, sizeof name, "SIG%05d", i);
        EXPECT_NE(isenum(name), 0) << name;
    }
    // 3000 entries and the header record make 3001, so no number was lost or used twice across the
    // two runs.
    EXPECT_EQ(read_first_rec(ksub, nullptr), 3001);
    db.close();
}

}   // namespace
