// Tests of the genetic-code table, codon translation and CDS translation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/dbcreate.h"
#include "seq/divfiles.h"
#include "seq/fragments.h"
#include "seq/gencode.h"
#include "db/index_set.h"
#include "lists/lists.h"
#include "names/names.h"
#include "db/records.h"
#include "reset_all.h"
#include "load_support.h"
#include "test_db.h"

namespace {

// ---- the table ------------------------------------------------------------

struct codon_case {
    const char *codon;
    // Index into the program's own table, not the NCBI number: index 1 holds NCBI code 3, so CUU
    // is T there. Indexes outside the table, such as 17 or -1, are used on purpose.
    int code;
    // Expected one-letter result, with '*' for a stop and 'X' where no single amino acid can be
    // given.
    char aa;
};

// A codon is read with T and U as equals and in either case. A gap, a missing base or an ambiguity
// that changes the amino acid gives 'X'.
TEST(GeneticCode, Codons)
{
    const codon_case cases[] = {
        {"AUG", 0, 'M'}, {"atg", 0, 'M'}, {"ATG", 0, 'M'}, {"aUg", 0, 'M'},
        {"UGA", 0, '*'}, {"UGA", 2, 'W'}, {"UGA", 7, 'C'}, {"AGA", 2, '*'},
        {"AGG", 4, 'S'}, {"AGA", 9, 'G'}, {"CUU", 1, 'T'}, {"UAA", 6, 'Q'},
        {"UAA", 10, 'Y'}, {"UAG", 13, 'L'}, {"UCA", 15, '*'}, {"UUA", 16, '*'},
        {"UUA", 0, 'L'}, {"AAA", 8, 'N'}, {"AAA", 0, 'K'}, {"CUG", 5, 'S'},
        {"ANG", 0, 'X'}, {"AT", 0, 'X'}, {"", 0, 'X'}, {"A-G", 0, 'X'},
        // Out of the table: the standard code.
        {"UGA", 17, '*'}, {"UGA", -1, '*'}, {"GGG", 99, 'G'},
    };
    for (const codon_case &c : cases)
        EXPECT_EQ(codaa(c.codon, c.code), c.aa) << c.codon << " in code " << c.code;
}

// The number is 16 * first + 4 * second + third, with A, C, G and U as 0 to 3. ACG is 0 + 4 + 2 =
// 6 and UUU is 48 + 12 + 3 = 63.
TEST(GeneticCode, CodonNumbers)
{
    EXPECT_EQ(calc_codon_number("AAA"), 0);
    EXPECT_EQ(calc_codon_number("acg"), 6);
    EXPECT_EQ(calc_codon_number("UUU"), 63);
    EXPECT_EQ(calc_codon_number("TTTx"), 63);   // only three characters count
    // 64 is one past the last real codon and stands for whatever cannot be numbered: a short
    // codon, an ambiguous base or a null pointer.
    EXPECT_EQ(calc_codon_number("TT"), 64);
    EXPECT_EQ(calc_codon_number("NNN"), 64);
    EXPECT_EQ(calc_codon_number(nullptr), 64);
}

// A codon that the code does not list as a start falls back to its ordinary amino acid: GUG is V
// in code 0 but M in code 2. An unknown code follows the standard one here too, so GUG in code 17
// is V.
TEST(GeneticCode, InitiationCodons)
{
    const codon_case cases[] = {
        {"GUG", 0, 'V'}, {"GUG", 2, 'M'}, {"CUG", 0, 'M'}, {"UUG", 0, 'M'},
        {"AUA", 1, 'M'}, {"CUG", 1, 'T'}, {"UUA", 3, 'M'}, {"AUU", 12, 'M'},
        {"AUU", 0, 'I'}, {"AUU", 16, 'M'}, {"GUG", 14, 'M'}, {"UGA", 0, '*'},
        {"NUG", 12, 'M'}, {"GUG", 17, 'V'},
    };
    for (const codon_case &c : cases)
        EXPECT_EQ(init_codon_to_aa(c.codon, c.code), c.aa) << c.codon << " in code " << c.code;
}

// Codons with ambiguity codes, under the standard code (0) and the vertebrate
// mitochondrial one (2: AGR stop, AUA M, UGA W).  One letter when every codon
// the codes stand for agrees, "X" otherwise.
TEST(GeneticCode, AmbiguousCodons)
{
    // Each ambiguous codon is expanded and the results compared. TRA stands for TAA and TGA, both
    // stops in code 0, but TGA is W in code 2, so the answer there becomes X. YTR covers CTA, CTG,
    // TTA and TTG, which are all L.
    const codon_case cases[] = {
        {"TCN", 0, 'S'}, {"TCN", 2, 'S'}, {"CTN", 0, 'L'}, {"CTN", 2, 'L'},
        {"GGR", 0, 'G'}, {"GGR", 2, 'G'}, {"YTR", 0, 'L'}, {"YTR", 2, 'L'},
        // CGR is R everywhere, AGR only in the standard code.
        {"MGR", 0, 'R'}, {"MGR", 2, 'X'}, {"AGR", 2, '*'}, {"AGR", 4, 'S'},
        {"TGR", 0, 'X'}, {"TGR", 2, 'W'}, {"ATR", 0, 'X'}, {"ATR", 2, 'M'},
        {"TAR", 0, '*'}, {"TRA", 0, '*'}, {"TRA", 2, 'X'}, {"UCN", 0, 'S'},
        {"GCN", 0, 'A'}, {"ACB", 0, 'T'}, {"GTD", 0, 'V'}, {"CCH", 0, 'P'},
        {"CGV", 0, 'R'}, {"GGK", 0, 'G'}, {"GGS", 0, 'G'}, {"GGW", 0, 'G'},
        {"ANG", 0, 'X'}, {"NNN", 0, 'X'}, {"NNN", 2, 'X'}, {"NTG", 0, 'X'},
        // Lower case, and mixed.
        {"tcn", 0, 'S'}, {"mgr", 0, 'R'}, {"tgr", 2, 'W'}, {"yTr", 2, 'L'}, {"ang", 0, 'X'},
        // A character that is no base code, a codon cut short.
        {"TCX", 0, 'X'}, {"TC-", 0, 'X'}, {"TC.", 0, 'X'}, {"TCZ", 0, 'X'}, {"TC*", 0, 'X'},
        {"TC", 0, 'X'}, {"T\0N", 0, 'X'}, {"TCN", 17, 'S'},
    };
    for (const codon_case &c : cases)
        EXPECT_EQ(codaa(c.codon, c.code), c.aa) << c.codon << " in code " << c.code;
    // A null codon must give the unknown letter instead of being dereferenced.
    EXPECT_EQ(codaa(nullptr, 0), 'X');

    // As a first codon: every codon stood for, as a first codon, must agree.
    const codon_case starts[] = {
        {"ATN", 0, 'X'}, {"ATN", 2, 'M'}, {"RTG", 0, 'X'}, {"RTG", 2, 'M'},
        {"YTG", 0, 'M'}, {"NTG", 12, 'M'}, {"NTG", 0, 'X'}, {"atn", 2, 'M'},
        {"TCN", 0, 'S'}, {"ANG", 0, 'X'}, {"NNN", 12, 'X'}, {"AT-", 2, 'X'},
    };
    // Agreement is judged on the letter after the start rule is applied. RTG is ATG or GTG: M and
    // V in code 0, hence X, but both are starts in code 2, hence M. TCN contains no start at all
    // and still gives S.
    for (const codon_case &c : starts)
        EXPECT_EQ(init_codon_to_aa(c.codon, c.code), c.aa) << c.codon << " in code " << c.code;
    EXPECT_EQ(init_codon_to_aa(nullptr, 2), 'X');
}

TEST(GeneticCode, Numbering)
{
    EXPECT_EQ(get_zelvo_gc_number(2), 2);
    EXPECT_EQ(get_zelvo_gc_number(11), 12);
    // NCBI number 7 has no row in the table, so it falls back to index 0, the standard code.
    EXPECT_EQ(get_zelvo_gc_number(7), 0);
    EXPECT_EQ(get_zelvo_gc_number(1), 0);
    EXPECT_EQ(get_zelvo_gc_number(23), 16);
    // The round trip holds for the whole table only if no two rows share an NCBI number.
    for (int k = 0; k < totcodes; k++) EXPECT_EQ(get_zelvo_gc_number(get_ncbi_gc_number(k)), k);
    EXPECT_EQ(get_ncbi_gc_number(12), 11);
    // Going the other way, an index outside the table on either side gives NCBI code 1, matching
    // the fallback used for translation.
    EXPECT_EQ(get_ncbi_gc_number(17), 1);
    EXPECT_EQ(get_ncbi_gc_number(-3), 1);
    EXPECT_STREQ(get_code_descr(0), "Universal genetic code");
    EXPECT_STREQ(get_code_descr(10), "UGA=W  AGR=S  UAA=Y AAA=N");
    EXPECT_STREQ(get_code_descr(17), "Unknown genetic code. Standard code is used.");
    EXPECT_STREQ(get_code_descr(-1), "Unknown genetic code. Standard code is used.");
}

// Every codon of every code, against the table written out codon by codon in
// A, C, G, U order (first base slowest); "-" in the initiation column is not
// an initiation codon.
struct code_row {
    int ncbi;
    const char *descr;
    // 64 letters, where position 16 * first + 4 * second + third belongs to the codon; position 14
    // (0 + 12 + 2) is AUG.
    const char *aa;
    // Same positions as aa. It lists only what differs at a start, so the ordinary letter must be
    // taken from aa wherever it has "-".
    const char *init;
};

TEST(GeneticCode, WholeTable)
{
    // Rows follow the program's index, not the NCBI order, so NCBI 3 comes before 2. A code added
    // to the table needs its row here at the same index, because a row left out would hold null
    // strings.
    const code_row rows[totcodes] = {
        {1, "Universal genetic code",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSS*CWCLFLF",
         "--------------M---------------M-------------------------------M-"},
        {3, "CUN=T  AUA=M  UGA=W",
         "KNKNTTTTRSRSMIMIQHQHPPPPRRRRTTTTEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF",
         "------------M-M-------------------------------------------------"},
        {2, "AGR=*  AUA=M  UGA=W",
         "KNKNTTTT*S*SMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF",
         "------------MMMM------------------------------M-----------------"},
        {4, "UGA=W",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF",
         "------------MMMM--------------M---------------M-------------M-M-"},
        {5, "AUA=M  UGA=W  AGR=S",
         "KNKNTTTTSSSSMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF",
         "------------MMMM------------------------------M---------------M-"},
        {12, "CUG=S",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLSLEDEDAAAAGGGGVVVV*Y*YSSSS*CWCLFLF",
         "--------------M---------------M---------------------------------"},
        {6, "UAR=Q",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVVQYQYSSSS*CWCLFLF",
         "--------------M-------------------------------------------------"},
        {10, "UGA=C",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSCCWCLFLF",
         "--------------M-------------------------------------------------"},
        {9, "UGA=W  AGR=S  AAA=N",
         "NNKNTTTTSSSSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF",
         "--------------M-------------------------------------------------"},
        {13, "UGA=W  AGR=G  AUA=M",
         "KNKNTTTTGSGSMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF",
         "--------------M-------------------------------------------------"},
        {14, "UGA=W  AGR=S  UAA=Y AAA=N",
         "NNKNTTTTSSSSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVVYY*YSSSSWCWCLFLF",
         "--------------M-------------------------------------------------"},
        {15, "UAG=Q",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*YQYSSSS*CWCLFLF",
         "--------------M-------------------------------------------------"},
        {11, "NUG=AUN=M when initiation codon",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSS*CWCLFLF",
         "------------MMMM--------------M---------------M---------------M-"},
        {16, "UAG=Leu",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*YLYSSSS*CWCLFLF",
         "--------------M-------------------------------------------------"},
        {21, "AUA=M  UGA=W  AGR=S AAA=N",
         "NNKNTTTTSSSSMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF",
         "--------------M-------------------------------M-----------------"},
        {22, "UAG=L UCA=*",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*YLY*SSS*CWCLFLF",
         "--------------M-------------------------------------------------"},
        {23, "UUA=*",
         "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSS*CWC*FLF",
         "--------------MM------------------------------M-----------------"},
    };
    const char bases[] = "ACGU";
    for (int k = 0; k < totcodes; k++) {
        SCOPED_TRACE("code " + std::to_string(k));
        EXPECT_EQ(genetic_code[k].ncbi, rows[k].ncbi);
        EXPECT_EQ(get_ncbi_gc_number(k), rows[k].ncbi);
        EXPECT_STREQ(get_code_descr(k), rows[k].descr);
        // The slot after the 64 codons is the one calc_codon_number selects for a codon it cannot
        // number.
        EXPECT_EQ(genetic_code[k].aa[64], 22);
        for (int c = 0; c < 64; c++) {
            // Splits the position back into bases: 14 gives 14 / 16 = 0 (A), 14 / 4 % 4 = 3 (U)
            // and 14 % 4 = 2 (G). The final 0 ends the string.
            const char codon[4] = {bases[c / 16], bases[c / 4 % 4], bases[c % 4], 0};
            EXPECT_EQ(codaa(codon, k), rows[k].aa[c]) << codon;
            // In code 0, position 30 (CUG) is L in aa but M in init, so M is expected at a start
            // and L elsewhere.
            char start = rows[k].init[c] == '-' ? rows[k].aa[c] : rows[k].init[c];
            EXPECT_EQ(init_codon_to_aa(codon, k), start) << codon;
        }
    }
}

// ---- translation of CDS sequences read from a flat division ---------------

int append(dir_file *d, const char *rec)
{
    // The new record goes right after the last one in use, whose number read_first_rec returns.
    int n = read_first_rec(d, nullptr) + 1;
    EXPECT_EQ(dir_write(d, n, 1, rec), 0);
    // Stores the new last number; without this the next append would compute the same n and
    // overwrite the record.
    write_first_rec(d, n, 0);
    return n;
}

std::string genbank_entry(const std::string &name, const std::string &seq, int64_t &off)
{
    std::string text = "LOCUS       " + name + "\nORIGIN\n";
    // Taken before the sequence is added, so it is the byte offset of the first sequence line. For
    // MAIN that is 17 bytes of LOCUS line plus 7 of ORIGIN line, 24 in all.
    off = static_cast<int64_t>(text.size());
    return text + sequence_lines_of(seq) + "//\n";
}

// MAIN holds the coding stretches below; CUT lies in a division cut short.
const std::string main_seq = "atgaaatgactggtgtaa"   //  1..18 M K stop L V stop
                             "ctgaaatagctg"         // 19..30 CTG start, internal stop
                             "actgaaatag"           // 31..40 frame 1: CTG AAA TAG
                             "gtgtgaaga"            // 41..49 code 2: GTG TGA AGA
                             "ttacat"               // 50..55 reverse strand: ATG TAA
                             "aaaaa"                // 56..60
                             "rtgtcnggrtaa";        // 61..72 ambiguity codes: RTG TCN GGR TAA

// Builds a small database on disk with two divisions, opens it, and then writes the entry, CDS and
// keyword records by hand. The tests refer to sequences by the record numbers that the helpers
// return.
class Translation : public ::testing::Test {
protected:
    temp_dir tmp;
    int main_rec = 0, cut_rec = 0;
    // Division rank and byte offset of MAIN's sequence packed into one value, kept because the
    // exons made by add_cds need the same address as the entry.
    uint32_t main_addr = 0;
    std::string divdir;

    void SetUp() override
    {
        reset_all_state();
        divdir = tmp.path() + "/div";
        mkdir(divdir.c_str(), 0755);
        int64_t o_main = 0, o_cut = 0;
        // The temporary stream is closed at the end of the statement, so the division file is
        // complete before the database is created.
        std::ofstream(divdir + "/DIVA.seq") << genbank_entry("MAIN", main_seq, o_main);
        std::ofstream(divdir + "/DIVB.seq") << genbank_entry("CUT", "atgaaataa", o_cut);
        dbcreate_options opt;
        opt.db_dir = tmp.path() + "/db";
        opt.divisions_dir = divdir;
        // The order sets the ranks passed to add_entry below: DIVA is 0 and DIVB is 1.
        opt.divisions = {"DIVA", "DIVB"};
        ASSERT_EQ(create_database(opt), 0);
        // Both directories must be in the environment before the database is opened, and the
        // database must be open before add_entry can write to its files.
        setenv("zelvo", opt.db_dir.c_str(), 1);
        setenv("gcgzelvo", divdir.c_str(), 1);
        dir_zelvoopen("WP");
        fragments_reset();
        main_rec = add_entry("MAIN", 0, o_main, static_cast<int>(main_seq.size()));
        main_addr = poffset(0, static_cast<uint32_t>(o_main));
        cut_rec = add_entry("CUT", 1, o_cut, 9);
    }
    void TearDown() override { reset_all_state(); }

    int add_entry(const char *name, int rank, int64_t off, int length)
    {
        char sub[LEN_SUBSEQ] = {}, loc[LEN_LOCUS] = {};
        char name16[17];
        std::memcpy(sub, padtosize(name16, name, 16), 16);
        // The sequence and locus records point at each other, so both numbers are worked out
        // before either record is appended.
        int subrec = read_first_rec(ksub, nullptr) + 1;
        put_int(sub, SUB_LENGTH, length);
        put_int(sub, SUB_PLOC, read_first_rec(kloc, nullptr) + 1);
        put_int(loc, LOC_SUB, subrec);
        put_uint(loc, LOC_SEQ_ADDR, poffset(rank, static_cast<uint32_t>(off)));
        append(ksub, sub);
        append(kloc, loc);
        return subrec;
    }

    // A one-piece CDS of MAIN from first to last.
    int add_cds(int first, int last, int frame_gc)
    {
        // A first greater than last puts the CDS on the reverse strand.
        char ext[LEN_EXTRACT] = {}, sub[LEN_SUBSEQ] = {};
        put_int(ext, EXT_MERE, main_rec);
        put_int(ext, EXT_FIRST, first);
        put_int(ext, EXT_LAST, last);
        put_uint(ext, EXT_MERE_ADDR, main_addr);
        // The exon is appended first because the CDS record has to hold its number.
        int e = append(kext, ext);
        char name16[17];
        std::memcpy(sub, padtosize(name16, "MAIN.CDS", 16), 16);
        // Works for both strands: 55..50 gives 5 + 1 = 6 bases.
        put_int(sub, SUB_LENGTH, std::abs(last - first) + 1);
        put_int(sub, SUB_PEXT, e);
        // Packs 100 * code + frame: 200 is code 2 in frame 0, while 1 is code 0 in frame 1.
        put_int(sub, SUB_FRAME_GC, frame_gc);
        return append(ksub, sub);
    }

    int add_keyword(const char *name)
    {
        char key[LEN_KEYWORDS] = {};
        char name40[41];
        std::memcpy(key, padtosize(name40, name, 40), 40);
        int k = append(kkey, key);
        // Enters the name in the hash index, after the record exists, so that a lookup by name can
        // find it.
        addhsh(k, kkey);
        return k;
    }

    // Turns a null result into "(none)", since a std::string cannot be built from null. This also
    // keeps a failure apart from an empty translation.
    static std::string tr(int num)
    {
        const char *p = translate_cds(num);
        return p != nullptr ? p : "(none)";
    }
};

// A stop is kept as '*' only as the last codon. CTG at 19 reads M when it opens the CDS 19..30,
// but L when the whole entry is translated, because it is then the seventh codon.
TEST_F(Translation, StopsInsideBecomeX)
{
    EXPECT_EQ(tr(add_cds(1, 18, 0)), "MKXLV*");
    EXPECT_EQ(tr(add_cds(19, 30, 0)), "MKXL");
    EXPECT_EQ(tr(add_cds(55, 50, 0)), "M*");
    EXPECT_EQ(tr(main_rec), "MKXLVXLKXLTEIGVKITXKXSG*");
}

// RTG is resolved by the start rule only in first position; in 58..72 it follows AAA, so even code
// 2 leaves it as X.
TEST_F(Translation, AmbiguousCodonsTranslateWhenTheCodeAgrees)
{
    // RTG first: ATG starts, GTG is V in the standard code; both start in code 2.
    EXPECT_EQ(tr(add_cds(61, 72, 0)), "XSG*");
    EXPECT_EQ(tr(add_cds(61, 72, 200)), "MSG*");
    // Not at the start: RTG is M or V.
    EXPECT_EQ(tr(add_cds(58, 72, 200)), "KXSG*");
}

TEST_F(Translation, FrameAndCode)
{
    // Frame 1, length 10: codons at 2, 5 and 8; the first is not an
    // initiation codon since the CDS does not start at its first base.
    EXPECT_EQ(tr(add_cds(31, 40, 1)), "LK*");
    // GTG TGA AGA in code 2 is a start, W and a final stop. The standard code reads the same bases
    // as V, an inner stop shown as X, and R.
    EXPECT_EQ(tr(add_cds(41, 49, 200)), "MW*");
    EXPECT_EQ(tr(add_cds(41, 49, 0)), "VXR");
    EXPECT_EQ(tr(add_cds(41, 49, 1700)), "VXR");   // unknown code: standard
    // Two bases hold no complete codon, which gives an empty string and not the null used for
    // failure.
    EXPECT_EQ(tr(add_cds(41, 42, 0)), "");
    // The last argument is the position within the CDS. Base 2 begins CTG, a standard start, but
    // it reads L because it is not at base 1.
    EXPECT_EQ(translate_init_codon(add_cds(31, 40, 0), 0, 2), 'L');
}

TEST_F(Translation, FivePrimePartialStartsWithoutInitiation)
{
    // This CDS opens with CTG, so its first letter shows whether the start rule was applied: M if
    // so, L if the CDS is marked as partial.
    int cds = add_cds(19, 30, 0);
    add_keyword("OTHER KEYWORD");
    EXPECT_EQ(tr(cds), "MKXL");   // keyword absent from the database
    int kw = add_keyword("5'-PARTIAL");
    int other = iknum("OTHER KEYWORD", kkey);
    // Linking an unrelated keyword must leave the start rule in force, so having some keyword is
    // not enough.
    EXPECT_EQ(mdshrt(ksub, cds, SUBSEQ_KEYWORDS, other, nullptr), 1);
    EXPECT_EQ(tr(cds), "MKXL");
    EXPECT_EQ(mdshrt(ksub, cds, SUBSEQ_KEYWORDS, kw, nullptr), 1);
    EXPECT_EQ(tr(cds), "LKXL");
    EXPECT_EQ(translate_init_codon(cds, 0, 1), 'L');
    EXPECT_EQ(translate_init_codon(add_cds(19, 30, 0), 0, 1), 'M');

    // The keyword's record changes meaning (as in another database): the
    // remembered number must not be trusted blindly.
    suphsh(kw, kkey);
    char key[LEN_KEYWORDS];
    ASSERT_EQ(dir_read(kkey, kw, 1, key), 1);
    char name40[41];
    std::memcpy(key, padtosize(name40, "RENAMED", 40), 40);
    ASSERT_EQ(dir_write(kkey, kw, 1, key), 0);
    int kw2 = add_keyword("5'-PARTIAL");
    int cds2 = add_cds(19, 30, 0);
    EXPECT_EQ(mdshrt(ksub, cds2, SUBSEQ_KEYWORDS, kw2, nullptr), 1);
    EXPECT_EQ(tr(cds2), "LKXL");
    // This CDS is still linked to record kw, which now reads RENAMED, so its CTG counts as a start
    // again. Only cds2, linked to the new record, is partial.
    EXPECT_EQ(tr(cds), "MKXL");
}

TEST_F(Translation, UnreadableCodonGivesNone)
{
    // Ten bytes end inside the LOCUS line, well before CUT's sequence at offset 23, while its
    // record still claims 9 bases.
    std::filesystem::resize_file(divdir + "/DIVB.seq", 10);
    EXPECT_EQ(translate_cds(cut_rec), nullptr);
    // A failed read in one division must not spoil the next translation from the other.
    EXPECT_EQ(tr(add_cds(1, 18, 0)), "MKXLV*");
}

}   // namespace
