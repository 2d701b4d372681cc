// Entry processing through idxload runs: first lines, EMBL dates and releases, accession ranges, rejected-entry files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load_support.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// Returns the text after the tab on the line that starts with name, up to the end of that line, or
// "<absent>" when there is no such line. The marker keeps a missing field apart from one that is
// present but empty. If a name occurs on several lines the last one is taken, except that a match
// at the very start of the text wins.
std::string field(const std::string &entry_text, const std::string &name)
{
    size_t at = entry_text.rfind("\n" + name + "\t");
    // The first line has no newline before it, so it is tried separately. A failed search must
    // stay npos: adding 1 to it would wrap round to 0 and pass for a match at the start.
    at = entry_text.rfind(name + "\t", 0) == 0 ? 0 : at == std::string::npos ? at : at + 1;
    if (at == std::string::npos) return "<absent>";
    size_t from = at + name.size() + 1;
    // On a last line without a newline, find gives npos and the count is still huge, so substr
    // stops at the end of the text.
    return entry_text.substr(from, entry_text.find('\n', from) - from);
}

// A LOCUS line in the newer column layout: name and length share columns
// 13-40, molecule at column 48, topology at 56, division at 65, date at 69.
std::string locus_line(const std::string &name, const std::string &molecule, const std::string &topology,
                       const std::string &division, const std::string &length = "12")
{
    // The keyword and its blanks fill 12 columns, so the name starts at column 13.
    std::string head = "LOCUS       " + name;
    // The blanks make the length end at column 40: RANGE1 with length 12 gives 18 characters, then
    // 20 blanks, then the digits in columns 39 and 40. The comparison comes before the subtraction
    // because these sizes are unsigned. A name that leaves no room gets one blank, and the later
    // columns then move right.
    head += std::string(head.size() < 40 - length.size() ? 40 - length.size() - head.size() : 1, ' ') + length + " bp    ";
    char rest[80];
    // The fixed widths keep topology, division and date in their columns even when molecule or
    // division is empty, which the BLANKMOL row needs.
    std::snprintf(rest, sizeof rest, "%-8s%-9s%-3s 12-MAR-2021\n", molecule.c_str(), topology.c_str(), division.c_str());
    return head + rest;
}

// The rest of an entry, to be put straight after a locus_line. The accession text goes in
// unchanged, so it may hold several numbers or a range. The 12 bases agree with the default length
// of locus_line.
std::string genbank_body(const std::string &accession, const std::string &origin = "ORIGIN")
{
    return "DEFINITION  Test entry.\nACCESSION   " + accession +
           "\nFEATURES             Location/Qualifiers\n     source          1..12\n" + origin +
           "\n        1 acgtacgtac gt\n//\n";
}

// The loader's closing count line: entries read, loaded and the difference.
std::string counts(int read, int loaded)
{
    // The newlines at both ends make a search match the whole line, so a count of 2 cannot be
    // found inside 25. A rejected entry counts as read but not as loaded.
    return "\nlues=" + std::to_string(read) + "  chargees=" + std::to_string(loaded) +
           "  difference=" + std::to_string(read - loaded) + "\n";
}

// What "idxread list" answers for args (a kind, a value, options).
std::string listed(const std::vector<std::string> &args)
{
    // Returns just the output text, one entry name a line. The exit status is not passed on.
    std::vector<std::string> all = {"list"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("idxread", all).out;
}

class GenbankRun : public ::testing::Test {
protected:
    // Writes each division file, then creates the database over them (so
    // that every division owns the addresses of its file), and loads them all
    // through one address file.
    program_result load(const std::vector<std::pair<std::string, std::string>> &divisions)
    {
        std::vector<std::pair<std::string, std::string>> files;
        dbcreate_options opt = db.default_options();
        opt.divisions.clear();
        for (const auto &[name, text] : divisions) {
            files.emplace_back(name, db.write_division_file(name + ".seq", text));
            opt.divisions.push_back(name);
        }
        // Selects the 8-character accession layout. The rejection tests rest on it: TOOLONG123 and
        // numbers with seven digits after two letters do not fit.
        opt.acc8 = true;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed creation
        // is recorded here and the load still runs.
        EXPECT_EQ(db.create(opt), 0);
        write_whole_file(db.root() + "/run.adr", address_file_for(files, "LOCUS"));
        return run_program("idxload", {"a", "run.adr"}, {}, db.root());
    }
    std::string entry(const std::string &name) { return run_program("idxread", {"entry", name}).out; }
    test_db db;
};

TEST_F(GenbankRun, FirstLineNameMoleculeAndKeywords)
{
    // The first four members go into the LOCUS line and the others are what idxread should answer.
    // Keywords are looked for as substrings of the keywords field.
    struct locus_case {
        const char *line_name, *molecule, *topology, *division;
        const char *stored_name, *want_molecule;
        std::vector<const char *> keywords, not_keywords;
    };
    // A molecule of "-" or blanks is expected to become DNA. All three rows are loaded from the
    // file of division INV, yet DASHMOL expects DIVISION PLN and BLANKMOL no division keyword, so
    // the keyword must come from the LOCUS line.
    const locus_case cases[] = {
        {"ABCDEFGHIJKLMNOPQR", "mRNA", "linear", "INV", "ABCDEF~24TY2", "MRNA", {"DIVISION INV"}, {"CIRCULAR"}},
        {"DASHMOL", "-", "circular", "PLN", "DASHMOL", "DNA", {"CIRCULAR", "DIVISION PLN"}, {}},
        {"BLANKMOL", "", "linear", "", "BLANKMOL", "DNA", {}, {"DIVISION"}},
    };
    std::string text;
    int n = 0;
    for (const locus_case &c : cases) {
        char acc[16];
        std::snprintf(acc, sizeof acc, "ZF%06d", ++n);
        text += locus_line(c.line_name, c.molecule, c.topology, c.division) + genbank_body(acc);
    }
    program_result r = load({{"INV", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, counts(3, 3))) << r.out;
    for (const locus_case &c : cases) {
        // The lookup uses the name as written in the LOCUS line, so the long name must lead to the
        // entry stored as ABCDEF~24TY2.
        std::string e = entry(c.line_name);
        EXPECT_EQ(field(e, "entry"), c.stored_name) << e;
        EXPECT_EQ(field(e, "molecule"), c.want_molecule) << e;
        EXPECT_EQ(field(e, "dates"), "2021-03-12 2021-03-12") << e;
        std::string kw = field(e, "keywords");
        for (const char *k : c.keywords) EXPECT_TRUE(contains(kw, k)) << c.stored_name << ": " << kw;
        for (const char *k : c.not_keywords) EXPECT_FALSE(contains(kw, k)) << c.stored_name << ": " << kw;
    }
    // A name over 16 characters is stored under a name of its own, said in the log.
    EXPECT_TRUE(contains(r.out, "Entry name ABCDEFGHIJKLMNOPQR is stored as ABCDEF~24TY2\n---->ABCDEF~24TY2\n"))
        << r.out;

    // A second run finds every entry, counts none, and writes no file of rejected entries.
    r = run_program("idxload", {"a", "run.adr"}, {}, db.root());
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "---->DASHMOL\nalready in database\n")) << r.out;
    EXPECT_TRUE(contains(r.out, counts(0, 0))) << r.out;
}

TEST_F(GenbankRun, AccessionRangeStandsForEveryMember)
{
    // ZR000030 lies outside the range, so the second entry shares no number with the first.
    std::string text = locus_line("RANGE1", "DNA", "linear", "INV") + genbank_body("ZR000010-ZR000020") +
                       locus_line("PLAIN1", "DNA", "linear", "INV") + genbank_body("ZR000030");
    program_result r = load({{"INV", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, counts(2, 2))) << r.out;
    // Both ends belong to the range: 10 to 20 gives 11 numbers.
    EXPECT_EQ(field(entry("RANGE1"), "accessions"),
              "ZR000010 ZR000011 ZR000012 ZR000013 ZR000014 ZR000015 ZR000016 ZR000017 ZR000018 ZR000019 ZR000020");
    // ZR000015 is written nowhere in the input, so it can be found only if the range was expanded.
    EXPECT_EQ(listed({"accession", "ZR000015"}), "RANGE1\n");
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST_F(GenbankRun, RangeOfARejectedEntryGoesWithIt)
{
    // In the 8-character layout a longer number still rejects its entry: the
    // members of its range already linked are undone with it.
    std::string text = locus_line("REJRANGE", "DNA", "linear", "INV") + genbank_body("ZQ000001-ZQ000300 TOOLONG123") +
                       locus_line("KEPT1", "DNA", "linear", "INV") + genbank_body("ZQ000150");
    program_result r = load({{"INV", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "cannot create TOOLONG123\nthis sequence has not been inserted\n")) << r.out;
    EXPECT_TRUE(contains(r.out, counts(2, 1))) << r.out;
    // ZQ000150 is both in the rejected range and the own number of KEPT1. Undoing the range must
    // leave the link of KEPT1 in place and no trace of REJRANGE beside it.
    EXPECT_EQ(listed({"accession", "ZQ000150"}), "KEPT1\n");
    // This number belonged to the rejected range alone, so no entry may answer to it.
    EXPECT_EQ(listed({"accession", "ZQ000151"}), "");
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST_F(GenbankRun, RejectedEntriesOfTwoDivisionsAreListedUnderEach)
{
    // The valid number comes first, so the entry already has one accession when TOOLONG123 rejects
    // it.
    auto bad = [](const char *name, const char *acc) {
        return locus_line(name, "DNA", "linear", "INV") + genbank_body(std::string(acc) + " TOOLONG123");
    };
    auto good = [](const char *name, const char *acc) { return locus_line(name, "DNA", "linear", "INV") + genbank_body(acc); };
    std::string first = bad("BADA1", "ZD000001") + good("GOODA", "ZD000002") + bad("BADA2", "ZD000003");
    std::string second = good("GOODB", "ZD000004") + bad("BADB1", "ZD000005") + bad("BADB2", "ZD000006");
    program_result r = load({{"DIVA", first}, {"DIVB", second}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, counts(6, 2))) << r.out;
    // The whole file is compared: a division name, its rejected entries in file order, and "//"
    // between divisions but not after the last. The LOCUS lines all say INV, so the headings must
    // come from the divisions being loaded.
    EXPECT_EQ(read_whole_file(db.root() + "/run.err"), "DIVA\nBADA1\nBADA2\n//\nDIVB\nBADB1\nBADB2\n");
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST_F(GenbankRun, OriginLineOfARejectedEntryIsStillRead)
{
    // The accession line that rejects the entry hands the ORIGIN line back:
    // its chromosome keyword is made, then unlinked with the entry.
    std::string text = locus_line("REJCHR", "DNA", "linear", "INV") +
                       "ACCESSION   ZC000001 ZC0000002\nORIGIN      chromosome 7q31\n        1 acgtacgtac gt\n//\n";
    program_result r = load({{"INV", text}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "this sequence has not been inserted\n")) << r.out;
    db.open("RO");
    EXPECT_EQ(isenum("REJCHR"), 0);
    // The keyword record outlives the rejected entry. Its name stops at the chromosome number:
    // "chromosome 7q31" gives CHROMOSOME 7.
    EXPECT_NE(iknum("CHROMOSOME 7", kkey), 0);
    db.close();
    EXPECT_EQ(listed({"keyword", "CHROMOSOME 7"}), "");
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

TEST_F(GenbankRun, RejectionAfterSeventyFeaturesUndoesEverySubsequence)
{
    // 70 subsequences fill more than one LONGL block of the entry's list; an
    // accession line after the feature table then rejects the entry.  The
    // same entry with a valid number shows what the features make.
    std::string features = "FEATURES             Location/Qualifiers\n     source          1..300\n";
    // The joins run from 1..2,3..4 to 277..278,279..280, all different and inside the 300 bases.
    for (int i = 0; i < 70; i++) {
        char f[120];
        std::snprintf(f, sizeof f, "     CDS             join(%d..%d,%d..%d)\n", 4 * i + 1, 4 * i + 2, 4 * i + 3,
                      4 * i + 4);
        features += f;
    }
    std::string seq = "ORIGIN\n";
    for (int i = 0; i < 5; i++) seq += "        1 " + std::string(60, 'a') + "\n";
    // The accession line stands after the features here, unlike in genbank_body, so that the
    // subsequences exist by the time the number is refused.
    auto entry_text = [&](const char *name, const char *acc) {
        return locus_line(name, "DNA", "linear", "INV", "300") + features + "ACCESSION   " + acc + "\n" + seq + "//\n";
    };
    program_result r = load({{"INV", entry_text("MANYSUB", "ZM0000001") + entry_text("KEPT", "ZM000002")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "cannot create ZM0000001\nthis sequence has not been inserted\n")) << r.out;
    // The 70 are those of KEPT; counting the undone ones of MANYSUB as well would give 140.
    EXPECT_TRUE(contains(r.out, counts(2, 1) + "created subsequences=70  ")) << r.out;
    std::string cds = listed({"type", "CDS"});
    EXPECT_EQ(count_line_starts(cds, "KEPT."), 70) << cds;
    EXPECT_FALSE(contains(cds, "MANYSUB")) << cds;
    db.open("RO");
    EXPECT_EQ(isenum("MANYSUB"), 0);
    // MANYSUB and its 70 subsequences came first in the file, so KEPT can have number 2 only if
    // their record numbers were given back.
    EXPECT_EQ(isenum("KEPT"), 2);
    db.close();
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

// id_line comes without its newline, but dt_lines must end with one, since an XX line follows it
// directly.
std::string embl_entry(const std::string &id_line, const std::string &accession, const std::string &dt_lines)
{
    return id_line + "\nXX\nAC   " + accession + ";\nXX\n" + dt_lines +
           "XX\nDE   Test entry.\nXX\nOS   Drosophila melanogaster\nOC   Eukaryota; Metazoa.\nXX\n"
           "FH   Key             Location/Qualifiers\nFH\nFT   source          1..12\nXX\n"
           "SQ   Sequence 12 BP; 3 A; 3 C; 3 G; 3 T; 0 other;\n     acgtacgtac gt                  12\n//\n";
}

TEST(EmblRun, DatesAndReleaseComeFromTheSecondDtLine)
{
    struct embl_case {
        const char *name, *id_line, *dt_lines, *dates, *release, *molecule;
    };
    // The second DT line of ZE2 is older than its first, so the position of the line decides and
    // not the later date. A release of one digit is padded, 7 to 07, and a missing number becomes
    // 00. The molecule XXX gives DNA, and "circular RNA" is split into the molecule RNA and a
    // keyword.
    const embl_case cases[] = {
        {"ZE1", "ID   ZE1        standard; DNA; INV; 12 BP.",
         "DT   17-JUN-1988 (Rel. 15, Created)\nDT   05-MAR-1995 (Rel. 43, Last updated, Version 3)\n", "1995-03-05 1995-03-05",
         "RELEASE 43", "DNA"},
        {"ZE2", "ID   ZE2        standard; XXX; INV; 12 BP.",
         "DT   01-JAN-1990 (Rel. 23, Created)\nDT   21-NOV-1986 (Rel. 7, Last updated, Version 1)\n", "1986-11-21 1986-11-21",
         "RELEASE 07", "DNA"},
        {"ZE3", "ID   ZE3        standard; circular RNA; INV; 12 BP.",
         "DT   01-JAN-1990 (Rel. 23, Created)\nDT   02-FEB-2002 (Rel. , Last updated)\n", "2002-02-02 2002-02-02",
         "RELEASE 00", "RNA"},
    };
    test_db db;
    std::string text;
    int n = 0;
    for (const embl_case &c : cases) {
        char acc[16];
        std::snprintf(acc, sizeof acc, "ZE%06d", ++n);
        text += embl_entry(c.id_line, acc, c.dt_lines);
    }
    std::string path = db.write_division_file("INV.dat", text);
    dbcreate_options opt = db.default_options();
    opt.divisions = {"INV"};
    opt.embl = true;
    opt.acc8 = true;
    ASSERT_EQ(db.create(opt), 0);
    write_whole_file(db.root() + "/run.adr", address_file_for({{"INV", path}}, "ID   "));
    program_result r = run_program("idxload", {"a", "run.adr"}, {}, db.root());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, counts(3, 3))) << r.out;
    for (const embl_case &c : cases) {
        std::string e = run_program("idxread", {"entry", c.name}).out;
        EXPECT_EQ(field(e, "dates"), c.dates) << e;
        EXPECT_EQ(field(e, "molecule"), c.molecule) << e;
        EXPECT_EQ(field(e, "status"), "STANDARD") << e;
        EXPECT_TRUE(contains(field(e, "keywords"), c.release)) << e;
        // Releases 15 and 23 stand on the first DT lines and must not appear anywhere in the
        // entry's output.
        EXPECT_FALSE(contains(e, "RELEASE 15") || contains(e, "RELEASE 23")) << e;
    }
    EXPECT_TRUE(contains(field(run_program("idxread", {"entry", "ZE3"}).out, "keywords"), "CIRCULAR"));
    // The releases 43, 07 and 00 must all be filed beneath RELEASE NUMBERS for this one query to
    // list the three entries.
    EXPECT_EQ(listed({"keyword", "RELEASE NUMBERS", "--under"}), "ZE1\nZE2\nZE3\n");
    EXPECT_EQ(run_program("idxcheck", {}).status, 0);
}

}   // namespace
