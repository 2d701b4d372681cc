// Tests of idxcheck: sound databases pass, each kind of damage is named with exit 1, unreadable ones exit 2.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "check/check.h"
#include "idxcheck_run.h"
#include "robust_run.h"
#include "real_data.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// Two GenBank entries; ENTA has a CDS made of a piece of itself and a piece of ENTB.
const char division_text[] =
    "LOCUS       ENTA                      30 bp    DNA             BCT       21-MAY-1993\n"
    "FEATURES             Location/Qualifiers\n"
    "     CDS             join(1..9,ENTB:4..6)\n"
    "ORIGIN\n"
    "        1 acgtacgtac gtacgtacgt acgtacgtac\n"
    "//\n"
    "LOCUS       ENTB                      20 bp    DNA             BCT       22-MAY-1993\n"
    "ORIGIN\n"
    "        1 acgtacgtac gtacgtacgt\n"
    "//\n";

// Returns where `what` starts in the text, which is also its byte offset in DIV1.seq, since that
// file holds exactly this text. A missing string fails the test through EXPECT_NE but does not
// stop it, and the npos then returned is cut to 32 bits.
uint32_t offset_of(const std::string &text, const std::string &what, size_t from = 0)
{
    size_t at = text.find(what, from);
    EXPECT_NE(at, std::string::npos) << what;
    return static_cast<uint32_t>(at);
}

// Record 1 is the header and its count includes itself, so the new record gets number count + 1: a
// file with a count of 1 gets its first record at 2. The record goes out before the header that
// counts it. With nsorted_keep at -1 the sorted count is written back as read; 0 or more replaces
// it, and callers that append names in no order pass 0.
int append_record(dir_file *dir, const void *rec, int nsorted_keep = -1)
{
    int nsorted = 0;
    int n = read_first_rec(dir, &nsorted) + 1;
    if (dir_write(dir, n, 1, rec) != 0) dir_writeerr(dir, n);
    write_first_rec(dir, n, nsorted_keep >= 0 ? nsorted_keep : nsorted);
    return n;
}

// The name field is filled with blanks and the bytes after it stay zero, so links and numbers
// behind the name start out empty. A name longer than namelen is cut, and no terminating zero is
// stored.
int append_named(dir_file *dir, int reclen, int namelen, const char *name, int nsorted_keep = -1)
{
    std::vector<char> rec(static_cast<size_t>(reclen), 0);
    std::memset(rec.data(), ' ', static_cast<size_t>(namelen));
    std::memcpy(rec.data(), name, std::min<size_t>(std::strlen(name), static_cast<size_t>(namelen)));
    return append_record(dir, rec.data(), nsorted_keep);
}

// Record numbers of the sample database.
struct sample {
    // The preset numbers follow from the order of appends in build_sample: record 1 is the header,
    // so ENTA, ENTB and ENTA.PE1 become SUBSEQ 2, 3 and 4. Changing that order breaks these values
    // and the record numbers spelled out in the expected messages. The members set to 0 are filled
    // in as their records are made.
    int enta = 2, entb = 3, cds = 4;   // SUBSEQ
    int loca = 2, locb = 3;            // LOCUS
    int kw1 = 0, kw2 = 0, species = 0;
    int bib = 0, smith = 0, jones = 0;
};

// Writes the sample database the way a loader would: records first, then every
// link through the library's list, hash and hierarchy operations.
sample build_sample(test_db &db)
{
    sample s;
    db.write_division_file("DIV1.seq", division_text);
    EXPECT_EQ(db.create(), 0);
    db.open("WP");
    const std::string text = division_text;
    // Addresses combine a division rank, here 0, with a byte offset into the division file. They
    // have to point at the real lines, because a run with the files option reads the line at each
    // address.
    uint32_t annot_a = poffset(0, offset_of(text, "LOCUS       ENTA"));
    uint32_t annot_b = poffset(0, offset_of(text, "LOCUS       ENTB"));
    uint32_t seq_a = poffset(0, offset_of(text, "        1 acgtacgtac gtacgtacgt acgtacgtac"));
    // The newline in the searched string matters. ENTA's sequence line begins with the same 20
    // bases but goes on with a blank and a third group, so the search passes over it and stops at
    // ENTB's line.
    uint32_t seq_b = poffset(0, offset_of(text, "        1 acgtacgtac gtacgtacgt\n"));
    uint32_t feature = poffset(0, offset_of(text, "     CDS"));

    int locus_code = fcode(ksmj, "04LOCUS", 20);
    int cds_code = fcode(ksmj, "04CDS", 20);
    int smj_sorted = 0;
    read_first_rec(ksmj, &smj_sorted);
    // The three names go behind the sorted part of SMJYT, and the sorted count read above is kept,
    // so they count as an unsorted tail.
    int dna = append_named(ksmj, LEN_SMJYT, 20, "01DNA", smj_sorted);
    int jour = append_named(ksmj, LEN_SMJYT, 20, "02JOUR", smj_sorted);
    int year = append_named(ksmj, LEN_SMJYT, 20, "031993", smj_sorted);

    // The length of ENTA.PE1 is the sum of its pieces: 1..9 gives 9 bases and 4..6 gives 3,
    // together 12.
    struct seq_def { const char *name; int length; int type; } seqs[] = {
        {"ENTA", 30, locus_code}, {"ENTB", 20, locus_code}, {"ENTA.PE1", 12, cds_code}};
    for (const seq_def &d : seqs) {
        char rec[LEN_SUBSEQ] = {0};
        padtosize(psub, d.name, SUB_NAMELEN);
        std::memcpy(rec, psub, SUB_NAMELEN);
        put_int(rec, SUB_LENGTH, d.length);
        put_int(rec, SUB_TYPE, d.type);
        int n = append_record(ksub, rec, 0);
        addhsh(n, ksub);
        // The type record must list the sequence as well as being named by it. Most links in this
        // database are stored from both ends, and idxcheck compares the two.
        mdlng(ksmj, d.type, SMJYT_SEQS, n, nullptr);
    }
    struct loc_def { int sub; uint32_t seq, annot; } locs[] = {{s.enta, seq_a, annot_a}, {s.entb, seq_b, annot_b}};
    for (const loc_def &d : locs) {
        char rec[LEN_LOCUS] = {0};
        put_int(rec, LOC_SUB, d.sub);
        put_uint(rec, LOC_SEQ_ADDR, d.seq);
        put_uint(rec, LOC_ANNOT_ADDR, d.annot);
        put_int(rec, LOC_MOLECULE, dna);
        // Two dates of 8 characters stand side by side without a terminator, hence exactly 16
        // bytes.
        std::memcpy(rec + LOC_DATE1, "05/21/9305/21/93", 16);
        int n = append_record(kloc, rec, 0);
        char sub[LEN_SUBSEQ];
        // The SUBSEQ record is read back from disk, not rebuilt, because it also holds the hash
        // chain link (SUB_HASH_NEXT). Writing the earlier buffer again would lose whatever addhsh
        // stored there.
        dir_read(ksub, d.sub, 1, sub);
        put_int(sub, SUB_PLOC, n);
        dir_write(ksub, d.sub, 1, sub);
        // LONGL block 2 is the list of entry sequences. ENTA and ENTB go there; the CDS, a
        // subsequence, does not, and the DamageListOfEntries case relies on that.
        addlng(2, d.sub);
        mdlng(ksmj, dna, SMJYT_SEQS, d.sub, nullptr);
    }
    // the CDS: pieces 1..9 of ENTA and 4..6 of ENTB
    struct piece { int mere, first, last; uint32_t addr; } pieces[] = {{s.enta, 1, 9, seq_a}, {s.entb, 4, 6, seq_b}};
    int first_ext = 0;
    for (size_t i = 0; i < 2; i++) {
        char rec[LEN_EXTRACT] = {0};
        put_int(rec, EXT_MERE, pieces[i].mere);
        put_int(rec, EXT_FIRST, pieces[i].first);
        put_int(rec, EXT_LAST, pieces[i].last);
        put_uint(rec, EXT_MERE_ADDR, pieces[i].addr);
        // The number is worked out before the append so that the first piece can name the second
        // in EXT_NEXT. On a fresh file the pieces become records 2 and 3: record 2 points to 3,
        // and record 3 holds 0, which ends the chain.
        int n = read_first_rec(kext, nullptr) + 1;
        put_int(rec, EXT_NEXT, i == 0 ? n + 1 : 0);
        append_record(kext, rec, 0);
        if (i == 0) first_ext = n;
    }
    char sub[LEN_SUBSEQ];
    dir_read(ksub, s.cds, 1, sub);
    put_int(sub, SUB_PEXT, first_ext);
    dir_write(ksub, s.cds, 1, sub);
    // The address of the feature line is stored as a list value, so it is cast to the signed type
    // the list functions take.
    mdshrt(ksub, s.cds, SUBSEQ_FEATURES, static_cast<int>(feature), nullptr);
    // The CDS is listed under both parents because it takes a piece from each of them, although
    // its name derives from ENTA alone.
    mdlng(ksub, s.enta, SUBSEQ_SUBSEQS, s.cds, nullptr);
    mdlng(ksub, s.entb, SUBSEQ_SUBSEQS, s.cds, nullptr);

    // keywords: KW1 on both entries, KW2 (under KW1) on the CDS
    s.kw1 = crekeyword(nullptr, "KW1");
    s.kw2 = crekeyword("KW1", "KW2");
    for (int seq : {s.enta, s.entb}) {
        mdshrt(ksub, seq, SUBSEQ_KEYWORDS, s.kw1, nullptr);
        mdlng(kkey, s.kw1, KEYWORDS_SEQS, seq, nullptr);
    }
    mdshrt(ksub, s.cds, SUBSEQ_KEYWORDS, s.kw2, nullptr);
    mdlng(kkey, s.kw2, KEYWORDS_SEQS, s.cds, nullptr);

    s.species = crespecies("BACTERIA", "ESCHERICHIA COLI");
    for (int l : {s.loca, s.locb}) {
        char rec[LEN_LOCUS];
        dir_read(kloc, l, 1, rec);
        put_int(rec, LOC_SPECIES, s.species);
        dir_write(kloc, l, 1, rec);
        // The species lists sequences, not LOCUS records, so the number added is the one found in
        // LOC_SUB.
        mdlng(kspec, s.species, SPECIES_SEQS, get_int(rec, LOC_SUB), nullptr);
    }

    // an accession number of ENTA
    std::memset(pacc, 0, ACC_MEMLEN);
    padtosize(pacc, "X00001", ACC_NAMELEN);
    writeacc(2);
    // The header now counts two records, itself and X00001, and calls both sorted, which a single
    // name trivially is.
    write_first_rec(kacc, 2, 2);
    mdshrt(kacc, 2, ACCESS_SUBSEQS, s.enta, nullptr);
    mdshrt(kloc, s.loca, LOCUS_ACCESSIONS, 2, nullptr);

    // a reference of ENTA with two authors, appended in no order
    char bib[LEN_BIBLIO] = {0};
    // The 40-character name field is blank filled before the name is copied in; the rest of the
    // record stays zero until the journal and year are set.
    std::memset(bib, ' ', 40);
    std::memcpy(bib, "REF1", 4);
    put_int(bib, BIB_JOURNAL, jour);
    put_int(bib, BIB_YEAR, year);
    s.bib = append_record(kbib, bib, 0);
    // SMITH becomes AUTHOR record 2 and JONES record 3, which is not alphabetical. That is sound
    // while the header claims no sorted records, and the DesortSortedFile case turns it into a
    // violation by changing the header alone.
    s.smith = append_named(kaut, LEN_AUTHOR, 20, "SMITH", 0);
    s.jones = append_named(kaut, LEN_AUTHOR, 20, "JONES", 0);
    mdshrt(kbib, s.bib, BIBLIO_SEQS, s.enta, nullptr);
    mdshrt(kloc, s.loca, LOCUS_REFERENCES, s.bib, nullptr);
    for (int a : {s.smith, s.jones}) {
        mdshrt(kbib, s.bib, BIBLIO_AUTHORS, a, nullptr);
        // Each author is linked to the reference and the reference to each author; leaving out one
        // direction would make the sample itself unsound.
        mdshrt(kaut, a, AUTHOR_REFERENCES, s.bib, nullptr);
    }
    mdlng(ksmj, jour, SMJYT_SEQS, s.enta, nullptr);
    mdlng(ksmj, year, SMJYT_SEQS, s.enta, nullptr);
    // Callers patch bytes and run idxcheck on the files themselves, so everything is closed before
    // the sample is handed out.
    db.close();
    write_quick_meres();
    zelvo_reset_state();
    return s;
}

// ---- byte patches on the closed files --------------------------------------

std::string file_path(test_db &db, const char *file) { return db.db_dir() + "/" + file; }

// Records count from 1, so with 8-byte SHORTL records, record 3 at offset 4 is read from byte 2 *
// 8 + 4 = 20. A position past the end of the file yields 0, which the caller cannot tell from a
// stored 0.
int32_t peek(test_db &db, const char *file, int reclen, int rec, int off)
{
    std::string data = read_whole_file(file_path(db, file));
    size_t at = static_cast<size_t>(rec - 1) * reclen + off;
    if (at + 4 > data.size()) return 0;
    return get_int(data.data() + at, 0);
}

// The whole file is read, changed in memory and written back. A failed ASSERT leaves this function
// only; the caller goes on, with the test already marked as failed.
void poke(test_db &db, const char *file, int reclen, int rec, int off, int32_t value)
{
    std::string data = read_whole_file(file_path(db, file));
    size_t at = static_cast<size_t>(rec - 1) * reclen + off;
    ASSERT_LE(at + 4, data.size());
    put_int(data.data() + at, 0, value);
    ASSERT_TRUE(write_whole_file(file_path(db, file), data));
}

// The position counts from the start of the file, header included, and the replacement has the
// length of what it covers, so the file size and all records behind it stay put.
void poke_bytes(test_db &db, const char *file, size_t at, const std::string &bytes)
{
    std::string data = read_whole_file(file_path(db, file));
    ASSERT_LE(at + bytes.size(), data.size());
    data.replace(at, bytes.size(), bytes);
    ASSERT_TRUE(write_whole_file(file_path(db, file), data));
}

program_result check(test_db &db, bool files = false) { return run_idxcheck(db.db_dir(), db.divisions_dir(), files); }

// ---- sound databases --------------------------------------------------------

TEST(IdxcheckSound, FreshDatabasePasses)
{
    test_db db;
    ASSERT_EQ(db.create(), 0);
    program_result r = check(db);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0 violations"), std::string::npos) << r.out;
}

// Runs with and without the files option, and neither may print a warning. The copies of SUBSEQ
// and SHORTL taken before and after must be equal: checking leaves these files unchanged.
TEST(IdxcheckSound, HandLoadedDatabasePassesAndReadsTheDivisionFiles)
{
    test_db db;
    build_sample(db);
    std::string before = read_whole_file(file_path(db, "SUBSEQ")) + read_whole_file(file_path(db, "SHORTL"));
    for (bool files : {false, true}) {
        program_result r = check(db, files);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("warning: "), std::string::npos) << r.out;
    }
    EXPECT_EQ(before, read_whole_file(file_path(db, "SUBSEQ")) + read_whole_file(file_path(db, "SHORTL")));
}

// Both forms must leave the exit status at 0, but they are reported differently. The removed
// SUBSEQ record is in LONGL list 3 and is not mentioned at all; the rejected one is missing from
// that list and earns a warning.
TEST(IdxcheckSound, DeletedAndRejectedRecordFormsAreAccepted)
{
    test_db db;
    sample s = build_sample(db);
    db.open("WP");
    // what removing an entry leaves (name of 16 'x', LOCUS zeros with dates of 'x', listed in LONGL list 3)
    char sub[LEN_SUBSEQ] = {0};
    std::memset(sub, 'x', SUB_NAMELEN);
    int removed = append_record(ksub, sub, 0);
    addlng(3, removed);
    char loc[LEN_LOCUS] = {0};
    std::memset(loc + LOC_DATE1, 'x', 16);
    append_record(kloc, loc, 0);
    // what rejecting an entry leaves: an all-zero LOCUS and a deleted SUBSEQ not in list 3
    int rejected = append_record(ksub, sub, 0);
    // The buffer still holds the dates of 'x' from the removed entry, so it is cleared to get the
    // all-zero form.
    std::memset(loc, 0, sizeof loc);
    append_record(kloc, loc, 0);
    db.close();
    write_quick_meres();
    zelvo_reset_state();
    program_result r = check(db, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("warning: SUBSEQ record " + std::to_string(rejected)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SUBSEQ record " + std::to_string(removed)), std::string::npos) << r.out;
    (void)s;
}

// Moving ENTB's annotation address by one byte keeps every link between the index files intact, so
// the plain check still passes. The damage shows once the division file is read and the address no
// longer meets the start of the LOCUS line.
TEST(IdxcheckSound, FilesOptionReadsTheLineAtEachAddress)
{
    test_db db;
    sample s = build_sample(db);
    poke(db, "LOCUS", LEN_LOCUS, s.locb, LOC_ANNOT_ADDR, peek(db, "LOCUS", LEN_LOCUS, s.locb, LOC_ANNOT_ADDR) + 1);
    EXPECT_EQ(check(db, false).status, 0);
    program_result r = check(db, true);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("LOCUS record 3: annot_addr"), std::string::npos) << r.out;
}

// ---- one corruption of each kind --------------------------------------------

struct corruption {
    const char *name;
    // Called on a closed sample database. An ASSERT inside it returns from the damage function
    // alone, not from the test that called it.
    std::function<void(test_db &, const sample &)> damage;
    std::string expected;   // a piece of the violation line
};

// These two follow a keyword to its storage: the first gives the LONGL block listing its
// sequences, the second the SHORTL cell that heads its descendant list.
int keyword_block(test_db &db, int kw) { return peek(db, "KEYWORDS", LEN_KEYWORDS, kw, KEY_PLONG); }
int keyword_head(test_db &db, int kw) { return peek(db, "KEYWORDS", LEN_KEYWORDS, kw, KEY_DESC); }

// The expected texts contain record numbers, so they depend on the order in which build_sample
// creates records. The last entry writes "SORTED" at byte 4 of the AUTHOR header, right behind the
// count; SMITH in record 2 then precedes JONES in record 3, and record 3 is reported.
const corruption corruptions[] = {
    {"BreakHashChain",
     [](test_db &db, const sample &s) {
         // unlink ENTA from its bucket
         db.open("RO");
         padtosize(psub, "ENTA", SUB_NAMELEN);
         int h = hashmn(psub);
         // The hash offset belongs to the open database, so it is copied before the close.
         int base = hoffst;
         db.close();
         // A SHORTL record holds two buckets, and the first bucket record follows record hoffst.
         // With base 2, bucket 1 is record 3 offset 0, bucket 2 is record 3 offset 4, and bucket 3
         // is record 4 offset 0.
         int rec = base + (h + 1) / 2, off = h % 2 == 1 ? 0 : 4;
         ASSERT_EQ(peek(db, "SHORTL", LEN_SHORTL, rec, off), s.enta);
         // The bucket now starts at ENTA's successor. The rest of the chain stays whole and ENTA
         // alone drops out, which holds because the line above made sure ENTA was the first of its
         // chain.
         poke(db, "SHORTL", LEN_SHORTL, rec, off, peek(db, "SUBSEQ", LEN_SUBSEQ, s.enta, SUB_HASH_NEXT));
     },
     "SUBSEQ record 2: not on the hash chain"},
    {"DuplicateLongListValue",
     [](test_db &db, const sample &s) {
         int b = keyword_block(db, s.kw1);
         // The block held 2 and 3 (ENTA, ENTB) and now holds 2 and 2.
         poke(db, "LONGL", LEN_LONGL, b, 4, peek(db, "LONGL", LEN_LONGL, b, 0));
     },
     "plong holds SUBSEQ record 2 twice"},
    {"DropSequenceFromKeyword",
     [](test_db &db, const sample &s) {
         int b = keyword_block(db, s.kw1);
         // ENTB moves to the first place and the second is cleared, so 2, 3 becomes 3, 0. The list
         // stays well formed, and the fault is just that ENTA still names KW1 while KW1 no longer
         // lists ENTA.
         poke(db, "LONGL", LEN_LONGL, b, 0, peek(db, "LONGL", LEN_LONGL, b, 4));
         poke(db, "LONGL", LEN_LONGL, b, 4, 0);
     },
     "plong lacks SUBSEQ record 2"},
    {"CycleShortList",
     [](test_db &db, const sample &s) {
         int first = peek(db, "BIBLIO", LEN_BIBLIO, s.bib, BIB_PLAUT);
         // A short list cell holds its value at offset 0 and the number of the next cell at offset
         // 4. The reference has two authors, so the second cell is the last, and pointing it back
         // at the first closes a loop.
         int second = peek(db, "SHORTL", LEN_SHORTL, first, 4);
         poke(db, "SHORTL", LEN_SHORTL, second, 4, first);
     },
     "plaut loops"},
    {"FlipHeadCellSign",
     [](test_db &db, const sample &s) {
         int d = keyword_head(db, s.kw1);
         // The value in the head cell is negative when sequences are attached to the keyword. KW1
         // has two, so negating it yields a positive value that contradicts the list.
         poke(db, "SHORTL", LEN_SHORTL, d, 0, -peek(db, "SHORTL", LEN_SHORTL, d, 0));
     },
     "is positive although sequences are attached"},
    {"OrphanKeyword",
     [](test_db &db, const sample &s) { poke(db, "SHORTL", LEN_SHORTL, keyword_head(db, s.kw1), 4, 0); },
     "KEYWORDS record 4: cut off from the root"},
    {"LocusAtWrongSubseq", [](test_db &db, const sample &s) { poke(db, "LOCUS", LEN_LOCUS, s.loca, LOC_SUB, s.entb); },
     "LOCUS record 2: sub names SUBSEQ record 3"},
    {"DamageListOfEntries",
     [](test_db &db, const sample &s) { poke(db, "LONGL", LEN_LONGL, 2, 4, s.cds); },
     "the list of entry sequences holds SUBSEQ record 4, which is a subsequence"},
    {"StretchExtractPiece",
     [](test_db &db, const sample &s) {
         // The second piece sits in the record after the first, as build_sample appended them.
         // Piece 4..26 has 23 bases, so the stored length becomes 9 + 23 = 32; without that the
         // lengths would disagree too, and the case would not isolate the overrun.
         int e = peek(db, "SUBSEQ", LEN_SUBSEQ, s.cds, SUB_PEXT);
         poke(db, "EXTRACT", LEN_EXTRACT, e + 1, EXT_LAST, 26);   // ENTB is 20 long
         poke(db, "SUBSEQ", LEN_SUBSEQ, s.cds, SUB_LENGTH, 9 + 23);
     },
     "EXTRACT record 3: piece 4..26 lies past the ends"},
    {"DesortSortedFile",
     [](test_db &db, const sample &) { poke_bytes(db, "AUTHOR", 4, "SORTED"); },
     "AUTHOR record 3: out of order"},
};

class IdxcheckCorruption : public ::testing::TestWithParam<corruption> {};

// The sample is checked before the damage, so that a violation found afterwards can be put down to
// the damage and not to the sample.
TEST_P(IdxcheckCorruption, IsNamedAndFails)
{
    test_db db;
    sample s = build_sample(db);
    ASSERT_EQ(check(db).status, 0);
    GetParam().damage(db, s);
    program_result r = check(db);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(GetParam().expected), std::string::npos) << r.out;
}

// The report of idxcheck run in a child, with `pairs` relation pairs held in
// memory before they go to temporary files in tmpdir (unchanged when null).
program_result check_spilling(test_db &db, size_t pairs, const char *tmpdir)
{
    // The pair limit is a global and TMPDIR belongs to the process, so both are changed in a child
    // and the following runs start with the old values.
    return run_in_child(
        [&]() {
            check_pairs_in_memory = pairs;
            if (tmpdir != nullptr) setenv("TMPDIR", tmpdir, 1);
            check_options opt;
            opt.db_dir = db.db_dir();
            opt.divisions_dir = db.divisions_dir();
            int status = run_idxcheck_checks(opt, stdout);
            std::fflush(stdout);
            return status;
        },
        "");
}

// Past its budget a check sorts the pairs of its relations in runs on disk,
// and keeps its warnings there: the report must not change by a line, nor when
// no temporary file can be made and everything stays in memory.
void expect_same_report_when_spilling(test_db &db, const std::string &what)
{
    // SIZE_MAX pairs keeps everything in memory and serves as the reference. A limit of 1 forces
    // the pairs out almost at once, and the third run combines that limit with a directory that
    // does not exist.
    program_result in_memory = check_spilling(db, SIZE_MAX, nullptr);
    program_result spilled = check_spilling(db, 1, nullptr);
    program_result no_tmp = check_spilling(db, 1, "/nonexistent/tmp");
    EXPECT_EQ(spilled.status, in_memory.status) << what;
    EXPECT_EQ(spilled.out, in_memory.out) << what;
    EXPECT_EQ(no_tmp.status, in_memory.status) << what;
    EXPECT_EQ(no_tmp.out, in_memory.out) << what;
}

TEST_P(IdxcheckCorruption, ReportIsTheSameWhenPairsGoToDisk)
{
    test_db db;
    sample s = build_sample(db);
    GetParam().damage(db, s);
    expect_same_report_when_spilling(db, GetParam().name);
}

// The name member becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EachKind, IdxcheckCorruption, ::testing::ValuesIn(corruptions),
                         [](const ::testing::TestParamInfo<corruption> &i) { return std::string(i.param.name); });

// ---- unreadable and garbled databases -----------------------------------------

TEST(IdxcheckUnreadable, TruncatedOrMissingFileExitsTwo)
{
    const char *files[] = {"SUBSEQ", "LONGL", "SHORTL", "SMJYT"};
    for (const char *f : files) {
        // Cutting 3 bytes leaves the last record incomplete, so the size is no longer a whole
        // number of records. Each file is damaged both ways, on a new sample every time.
        for (bool remove : {false, true}) {
            test_db db;
            build_sample(db);
            std::string path = file_path(db, f);
            if (remove) std::filesystem::remove(path);
            else std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
            program_result r = check(db);
            EXPECT_EQ(r.status, 2) << f << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find(f), std::string::npos) << r.out;
        }
    }
}

TEST(IdxcheckUnreadable, NoDatabaseDirectoryExitsTwo)
{
    test_db db;
    program_result r = run_idxcheck(db.db_dir() + "/none", db.divisions_dir());
    EXPECT_EQ(r.status, 2) << r.out;
}

// Every word of every record of file but its header set to pattern.
bool garble(test_db &db, const char *file, int reclen, int32_t pattern)
{
    std::string data = read_whole_file(file_path(db, file));
    // Starting at reclen spares the header, so the record count stays believable and the checker
    // goes on to read the garbage. The words overwritten include the names, not just the links.
    for (size_t at = static_cast<size_t>(reclen); at + 4 <= data.size(); at += 4) put_int(data.data() + at, 0, pattern);
    return write_whole_file(file_path(db, file), data);
}

// Garbage in every record of a file must be reported, never followed into a crash.
TEST(IdxcheckUnreadable, GarbledFilesAreReportedWithoutCrash)
{
    const struct { const char *file; int reclen; } files[] = {
        {"SHORTL", LEN_SHORTL}, {"LONGL", LEN_LONGL},     {"SUBSEQ", LEN_SUBSEQ}, {"LOCUS", LEN_LOCUS},
        {"EXTRACT", LEN_EXTRACT}, {"KEYWORDS", LEN_KEYWORDS}, {"SPECIES", LEN_SPECIES}, {"BIBLIO", LEN_BIBLIO},
        {"SMJYT", LEN_SMJYT}, {"ACCESS", LEN_ACCESS},   {"AUTHOR", LEN_AUTHOR},
    };
    // The values 2 and 3 are numbers of real records, so links look valid but lead to the wrong
    // place or back to themselves. The negative ones and 0x7fffffff lie outside any file here, and
    // INT32_MIN has no positive counterpart.
    const int32_t patterns[] = {-1, 2, 3, 0x7fffffff, INT32_MIN};
    for (const auto &f : files) {
        for (int32_t pattern : patterns) {
            test_db db;
            build_sample(db);
            ASSERT_TRUE(garble(db, f.file, f.reclen, pattern));
            program_result r = check(db, true);
            // Either status is accepted, since garbage may count as violations or make a file
            // unreadable. A pass fails the test, and so does any other way of ending.
            EXPECT_TRUE(r.status == 1 || r.status == 2) << f.file << " " << pattern << "\n" << r.out << r.err;
        }
    }
}

// Garbage gives hundreds of missing and extra pairs, warnings among them.
TEST(IdxcheckUnreadable, GarbledFilesReportTheSameWhenPairsGoToDisk)
{
    const struct { const char *file; int reclen; } files[] = {
        {"SHORTL", LEN_SHORTL}, {"LONGL", LEN_LONGL}, {"BIBLIO", LEN_BIBLIO}, {"LOCUS", LEN_LOCUS}};
    for (const auto &f : files) {
        // These two patterns name existing records, so the checker can follow them and collects
        // many wrong pairs to compare.
        for (int32_t pattern : {2, 3}) {
            test_db db;
            build_sample(db);
            ASSERT_TRUE(garble(db, f.file, f.reclen, pattern));
            expect_same_report_when_spilling(db, std::string(f.file) + " " + std::to_string(pattern));
        }
    }
}

// ---- a database loaded from real flat files ---------------------------------------

TEST(IdxcheckLoaded, DatabaseLoadedByIdxloadPasses)
{
    std::string data = real_data_dir(real_genbank);
    if (!std::filesystem::exists(data + "/gbbct1.seq")) GTEST_SKIP() << "no shared data";
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.divisions_dir = data;
    opt.divisions = {"gbbct1"};
    ASSERT_EQ(create_database(opt), 0);
    program_result load = run_program("idxload", {"d", "gbbct1"}, {{"gcgzelvo", data}}, db.root());
    // A load that fails or reports no entries loaded skips the test, so the check below is applied
    // just to a database that really has content.
    if (load.status != 0 || load.out.find("chargees=0") != std::string::npos)
        GTEST_SKIP() << "idxload does not load entries yet";
    program_result r = run_idxcheck(db.db_dir(), data, true);
    EXPECT_EQ(r.status, 0) << r.out;
}

}   // namespace
