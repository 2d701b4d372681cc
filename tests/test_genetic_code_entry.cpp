// Tests of the genetic code given to an entry's coding sequences from its organism's nuclear or mitochondrial code.
#include "data/features/feat_test_db.h"
#include "case_name.h"

using namespace feat_test;

namespace {

class EntryCode : public FeatDb {
protected:
    int e = 0, x1 = 0;
    int own_cds = 0, pe = 0, rr = 0, other = 0;

    // E typed CDS by a whole-entry feature (frame 2), a CDS and an rRNA of E,
    // and a CDS of X1 that takes a piece of E.
    void SetUp() override
    {
        FeatDb::SetUp();
        e = make_entry("E", 300, {"E00001"});
        x1 = make_entry("X1", 500, {"X12345"});
        mkextr("1..300", e, &lastsub, "E.PE1", type_of("CDS"), "CDS", 1000, 0, "/CODON_START=3 ");
        own_cds = e;
        ASSERT_EQ(mkextr("10..50", e, &lastsub, "E.PE1", type_of("CDS"), "CDS", 2000, 0,
                         "/CODON_START=2 /TRANSL_TABLE=2 "),
                  1);
        pe = lastsub;
        ASSERT_EQ(mkextr("60..90", e, &lastsub, "E.RR1", type_of("RRNA"), "RRNA", 3000, 0, ""), 1);
        rr = lastsub;
        ASSERT_EQ(mkextr("JOIN(E00001:100..150,1..20)", x1, &lastsub, "X1.PE1", type_of("CDS"), "CDS", 4000, 0, ""),
                  1);
        other = lastsub;
        write_first_rec(ksub, lastsub, 0);
    }

    // Appends a record to SMJYT or TEXT and returns its number.
    int append(dir_file *dir, char *buf, int len, const std::string &text)
    {
        int n = read_first_rec(dir, nullptr) + 1;
        std::memset(buf, 0, size_t(len));
        std::memset(buf, ' ', std::min<size_t>(size_t(len), dir == ktxt ? size_t(LEN_TEXT) : size_t(SMJ_NAMELEN)));
        std::memcpy(buf, text.data(), std::min(text.size(), size_t(len)));
        dir_write(dir, n, 1, buf);
        write_first_rec(dir, n, 0);
        return n;
    }

    // Gives E the organism text and the organelle named (none when empty).
    void organism(const std::string &text, const std::string &organelle)
    {
        int taxon = crespecies(nullptr, "FIXTURE ONE");
        int txt = append(ktxt, ptxt, LEN_TEXT, text);
        dir_read(kspec, taxon, 1, pspec);
        put_int(pspec, SPEC_TEXT, txt);
        dir_write(kspec, taxon, 1, pspec);
        int org = organelle.empty() ? 0 : append(ksmj, psmj, LEN_SMJYT, organelle);
        dir_read(ksub, e, 1, psub);
        int loc = get_int(psub, SUB_PLOC);
        dir_read(kloc, loc, 1, ploc);
        put_int(ploc, LOC_SPECIES, taxon);
        put_int(ploc, LOC_ORGANELLE, org);
        dir_write(kloc, loc, 1, ploc);
    }

    std::vector<int> codes() { return {info(own_cds).frame_gc, info(pe).frame_gc, info(rr).frame_gc, info(other).frame_gc}; }
};

struct organism_case {
    const char *why;
    const char *text;
    const char *organelle;
    std::vector<int> frame_gc;   // E itself, E.PE1, E.RR1, X1.PE1
};

// The table a feature names (E.PE1) stays; a CDS of another entry (X1.PE1)
// keeps the code of its own organism.
const organism_case organism_codes[] = {
    {.why = "nuclear entry", .text = "gc:1|mtgc:2|", .organelle = "", .frame_gc = {102, 201, 0, 0}},
    {.why = "mitochondrial entry", .text = "gc:1|mtgc:2|", .organelle = "05MITOCHONDRION",
     .frame_gc = {202, 201, 0, 0}},
    {.why = "kinetoplast counts as mitochondrial", .text = "gc:1|mtgc:2|", .organelle = "05KINETOPLAST",
     .frame_gc = {202, 201, 0, 0}},
    {.why = "a chloroplast takes the plastid code", .text = "gc:1|mtgc:2|", .organelle = "05CHLOROPLAST",
     .frame_gc = {1202, 201, 0, 0}},
    {.why = "a plastid without a species text too", .text = "", .organelle = "05PLASTID",
     .frame_gc = {1202, 201, 0, 0}},
    {.why = "another organelle is nuclear", .text = "gc:1|mtgc:2|", .organelle = "05HYDROGENOSOME",
     .frame_gc = {102, 201, 0, 0}},
    {.why = "an item without its final bar is ignored (nuclear)", .text = "gc:1|mtgc:2", .organelle = "",
     .frame_gc = {102, 201, 0, 0}},
    {.why = "an item without its final bar is ignored (mitochondrial)", .text = "gc:1|mtgc:2",
     .organelle = "05MITOCHONDRION", .frame_gc = {2, 201, 0, 0}},
    {.why = "order of the items does not matter", .text = "mtgc:4|gc:11|", .organelle = "",
     .frame_gc = {1102, 201, 0, 0}},
    {.why = "no code for the compartment keeps the table's", .text = "mtgc:4|", .organelle = "",
     .frame_gc = {2, 201, 0, 0}},
    {.why = "both codes 0", .text = "gc:0|mtgc:0|", .organelle = "05MITOCHONDRION", .frame_gc = {2, 201, 0, 0}},
    {.why = "no item at all", .text = "", .organelle = "", .frame_gc = {2, 201, 0, 0}},
};

class EntryCodeOrganism : public EntryCode, public ::testing::WithParamInterface<organism_case> {};

TEST_P(EntryCodeOrganism, OrganismCodes)
{
    const organism_case &c = GetParam();
    organism(c.text, c.organelle);
    process_genetic_code(e);
    EXPECT_EQ(codes(), c.frame_gc);
}

INSTANTIATE_TEST_SUITE_P(EntryCode, EntryCodeOrganism, ::testing::ValuesIn(organism_codes), case_name_of_why{});

TEST_F(EntryCode, NoOrganismTextChangesNothing)
{
    process_genetic_code(e);
    EXPECT_EQ(codes(), (std::vector<int>{2, 201, 0, 0}));
}

}  // namespace
