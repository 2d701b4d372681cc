// Tests of feature locations: the grammar, the pieces and annotations of the subsequences made, labels, names and bad input.
#include <algorithm>

#include "data/features/feat_test_db.h"
#include "case_name.h"

using namespace feat_test;

namespace {

// The table fills this with designated initializers, which must follow the order of the members;
// those left out take the defaults given here. name has no default because each case must state
// it, be it the new subsequence or "E".
struct location_case {
    const char *why;
    const char *loc;
    const char *qual = "";
    bool created = false;
    // A piece whose first position is above its last is read on the reverse strand: {"E", 41, 30}
    // runs from 41 down to 30.
    std::vector<piece> pieces = {};   // of the new subsequence
    int length = 0;
    const char *name;
    std::vector<std::string> keywords = {};   // of the target (new subsequence, or E itself)
    // Holds the table's code times 100 plus the codon start less 1. Table 2 with codon start 2
    // gives 201; table 23, whose code is 16, with codon start 3 gives 1602.
    int frame_gc = 0;
    const char *log = "";   // expected log text
};

// Each test starts with two entries, E of 300 bases and X1 of 500, and with no subsequence made by
// run(). X1 is longer than E so that a range of E's full length also fits in it.
class Locations : public FeatDb {
protected:
    int e = 0, x1 = 0;
    void SetUp() override
    {
        // The base class has to open the database before make_entry can add to it.
        FeatDb::SetUp();
        e = make_entry("E", 300, {"E00001"});
        x1 = make_entry("X1", 500, {"X12345"});
    }
    int cds() { return type_of("CDS"); }
    // Returns 1 when a subsequence was made and 0 otherwise; in the first case lastsub has moved
    // on to it. The offset stands for the feature's place in the annotations, so tests that make
    // several features pass a different one for each.
    int run(const char *loc, const char *name = "E.PE1", const char *qual = "", int64_t offset = 4242)
    {
        return mkextr(loc, e, &lastsub, name, cds(), "CDS", offset, 0, qual);
    }
};

// Cases without created expect 0 from run() and are checked on E itself. Lengths are the sum of
// the pieces: 12..20 and 30..41 give 9 + 12 = 21. A complemented join reverses both the order of
// its pieces and their ends, so it yields the same pieces as a join of complements. A location
// covering all of E forward makes nothing new: E itself receives the type and keywords. EXA and
// LATER are labels in E's feature table, resolved to 20..30 and 40..60.
const location_case location_examples[] = {
    {.why = "join of two ranges", .loc = "JOIN(12..20,30..41)", .created = true,
     .pieces = {{"E", 12, 20}, {"E", 30, 41}}, .length = 21, .name = "E.PE1"},
    {.why = "complemented join is read backwards", .loc = "COMPLEMENT(JOIN(12..20,30..41))", .created = true,
     .pieces = {{"E", 41, 30}, {"E", 20, 12}}, .length = 21, .name = "E.PE1"},
    {.why = "join of complements", .loc = "JOIN(COMPLEMENT(30..41),COMPLEMENT(12..20))", .created = true,
     .pieces = {{"E", 41, 30}, {"E", 20, 12}}, .length = 21, .name = "E.PE1"},
    {.why = "nested join is flattened", .loc = "JOIN(1..5,JOIN(8..9,11..20))", .created = true,
     .pieces = {{"E", 1, 5}, {"E", 8, 9}, {"E", 11, 20}}, .length = 17, .name = "E.PE1"},
    {.why = "whole entry with partial ends types the entry", .loc = "<1..>300", .name = "E",
     .keywords = {"5'-PARTIAL", "3'-PARTIAL"}},
    {.why = "complement of the whole entry is a subsequence", .loc = "COMPLEMENT(<1..>300)", .created = true,
     .pieces = {{"E", 300, 1}}, .length = 300, .name = "E.PE1", .keywords = {"5'-PARTIAL", "3'-PARTIAL"}},
    {.why = "four bases make nothing", .loc = "10..13", .name = "E"},
    {.why = "five bases make a subsequence", .loc = "10..14", .created = true, .pieces = {{"E", 10, 14}}, .length = 5,
     .name = "E.PE1"},
    {.why = "the four-base rule is for single pieces", .loc = "JOIN(10..11,20..21)", .created = true,
     .pieces = {{"E", 10, 11}, {"E", 20, 21}}, .length = 4, .name = "E.PE1"},
    {.why = "accession with version", .loc = "X12345.2:100..200", .created = true, .pieces = {{"X1", 100, 200}},
     .length = 101, .name = "E.PE1"},
    {.why = "order is skipped silently", .loc = "ORDER(1..5,9..12)", .name = "E"},
    {.why = "between-bases site is skipped", .loc = "1^2", .name = "E"},
    {.why = "one-of-bases is skipped", .loc = "100.102", .name = "E"},
    {.why = "replace is skipped", .loc = "REPLACE(1..5,\"A\")", .name = "E"},
    {.why = "zero start", .loc = "0..50", .name = "E",
     .log = "Warning: cannot process feature: CDS Endpoints go beyond parent sequence\n0..50\n"},
    {.why = "beyond the end", .loc = "1..301", .name = "E",
     .log = "Warning: cannot process feature: CDS Endpoints go beyond parent sequence\n1..301\n"},
    {.why = "gene with a blank names the subsequence", .loc = "10..50", .qual = "/GENE=\"ADH 1\" ", .created = true,
     .pieces = {{"E", 10, 50}}, .length = 41, .name = "E.ADH-1", .keywords = {"ADH 1"}},
    {.why = "codon start 2", .loc = "10..50", .qual = "/CODON_START=2 ", .created = true, .pieces = {{"E", 10, 50}},
     .length = 41, .name = "E.PE1", .frame_gc = 1},
    {.why = "translation table 2", .loc = "10..50", .qual = "/CODON_START=2 /TRANSL_TABLE=2 ", .created = true,
     .pieces = {{"E", 10, 50}}, .length = 41, .name = "E.PE1", .frame_gc = 201},
    {.why = "translation table 11 is the table's code 12", .loc = "10..50", .qual = "/TRANSL_TABLE=11 ",
     .created = true, .pieces = {{"E", 10, 50}}, .length = 41, .name = "E.PE1", .frame_gc = 1200},
    {.why = "qualifier keywords", .loc = "10..50",
     .qual = "/EC_NUMBER=\"1.2.3.4\" /EVIDENCE=EXPERIMENTAL /PSEUDO /PARTIAL /PRODUCT=\"P\" ", .created = true,
     .pieces = {{"E", 10, 50}}, .length = 41, .name = "E.PE1",
     .keywords = {"1.2.3.4", "EXPERIMENTAL", "PARTIAL", "PSEUDO", "P"}},
    {.why = "labelled exon", .loc = "EXA", .created = true, .pieces = {{"E", 20, 30}}, .length = 11, .name = "E.PE1"},
    {.why = "label whose value is on the next line", .loc = "JOIN(LATER,70..80)", .created = true,
     .pieces = {{"E", 40, 60}, {"E", 70, 80}}, .length = 32, .name = "E.PE1"},
    {.why = "single bases and position marks", .loc = "JOIN(5,<9..20)", .created = true,
     .pieces = {{"E", 5, 5}, {"E", 9, 20}}, .length = 13, .name = "E.PE1", .keywords = {"5'-PARTIAL"}},
    {.why = "a complemented join exchanges a single partial end", .loc = "COMPLEMENT(JOIN(<12..20,30..41))",
     .created = true, .pieces = {{"E", 41, 30}, {"E", 20, 12}}, .length = 21, .name = "E.PE1",
     .keywords = {"3'-PARTIAL"}},
    {.why = "a complemented join keeps both partial ends", .loc = "COMPLEMENT(JOIN(<12..20,30..>41))", .created = true,
     .pieces = {{"E", 41, 30}, {"E", 20, 12}}, .length = 21, .name = "E.PE1", .keywords = {"5'-PARTIAL", "3'-PARTIAL"}},
    // The reverse strand of the whole entry, or as much of another entry as
    // E is long, is not E's own sequence: each is a subsequence.
    {.why = "complemented join over the whole entry", .loc = "COMPLEMENT(JOIN(1..300))", .created = true,
     .pieces = {{"E", 300, 1}}, .length = 300, .name = "E.PE1"},
    {.why = "another entry over E's length", .loc = "X12345:1..300", .created = true, .pieces = {{"X1", 1, 300}},
     .length = 300, .name = "E.PE1"},
    {.why = "a partial qualifier beside a partial end", .loc = "<10..50", .qual = "/PARTIAL ", .created = true,
     .pieces = {{"E", 10, 50}}, .length = 41, .name = "E.PE1", .keywords = {"5'-PARTIAL"}},
    {.why = "codon start out of 1 to 3 leaves the frame", .loc = "10..50", .qual = "/CODON_START=4 ", .created = true,
     .pieces = {{"E", 10, 50}}, .length = 41, .name = "E.PE1"},
    {.why = "the table's code is set after the frame, whatever their order", .loc = "10..50",
     .qual = "/TRANSL_TABLE=23 /CODON_START=3 ", .created = true, .pieces = {{"E", 10, 50}}, .length = 41,
     .name = "E.PE1", .frame_gc = 1602},
    {.why = "standard name before nomgen", .loc = "10..50", .qual = "/NOMGEN=\"N1\" /STANDARD_NAME=\"S1\" ",
     .created = true, .pieces = {{"E", 10, 50}}, .length = 41, .name = "E.S1", .keywords = {"S1"}},
    {.why = "a gene qualifier without value names nothing", .loc = "10..50",
     .qual = "/GENE=\"\" /STANDARD_NAME=\"S1\" ", .created = true, .pieces = {{"E", 10, 50}}, .length = 41,
     .name = "E.PE1"},
};

// The parameter comes from WithParamInterface because Locations already derives from the
// GoogleTest base class; TestWithParam would bring in that base a second time.
class LocationExamples : public Locations, public ::testing::WithParamInterface<location_case> {};

TEST_P(LocationExamples, ExamplesTable)
{
    const location_case &c = GetParam();
    // Noted before the call, because lastsub is passed to mkextr by address and changes when a
    // subsequence is made.
    int before = lastsub;
    int made = run(c.loc, "E.PE1", c.qual);
    EXPECT_EQ(made, c.created ? 1 : 0);
    EXPECT_EQ(lastsub, before + (c.created ? 1 : 0));
    EXPECT_EQ(log_text(), c.log);
    EXPECT_EQ(tot_request, 0);
    // Without a new subsequence the checks fall on E, which shows either that it was typed or that
    // it was left alone.
    int target = c.created ? lastsub : e;
    sub_info s = info(target);
    EXPECT_EQ(s.name, c.name);
    // Compared as lists, so order counts: /PSEUDO comes before /PARTIAL in the qualifier text of
    // one case, but PARTIAL is expected first.
    EXPECT_EQ(s.keywords, c.keywords);
    EXPECT_EQ(s.frame_gc, c.frame_gc);
    // "<1..>300" is the one case that gives E a type without making a subsequence; in the other
    // cases where nothing is made, its type must stay 0.
    bool typed = c.created || std::string(c.loc) == "<1..>300";
    EXPECT_EQ(s.type, typed ? cds() : 0);
    if (c.created) {
        EXPECT_EQ(s.pieces, c.pieces);
        EXPECT_EQ(s.length, c.length);
        // Linked from every entry it takes a piece from, and from E.
        EXPECT_EQ(isenum(c.name), lastsub);
        // A join may draw on several entries, and each must list the new subsequence, or it could
        // not be reached from there.
        for (const piece &p : c.pieces) {
            std::vector<int> subs = subseqs_of(isenum(p.mere.c_str()));
            EXPECT_NE(std::find(subs.begin(), subs.end(), lastsub), subs.end()) << p.mere;
        }
        std::vector<int> own = subseqs_of(e);
        EXPECT_NE(std::find(own.begin(), own.end(), lastsub), own.end());
        // Loads the new subsequence's own record into psub, from which the next line takes
        // SUB_PLOC.
        dir_read(ksub, lastsub, 1, psub);
        // For a subsequence SUB_PLOC leads to a list of annotation addresses. Exactly one is
        // expected, built from offset 4242, the default of run().
        std::vector<int> annots = short_values(get_int(psub, SUB_PLOC));
        EXPECT_EQ(annots, std::vector<int>{static_cast<int>(poffset(0, 4242))});
    }
}

INSTANTIATE_TEST_SUITE_P(Locations, LocationExamples, ::testing::ValuesIn(location_examples), case_name_of_why{});

TEST_F(Locations, UnknownAccessionIsFiledOnce)
{
    // An unknown accession is not an error: nothing is made and nothing is logged, but a request
    // is kept so that the feature can be tried again later. The second identical call must not add
    // another.
    EXPECT_EQ(run("JOIN(A9999:1..10,20..30)"), 0);
    EXPECT_EQ(run("JOIN(A9999:1..10,20..30)"), 0);
    // An ASSERT, because the lines below read acc_request[0].
    ASSERT_EQ(tot_request, 1);
    EXPECT_STREQ(acc_request[0].acc, "A9999");
    EXPECT_EQ(acc_request[0].annot_offset, 4242);
    EXPECT_EQ(acc_request[0].entry, e);
    EXPECT_STREQ(acc_request[0].name, "E.PE1");
    EXPECT_EQ(log_text(), "");
    // Once the location resolves, the feature's requests go.
    make_entry("A1", 100, {"A9999"});
    // A9999 now belongs to an entry, so the same call makes the subsequence and takes its request
    // off the list.
    EXPECT_EQ(run("JOIN(A9999:1..10,20..30)"), 1);
    EXPECT_EQ(tot_request, 0);
}

TEST_F(Locations, TakenNameGetsTheNextNumber)
{
    // The first use gets E.PE3 as asked. The second finds it taken and moves to E.PE4, and the
    // third passes both and ends at E.PE5.
    ASSERT_EQ(run("10..50", "E.PE3"), 1);
    ASSERT_EQ(run("60..90", "E.PE3", "", 5000), 1);
    EXPECT_EQ(sub_name(lastsub), "E.PE4");
    ASSERT_EQ(run("100..190", "E.PE3", "", 6000), 1);
    EXPECT_EQ(sub_name(lastsub), "E.PE5");
}

TEST_F(Locations, GeneNameTakenOrTooLongKeepsTheName)
{
    ASSERT_EQ(run("10..50", "E.PE1", "/GENE=\"ADH\" "), 1);
    EXPECT_EQ(sub_name(lastsub), "E.ADH");
    // E.ADH is taken, and a gene name gets no number added to make it unique: the name passed in,
    // E.PE2, is used instead.
    ASSERT_EQ(run("60..90", "E.PE2", "/GENE=\"ADH\" ", 5000), 1);
    EXPECT_EQ(sub_name(lastsub), "E.PE2");
    // The gene has 17 letters, 19 characters with "E." in front, which is too long for a name. It
    // is not cut short; the name passed in stays.
    ASSERT_EQ(run("100..190", "E.PE3", "/GENE=\"AVERYLONGGENENAME\" ", 6000), 1);
    EXPECT_EQ(sub_name(lastsub), "E.PE3");
    // At signs and brackets leave the gene part.
    ASSERT_EQ(run("200..290", "E.PE4", "/GENE=\"[B@C]\" ", 7000), 1);
    EXPECT_EQ(sub_name(lastsub), "E.BC");
}

// loc is a std::string here, not a pointer, since some locations are built at run time and are
// very long.
struct bad_case {
    const char *why;
    std::string loc;
    const char *message = nullptr;   // null: silent
};

// Locations far past anything an entry writes.
const std::string many_pieces = [] {
    // 30000 pieces of 5 characters, the opening "JOIN(" and the closing "1..5)" give 30001 pieces
    // in 150010 characters. Each piece is valid on its own, so only their number can cause the
    // error.
    std::string s = "JOIN(";
    for (int i = 0; i < 30000; ++i) s += "1..5,";
    return s + "1..5)";
}();
// Digits alone would be a single base, but a number this long is looked up as a label, so the
// message is about a label and not about the endpoints.
const std::string huge_number(150000, '7');
const std::string long_label(40, 'L');

// Stands after the strings it copies: within one source file such objects are initialized in the
// order of their definitions, so moving the table above them would copy strings not yet built.
// SELF and the PING pair are labels that lead back to themselves, and following them has to end
// with a message instead of looping.
const bad_case bad_locations[] = {
    {.why = "more than 500 pieces in 150000 characters", .loc = many_pieces, .message = "Syntax error"},
    {.why = "a number of 150000 digits", .loc = huge_number, .message = "Label not found"},
    {.why = "range with a 20-digit number", .loc = "1..12345678901234567890", .message = "Syntax error"},
    {.why = "complement without its parenthesis", .loc = "COMPLEMENT(10..20", .message = "Syntax error"},
    {.why = "complement inside a join without its parenthesis", .loc = "JOIN(1..9,COMPLEMENT(10..20",
     .message = "Syntax error"},
    {.why = "negative position", .loc = "-5..10", .message = "Endpoints go beyond parent sequence"},
    {.why = "zero single base", .loc = "JOIN(0,5..9)", .message = "Endpoints go beyond parent sequence"},
    {.why = "label naming itself", .loc = "SELF", .message = "Label not found"},
    {.why = "two labels naming each other", .loc = "PING", .message = "Label not found"},
    {.why = "label not in the entry", .loc = "NOSUCHLABEL", .message = "Label not found"},
    {.why = "label longer than 31 characters", .loc = long_label, .message = "Label not found"},
    {.why = "accession longer than 8 characters", .loc = "ABCDEFGHIJ:1..10",
     .message = "Primary accession # not found"},
    {.why = "other database", .loc = "X12345::1..10", .message = "Reference to other database"},
    {.why = "empty location", .loc = "", .message = "Syntax error"},
    {.why = "empty fragment", .loc = "JOIN(1..5,,8..20)", .message = "Syntax error"},
    {.why = "range without an end", .loc = "5..", .message = "Syntax error"},
    {.why = "one-of with a dot", .loc = "JOIN(1.5..9)"},
};

class LocationBadInput : public Locations, public ::testing::WithParamInterface<bad_case> {};

TEST_P(LocationBadInput, BadInputGetsAMessageOrSilence)
{
    const bad_case &c = GetParam();
    int before = lastsub;
    EXPECT_EQ(run(c.loc.c_str()), 0);
    EXPECT_EQ(lastsub, before);
    // Not even the unknown accession ABCDEFGHIJ is filed, unlike A9999 above: with 10 characters
    // it is over the limit of 8.
    EXPECT_EQ(tot_request, 0);
    // The warning repeats the location in full, also when it has 150000 characters.
    std::string expected =
        c.message ? "Warning: cannot process feature: CDS " + std::string(c.message) + "\n" + c.loc + "\n" : "";
    EXPECT_EQ(log_text(), expected);
    // Record 1 is the last one in use, so no piece was written. In "JOIN(1..5,,8..20)" the first
    // piece is good, yet it must not reach the file before the whole location has been read.
    EXPECT_EQ(read_first_rec(kext, nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(Locations, LocationBadInput, ::testing::ValuesIn(bad_locations), case_name_of_why{});

TEST_F(Locations, WarningShowsTheNestedJoinsBlanked)
{
    EXPECT_EQ(run("JOIN(1..5,JOIN(8..9,0..3))"), 0);
    // The inner "JOIN(" becomes five blanks and its closing parenthesis one, so the text keeps its
    // length and the outer join can be read as a flat list.
    EXPECT_EQ(log_text(), "Warning: cannot process feature: CDS Endpoints go beyond parent sequence\n"
                          "JOIN(1..5,     8..9,0..3 )\n");
}

TEST_F(Locations, UnbalancedJoinIsReadToTheEnd)
{
    // A missing last parenthesis is accepted for a join, while a COMPLEMENT without one is a
    // syntax error in the table above. The call at the end of this test has one parenthesis too
    // many, and that is ignored.
    EXPECT_EQ(run("JOIN(1..5,8..20"), 1);
    EXPECT_EQ(info(lastsub).pieces, (std::vector<piece>{{"E", 1, 5}, {"E", 8, 20}}));
    EXPECT_EQ(run("JOIN(30..35,40..50))", "E.PE2", "", 5000), 1);
    EXPECT_EQ(info(lastsub).pieces, (std::vector<piece>{{"E", 30, 35}, {"E", 40, 50}}));
}

TEST_F(Locations, FragmentParser)
{
    // The parser appends to this shared list, so its capacity and count have to be set before the
    // first direct call.
    fille_frags.capacity = MAX_FILLE_FRAGS;
    fille_frags.count = 0;
    int p5 = 0, p3 = 0, own = 0;
    char acc[FEAT_ACC_SIZE];
    const char *text = "COMPLEMENT(<10..>20)";
    // The second argument points at the last character of the fragment, not one past it, hence the
    // - 1. A result of 0 means the fragment was read and its piece added.
    EXPECT_EQ(proc_locat_fragment(text, text + std::strlen(text) - 1, e, &p5, &p3, &own, acc), 0);
    ASSERT_EQ(fille_frags.count, 1);
    // The complement swaps the ends: 10..20 is stored as first 20, last 10.
    EXPECT_EQ(fille_frags.frags[0].first, 20);
    EXPECT_EQ(fille_frags.frags[0].last, 10);
    EXPECT_EQ(fille_frags.frags[0].mere, e);
    // LOCUS record 2 is that of E, the first entry made after the header record. The piece must
    // carry the sequence address found there.
    dir_read(kloc, 2, 1, ploc);
    EXPECT_EQ(fille_frags.frags[0].mere_addr, get_int(ploc, LOC_SEQ_ADDR));
    EXPECT_EQ(p5, 1);
    EXPECT_EQ(p3, 1);
    EXPECT_EQ(own, 1);
    EXPECT_STREQ(acc, "");

    // Reset by hand because the previous fragment left it at 1; only then does the 0 checked below
    // show that a piece of another entry does not set it.
    own = 0;
    text = "X12345.7:3..4";
    EXPECT_EQ(proc_locat_fragment(text, text + std::strlen(text) - 1, e, &p5, &p3, &own, acc), 0);
    // The version ".7" is cut off, and the bare accession number is what leads to X1. This piece
    // goes to index 1, behind the one already in the list.
    EXPECT_STREQ(acc, "X12345");
    EXPECT_EQ(fille_frags.frags[1].mere, x1);
    EXPECT_EQ(own, 0);
    text = "Q99999:3..4";
    // Result 5 stands for an accession that no entry carries. acc is filled all the same, so the
    // number is available to whoever files a request.
    EXPECT_EQ(proc_locat_fragment(text, text + std::strlen(text) - 1, e, &p5, &p3, &own, acc), 5);
    EXPECT_STREQ(acc, "Q99999");
    // A single base clears the partial marks of the feature.
    text = "<7";
    EXPECT_EQ(proc_locat_fragment(text, text + 1, e, &p5, &p3, &own, acc), 0);
    EXPECT_EQ(p5 + p3, 0);
    // The end bound is respected: only "1..5" of "1..50" is read.
    text = "1..50";
    // text + 3 is the character 5, so the bound takes in "1..5" and leaves out the 0 after it.
    EXPECT_EQ(proc_locat_fragment(text, text + 3, e, &p5, &p3, &own, acc), 0);
    EXPECT_EQ(fille_frags.frags[fille_frags.count - 1].last, 5);
    // Marks the list as full without filling it: the next piece has no room and the parser must
    // return 2.
    fille_frags.count = MAX_FILLE_FRAGS;
    EXPECT_EQ(proc_locat_fragment(text, text + 4, e, &p5, &p3, &own, acc), 2);
}

TEST_F(Locations, NextparAndUniqueNames)
{
    const char *t = "(A(B)C)D";
    // The parentheses open at 0 and 2 and close at 4 and 6. Starting at 0, the inner pair is
    // skipped and 6 is found; starting at 2, the match is 4. A missing partner, or a text that
    // does not start with a parenthesis, gives a null pointer.
    EXPECT_EQ(nextpar(t), t + 6);
    EXPECT_EQ(nextpar(t + 2), t + 4);
    EXPECT_EQ(nextpar("(A(B)"), nullptr);
    EXPECT_EQ(nextpar("A"), nullptr);
    // The number moves on by at least one even though this test has made no E.PE3; callers should
    // ask only once the name is known to be taken.
    EXPECT_STREQ(make_unique_seq_name("E.PE3"), "E.PE4");
    ASSERT_EQ(run("10..50", "E.PE4"), 1);
    EXPECT_STREQ(make_unique_seq_name("E.PE3"), "E.PE5");
    // Names that do not end in .PE and a number come back unchanged, so the caller cannot take the
    // result as proof that the name is free.
    EXPECT_STREQ(make_unique_seq_name("E.ADH"), "E.ADH");
    EXPECT_STREQ(make_unique_seq_name("NODOT"), "NODOT");
}

TEST_F(Locations, FindLabel)
{
    int64_t off = 0;
    // who goes both ways: without an accession it says which entry to search, with one it receives
    // the entry found.
    int rank = -1, who = e;
    EXPECT_EQ(find_label("EXA", nullptr, &off, &rank, &who), LABEL_FOUND);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(who, e);
    // The offset and rank together lead back to the feature's line, here the exon that carries the
    // label.
    char *line = read_annots(off, rank);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), "     exon            20..30");
    // Cleared first, so that the value checked below can only come from the accession E00001.
    who = 0;
    EXPECT_EQ(find_label("EXA", "E00001", &off, &rank, &who), LABEL_FOUND);
    EXPECT_EQ(who, e);
    EXPECT_EQ(find_label("EXA", "NOPE", &off, &rank, &who), LABEL_NO_ACCESSION);
    // The same label is not found when the search starts from X1: labels belong to one entry's
    // feature table. XCDS, searched with who still at x1, is found there.
    who = x1;
    EXPECT_EQ(find_label("EXA", nullptr, &off, &rank, &who), LABEL_NOT_FOUND);
    EXPECT_EQ(find_label("XCDS", nullptr, &off, &rank, &who), LABEL_FOUND);
}

TEST_F(Locations, FindLabelStopsAtAnEntryWithoutFeatureTable)
{
    // Both carry Z00001; the first one has no feature table.
    int notab = make_entry("NOTAB", 100, {"Z00001"});
    // Has to be made after NOTAB, because the lookup of Z00001 meets the entries in this order and
    // the test needs the one without a feature table to come first.
    int labelz = make_entry("LABELZ", 100, {"Z00001"});
    int64_t off = 0;
    int rank = -1, who = 0;
    // The search ends at NOTAB and does not go on to LABELZ, which does have the label, as the
    // direct search with who set to labelz shows.
    EXPECT_EQ(find_label("ZLAB", "Z00001", &off, &rank, &who), LABEL_NOT_FOUND);
    who = labelz;
    EXPECT_EQ(find_label("ZLAB", nullptr, &off, &rank, &who), LABEL_FOUND);
    EXPECT_EQ(who, labelz);
    who = notab;
    EXPECT_EQ(find_label("ZLAB", nullptr, &off, &rank, &who), LABEL_NOT_FOUND);
    // In a location the label is then not found.
    EXPECT_EQ(run("Z00001:ZLAB"), 0);
    EXPECT_EQ(log_text(), "Warning: cannot process feature: CDS Label not found\nZ00001:ZLAB\n");
}

}  // namespace
