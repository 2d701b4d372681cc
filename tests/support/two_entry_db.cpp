// Test helper: a GenBank division of two entries and every index record of them, written as the loader would.
#include "two_entry_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "load_support.h"
#include "zelvo.h"

// Builds a two-entry GenBank division as text and then writes matching index records into a fresh
// database. build() notes the byte offset of each LOCUS line, sequence and feature while it
// composes the text, and passes these offsets to add_entry and add_subseq as addresses. Entries
// come first, because references and subsequences look up the records of the sequences they name.
// The helpers find or append a record and then link it into lists, mostly in both directions, so
// the text and the numbers passed in must be changed together.
std::string revcomp(const std::string &s)
{
    std::string r(s.rbegin(), s.rend());
    for (char &c : r) c = complementer_base(c);
    return r;
}

// A coding sequence of 21 bases (M K P G F A stop) cut in two exons.
const std::string two_entry_db::cds1 = "atgaaaccgggctttgcataa";
// The constants are initialized in the order written here, so cds1 has to precede the exons, and
// the exons seq_a. The cut after 9 bases gives atgaaaccg and ggctttgcataa.
const std::string two_entry_db::exon1 = cds1.substr(0, 9), two_entry_db::exon2 = cds1.substr(9);
// Entry A: 9 bases, revcomp(exon2) at 10..21, 8 bases, revcomp(exon1) at 30..38,
// then the first half of a CDS whose second half lies in entry B, then a tRNA.
const std::string two_entry_db::seq_a = "ccccccccc" + revcomp(exon2) + "cccccccc" + revcomp(exon1) + "ggggg" +
                                        "atggcc" + "ttttt" + "gcgcgc" + std::string(62, 'a');
// 1..9 filler, 10..21, 22..29 filler, 30..38, 39..43, 44..49 = atggcc, 50..54, 55..60 tRNA, 61..122
const std::string two_entry_db::seq_b = "tgctaa" + std::string(70, 'c');

void two_entry_db::build()
{
    std::string text;
    auto line = [&](const std::string &l) {
        // The offset is taken before the text is added, so it points at the first byte of the
        // line. It is valid in the division file too, which is written in binary mode without
        // changes.
        int64_t off = static_cast<int64_t>(text.size());
        text += l + "\n";
        return off;
    };
    auto origin = [&](const std::string &s) {
        int64_t off = static_cast<int64_t>(text.size());
        text += sequence_lines_of(s);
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
    // Only the offset of a feature's first line is kept; the continuation and qualifier lines
    // follow it in the text.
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
    if (b_feature_table) line("FEATURES             Location/Qualifiers");
    for (const std::string &f : extra_features) {
        size_t start = 0;
        // One offset is recorded for each extra feature, however many lines it has. A final
        // newline adds no blank line: for "x\ny\n" the loop writes x, then y, and stops with start
        // at 4, the size of the text.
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

    // A failure here returns from build() at once, leaving the record numbers a to tr1 as they
    // were.
    ASSERT_EQ(db.create(), 0);
    db.open("WP");
    a = add_entry("ENTRYA", a_annot, a_seq, static_cast<int>(seq_a.size()), {"AA0001", "AA0009"},
                  {"BACTERIA", "PROTEOBACTERIA", "ESCHERICHIA", "ESCHERICHIA COLI"}, {"KINASE"},
                  "21/06/99");
    add_reference(a, "SMITH1999", "J.BIOL.CHEM", "1999", {"SMITH,J.", "DOE,A."});
    b = add_entry("ENTRYB", b_annot, b_seq, static_cast<int>(seq_b.size()), {"BB0002"},
                  {"BACTERIA", "FIRMICUTES", "BACILLUS SUBTILIS"}, {}, "01/01/01");
    add_reference(b, "DOE2001", "NUCLEIC.ACIDS.RES", "2001", {"DOE,A."});
    // Pieces are listed in reading order with first > last for the reverse strand:
    // complement(join(10..21,30..38)) starts with 38..30, which is exon1, and goes on with 21..10,
    // which is exon2.
    pe1 = add_subseq("ENTRYA.PE1", "CDS", f1, {{a, 38, 30}, {a, 21, 10}}, 0);
    // The second piece names b, so entry B must have been added before this call.
    pe2 = add_subseq("ENTRYA.PE2", "CDS", f2, {{a, 44, 49}, {b, 1, 6}}, 0);
    tr1 = add_subseq("ENTRYA.TR1", "TRNA", f3, {{a, 55, 60}}, 0);
}

int two_entry_db::append(dir_file *d, const char *rec)
{
    int nsorted = 0;
    // The first record counts itself, so a file holding nothing else gives 2 as the next number.
    // The sorted count is read only from records of at least 14 bytes and written back unchanged,
    // because the new record lies after the sorted part; shorter records get 0.
    int n = read_first_rec(d, d->reclen >= 14 ? &nsorted : nullptr) + 1;
    EXPECT_EQ(dir_write(d, n, 1, rec), 0);
    write_first_rec(d, n, nsorted);
    return n;
}

int two_entry_db::smjyt(const std::string &name)
{
    char padded[21];
    padtosize(padded, name.c_str(), 20);
    // A lookup result of 0 means absent; any other value is the number of the existing record,
    // which is returned so that no duplicate is made.
    if (int r = fcode(ksmj, padded, 20)) return r;
    char rec[LEN_SMJYT] = {};
    std::memcpy(rec, padded, 20);
    return append(ksmj, rec);
}

int two_entry_db::named(dir_file *d, int reclen, int namelen, const std::string &name)
{
    // The buffer limits namelen to 40. The record is zeroed past the name, so its other fields
    // start out empty.
    char padded[41];
    padtosize(padded, name.c_str(), namelen);
    if (int r = fcode(d, padded, namelen)) return r;
    std::vector<char> rec(static_cast<size_t>(reclen), 0);
    std::memcpy(rec.data(), padded, static_cast<size_t>(namelen));
    return append(d, rec.data());
}

int two_entry_db::add_entry(const std::string &name, int64_t annot, int64_t seq, int length,
                            const std::vector<std::string> &accs, const std::vector<std::string> &taxa,
                            const std::vector<std::string> &keywords, const char *date)
{
    char sub[LEN_SUBSEQ] = {}, loc[LEN_LOCUS] = {};
    char padded[17];
    padtosize(padded, name.c_str(), 16);
    std::memcpy(sub, padded, 16);
    // The two records point at each other, so both numbers are worked out before either record is
    // written. Nothing may be appended to ksub or kloc in between; the checks on append below
    // confirm the numbers.
    int subrec = read_first_rec(ksub, nullptr) + 1;
    int locrec = read_first_rec(kloc, nullptr) + 1;
    put_int(sub, SUB_LENGTH, length);
    // This type is looked up without being made when missing, unlike the molecule below, which
    // goes through smjyt.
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
    mdlng(ksmj, get_int(sub, SUB_TYPE), SMJYT_SEQS, subrec, nullptr);
    int mol = smjyt("01DNA");
    mdlng(ksmj, mol, SMJYT_SEQS, subrec, nullptr);
    read_rec_into(kloc, locrec, loc);
    put_int(loc, LOC_MOLECULE, mol);
    const char *parent = nullptr;
    int species = 0;
    // Taxa run from the root down, each one created under the one before it. The loop ends with
    // species at the last name, ESCHERICHIA COLI for entry A, and only that one gets the sequence
    // in its list. parent points into the strings of taxa, which outlive the loop.
    for (const std::string &t : taxa) {
        species = crespecies(parent, t.c_str());
        parent = t.c_str();
    }
    put_int(loc, LOC_SPECIES, species);
    // The buffer is written back before the accession and reference lists are attached to this
    // same record; written later, it would put the old empty list fields back.
    EXPECT_EQ(dir_write(kloc, locrec, 1, loc), 0);
    mdlng(kspec, species, SPECIES_SEQS, subrec, nullptr);
    for (const std::string &acc : accs) {
        char padded[ACC_NAMELEN + 1];
        padtosize(padded, acc.c_str(), ACC_NAMELEN);
        int n = read_first_rec(kacc, nullptr) + 1;
        // pacc is the shared buffer that writeacc stores, so what an earlier accession left there
        // is cleared first.
        std::memset(pacc, 0, ACC_MEMLEN);
        std::memcpy(pacc + ACC_ACC, padded, ACC_NAMELEN);
        writeacc(n);
        // The count is raised inside the loop, since the next accession takes its number from it.
        write_first_rec(kacc, n, 0);
        mdshrt(kacc, n, ACCESS_SUBSEQS, subrec, nullptr);
        mdshrt(kloc, locrec, LOCUS_ACCESSIONS, n, nullptr);
    }
    for (const std::string &k : keywords) {
        int kw = crekeyword(nullptr, k.c_str());
        mdshrt(ksub, subrec, SUBSEQ_KEYWORDS, kw, nullptr);
        mdlng(kkey, kw, KEYWORDS_SEQS, subrec, nullptr);
    }
    return subrec;
}

void two_entry_db::add_reference(int seq, const std::string &key, const std::string &journal,
                                 const std::string &year, const std::vector<std::string> &authors)
{
    int bib = named(kbib, LEN_BIBLIO, BIB_NAMELEN, key);
    int j = smjyt("02" + journal), y = smjyt("03" + year);
    char rec[LEN_BIBLIO];
    read_rec_into(kbib, bib, rec);
    put_int(rec, BIB_JOURNAL, j);
    put_int(rec, BIB_YEAR, y);
    // Journal and year are stored before the lists below are attached to the record, so that this
    // older copy cannot overwrite them.
    EXPECT_EQ(dir_write(kbib, bib, 1, rec), 0);
    for (const std::string &au : authors) {
        // An author shared by two references is one record: DOE,A. is made for SMITH1999 and found
        // again for DOE2001, so both end up in its list.
        int aut = named(kaut, LEN_AUTHOR, AUT_NAMELEN, au);
        mdshrt(kbib, bib, BIBLIO_AUTHORS, aut, nullptr);
        mdshrt(kaut, aut, AUTHOR_REFERENCES, bib, nullptr);
    }
    mdshrt(kbib, bib, BIBLIO_SEQS, seq, nullptr);
    char s[LEN_SUBSEQ];
    read_rec_into(ksub, seq, s);
    // References hang on the locus record, which is reached through the sequence's SUB_PLOC field.
    mdshrt(kloc, get_int(s, SUB_PLOC), LOCUS_REFERENCES, bib, nullptr);
    mdlng(ksmj, j, SMJYT_SEQS, seq, nullptr);
    mdlng(ksmj, y, SMJYT_SEQS, seq, nullptr);
}

int two_entry_db::add_subseq(const std::string &name, const std::string &type, int64_t feature,
                             const std::vector<piece> &pieces, int frame_gc)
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
        // Appends in this loop get consecutive numbers, so the next piece is known before it
        // exists. With two pieces and first_ext 5, record 5 points to 6 and record 6 holds 0, the
        // end of the chain.
        put_int(ext, EXT_NEXT, i + 1 < pieces.size() ? first_ext + static_cast<int>(i) + 1 : 0);
        append(kext, ext);
        // The absolute difference covers both strands: 38..30 gives 9 and 21..10 gives 12,
        // together the 21 bases of cds1.
        length += std::abs(pieces[i].last - pieces[i].first) + 1;
    }
    int t = smjyt("04" + type);
    put_int(sub, SUB_LENGTH, length);
    put_int(sub, SUB_TYPE, t);
    put_int(sub, SUB_PEXT, first_ext);
    put_int(sub, SUB_FRAME_GC, frame_gc);
    int rec = append(ksub, sub);
    addhsh(rec, ksub);
    mdshrt(ksub, rec, SUBSEQ_FEATURES, static_cast<int>(poffset(0, static_cast<uint32_t>(feature))), nullptr);
    mdlng(ksmj, t, SMJYT_SEQS, rec, nullptr);
    for (const piece &p : pieces) mdlng(ksub, p.mere, SUBSEQ_SUBSEQS, rec, nullptr);
    return rec;
}

// ASSERT_EQ requires a function returning void, so the record comes back through buf, which must
// hold a whole record of d. A failure ends only this helper and the caller goes on.
void two_entry_db::read_rec_into(dir_file *d, int n, char *buf) { ASSERT_EQ(dir_read(d, n, 1, buf), 1); }
