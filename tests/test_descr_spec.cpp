// Tests of the one-line descriptions of entries and subsequences read from the division files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reset_all.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// Division text built line by line, remembering where each line starts.
struct division_text {
    std::string text;
    int64_t line(const std::string &l)
    {
        int64_t off = static_cast<int64_t>(text.size());
        text += l + "\n";
        return off;
    }
};

int append(dir_file *d, const char *rec)
{
    int n = read_first_rec(d, nullptr) + 1;
    EXPECT_EQ(dir_write(d, n, 1, rec), 0);
    write_first_rec(d, n, 0);
    return n;
}

// An entry's own sequence, its LOCUS record pointing at its first line.
int add_entry(const char *name, int64_t first_line)
{
    char sub[LEN_SUBSEQ] = {}, loc[LEN_LOCUS] = {};
    padtosize(sub, name, SUB_NAMELEN);
    put_int(sub, SUB_PLOC, read_first_rec(kloc, nullptr) + 1);
    int seq = read_first_rec(ksub, nullptr) + 1;
    put_int(loc, LOC_SUB, seq);
    put_uint(loc, LOC_ANNOT_ADDR, poffset(0, static_cast<uint32_t>(first_line)));
    append(kloc, loc);
    EXPECT_EQ(append(ksub, sub), seq);
    addhsh(seq, ksub);
    return seq;
}

// A subsequence whose list of annotation addresses names its feature's first line.
int add_subseq(const char *name, int64_t feature)
{
    char cell[LEN_SHORTL];
    put_uint(cell, SHRT_VAL, poffset(0, static_cast<uint32_t>(feature)));
    put_int(cell, SHRT_NEXT, 0);
    int c = append(kshrt, cell);
    char sub[LEN_SUBSEQ] = {};
    padtosize(sub, name, SUB_NAMELEN);
    put_int(sub, SUB_PEXT, 1);
    put_int(sub, SUB_PLOC, c);
    put_int(sub, SUB_LENGTH, 10);
    int seq = append(ksub, sub);
    addhsh(seq, ksub);
    return seq;
}

// short_descr or short_descr_p into a buffer guarded beyond n + 1 bytes.
std::string describe(char *(*fn)(int, char *, int), int seq, int n)
{
    std::vector<char> buf(static_cast<size_t>(n) + 9, '#');
    EXPECT_EQ(fn(seq, buf.data(), n), buf.data());
    for (size_t i = static_cast<size_t>(n) + 1; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past n + 1";
    return buf.data();
}

class ShortDescr : public ::testing::Test {
protected:
    void TearDown() override { reset_all_state(); }
};

TEST_F(ShortDescr, GenbankEntriesAndFeatures)
{
    test_db db;
    division_text t;
    const std::string d70(70, 'w'), d69(69, 'v');
    int64_t a = t.line("LOCUS       ENTRYA                   122 bp    DNA     linear   BCT 21-JUN-1999");
    t.line("DEFINITION  Short first line,");
    t.line("            a second one,");
    t.line("            and a third.");
    t.line("ACCESSION   AA0001");
    t.line("FEATURES             Location/Qualifiers");
    int64_t cds = t.line("     CDS             complement(join(10..21,");
    t.line("                     30..38))");
    t.line("                     /gene=\"kin\"");
    t.line("                     /product=\"kinase\"");
    t.line("                     /note=\"a fairly long note that goes on\"");
    t.line("                     /db_xref=\"never reached\"");
    int64_t trna = t.line("     tRNA            55..60 /note=\"x\"");
    t.line("                     /product=\"tRNA-Ala\"");
    int64_t misc = t.line("     misc_feature    1..5");
    t.line("                     12..13");
    t.line("ORIGIN");
    t.line("        1 acgtacgtac");
    t.line("//");
    int64_t b = t.line("LOCUS       ENTRYB                    10 bp    DNA     linear   BCT 21-JUN-1999");
    t.line("DEFINITION  " + d70);
    t.line("            not read.");
    t.line("//");
    int64_t c = t.line("LOCUS       ENTRYC                    10 bp    DNA     linear   BCT 21-JUN-1999");
    t.line("DEFINITION  " + d69);
    t.line("            read.");
    t.line("            no more.");
    t.line("//");
    int64_t d = t.line("LOCUS       ENTRYD                    10 bp    DNA     linear   BCT 21-JUN-1999");
    t.text += "DEFINITION  Last.";   // the end of the file ends the description
    db.write_division_file("DIV1.seq", t.text);
    ASSERT_EQ(db.create(), 0);
    db.open("WP");

    int ea = add_entry("ENTRYA", a), eb = add_entry("ENTRYB", b), ec = add_entry("ENTRYC", c),
        ed = add_entry("ENTRYD", d);
    int pe1 = add_subseq("ENTRYA.PE1", cds), tr1 = add_subseq("ENTRYA.TR1", trna),
        misc1 = add_subseq("ENTRYA.MI1", misc), orphan = add_subseq("NOSUCH.PE1", cds);

    struct row {
        int seq;
        int n;
        std::string want;
    };
    const row rows[] = {
        {ea, 200, "ENTRYA Short first line, a second one, and a third."},
        // 77 characters after the first line: no more lines are read.
        {eb, 200, "ENTRYB " + d70},
        // 76 characters: one more line.
        {ec, 200, "ENTRYC " + d69 + " read."},
        {ed, 200, "ENTRYD Last."},
        {ea, 10, "ENTRYA Sho"},
        {ea, 3, "ENT"},
        {ea, 0, ""},
        // Key, then the qualifier lines from column 21, until past 75 characters.
        {pe1, 200, "ENTRYA.PE1 CDS /gene=\"kin\" /product=\"kinase\" /note=\"a fairly long note that goes on\""},
        {pe1, 20, "ENTRYA.PE1 CDS /gene"},
        // A "/" on the first line is taken from there.
        {tr1, 200, "ENTRYA.TR1 tRNA/note=\"x\" /product=\"tRNA-Ala\""},
        // No qualifier before the feature ends.
        {misc1, 200, "ENTRYA.MI1 misc_feature"},
    };
    for (const row &r : rows) EXPECT_EQ(describe(short_descr, r.seq, r.n), r.want) << r.seq << " n=" << r.n;

    // The entry of a subsequence describes it in short_descr_p; an entry, or a
    // subsequence whose entry is not in the database, describes itself.
    EXPECT_EQ(describe(short_descr_p, pe1, 200), describe(short_descr, ea, 200));
    EXPECT_EQ(describe(short_descr_p, tr1, 30), describe(short_descr, ea, 30));
    EXPECT_EQ(describe(short_descr_p, ec, 200), describe(short_descr, ec, 200));
    EXPECT_EQ(describe(short_descr_p, orphan, 200),
              "NOSUCH.PE1 CDS /gene=\"kin\" /product=\"kinase\" /note=\"a fairly long note that goes on\"");
}

TEST_F(ShortDescr, EmblEntriesAndFeatures)
{
    test_db db;
    division_text t;
    int64_t e = t.line("ID   EMB1       standard; DNA; HUM; 100 BP.");
    t.line("XX");
    t.line("AC   X00001;");
    t.line("XX");
    t.line("DE   Human gene for something,");
    t.line("DE   second line.");
    t.line("XX");
    t.line("FH   Key             Location/Qualifiers");
    int64_t f = t.line("FT   CDS             1..10");
    t.line("FT                   /gene=\"g\"");
    t.line("FT                   /product=\"p\"");
    t.line("XX");
    t.line("SQ   Sequence 10 BP;");
    t.line("     acgtacgtac                                                        10");
    t.line("//");
    // No description lines: the entry ends its search.
    int64_t bare = t.line("ID   EMB2       standard; DNA; HUM; 10 BP.");
    t.line("XX");
    t.line("SQ   Sequence 10 BP;");
    t.line("     acgtacgtac                                                        10");
    t.line("//");
    t.line("ID   EMB3       standard; DNA; HUM; 10 BP.");
    t.line("DE   Another entry's description.");
    t.line("//");
    db.write_division_file("DIV1.dat", t.text);
    dbcreate_options opt = db.default_options();
    opt.embl = true;
    ASSERT_EQ(db.create(opt), 0);
    db.open("WP");
    ASSERT_TRUE(embl);

    int emb1 = add_entry("EMB1", e), emb2 = add_entry("EMB2", bare);
    int pe1 = add_subseq("EMB1.PE1", f);
    EXPECT_EQ(describe(short_descr, emb1, 200), "EMB1 Human gene for something, second line.");
    EXPECT_EQ(describe(short_descr, emb2, 200), "EMB2");
    EXPECT_EQ(describe(short_descr, pe1, 200), "EMB1.PE1 CDS /gene=\"g\" /product=\"p\"");
    EXPECT_EQ(describe(short_descr_p, pe1, 200), "EMB1 Human gene for something, second line.");
}

}  // namespace
