// Tests of record-by-record deletion of entries and subsequences, and of renaming a subsequence after its gene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "reset_all.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

std::string revcomp(const std::string &s)
{
    std::string r(s.rbegin(), s.rend());
    for (char &c : r) c = complementer_base(c);
    return r;
}

const std::string cds1 = "atgaaaccgggctttgcataa";
const std::string exon1 = cds1.substr(0, 9), exon2 = cds1.substr(9);
const std::string seq_a = "ccccccccc" + revcomp(exon2) + "cccccccc" + revcomp(exon1) + "ggggg" + "atggcc" +
                          "ttttt" + "gcgcgc" + std::string(62, 'a');
const std::string seq_b = "tgctaa" + std::string(70, 'c');

struct piece {
    int mere, first, last;
};

// Writes the division file and every index record of two entries, as the loader would; the set stays open.
class read_fixture {
public:
    test_db db;
    int a = 0, b = 0, pe1 = 0, pe2 = 0, tr1 = 0;
    std::vector<std::string> extra_features;   // feature texts placed in entry B
    std::vector<int64_t> extra_offsets;

    void build()
    {
        std::string text;
        auto line = [&](const std::string &l) {
            int64_t off = static_cast<int64_t>(text.size());
            text += l + "\n";
            return off;
        };
        auto origin = [&](const std::string &s) {
            int64_t off = static_cast<int64_t>(text.size());
            for (size_t i = 0; i < s.size(); i += 60) {
                char num[24];
                std::snprintf(num, sizeof num, "%9zu", i + 1);
                std::string l = num;
                for (size_t j = i; j < i + 60 && j < s.size(); j += 10) l += " " + s.substr(j, std::min<size_t>(10, s.size() - j));
                line(l);
            }
            return off;
        };
        int64_t a_annot = line("LOCUS       ENTRYA                   122 bp    DNA     linear   BCT 21-JUN-1999");
        line("DEFINITION  Test entry A, with a spliced complemented CDS and a");
        line("            CDS ending in entry B.");
        line("ACCESSION   AA0001 AA0009");
        line("KEYWORDS    kinase.");
        line("SOURCE      Escherichia coli");
        line("  ORGANISM  Escherichia coli");
        line("            Bacteria; Proteobacteria; Escherichia.");
        line("FEATURES             Location/Qualifiers");
        int64_t f1 = line("     CDS             complement(join(10..21,");
        line("                     30..38))");
        line("                     /gene=\"kin\"");
        line("                     /product=\"kinase\"");
        line("                     /translation=\"MKPGFA\"");
        int64_t f2 = line("     CDS             join(44..49,BB0002:1..6)");
        line("                     /gene=\"spl\"");
        int64_t f3 = line("     tRNA            55..60");
        line("                     /product=\"tRNA-Ala\"");
        line("ORIGIN");
        int64_t a_seq = origin(seq_a);
        line("//");
        int64_t b_annot = line("LOCUS       ENTRYB                    76 bp    DNA     linear   BCT 01-JAN-2001");
        line("DEFINITION  Test entry B.");
        line("ACCESSION   BB0002");
        line("FEATURES             Location/Qualifiers");
        for (const std::string &f : extra_features) {
            size_t start = 0;
            extra_offsets.push_back(static_cast<int64_t>(text.size()));
            while (start < f.size()) {
                size_t nl = f.find('\n', start);
                if (nl == std::string::npos) nl = f.size();
                line(f.substr(start, nl - start));
                start = nl + 1;
            }
        }
        line("ORIGIN");
        int64_t b_seq = origin(seq_b);
        line("//");
        db.write_division_file("DIV1.seq", text);

        ASSERT_EQ(db.create(), 0);
        db.open("WP");
        a = add_entry("ENTRYA", a_annot, a_seq, static_cast<int>(seq_a.size()), {"AA0001", "AA0009"},
                      {"BACTERIA", "PROTEOBACTERIA", "ESCHERICHIA", "ESCHERICHIA COLI"}, {"KINASE"},
                      "21/06/99");
        add_reference(a, "SMITH1999", "J.BIOL.CHEM", "1999", {"SMITH,J.", "DOE,A."});
        b = add_entry("ENTRYB", b_annot, b_seq, static_cast<int>(seq_b.size()), {"BB0002"},
                      {"BACTERIA", "FIRMICUTES", "BACILLUS SUBTILIS"}, {}, "01/01/01");
        add_reference(b, "DOE2001", "NUCLEIC.ACIDS.RES", "2001", {"DOE,A."});
        pe1 = add_subseq("ENTRYA.PE1", "CDS", f1, {{a, 38, 30}, {a, 21, 10}}, 0);
        pe2 = add_subseq("ENTRYA.PE2", "CDS", f2, {{a, 44, 49}, {b, 1, 6}}, 0);
        tr1 = add_subseq("ENTRYA.TR1", "TRNA", f3, {{a, 55, 60}}, 0);
    }

public:
    static int append(dir_file *d, const char *rec)
    {
        int nsorted = 0;
        int n = read_first_rec(d, d->reclen >= 14 ? &nsorted : nullptr) + 1;
        EXPECT_EQ(dir_write(d, n, 1, rec), 0);
        write_first_rec(d, n, nsorted);
        return n;
    }

    static int smjyt(const std::string &name)
    {
        char padded[21];
        padtosize(padded, name.c_str(), 20);
        if (int r = fcode(ksmj, padded, 20)) return r;
        char rec[LEN_SMJYT] = {};
        std::memcpy(rec, padded, 20);
        return append(ksmj, rec);
    }

    static int named(dir_file *d, int reclen, int namelen, const std::string &name)
    {
        char padded[41];
        padtosize(padded, name.c_str(), namelen);
        if (int r = fcode(d, padded, namelen)) return r;
        std::vector<char> rec(static_cast<size_t>(reclen), 0);
        std::memcpy(rec.data(), padded, static_cast<size_t>(namelen));
        return append(d, rec.data());
    }

    int add_entry(const std::string &name, int64_t annot, int64_t seq, int length, const std::vector<std::string> &accs,
                  const std::vector<std::string> &taxa, const std::vector<std::string> &keywords, const char *date)
    {
        char sub[LEN_SUBSEQ] = {}, loc[LEN_LOCUS] = {};
        char padded[17];
        padtosize(padded, name.c_str(), 16);
        std::memcpy(sub, padded, 16);
        int subrec = read_first_rec(ksub, nullptr) + 1;
        int locrec = read_first_rec(kloc, nullptr) + 1;
        put_int(sub, SUB_LENGTH, length);
        put_int(sub, SUB_TYPE, fcode(ksmj, "04LOCUS", 20));
        put_int(sub, SUB_PLOC, locrec);
        put_int(loc, LOC_SUB, subrec);
        put_uint(loc, LOC_SEQ_ADDR, poffset(0, static_cast<uint32_t>(seq)));
        put_uint(loc, LOC_ANNOT_ADDR, poffset(0, static_cast<uint32_t>(annot)));
        std::memcpy(loc + LOC_DATE1, date, 8);
        std::memcpy(loc + LOC_DATE2, date, 8);
        EXPECT_EQ(append(ksub, sub), subrec);
        EXPECT_EQ(append(kloc, loc), locrec);
        addhsh(subrec, ksub);
        addlng(2, subrec);
        mdlng(ksmj, get_int(sub, SUB_TYPE), 1, subrec, nullptr);
        int mol = smjyt("01DNA");
        mdlng(ksmj, mol, 1, subrec, nullptr);
        read_rec_into(kloc, locrec, loc);
        put_int(loc, LOC_MOLECULE, mol);
        const char *parent = nullptr;
        int species = 0;
        for (const std::string &t : taxa) {
            species = crespecies(parent, t.c_str());
            parent = t.c_str();
        }
        put_int(loc, LOC_SPECIES, species);
        EXPECT_EQ(dir_write(kloc, locrec, 1, loc), 0);
        mdlng(kspec, species, 2, subrec, nullptr);
        for (const std::string &acc : accs) {
            char rec[LEN_ACCESS] = {};
            padtosize(rec, acc.c_str(), 8);
            int n = read_first_rec(kacc, nullptr) + 1;
            std::memcpy(pacc, rec, LEN_ACCESS);
            writeacc(n);
            write_first_rec(kacc, n, 0);
            mdshrt(kacc, n, 1, subrec, nullptr);
            mdshrt(kloc, locrec, 10, n, nullptr);
        }
        for (const std::string &k : keywords) {
            int kw = crekeyword(nullptr, k.c_str());
            mdshrt(ksub, subrec, 4, kw, nullptr);
            mdlng(kkey, kw, 2, subrec, nullptr);
        }
        return subrec;
    }

    void add_reference(int seq, const std::string &key, const std::string &journal, const std::string &year,
                       const std::vector<std::string> &authors)
    {
        int bib = named(kbib, LEN_BIBLIO, BIB_NAMELEN, key);
        int j = smjyt("02" + journal), y = smjyt("03" + year);
        char rec[LEN_BIBLIO];
        read_rec_into(kbib, bib, rec);
        put_int(rec, BIB_JOURNAL, j);
        put_int(rec, BIB_YEAR, y);
        EXPECT_EQ(dir_write(kbib, bib, 1, rec), 0);
        for (const std::string &au : authors) {
            int aut = named(kaut, LEN_AUTHOR, AUT_NAMELEN, au);
            mdshrt(kbib, bib, 2, aut, nullptr);
            mdshrt(kaut, aut, 1, bib, nullptr);
        }
        mdshrt(kbib, bib, 1, seq, nullptr);
        char s[LEN_SUBSEQ];
        read_rec_into(ksub, seq, s);
        mdshrt(kloc, get_int(s, SUB_PLOC), 8, bib, nullptr);
        mdlng(ksmj, j, 1, seq, nullptr);
        mdlng(ksmj, y, 1, seq, nullptr);
    }

    int add_subseq(const std::string &name, const std::string &type, int64_t feature, const std::vector<piece> &pieces,
                   int frame_gc)
    {
        char sub[LEN_SUBSEQ] = {};
        char padded[17];
        padtosize(padded, name.c_str(), 16);
        std::memcpy(sub, padded, 16);
        int first_ext = read_first_rec(kext, nullptr) + 1;
        int length = 0;
        for (size_t i = 0; i < pieces.size(); i++) {
            char ext[LEN_EXTRACT] = {}, m[LEN_SUBSEQ], l[LEN_LOCUS];
            read_rec_into(ksub, pieces[i].mere, m);
            read_rec_into(kloc, get_int(m, SUB_PLOC), l);
            put_int(ext, EXT_MERE, pieces[i].mere);
            put_int(ext, EXT_FIRST, pieces[i].first);
            put_int(ext, EXT_LAST, pieces[i].last);
            put_uint(ext, EXT_MERE_ADDR, get_uint(l, LOC_SEQ_ADDR));
            put_int(ext, EXT_NEXT, i + 1 < pieces.size() ? first_ext + static_cast<int>(i) + 1 : 0);
            append(kext, ext);
            length += std::abs(pieces[i].last - pieces[i].first) + 1;
        }
        int t = smjyt("04" + type);
        put_int(sub, SUB_LENGTH, length);
        put_int(sub, SUB_TYPE, t);
        put_int(sub, SUB_PEXT, first_ext);
        put_int(sub, SUB_FRAME_GC, frame_gc);
        int rec = append(ksub, sub);
        addhsh(rec, ksub);
        mdshrt(ksub, rec, 5, static_cast<int>(poffset(0, static_cast<uint32_t>(feature))), nullptr);
        mdlng(ksmj, t, 1, rec, nullptr);
        for (const piece &p : pieces) mdlng(ksub, p.mere, 3, rec, nullptr);
        return rec;
    }

    static void read_rec_into(dir_file *d, int n, char *buf) { ASSERT_EQ(dir_read(d, n, 1, buf), 1); }
};


// Every value of every list that names sequences, with where it was found.
std::vector<std::pair<std::string, int>> sequence_list_members()
{
    std::vector<std::pair<std::string, int>> all;
    auto add = [&](const std::string &where, const std::vector<int> &values) {
        for (int v : values) all.emplace_back(where, v);
    };
    char rec[LEN_LONGL];
    for (int i = 2; i <= read_first_rec(ksmj, nullptr); i++) {
        dir_read(ksmj, i, 1, rec);
        add("SMJYT " + std::to_string(i), long_list_to_vector(get_int(rec, SMJ_PLONG)));
    }
    for (int i = 2; i <= read_first_rec(kkey, nullptr); i++) {
        dir_read(kkey, i, 1, rec);
        add("KEYWORDS " + std::to_string(i), long_list_to_vector(get_int(rec, KEY_PLONG)));
    }
    for (int i = 2; i <= read_first_rec(kspec, nullptr); i++) {
        dir_read(kspec, i, 1, rec);
        add("SPECIES " + std::to_string(i), long_list_to_vector(get_int(rec, SPEC_PLONG)));
        add("SPECIES host " + std::to_string(i), long_list_to_vector(get_int(rec, SPEC_PLHOST)));
    }
    for (int i = 2; i <= read_first_rec(kacc, nullptr); i++) {
        readacc(i);
        add("ACCESS " + std::to_string(i), short_list_to_vector(get_int(pacc, ACC_PLSUB)));
    }
    for (int i = 2; i <= read_first_rec(kbib, nullptr); i++) {
        dir_read(kbib, i, 1, rec);
        add("BIBLIO " + std::to_string(i), short_list_to_vector(get_int(rec, BIB_PLSUB)));
    }
    for (int i = 2; i <= read_first_rec(ksub, nullptr); i++) {
        dir_read(ksub, i, 1, rec);
        if (get_int(rec, SUB_PEXT) <= 0)
            add("subsequences of " + std::to_string(i), long_list_to_vector(-get_int(rec, SUB_PEXT)));
    }
    add("entries", long_list_to_vector(2));
    return all;
}

std::string record(dir_file *d, int n, int len)
{
    std::string s(static_cast<size_t>(len), 0);
    EXPECT_EQ(dir_read(d, n, 1, s.data()), 1);
    return s;
}

class Deletion : public ::testing::Test {
protected:
    read_fixture fx;
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(fx.build()); }
    void TearDown() override { reset_all_state(); }
};

TEST_F(Deletion, EntryWithACdsTakingPiecesOfASecondEntry)
{
    std::string b_sub = record(ksub, fx.b, LEN_SUBSEQ);
    std::string b_loc = record(kloc, get_int(b_sub.data(), SUB_PLOC), LEN_LOCUS);
    ASSERT_EQ(long_list_to_vector(-get_int(b_sub.data(), SUB_PEXT)), std::vector<int>{fx.pe2});
    int a_loc = get_int(record(ksub, fx.a, LEN_SUBSEQ).data(), SUB_PLOC);
    int sub_count = read_first_rec(ksub, nullptr);

    EXPECT_EQ(delseq(fx.a), fx.a);

    // The second entry is whole: only its subsequence list, which named the
    // deleted CDS, is gone.
    std::string b_after = record(ksub, fx.b, LEN_SUBSEQ);
    EXPECT_EQ(get_int(b_after.data(), SUB_PEXT), 0);
    put_int(b_after.data(), SUB_PEXT, get_int(b_sub.data(), SUB_PEXT));
    EXPECT_EQ(b_after, b_sub);
    EXPECT_EQ(record(kloc, get_int(b_sub.data(), SUB_PLOC), LEN_LOCUS), b_loc);
    EXPECT_EQ(isenum("ENTRYB"), fx.b);

    // No list names a deleted sequence; the entry's own descriptors remain,
    // without sequences.
    const std::set<int> deleted{fx.a, fx.pe1, fx.pe2, fx.tr1};
    for (const auto &[where, v] : sequence_list_members())
        EXPECT_EQ(deleted.count(v), 0u) << where << " still names " << v;
    EXPECT_EQ(long_list_to_vector(2), std::vector<int>{fx.b});

    // The record forms a deletion leaves.
    std::vector<int> invalid = long_list_to_vector(3);
    std::sort(invalid.begin(), invalid.end());
    EXPECT_EQ(invalid, (std::vector<int>{1, fx.a, fx.pe1, fx.pe2, fx.tr1}));
    for (int s : deleted) {
        std::string r = record(ksub, s, LEN_SUBSEQ);
        EXPECT_EQ(r.substr(0, 16), DELETED_NAME);
        EXPECT_EQ(r.substr(16), std::string(LEN_SUBSEQ - 16, 0));
    }
    for (const char *n : {"ENTRYA", "ENTRYA.PE1", "ENTRYA.PE2", "ENTRYA.TR1"}) EXPECT_EQ(isenum(n), 0) << n;
    std::string loc = record(kloc, a_loc, LEN_LOCUS);
    EXPECT_EQ(loc.substr(0, LOC_DATE1), std::string(LOC_DATE1, 0));
    EXPECT_EQ(loc.substr(LOC_DATE1), DELETED_NAME);
    int nsorted = -1;
    EXPECT_EQ(read_first_rec(ksub, &nsorted), sub_count);
    EXPECT_EQ(nsorted, 0);
    EXPECT_NE(fcode(kacc, "AA0001", 6), 0);   // records without sequences stay in their files
    EXPECT_EQ(get_int(pacc, ACC_PLSUB), 0);
}

// The links of the LOCUS record beyond descriptors: neighbours, host, status and organelle.
TEST_F(Deletion, NeighbourLinksHostStatusAndOrganelle)
{
    int loc_a = get_int(record(ksub, fx.a, LEN_SUBSEQ).data(), SUB_PLOC);
    int loc_b = get_int(record(ksub, fx.b, LEN_SUBSEQ).data(), SUB_PLOC);
    int host = iknum("BACILLUS SUBTILIS", kspec);
    int status = read_fixture::smjyt("05PRELIMINARY"), organelle = read_fixture::smjyt("08MITOCHONDRION");
    auto set_fields = [](int loc, std::vector<std::pair<int, int>> fields) {
        std::string r = record(kloc, loc, LEN_LOCUS);
        for (auto [off, v] : fields) put_int(r.data(), off, v);
        ASSERT_EQ(dir_write(kloc, loc, 1, r.data()), 0);
    };
    set_fields(loc_a, {{LOC_NEXT_LOCUS, loc_b}, {LOC_PREV_LOCUS, loc_b}, {LOC_HOST, host}, {LOC_STATUS, status},
                       {LOC_ORGANELLE, organelle}});
    set_fields(loc_b, {{LOC_NEXT_LOCUS, loc_a}, {LOC_PREV_LOCUS, loc_a}, {LOC_STATUS, status}});
    for (int s : {fx.a, fx.b}) mdlng(ksmj, status, 1, s, nullptr);
    mdlng(ksmj, organelle, 1, fx.a, nullptr);
    mdlng(kspec, host, 6, fx.a, nullptr);
    std::string b_loc = record(kloc, loc_b, LEN_LOCUS);

    delseq(fx.a);
    std::string b_after = record(kloc, loc_b, LEN_LOCUS);
    EXPECT_EQ(get_int(b_after.data(), LOC_NEXT_LOCUS), 0);
    EXPECT_EQ(get_int(b_after.data(), LOC_PREV_LOCUS), 0);
    put_int(b_after.data(), LOC_NEXT_LOCUS, loc_a);
    put_int(b_after.data(), LOC_PREV_LOCUS, loc_a);
    EXPECT_EQ(b_after, b_loc) << "nothing else of B's LOCUS changes";

    auto plong = [](dir_file *d, int rec, int off) { return long_list_to_vector(get_int(record(d, rec, d->reclen).data(), off)); };
    EXPECT_EQ(plong(ksmj, status, SMJ_PLONG), std::vector<int>{fx.b});
    EXPECT_TRUE(plong(ksmj, organelle, SMJ_PLONG).empty());
    EXPECT_TRUE(plong(kspec, host, SPEC_PLHOST).empty());
    EXPECT_EQ(plong(kspec, host, SPEC_PLONG), std::vector<int>{fx.b}) << "B's own species list stays";
}

TEST_F(Deletion, DeletingAgainChangesNothing)
{
    delseq(fx.a);
    dir_zelvoflush(0);
    std::string shortl = fx.db.index_file("SHORTL"), longl = fx.db.index_file("LONGL"),
                subseq = fx.db.index_file("SUBSEQ");
    delseq(fx.a);
    delseq(fx.pe1);
    delseq(0);
    delseq(1 << 20);
    dir_zelvoflush(0);
    EXPECT_EQ(fx.db.index_file("SHORTL"), shortl);
    EXPECT_EQ(fx.db.index_file("LONGL"), longl);
    EXPECT_EQ(fx.db.index_file("SUBSEQ"), subseq);
}

TEST_F(Deletion, SubsequenceAloneLeavesItsDefiningEntryEvenWithoutAPieceThere)
{
    // ENTRYA.PE3 lies wholly in entry B, but is defined by entry A.
    int pe3 = 0;
    {
        char sub[LEN_SUBSEQ] = {}, ext[LEN_EXTRACT] = {};
        std::memcpy(sub, "ENTRYA.PE3      ", 16);
        int e = read_first_rec(kext, nullptr) + 1;
        put_int(ext, EXT_MERE, fx.b);
        put_int(ext, EXT_FIRST, 10);
        put_int(ext, EXT_LAST, 20);
        ASSERT_EQ(dir_write(kext, e, 1, ext), 0);
        write_first_rec(kext, e, 0);
        put_int(sub, SUB_LENGTH, 11);
        put_int(sub, SUB_PEXT, e);
        pe3 = read_first_rec(ksub, nullptr) + 1;
        ASSERT_EQ(dir_write(ksub, pe3, 1, sub), 0);
        write_first_rec(ksub, pe3, 0);
        addhsh(pe3, ksub);
        mdlng(ksub, fx.b, 3, pe3, nullptr);
        mdlng(ksub, fx.a, 3, pe3, nullptr);
    }
    delseq(pe3);
    auto subs_of = [](int seq) {
        std::vector<int> v = long_list_to_vector(-get_int(record(ksub, seq, LEN_SUBSEQ).data(), SUB_PEXT));
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(subs_of(fx.a), (std::vector<int>{fx.pe1, fx.pe2, fx.tr1}));
    EXPECT_EQ(subs_of(fx.b), std::vector<int>{fx.pe2});
    EXPECT_EQ(isenum("ENTRYA.PE3"), 0);
    // The entries themselves are untouched.
    EXPECT_EQ(isenum("ENTRYA"), fx.a);
    EXPECT_EQ(long_list_to_vector(2).size(), 2u);
}

TEST_F(Deletion, LastEntryLeavesTheListOfEntriesEmpty)
{
    delseq(fx.b);
    EXPECT_EQ(long_list_to_vector(2), std::vector<int>{fx.a});
    // A is now the list's only value: the block operation alone would leave it there.
    delseq(fx.a);
    EXPECT_TRUE(long_list_to_vector(2).empty());
    std::string block = record(klng, 2, LEN_LONGL);
    EXPECT_EQ(block, std::string(LEN_LONGL, 0));
    std::vector<uint32_t> bits(static_cast<size_t>(lenw) + 1);
    lngbit(2, bits.data());
    EXPECT_EQ(irbit(bits.data(), 0, lenbit), 0);
}

struct rename_case {
    const char *feature;   // qualifier lines after "     CDS             1..6"
    int result;
    const char *name;      // name after the call
};

class Rename : public ::testing::Test {
protected:
    read_fixture fx;
    std::vector<int> subs;
    static constexpr rename_case cases[] = {
        {"/gene=\"abc\"", 1, "ENTRYB.ABC"},
        {"/nomgen=\"x y@z\"", 1, "ENTRYB.X-YZ"},
        {"/note=\"n\"\n                     /standard_name=\"std\"", 1, "ENTRYB.STD"},
        {"/standard_name=\"s1\"\n                     /gene=\"g1\"", 1, "ENTRYB.G1"},
        {"/gene=\"averyverylongname\"", 0, "ENTRYB.PE5"},   // 7 + 17 characters
        {"/gene=\"abc\"", 0, "ENTRYB.PE6"},                 // ENTRYB.ABC is taken
        {"/product=\"p\"", 0, "ENTRYB.PE7"},
        {"", 0, "ENTRYB.PE8"},
        {"/gene=\"\"", 0, "ENTRYB.PE9"},
    };
    void SetUp() override
    {
        for (const rename_case &c : cases)
            fx.extra_features.push_back(std::string("     CDS             1..6") +
                                        (c.feature[0] ? std::string("\n                     ") + c.feature : ""));
        ASSERT_NO_FATAL_FAILURE(fx.build());
        for (size_t i = 0; i < std::size(cases); i++)
            subs.push_back(add(("ENTRYB.PE" + std::to_string(i + 1)).c_str(), fx.extra_offsets[i]));
    }
    void TearDown() override { reset_all_state(); }
    int add(const char *name, int64_t feature)
    {
        char sub[LEN_SUBSEQ] = {}, ext[LEN_EXTRACT] = {};
        padtosize(sub, name, 16);
        int e = read_first_rec(kext, nullptr) + 1;
        put_int(ext, EXT_MERE, fx.b);
        put_int(ext, EXT_FIRST, 1);
        put_int(ext, EXT_LAST, 6);
        EXPECT_EQ(dir_write(kext, e, 1, ext), 0);
        write_first_rec(kext, e, 0);
        put_int(sub, SUB_LENGTH, 6);
        put_int(sub, SUB_PEXT, e);
        int rec = read_first_rec(ksub, nullptr) + 1;
        EXPECT_EQ(dir_write(ksub, rec, 1, sub), 0);
        write_first_rec(ksub, rec, 0);
        addhsh(rec, ksub);
        mdshrt(ksub, rec, 5, static_cast<int>(poffset(0, static_cast<uint32_t>(feature))), nullptr);
        return rec;
    }
};

TEST_F(Rename, AfterTheGeneQualifier)
{
    for (size_t i = 0; i < std::size(cases); i++) {
        const rename_case &c = cases[i];
        char qual[200];
        EXPECT_EQ(chgnam(subs[i], qual, sizeof qual), c.result) << c.feature;
        char name[17];
        EXPECT_STREQ(name_from_record(name, record(ksub, subs[i], LEN_SUBSEQ).data(), 16), c.name) << c.feature;
        EXPECT_EQ(isenum(c.name), subs[i]) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(isenum(("ENTRYB.PE" + std::to_string(i + 1)).c_str()), 0);
        }
    }
    char qual[200];
    EXPECT_EQ(chgnam(subs[0], qual, sizeof qual), 0);   // its new name is its own
    EXPECT_STREQ(qual, "/GENE=\"ABC\" ");
    EXPECT_EQ(chgnam(fx.b, qual, sizeof qual), 0);      // an entry's own sequence
    EXPECT_EQ(chgnam(fx.pe1, qual, sizeof qual), 1);    // ENTRYA.PE1 /gene="kin"
    EXPECT_EQ(isenum("ENTRYA.KIN"), fx.pe1);
    // The renamed CDS still reads and translates.
    EXPECT_STREQ(translate_cds(fx.pe1), "MKPGFA*");
}

}   // namespace
