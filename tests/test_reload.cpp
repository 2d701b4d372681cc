// Tests of division reloads: planning against a division file, and the batch removal of changed entries.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "features/features.h"
#include "load_support.h"
#include "reload/reload.h"
#include "real_data.h"
#include "reset_all.h"
#include "test_db.h"
#include "mini_db.h"
#include "zelvo.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace {

// ---- building a database by hand ----------------------------------------

void write_rec(dir_file *dir, int n, const char *rec) { ASSERT_EQ(dir_write(dir, n, 1, rec), 0); }
// A failed ASSERT here marks the test as failed but returns from this helper only, so the caller
// goes on with whatever rec held.
void read_rec(dir_file *dir, int n, char *rec) { ASSERT_EQ(dir_read(dir, n, 1, rec), 1); }

// An entry as the loader would leave it: SUBSEQ and LOCUS records, the hash
// chain and the list of entries.  date is MM/DD/YY.
int add_entry(const char *name, int length, const char *date, int division, uint32_t offset,
              uint32_t seq_offset = 0)
{
    // Record numbers are taken one past the last used, in SUBSEQ and in LOCUS, and the two records
    // then point at each other.
    int seq = read_first_rec(ksub, nullptr) + 1;
    int loc = read_first_rec(kloc, nullptr) + 1;
    char sub[LEN_SUBSEQ] = {};
    padtosize(sub, name, SUB_NAMELEN);
    put_int(sub, SUB_LENGTH, length);
    put_int(sub, SUB_PLOC, loc);
    EXPECT_EQ(dir_write(ksub, seq, 1, sub), 0);
    write_first_rec(ksub, seq, 0);
    // addhsh is given just the record number, so the name must already be written in the record by
    // now.
    addhsh(seq, ksub);
    char locus[LEN_LOCUS] = {};
    put_int(locus, LOC_SUB, seq);
    // Division and offset are packed into one address. The plan compares these addresses with
    // where the entry stands in the division file.
    put_uint(locus, LOC_ANNOT_ADDR, poffset(division, offset));
    put_uint(locus, LOC_SEQ_ADDR, poffset(division, seq_offset));
    // Copies exactly 8 characters without a terminator, so date must be a full MM/DD/YY.
    std::memcpy(locus + LOC_DATE1, date, 8);
    std::memcpy(locus + LOC_DATE2, date, 8);
    EXPECT_EQ(dir_write(kloc, loc, 1, locus), 0);
    write_first_rec(kloc, loc, 0);
    addlng(2, seq);
    return seq;
}

// Offset of the first sequence line of the flat entry that starts at entry_off
// (the line after its ORIGIN line), as the loader stores it.
uint32_t sequence_line(const std::string &text, uint32_t entry_off)
{
    // The newline in the sought text makes ORIGIN match at the start of a line only, and starting
    // at entry_off skips earlier entries.
    size_t origin = text.find("\nORIGIN", entry_off);
    EXPECT_NE(origin, std::string::npos);
    // Starts one past the newline just found, so that it finds the end of the ORIGIN line and not
    // its beginning.
    size_t after = text.find('\n', origin + 1);
    return static_cast<uint32_t>(after + 1);
}

// An entry of 10 bases dated 12-SEP-1993, stored where it starts in text (at
// offset entry_off) and with its sequence line: as a load of text leaves it.
int add_loaded_entry(const char *name, const std::string &text, uint32_t entry_off)
{
    return add_entry(name, 10, "09/12/93", 0, entry_off, sequence_line(text, entry_off));
}

// A subsequence NAME made of one fragment of each of meres, feature at
// (division, offset); linked into the subsequence list of each mere.
int add_subseq(const char *name, const std::vector<int> &meres, int type, int division, uint32_t offset)
{
    // The meres list must not be empty, since SUB_PEXT is set to the first fragment record in any
    // case.
    int seq = read_first_rec(ksub, nullptr) + 1;
    int ext = read_first_rec(kext, nullptr) + 1;
    for (size_t i = 0; i < meres.size(); ++i) {
        char e[LEN_EXTRACT] = {};
        put_int(e, EXT_MERE, meres[i]);
        put_int(e, EXT_FIRST, 1);
        put_int(e, EXT_LAST, 5);
        // Chains the fragments in the order given; the last one holds 0. With two meres and ext =
        // 7, record 7 points to 8 and record 8 to 0.
        put_int(e, EXT_NEXT, i + 1 < meres.size() ? ext + static_cast<int>(i) + 1 : 0);
        EXPECT_EQ(dir_write(kext, ext + static_cast<int>(i), 1, e), 0);
    }
    write_first_rec(kext, ext + static_cast<int>(meres.size()) - 1, 0);
    // For a subsequence SUB_PLOC is the number of a short-list cell whose value is the address of
    // the feature, whereas for an entry it is a LOCUS record number.
    int cell = read_first_rec(kshrt, nullptr) + 1;
    addshrt(cell, static_cast<int>(poffset(division, offset)));
    char sub[LEN_SUBSEQ] = {};
    padtosize(sub, name, SUB_NAMELEN);
    // Each fragment covers bases 1 to 5 of its mere, so two meres give a length of 10.
    put_int(sub, SUB_LENGTH, 5 * static_cast<int>(meres.size()));
    put_int(sub, SUB_TYPE, type);
    put_int(sub, SUB_PEXT, ext);
    put_int(sub, SUB_PLOC, cell);
    EXPECT_EQ(dir_write(ksub, seq, 1, sub), 0);
    write_first_rec(ksub, seq, 0);
    addhsh(seq, ksub);
    // Links the subsequence to every entry it takes bases from, not just to the one its name
    // starts with.
    for (int m : meres) mdlng(ksub, m, SUBSEQ_SUBSEQS, seq, nullptr);
    if (type != 0) mdlng(ksmj, type, SMJYT_SEQS, seq, nullptr);
    return seq;
}

std::string locus_line(const char *name, int length, const char *date)
{
    char buf[128];
    // The name starts at column 13 and is padded to 16 characters, and the length is right-aligned
    // in 12, as the LOCUS line of a flat file has them.
    std::snprintf(buf, sizeof buf, "LOCUS       %-16s%12d bp    DNA     linear   BCT %s\n", name, length, date);
    return buf;
}

// A GenBank division file; offsets receives each entry's first-line offset.
std::string genbank_file(const std::vector<std::tuple<std::string, int, std::string>> &entries,
                         std::map<std::string, uint32_t> *offsets)
{
    std::string text;
    for (auto &[name, length, date] : entries) {
        // The offset is the size of the text before the entry is added. A name given twice keeps
        // the offset of its last occurrence, so tests with repeated names have to get their
        // positions another way.
        if (offsets) (*offsets)[name] = static_cast<uint32_t>(text.size());
        text += locus_line(name.c_str(), length, date.c_str());
        // Ten bases are written whatever length the LOCUS line states, so a test can change the
        // stated length alone.
        text += "DEFINITION  test entry " + name + ".\nORIGIN\n        1 acgtacgtac\n//\n";
    }
    return text;
}

bool contains(const std::vector<int> &v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

struct plan_row {
    int32_t in_base;
    int64_t fpos;
    std::string date;
};

std::map<std::string, plan_row> plan_rows(dynlist *plan)
{
    std::map<std::string, plan_row> out;
    dynlist_node *node = nullptr;
    // A null node starts the walk, and a null result ends it. The rows are copied into a map,
    // which makes comparisons independent of the order of the list.
    while (next_dynlist(plan, &node) != nullptr) {
        auto *t = static_cast<to_do *>(dynlist_get_extra(node));
        out[node->name] = {t->in_base, t->fpos, t->date};
    }
    return out;
}

// A temporary database for the reload tests, open for update.
struct reload_db {
    // Being a member, the database is destroyed after the destructor's body has run, so the resets
    // there still find its files in place.
    test_db db;
    explicit reload_db(dbcreate_options opt)
    {
        // Clears the state kept in global variables, so that nothing from an earlier test is
        // carried into the new database.
        reset_all_state();
        reload_reset();
        features_reset();
        EXPECT_EQ(db.create(opt), 0);
        db.open("WP");
    }
    reload_db() : reload_db(two_divisions()) {}
    // DIV1 gets rank 0 and DIV2 rank 1; these ranks are the division numbers given to add_entry
    // and calc_meres_to_do.
    static dbcreate_options two_divisions()
    {
        dbcreate_options o;
        o.divisions = {"DIV1", "DIV2"};
        return o;
    }
    ~reload_db()
    {
        reload_reset();
        features_reset();
        reset_all_state();
    }
    // The caller owns the returned file and gets null if it can't be opened. The tests hand it to
    // a file_closer.
    FILE *open_division(const std::string &name, const std::string &content)
    {
        std::string path = db.write_division_file(name, content);
        return std::fopen(path.c_str(), "r");
    }
};

// Closes the file when a test leaves its scope, also through a failed ASSERT. It must not be
// copied, as both copies would close the same file.
struct file_closer {
    FILE *f;
    ~file_closer()
    {
        if (f) std::fclose(f);
    }
};

// The reload plan of rank 0 written as file_name with text, the file closed again.
dynlist *plan_division(reload_db &r, const std::string &file_name, const std::string &text)
{
    file_closer f{r.open_division(file_name, text)};
    // ASSERT can't be used in a function that returns a value, so a failed open is recorded here
    // and passed on as a null plan.
    EXPECT_NE(f.f, nullptr);
    return f.f ? calc_meres_to_do(f.f, 0, nullptr, stderr) : nullptr;
}

// The division DIV1.seq, written with text, needs nothing loaded again.
void expect_no_plan(reload_db &r, const std::string &text)
{
    dynlist *plan = plan_division(r, "DIV1.seq", text);
    // A division with nothing to do gives an empty plan and not a null one.
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(sizeof_dynlist(plan), 0);
}

// ---- dates --------------------------------------------------------------------

TEST(ReloadDates, GenBankDatesConvert)
{
    // Eight characters and the terminator: callers need a buffer of 9.
    char out[9];
    // The result is 0 for a valid date and 1 for anything else. The output is written in both
    // cases.
    EXPECT_EQ(calc_gbk_date("21-JUN-1999", out), 0);
    EXPECT_STREQ(out, "06/21/99");
    EXPECT_EQ(calc_gbk_date("05-MAR-2005", out), 0);
    EXPECT_STREQ(out, "03/05/05");
    EXPECT_EQ(calc_gbk_date("05-mar-2005", out), 1);   // upper case only
    // An unknown month becomes "00", while day and year are still taken from the text.
    EXPECT_STREQ(out, "00/05/05");
    EXPECT_EQ(calc_gbk_date("garbage", out), 1);
    // Even for text that is no date the output keeps its 8 characters, so a caller can copy it
    // into a fixed-width date field.
    EXPECT_EQ(std::strlen(out), 8u);
    EXPECT_EQ(calc_gbk_date("", out), 1);
    // Letters astride two month names still give the month of their position,
    // but the text is no date.
    EXPECT_EQ(calc_gbk_date("01-ANF-1999", out), 1);
    // "ANF" begins at the second letter of "JANFEB", which lies within JAN, hence month 01 in
    // spite of the result of 1.
    EXPECT_STREQ(out, "01/01/99");
}

TEST(ReloadDates, ComparisonAcrossTheCentury)
{
    // The year has to be compared first although it stands last in the text; a plain string
    // comparison would put "01/01/00" before "12/31/99".
    EXPECT_LT(compare_dates("12/31/99", "01/01/00"), 0);
    EXPECT_GT(compare_dates("01/01/00", "12/31/99"), 0);
    EXPECT_LT(compare_dates("01/02/93", "02/01/93"), 0);
    EXPECT_LT(compare_dates("05/01/93", "05/02/93"), 0);
    EXPECT_EQ(compare_dates("05/21/93", "05/21/93"), 0);
    // Two-digit years up to 49 belong to 2000 and later, those from 50 on to the 1900s.
    EXPECT_GT(compare_dates("05/21/49", "05/21/50"), 0);   // 2049 after 1950
}

// ---- planning -------------------------------------------------------------------

TEST(ReloadPlan, DecidesEveryCaseOfAFlatDivision)
{
    // Puts one entry for each decision into a single division file and compares the whole plan, so
    // an entry that should be left alone shows up as an extra row.
    reload_db r;
    std::map<std::string, uint32_t> off;
    std::string text = genbank_file({{"SAME", 10, "12-SEP-1993"},
                                     {"DBLATER", 10, "12-SEP-1993"},
                                     {"DBEARLIER", 10, "12-SEP-1993"},
                                     {"NEWLENGTH", 12, "12-SEP-1993"},
                                     {"SHIFTED", 10, "12-SEP-1993"},
                                     {"FRESH", 10, "12-SEP-1993"},
                                     {"MOVED", 10, "12-SEP-1993"},
                                     {"INSIDE", 10, "12-SEP-1993"}},
                                    &off);
    add_loaded_entry("SAME", text, off["SAME"]);
    // The date in the database is one day later than the one in the file. That settles it: the
    // entry stays, although its length and its position are both different.
    add_entry("DBLATER", 99, "09/13/93", 0, 5);
    // One day older than the file, which is enough for a reload.
    add_entry("DBEARLIER", 10, "09/11/93", 0, off["DBEARLIER"]);
    add_entry("NEWLENGTH", 10, "09/12/93", 0, off["NEWLENGTH"]);
    add_entry("SHIFTED", 10, "09/12/93", 0, off["SHIFTED"] - 7);
    // Stored under division 1, but now found in the file of division 0.
    add_entry("MOVED", 10, "09/12/93", 1, off["MOVED"]);
    // The division 0 file no longer has this entry, so it is planned as gone. OTHERDIV is missing
    // from the file as well, but belongs to division 1, and a plan for rank 0 has to leave it out.
    add_entry("GONE", 10, "01/02/90", 0, 3);
    add_entry("OTHERDIV", 10, "01/02/90", 1, 3);
    // Same date, place and length, but a line before its sequence changed size.
    add_entry("INSIDE", 10, "09/12/93", 0, off["INSIDE"], sequence_line(text, off["INSIDE"]) - 4);

    dynlist *plan = plan_division(r, "DIV1.seq", text);
    ASSERT_NE(plan, nullptr);
    auto rows = plan_rows(plan);
    std::map<std::string, int32_t> expect = {{"DBEARLIER", TODO_IN_BASE}, {"NEWLENGTH", TODO_IN_BASE},
                                             {"SHIFTED", TODO_IN_BASE},   {"FRESH", TODO_NEW},
                                             {"MOVED", TODO_IN_BASE},     {"GONE", TODO_GONE},
                                             {"INSIDE", TODO_IN_BASE}};
    std::map<std::string, int32_t> got;
    for (auto &[name, row] : rows) got[name] = row.in_base;
    EXPECT_EQ(got, expect);
    EXPECT_EQ(rows["FRESH"].fpos, off["FRESH"]);
    // The date of a row comes from the file when the entry is there. For an entry that is gone it
    // is the date stored in the database.
    EXPECT_EQ(rows["DBEARLIER"].date, "09/12/93");
    EXPECT_EQ(rows["GONE"].date, "01/02/90");
}

TEST(ReloadPlan, RepeatedNameKeepsTheLatestDateThenTheLastOccurrence)
{
    reload_db r;
    std::map<std::string, uint32_t> off;
    // For TWICE the first occurrence has the later date and wins, while for EQUAL the dates are
    // the same and the second occurrence wins. Differing lengths make it possible to tell the
    // occurrences apart.
    std::string text = genbank_file({{"TWICE", 10, "12-SEP-1995"},
                                     {"TWICE", 11, "12-SEP-1993"},
                                     {"EQUAL", 10, "01-JAN-1990"},
                                     {"EQUAL", 12, "01-JAN-1990"},
                                     {"OLD", 10, "12-SEP-1993"},
                                     {"OLD", 12, "12-SEP-1996"}},
                                    nullptr);
    // OLD is in the database with an older date: both occurrences are due, the later date wins.
    add_entry("OLD", 10, "01/01/91", 0, 0);
    dynlist *plan = plan_division(r, "DIV1.seq", text);
    ASSERT_NE(plan, nullptr);
    auto rows = plan_rows(plan);
    ASSERT_EQ(rows.size(), 3u);
    // Position 0 is the first line of the file, which is the 1995 occurrence.
    EXPECT_EQ(rows["TWICE"].fpos, 0);
    EXPECT_EQ(rows["TWICE"].date, "09/12/95");
    EXPECT_GT(rows["EQUAL"].fpos, rows["TWICE"].fpos);
    std::string second_equal = locus_line("EQUAL", 12, "01-JAN-1990");
    // Compares the text at the planned position with the LOCUS line of length 12, which proves
    // that the second EQUAL was chosen.
    EXPECT_EQ(text.compare(static_cast<size_t>(rows["EQUAL"].fpos), second_equal.size(), second_equal), 0);
    EXPECT_EQ(rows["OLD"].in_base, TODO_IN_BASE);
    EXPECT_EQ(rows["OLD"].date, "09/12/96");
}

TEST(ReloadPlan, SameFileReloadPlansNothing)
{
    reload_db r;
    std::map<std::string, uint32_t> off;
    std::string text = genbank_file({{"AAA", 10, "12-SEP-1993"}, {"BBB", 10, "12-SEP-1993"}}, &off);
    // Date, length, annotation position and sequence position all agree with the file, so neither
    // entry is due.
    add_loaded_entry("AAA", text, off["AAA"]);
    add_loaded_entry("BBB", text, off["BBB"]);
    expect_no_plan(r, text);
}

TEST(ReloadPlan, StoredPositionLaterCountsOnlyTheEntrysOwnFirstLine)
{
    // The stored position of ABC now falls on XABC's first line, which contains
    // the name but is another entry: ABC must be loaded again.
    reload_db r;
    std::map<std::string, uint32_t> off;
    std::string text = genbank_file({{"ABC", 10, "12-SEP-1993"}, {"XABC", 10, "12-SEP-1993"}}, &off);
    add_entry("ABC", 10, "09/12/93", 0, off["XABC"]);
    add_loaded_entry("XABC", text, off["XABC"]);
    dynlist *plan = plan_division(r, "DIV1.seq", text);
    auto rows = plan_rows(plan);
    // XABC is stored where it stands and needs no reload, so ABC is the only row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows["ABC"].in_base, TODO_IN_BASE);
}

TEST(ReloadPlan, NameTwiceWithTheDatabaseHoldingTheLaterOccurrencePlansNothing)
{
    // The earlier occurrence finds, at the stored position further on, the first
    // line of the very entry the database holds.
    reload_db r;
    std::string first = genbank_file({{"DUP", 10, "12-SEP-1993"}, {"MID", 10, "12-SEP-1993"}}, nullptr);
    // DUP comes first and last in this text. The second one starts at first.size(), where the
    // database entry is stored.
    std::string text = first + genbank_file({{"DUP", 10, "12-SEP-1993"}}, nullptr);
    std::map<std::string, uint32_t> off;
    // Called for the offsets alone. They hold for the longer text too, because that text begins
    // with these same two entries.
    genbank_file({{"DUP", 10, "12-SEP-1993"}, {"MID", 10, "12-SEP-1993"}}, &off);
    add_loaded_entry("DUP", text, static_cast<uint32_t>(first.size()));
    add_loaded_entry("MID", text, off["MID"]);
    expect_no_plan(r, text);
}

TEST(ReloadPlan, SwissProtEntriesAreDatedByTheirThirdDtLine)
{
    dbcreate_options o;
    o.embl = true;
    o.divisions = {"EDIV"};
    reload_db r(o);
    // The flag is global. It is set back right after the plan is made, before any ASSERT could
    // leave the test with it still on.
    swissprot = 1;
    std::string text =
        "ID   P12345     STANDARD;      PRT;   100 AA.\nAC   P12345;\n"
        "DT   01-JAN-1990 (Rel. 13, Created)\nDT   01-JAN-1991 (Rel. 17, Last sequence update)\n"
        "DT   01-FEB-1995 (Rel. 31, Last annotation update)\nSQ   SEQUENCE   100 AA;\n     MKV\n//\n";
    // The stored date equals that of the second DT line. The date expected in the plan, 02/01/95,
    // can come from the third line only.
    add_entry("P12345", 100, "01/01/91", 0, 0);
    dynlist *plan = plan_division(r, "EDIV.dat", text);
    swissprot = 0;
    auto rows = plan_rows(plan);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows["P12345"].in_base, TODO_IN_BASE);
    EXPECT_EQ(rows["P12345"].date, "02/01/95");
}

// An entry cut short (no "//" before the next entry or the end of the file)
// is left out, its neighbours are planned, and a stored entry of its name goes.
TEST(ReloadPlan, EntryWithoutItsEndIsLeftOutAndItsNeighboursPlanned)
{
    reload_db r;
    std::string text = genbank_file({{"AAA", 10, "12-SEP-1993"}}, nullptr);
    // CUT runs straight into the LOCUS line of ZZZ, and LAST into the end of the file, both
    // without a "//" line.
    text += locus_line("CUT", 10, "12-SEP-1993") + "ORIGIN\n        1 acgt\n";
    text += genbank_file({{"ZZZ", 10, "12-SEP-1993"}}, nullptr);
    text += locus_line("LAST", 10, "12-SEP-1993") + "ORIGIN\n        1 acgt\n";
    add_entry("CUT", 10, "09/12/93", 0, 3);
    file_closer f{r.open_division("DIV1.seq", text)};
    dynlist *plan = calc_meres_to_do(f.f, 0, nullptr, stderr);
    ASSERT_NE(plan, nullptr);
    std::map<std::string, int32_t> got;
    for (auto &[name, row] : plan_rows(plan)) got[name] = row.in_base;
    // LAST is in neither the plan nor the database: without an end it is not new, and without a
    // stored entry there is nothing to remove.
    std::map<std::string, int32_t> expect = {{"AAA", TODO_NEW}, {"ZZZ", TODO_NEW}, {"CUT", TODO_GONE}};
    EXPECT_EQ(got, expect);
}

TEST(ReloadPlan, EmblEntriesAreDatedByTheirSecondDtLine)
{
    dbcreate_options o;
    o.embl = true;
    o.divisions = {"EDIV"};
    reload_db r(o);
    // The second entry has no DT line at all, which leaves the plan without a file date to compare
    // for it.
    std::string text =
        "ID   AB000001; SV 1; linear; mRNA; STD; FUN; 561 BP.\nXX\nAC   AB000001;\n"
        "DT   15-DEC-1997 (Rel. 53, Created)\nDT   14-APR-2005 (Rel. 83, Last updated, Version 2)\n"
        "SQ   Sequence 561 BP;\n     acgt\n//\n"
        "ID   AB000002; SV 1; linear; mRNA; STD; FUN; 77 BP.\nSQ   Sequence 77 BP;\n     acgt\n//\n";
    size_t second = text.find("ID   AB000002");
    add_entry("AB000001", 561, "01/01/01", 0, 0);               // older: reload
    add_entry("AB000002", 77, "02/02/02", 0, static_cast<uint32_t>(second));   // no DT: position and length decide
    dynlist *plan = plan_division(r, "EDIV.dat", text);
    auto rows = plan_rows(plan);
    ASSERT_EQ(rows.size(), 1u);
    // The plan takes 14-APR-2005 from the second DT line and not 15-DEC-1997 from the first.
    EXPECT_EQ(rows["AB000001"].date, "04/14/05");
}

// ---- GCG divisions -------------------------------------------------------------

std::string shared_file(const std::string &name)
{
    // Read in binary mode, so that offsets in the string are byte offsets in the file. A missing
    // file gives an empty string, which the callers use to skip their test.
    std::ifstream in(real_data_file(real_gcg_genbank, name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Plans a division for an empty database, stores the entries at the planned positions and reads
// the bases back through gfrag, so a wrong position shows up as wrong bases.
TEST(ReloadGcg, PlannedSequencePositionsReadBackTheBases)
{
    std::string ref = shared_file("ba.ref"), seq = shared_file("ba.seq");
    if (ref.empty() || seq.empty()) GTEST_SKIP() << "no GCG data";
    dbcreate_options o;
    o.gcg = true;
    o.divisions = {"ba"};
    reload_db r(o);
    r.db.write_division_file("ba.seq", seq);
    file_closer fr{r.open_division("ba.ref", ref)};
    std::string seq_path = r.db.divisions_dir() + "/ba.seq";
    file_closer fs{std::fopen(seq_path.c_str(), "r")};
    dynlist *plan = calc_meres_to_do(fr.f, 0, fs.f, stderr);
    ASSERT_NE(plan, nullptr);
    auto expect = gcg_bases(seq);
    // Nothing is in the database yet, so every sequence of the .seq file must have a row in the
    // plan.
    ASSERT_EQ(sizeof_dynlist(plan), static_cast<int>(expect.size()));

    dynlist_node *node = nullptr;
    while (next_dynlist(plan, &node) != nullptr) {
        SCOPED_TRACE(node->name);
        // Indexing the map with an unknown name would add an empty string, which the next check
        // catches.
        const std::string &bases = expect[node->name];
        ASSERT_FALSE(bases.empty());
        int64_t gpos = gcg_fpos_from_to_do(node);
        // The sequence position must be that of the header line itself, with its four ">" signs,
        // and not that of the first line of bases.
        EXPECT_EQ(seq.compare(static_cast<size_t>(gpos), 4 + node->name.size(), ">>>>" + node->name), 0);
        int s = add_entry(node->name.c_str(), static_cast<int>(bases.size()), "01/01/93", 0,
                          static_cast<uint32_t>(fpos_from_to_do(node)), static_cast<uint32_t>(gpos));
        std::vector<char> got(bases.size() + 1, 0);
        ASSERT_EQ(gfrag(s, 1, static_cast<int>(bases.size()), got.data()), static_cast<int>(bases.size()));
        std::string text(got.data(), bases.size());
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(text, bases);
    }
}

TEST(ReloadGcg, SameDateEntriesAreDecidedByBothPositions)
{
    std::string ref = shared_file("ba.ref"), seq = shared_file("ba.seq");
    if (ref.empty() || seq.empty()) GTEST_SKIP() << "no GCG data";
    dbcreate_options o;
    o.gcg = true;
    o.divisions = {"ba"};
    reload_db r(o);
    r.db.write_division_file("ba.seq", seq);
    // Finds the offset of a header. The names passed end in a blank, since "LLISS1" without it
    // would also match LLISS1T.
    auto at = [](const std::string &text, const std::string &what) {
        size_t p = text.find(what);
        EXPECT_NE(p, std::string::npos) << what;
        return static_cast<uint32_t>(p);
    };
    // Lengths are not looked at: only where the annotations and the sequence are.
    add_entry("LLIS904", 1, "09/12/93", 0, at(ref, "LOCUS       LLIS904 "), at(seq, ">>>>LLIS904 "));
    // The sequence position is off by one byte and the annotation position is right; the next
    // entry has it the other way round. Either difference alone must cause a reload.
    add_entry("LLISS1", 808, "06/05/92", 0, at(ref, "LOCUS       LLISS1 "), at(seq, ">>>>LLISS1 ") + 1);
    add_entry("LLISS1T", 1108, "12/15/92", 0, at(ref, "LOCUS       LLISS1T ") + 1, at(seq, ">>>>LLISS1T "));
    file_closer fr{r.open_division("ba.ref", ref)};
    std::string seq_path = r.db.divisions_dir() + "/ba.seq";
    file_closer fs{std::fopen(seq_path.c_str(), "r")};
    dynlist *plan = calc_meres_to_do(fr.f, 0, fs.f, stderr);
    ASSERT_NE(plan, nullptr);
    auto rows = plan_rows(plan);
    // LLIS904 is stored with a length of 1 and still isn't planned, because both of its positions
    // are right.
    EXPECT_EQ(rows.count("LLIS904"), 0u);
    ASSERT_EQ(rows.count("LLISS1"), 1u);
    EXPECT_EQ(rows["LLISS1"].in_base, TODO_IN_BASE);
    ASSERT_EQ(rows.count("LLISS1T"), 1u);
    EXPECT_EQ(rows["LLISS1T"].in_base, TODO_IN_BASE);
}

TEST(ReloadGcg, LongNamesAreSoughtWholeInTheSeqFile)
{
    dbcreate_options o;
    o.gcg = true;
    o.divisions = {"gg"};
    reload_db r(o);
    // The old layout's columns, with a name running into the length's.
    std::string first(73, ' ');
    first.replace(0, 5, "LOCUS");
    // Nineteen letters from column 13 on, three more than the 16 of the usual name field, with the
    // length following after a single blank.
    first.replace(12, 19, "ABCDEFGHIJKLMNOPQRS");
    first.replace(32, 2, "10");
    first.replace(36, 3, "DNA");
    first.replace(62, 11, "12-SEP-1993");
    std::string ref = first + "\nORIGIN\n//\n";
    // The first header is the long name cut to 16 characters. A search with the shortened name
    // would stop there and take the wrong sequence.
    std::string seq = ">>>>ABCDEFGHIJKLMNOP  9/1993  ASCII  Len: 10\n\nacgtacgtac\n"
                      ">>>>ABCDEFGHIJKLMNOPQRS  9/1993  ASCII  Len: 10\n\nacgtacgtac\n";
    std::string seq_path = r.db.write_division_file("gg.seq", seq);
    file_closer fr{r.open_division("gg.ref", ref)};
    file_closer fs{std::fopen(seq_path.c_str(), "r")};
    dynlist *plan = calc_meres_to_do(fr.f, 0, fs.f, stderr);
    ASSERT_NE(plan, nullptr);
    auto rows = plan_rows(plan);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows.count(long_name_candidate("ABCDEFGHIJKLMNOPQRS", 0)), 1u);   // the name the entry gets
    dynlist_node *node = nullptr;
    ASSERT_NE(next_dynlist(plan, &node), nullptr);
    // The expected position is that of the second header, the one with the whole name.
    EXPECT_EQ(gcg_fpos_from_to_do(node), static_cast<int64_t>(seq.find(">>>>ABCDEFGHIJKLMNOPQRS")));
}

TEST(ReloadGcgDeathTest, SeqFileMissingAnEntryStopsAtPlanning)
{
    std::string ref = shared_file("ba.ref"), seq = shared_file("ba.seq");
    if (ref.empty() || seq.empty()) GTEST_SKIP() << "no GCG data";
    // Drop the third entry's sequence.
    size_t third = seq.find(">>>>LLISS1T");
    size_t fourth = seq.find(">>>>LLISTRA");
    ASSERT_NE(third, std::string::npos);
    // Removes everything from the header of LLISS1T up to the next header, so the .ref file names
    // one entry that the .seq file lacks.
    seq.erase(third, fourth - third);
    dbcreate_options o;
    o.gcg = true;
    o.divisions = {"ba"};
    reload_db r(o);
    std::string seq_path = r.db.write_division_file("ba.seq", seq);
    file_closer fr{r.open_division("ba.ref", ref)};
    file_closer fs{std::fopen(seq_path.c_str(), "r")};
    // The call runs in a child process, whose exit code and stderr are checked. The error must
    // come while planning, when the database has not been changed.
    EXPECT_EXIT(calc_meres_to_do(fr.f, 0, fs.f, stderr), ::testing::ExitedWithCode(1),
                "Error in synchro betwen .ref and .seq files for LLISS1T\n" + fatal_pattern(FATAL_BANK_UNCHANGED));
}

// ---- removal ------------------------------------------------------------------

int smj_code(const char *name) { return mini_db_append(ksmj, name, SMJ_NAMELEN); }

// Entry A with every kind of descriptor and its own CDS, entry B whose CDS
// takes a piece of A.
struct two_entries {
    // Record numbers of everything the constructor makes, kept so that tests can read the records
    // again after a removal, when the names are gone.
    int a, b, a_cds, b_cds, loc_a;
    int mol, journal, year, cds, species, keyword, acc, bib;
    two_entries()
    {
        // Both entries lie in division 0, at offsets 0 and 100. The features added below are at 40
        // and 140, so their offsets tell which entry they belong to.
        a = add_entry("AAA", 10, "05/21/93", 0, 0);
        b = add_entry("BBB", 10, "05/21/93", 0, 100);
        char rec[LEN_SUBSEQ];
        read_rec(ksub, a, rec);
        loc_a = get_int(rec, SUB_PLOC);
        mol = smj_code("01DNA");
        journal = smj_code("02NUCLEICACIDSRES");
        year = smj_code("031990");
        cds = fcode(ksmj, "04CDS", 20);
        species = crespecies(nullptr, "LACTOCOCCUS LACTIS");
        keyword = crekeyword(nullptr, "TRANSPOSON");
        acc = mini_db_append(kacc, "X52273", acc_length_on_disk);
        bib = mini_db_append(kbib, "REF1", BIB_NAMELEN);
        char brec[LEN_BIBLIO];
        read_rec(kbib, bib, brec);
        put_int(brec, BIB_JOURNAL, journal);
        put_int(brec, BIB_YEAR, year);
        write_rec(kbib, bib, brec);

        // Both entries are attached to the same molecule, species, journal, year and reference.
        // After A is removed, these lists must still hold B.
        for (int s : {a, b}) {
            mdlng(ksmj, mol, SMJYT_SEQS, s, nullptr);
            mdlng(kspec, species, SPECIES_SEQS, s, nullptr);
            mdlng(ksmj, journal, SMJYT_SEQS, s, nullptr);
            mdlng(ksmj, year, SMJYT_SEQS, s, nullptr);
            mdshrt(kbib, bib, BIBLIO_SEQS, s, nullptr);
        }
        char locus[LEN_LOCUS];
        read_rec(kloc, loc_a, locus);
        // The links from A to its descriptors, the opposite direction to the lists filled above.
        // Accession number and keyword belong to A alone, so their lists must end up empty.
        put_int(locus, LOC_MOLECULE, mol);
        put_int(locus, LOC_SPECIES, species);
        write_rec(kloc, loc_a, locus);
        mdshrt(kloc, loc_a, LOCUS_REFERENCES, bib, nullptr);
        mdshrt(kloc, loc_a, LOCUS_ACCESSIONS, acc, nullptr);
        mdshrt(kacc, acc, ACCESS_SUBSEQS, a, nullptr);
        mdshrt(ksub, a, SUBSEQ_KEYWORDS, keyword, nullptr);
        mdlng(kkey, keyword, KEYWORDS_SEQS, a, nullptr);

        a_cds = add_subseq("AAA.PE1", {a}, cds, 0, 40);
        // Named after B but made of one fragment of A and one of B. Removing A therefore makes it
        // invalid although B stays.
        b_cds = add_subseq("BBB.PE1", {a, b}, cds, 0, 140);
        // Records all subsequences as sorted, so the test can see that a removal sets this number
        // back to 0.
        write_first_rec(ksub, read_first_rec(ksub, nullptr), read_first_rec(ksub, nullptr));   // "SORTED"
    }
};

dynlist *plan_of(const std::vector<std::string> &names)
{
    dynlist *plan = init_dynlist();
    for (const std::string &n : names) {
        dynlist_node *node = nullptr;
        find_g_dynlist(n.c_str(), plan, 1, &node);
        // The nodes keep pointers into this vector, and it is shared by all calls in the process.
        // The reserve keeps its elements in place, which holds as long as no more than 100 names
        // are planned in total.
        static std::vector<to_do> store;
        store.reserve(100);
        to_do t{};
        t.in_base = TODO_IN_BASE;
        std::snprintf(t.date, sizeof t.date, "05/21/93");
        store.push_back(t);
        dynlist_set_extra(node, &store.back());
    }
    return plan;
}

std::string capture(FILE *f)
{
    // The output has to be flushed and the file repositioned before reading, as C requires between
    // writing and reading on one stream.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) s += buf;
    return s;
}

TEST(ReloadRemove, TakesOutTheEntryEverywhereAndAsksForTheOtherEntrysSubsequence)
{
    reload_db r;
    // A is removed and B stays, so each list is checked for what it loses as well as for what it
    // keeps.
    two_entries e;
    check_term();
    dynlist *plan = plan_of({"AAA"});
    dynlist *requests = nullptr;
    FILE *log = std::tmpfile();
    remove_modified_seqs(plan, &requests, log);
    std::string text = capture(log);
    std::fclose(log);
    // Short lists are updated before long lists, and the count comes after both.
    EXPECT_NE(text.find("Removing updated sequences\nAAA  05/21/93\nUpdating short lists\nUpdating long lists\n"
                        "1 modified sequences removed\n"),
              std::string::npos)
        << text;

    char rec[LEN_SUBSEQ];
    // Three records go: the entry, its own CDS, and B's CDS, which has a fragment in A.
    for (int s : {e.a, e.a_cds, e.b_cds}) {
        read_rec(ksub, s, rec);
        EXPECT_EQ(std::string(rec, 16), DELETED_NAME);
        EXPECT_EQ(get_int(rec, SUB_LENGTH), 0);
    }
    EXPECT_EQ(isenum("AAA"), 0);
    EXPECT_EQ(isenum("BBB.PE1"), 0);
    EXPECT_EQ(isenum("BBB"), e.b);
    // Reads the SUBSEQ record left in psub by the search for BBB just above, so these two lines
    // must stay together.
    EXPECT_EQ(get_int(psub, SUB_PEXT), 0);   // B's subsequence list emptied

    char locus[LEN_LOCUS];
    read_rec(kloc, e.loc_a, locus);
    // The two date fields of 8 characters lie side by side, and the 16-character mark of a deleted
    // record covers both.
    EXPECT_EQ(std::string(locus + LOC_DATE1, 16), DELETED_NAME);
    EXPECT_EQ(get_int(locus, LOC_SUB), 0);

    char smj[LEN_SMJYT];
    for (int code : {e.mol, e.journal, e.year}) {
        read_rec(ksmj, code, smj);
        EXPECT_EQ(long_list_values(get_int(smj, SMJ_PLONG)), std::vector<int>{e.b});
    }
    read_rec(ksmj, e.cds, smj);
    // Both CDS are gone, so nothing of this type is left and the list is empty.
    EXPECT_EQ(get_int(smj, SMJ_PLONG), 0);

    char key[LEN_KEYWORDS];
    read_rec(kkey, e.keyword, key);
    EXPECT_EQ(get_int(key, KEY_PLONG), 0);
    char cell[LEN_SHORTL];
    read_rec(kshrt, get_int(key, KEY_DESC), cell);
    // The value is the keyword's own number with a positive sign, which marks a keyword with no
    // sequence attached.
    EXPECT_EQ(get_int(cell, SHRT_VAL), e.keyword);

    char taxon_rec[LEN_SPECIES];
    read_rec(kspec, e.species, taxon_rec);
    EXPECT_EQ(long_list_values(get_int(taxon_rec, SPEC_PLONG)), std::vector<int>{e.b});
    readacc(e.acc);
    EXPECT_EQ(get_int(pacc, ACC_PLSUB), 0);
    char bib[LEN_BIBLIO];
    read_rec(kbib, e.bib, bib);
    ASSERT_NE(get_int(bib, BIB_PLSUB), 0);
    read_rec(kshrt, get_int(bib, BIB_PLSUB), cell);
    EXPECT_EQ(get_int(cell, SHRT_VAL), e.b);
    // One cell is left, and it ends the chain: the cell of A has been unlinked.
    EXPECT_EQ(get_int(cell, SHRT_NEXT), 0);

    auto loci = long_list_values(2), invalid = long_list_values(3);
    EXPECT_FALSE(contains(loci, e.a));
    EXPECT_TRUE(contains(loci, e.b));
    // Long list 3 collects the removed records, while list 2 keeps the entries that remain.
    for (int s : {e.a, e.a_cds, e.b_cds}) EXPECT_TRUE(contains(invalid, s));
    int nsorted = -1;
    read_first_rec(ksub, &nsorted);
    EXPECT_EQ(nsorted, 0);

    ASSERT_NE(requests, nullptr);
    auto names = plan_rows(plan);
    dynlist_node *node = nullptr;
    ASSERT_NE(next_dynlist(requests, &node), nullptr);
    // Requests are filed under the entry that stays, so that its subsequence can be made again.
    // AAA.PE1 isn't requested, as its own entry is removed.
    EXPECT_EQ(node->name, "BBB");
    auto *req = static_cast<fille_request *>(dynlist_get_extra(node));
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(req->name, "BBB.PE1");
    // The offset given to add_subseq for this feature, which tells where its annotation stands in
    // the division.
    EXPECT_EQ(req->annot_offset, 140);
    EXPECT_EQ(req->next, nullptr);
    EXPECT_EQ(next_dynlist(requests, &node), nullptr);

    // The cache of the list of entries is rewritten with it.
    std::string meres = read_whole_file(r.db.db_dir() + "/MERES");
    ASSERT_EQ(meres.size(), static_cast<size_t>(lenw) * 4);
    // Record n is bit (n - 1) % 32 of word (n - 1) / 32. For n = 33 that is bit 0 of the second
    // word, at byte 4.
    auto bit = [&](int n) { return (get_uint(meres.data(), 4 * ((n - 1) / 32)) >> ((n - 1) % 32)) & 1; };
    EXPECT_EQ(bit(e.a), 0u);
    EXPECT_EQ(bit(e.b), 1u);
}

// Covers the two ways an entry can be tied to species here: through a list of several species, and
// through its host.
TEST(ReloadRemove, HostAndEverySpeciesOfAProteinEntryLoseIt)
{
    reload_db r;
    check_term();
    swissprot = 1;   // species is then a short list of SPECIES records
    int a = add_entry("PROT1", 10, "05/21/93", 0, 0);
    int b = add_entry("PROT2", 10, "05/21/93", 0, 100);
    int s1 = crespecies(nullptr, "ESCHERICHIA COLI");
    int s2 = crespecies(nullptr, "BACILLUS SUBTILIS");
    int host = crespecies(nullptr, "HOMO SAPIENS");
    char rec[LEN_SUBSEQ];
    read_rec(ksub, a, rec);
    int loc = get_int(rec, SUB_PLOC);
    int cell = read_first_rec(kshrt, nullptr) + 1;
    addshrt(cell, s1);
    // Adds the second species to the same list, so LOC_SPECIES below holds the number of a cell
    // and not that of a species. LOC_HOST holds a species record directly.
    addshrt(cell, s2);
    char locus[LEN_LOCUS];
    read_rec(kloc, loc, locus);
    put_int(locus, LOC_SPECIES, cell);
    put_int(locus, LOC_HOST, host);
    write_rec(kloc, loc, locus);
    mdlng(kspec, s1, SPECIES_SEQS, a, nullptr);
    // The first species also belongs to the second protein, so it must keep that one. The other
    // species and the host have nothing but the entry to be removed.
    mdlng(kspec, s1, SPECIES_SEQS, b, nullptr);
    mdlng(kspec, s2, SPECIES_SEQS, a, nullptr);
    mdlng(kspec, host, SPECIES_HOSTED, a, nullptr);
    char before[LEN_SPECIES], head[LEN_SHORTL];
    read_rec(kspec, host, before);
    read_rec(kshrt, get_int(before, KEY_DESC), head);
    // The head cell of the descendants is negative while a sequence is attached. Checking this
    // first gives meaning to the positive value expected after the removal.
    ASSERT_LT(get_int(head, SHRT_VAL), 0);

    dynlist *plan = plan_of({"PROT1"});
    dynlist *requests = nullptr;
    FILE *log = std::tmpfile();
    remove_modified_seqs(plan, &requests, log);
    std::fclose(log);
    // Set back before the checks, so that a failing one can't leave the global flag on for later
    // tests.
    swissprot = 0;

    char taxon_rec[LEN_SPECIES];
    read_rec(kspec, s1, taxon_rec);
    EXPECT_EQ(long_list_values(get_int(taxon_rec, SPEC_PLONG)), std::vector<int>{b});
    for (int s : {s2, host}) {
        read_rec(kspec, s, taxon_rec);
        EXPECT_EQ(get_int(taxon_rec, SPEC_PLONG), 0);
        EXPECT_EQ(get_int(taxon_rec, SPEC_PLHOST), 0);
        // Its descendant head cell says again that no sequence is attached.
        read_rec(kshrt, get_int(taxon_rec, KEY_DESC), head);
        EXPECT_GT(get_int(head, SHRT_VAL), 0) << s;
    }
}

TEST(ReloadRemove, EntryNoLongerInSubseqCountsAndChangesNothing)
{
    reload_db r;
    check_term();
    std::string before = r.db.index_file("LONGL");
    // A name in the plan that SUBSEQ doesn't have is still logged and counted, but no list
    // changes: list 3 keeps its one initial value.
    dynlist *plan = plan_of({"NOWHERE"});
    dynlist *requests = nullptr;
    FILE *log = std::tmpfile();
    remove_modified_seqs(plan, &requests, log);
    std::string text = capture(log);
    std::fclose(log);
    EXPECT_NE(text.find("NOWHERE  05/21/93\n"), std::string::npos);
    EXPECT_NE(text.find("1 modified sequences removed\n"), std::string::npos);
    EXPECT_EQ(long_list_values(3), std::vector<int>{1});
    // Record number 0 means there is nothing to remove. The call returns 0 and accepts null for
    // its other arguments.
    EXPECT_EQ(fast_remove(0, &requests, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              0);
}

TEST(ReloadRemove, NothingMarkedWritesTheTwoLinesOnly)
{
    reload_db r;
    check_term();
    dynlist *plan = init_dynlist();
    dynlist *requests = nullptr;
    FILE *log = std::tmpfile();
    remove_modified_seqs(plan, &requests, log);
    // The whole output is compared, so the lines about updating lists must not appear when no
    // entry is marked.
    EXPECT_EQ(capture(log), "Removing updated sequences\n0 modified sequences removed\n");
    std::fclose(log);
}

TEST(ReloadRemoveDeathTest, SigtermStopsAfterTheEntryWithListsUpdated)
{
    reload_db r;
    two_entries e;
    check_term();
    dynlist *plan = plan_of({"AAA", "BBB"});
    // Sets the stop flag directly instead of sending a signal. The entry in hand is finished and
    // both kinds of lists are updated before the program exits, which is why AAA counts as removed
    // and BBB isn't reached.
    stop_next_point = 1;
    dynlist *requests = nullptr;
    EXPECT_EXIT(remove_modified_seqs(plan, &requests, stderr), ::testing::ExitedWithCode(exit_interrupted),
                "AAA  05/21/93\nClean program interruption\nUpdating short lists\nUpdating long lists\n"
                "1 modified sequences removed\n");
    // The exit took place in a child process, so the flag is still set here and would stop later
    // tests.
    stop_next_point = 0;
}

TEST(ReloadRemoveDeathTest, MemoryFailures)
{
    reload_db r;
    two_entries e;
    check_term();
    dynlist *plan = plan_of({"AAA"});
    dynlist *requests = nullptr;
    // Makes the first allocation fail. Nothing has been written at that point, and the message has
    // to say that the database is unharmed.
    reload_fault_alloc_countdown = 1;
    EXPECT_EXIT(remove_modified_seqs(plan, &requests, stderr), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_REMOVAL_MEMORY, {fatal_pattern(FATAL_BASE_CLEAN)}));
    // Tables (7), two sets, bit array, request list: the 13th allocation is a
    // value block while collecting.
    reload_fault_alloc_countdown = 13;
    // By now the update of the long lists has started, so the message must report a damaged
    // database. The countdown ran down in the child of the first check, which is why it is set
    // anew for this one.
    EXPECT_EXIT(remove_modified_seqs(plan, &requests, stderr), ::testing::ExitedWithCode(1),
                "Updating long lists\n" + fatal_pattern(FATAL_REMOVAL_MEMORY, {"Base is left in bad state!"}));
    // A negative value turns the simulated failures off for the tests that follow.
    reload_fault_alloc_countdown = -1;
}

}   // namespace
