// Tests of the sequence fragment reader over flat, GCG and NBRF division files written here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/dbcreate.h"
#include "seq/divfiles.h"
#include "seq/fragments.h"
#include "seq/gencode.h"
#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"
#include "real_data.h"
#include "reset_all.h"
#include "test_db.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace {

// Deterministic residues, so that every position can be checked.
std::string make_seq(size_t n, unsigned seed, const char *alphabet = "acgt")
{
    std::string s(n, 'a');
    unsigned x = seed;
    for (size_t i = 0; i < n; i++) {
        // A linear congruential step on unsigned arithmetic, where wrapping is well defined. The
        // low bits of such a generator repeat after short periods, so the residue is picked from
        // bits 16 and 17; the alphabet therefore needs at least four characters.
        x = x * 1103515245u + 12345u;
        s[i] = alphabet[(x >> 16) & 3];
    }
    return s;
}

// Accepts either case but always answers in lower case, and gives n for anything outside acgt. It
// is written separately from complementer_base so that expected strings do not depend on the code
// being tested.
char comp(char c)
{
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'a': return 't';
    case 'c': return 'g';
    case 'g': return 'c';
    case 't': return 'a';
    default: return 'n';
    }
}

// Both ends are inclusive and count on the parent's forward strand. {e, 30, 28} means the
// complements of residues 30, 29 and 28, in that order.
struct piece {
    int mere;    // SUBSEQ record of the parent
    int first;   // 1-based; first > last: reverse strand
    int last;
};

// A database under construction: division files are laid out first, then the
// database is created over them and the records written one by one.
class test_db {
public:
    // Must stay the first member: the initializers of dbdir and divdir call tmp.path(), and
    // members are built in the order of declaration.
    temp_dir tmp;
    std::string dbdir = tmp.path() + "/db";
    std::string divdir = tmp.path() + "/div";
    dbcreate_options opt;
    // Indexed by division rank, in step with opt.divisions; write_files names the file of files[r]
    // after opt.divisions[r].
    std::vector<std::string> files;     // contents of each division's sequence file
    std::vector<std::string> parents;   // residues of each entry, by SUBSEQ record
    std::vector<int64_t> entry_offset;  // sequence address (file offset) by SUBSEQ record
    // Division rank by SUBSEQ record. Together with entry_offset it lets add_subseq rebuild the
    // parent's address for each of its pieces.
    std::vector<int> entry_rank;

    test_db()
    {
        mkdir(divdir.c_str(), 0755);
        parents.resize(2);
        entry_offset.resize(2);
        entry_rank.resize(2);
    }
    // The body runs before the members are destroyed, so the global state is reset while the
    // temp_dir object still exists.
    ~test_db() { reset_all_state(); }

    std::string file_name(int rank, const char *ext) const { return divdir + "/" + opt.divisions[rank] + ext; }

    void write_files(const char *seq_ext)
    {
        for (size_t r = 0; r < files.size(); r++) {
            // The stream is closed at the end of each turn, so the contents are flushed before
            // open() builds a database over them.
            std::ofstream o(file_name(static_cast<int>(r), seq_ext), std::ios::binary);
            o << files[r];
            if (opt.gcg) std::ofstream(file_name(static_cast<int>(r), ".ref")) << "LOCUS       X\n//\n";
        }
    }

    // Call it after opt is filled in and the division files are laid out, and before the first
    // add_entry. The ASSERT leaves only this function when creation fails; the calling test goes
    // on.
    void open()
    {
        reset_all_state();
        opt.db_dir = dbdir;
        opt.divisions_dir = divdir;
        ASSERT_EQ(create_database(opt), 0);
        // The database location is passed through the environment, so both variables have to be
        // set before dir_zelvoopen.
        setenv("zelvo", dbdir.c_str(), 1);
        setenv("gcgzelvo", divdir.c_str(), 1);
        dir_zelvoopen("WP");
        fragments_reset();
    }

    // Adds a record behind the last one: the first record holds the number of the last record in
    // use, so it is read, increased by one, and stored again once the new record is written.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    static int append(dir_file *d, const char *rec)
    {
        int n = read_first_rec(d, nullptr) + 1;
        EXPECT_EQ(dir_write(d, n, 1, rec), 0);
        write_first_rec(d, n, 0);
        return n;
    }

    uint32_t address(int rank, int64_t off) const
    {
        // With big_annots the address is the bare file offset and the division rank has to be kept
        // elsewhere, in LOC_DIVISION. Otherwise poffset folds rank and offset into a single
        // number, and add_entry leaves LOC_DIVISION at 0.
        return big_annots ? static_cast<uint32_t>(off) : poffset(rank, static_cast<uint32_t>(off));
    }

    // SUBSEQ and LOCUS records of an entry whose sequence was laid out at
    // (rank, off); returns its SUBSEQ record.
    int add_entry(const std::string &name, int rank, int64_t off, const std::string &residues)
    {
        char sub[LEN_SUBSEQ] = {}, loc[LEN_LOCUS] = {};
        // name16_ has room for 16 characters and a terminator; just the 16 characters go into the
        // record.
        padtosize(name16_, name.c_str(), 16);
        std::memcpy(sub, name16_, 16);
        // The SUBSEQ and LOCUS records point at each other, so both numbers must be known before
        // either is written. The checks on append confirm that the predicted numbers were the ones
        // used.
        int subrec = read_first_rec(ksub, nullptr) + 1;
        int locrec = read_first_rec(kloc, nullptr) + 1;
        put_int(sub, SUB_LENGTH, static_cast<int>(residues.size()));
        put_int(sub, SUB_PLOC, locrec);
        put_int(loc, LOC_SUB, subrec);
        put_uint(loc, LOC_SEQ_ADDR, address(rank, off));
        put_int(loc, LOC_DIVISION, big_annots ? rank : 0);
        EXPECT_EQ(append(ksub, sub), subrec);
        EXPECT_EQ(append(kloc, loc), locrec);
        addhsh(subrec, ksub);
        // The tables are indexed directly by record number, so slots that belong to subsequences
        // stay empty. add_subseq does not fill them, which is why the mere of a piece has to be a
        // record returned by add_entry.
        parents.resize(subrec + 1);
        entry_offset.resize(subrec + 1);
        entry_rank.resize(subrec + 1);
        parents[subrec] = residues;
        entry_offset[subrec] = off;
        entry_rank[subrec] = rank;
        return subrec;
    }

    // A subsequence assembled from pieces, as the loader writes it.
    int add_subseq(const std::string &name, const std::vector<piece> &pieces, int frame_gc = 0)
    {
        char sub[LEN_SUBSEQ] = {};
        padtosize(name16_, name.c_str(), 16);
        std::memcpy(sub, name16_, 16);
        // The pieces are appended one after another, so piece i lands in record first_ext + i.
        // That lets each record name its successor before the successor exists; a next of 0 ends
        // the chain.
        int first_ext = read_first_rec(kext, nullptr) + 1;
        int length = 0;
        for (size_t i = 0; i < pieces.size(); i++) {
            const piece &p = pieces[i];
            char ext[LEN_EXTRACT] = {};
            put_int(ext, EXT_MERE, p.mere);
            put_int(ext, EXT_FIRST, p.first);
            put_int(ext, EXT_LAST, p.last);
            put_uint(ext, EXT_MERE_ADDR, address(entry_rank[p.mere], entry_offset[p.mere]));
            put_int(ext, EXT_NEXT, i + 1 < pieces.size() ? first_ext + static_cast<int>(i) + 1 : 0);
            append(kext, ext);
            // The absolute difference makes the length independent of strand: 10..12 and 30..28
            // each count 3, so the two together give 6.
            length += std::abs(p.last - p.first) + 1;
        }
        put_int(sub, SUB_LENGTH, length);
        put_int(sub, SUB_PEXT, first_ext);
        put_int(sub, SUB_FRAME_GC, frame_gc);
        int rec = append(ksub, sub);
        addhsh(rec, ksub);
        return rec;
    }

    std::string expected(const std::vector<piece> &pieces) const
    {
        std::string s;
        for (const piece &p : pieces) {
            const std::string &par = parents[p.mere];
            if (p.first <= p.last) {
                s += par.substr(p.first - 1, p.last - p.first + 1);
            } else {
                // Walks the parent downwards from first to last and complements each base, which
                // yields the reverse strand in reading order. Index k - 1 turns the 1-based
                // position into a string index.
                for (int k = p.first; k >= p.last; k--) s += comp(par[k - 1]);
            }
        }
        return s;
    }

private:
    char name16_[17];
};

std::string read(int nsub, int from, int count)
{
    // One byte more than asked for, to hold the terminator. The filling of '#' makes bytes that
    // gfrag did not write show up in a comparison. A zero or negative count still gets a valid
    // buffer of one byte.
    std::vector<char> buf(static_cast<size_t>(count > 0 ? count : 0) + 1, '#');
    int n = gfrag(nsub, from, count, buf.data());
    std::string s(buf.data());
    // The returned count and the terminated string must agree, so every read in these tests checks
    // both.
    EXPECT_EQ(static_cast<size_t>(n), s.size());
    return s;
}

// ---- flat GenBank-style divisions ---------------------------------------

// Lays out a GenBank entry at the end of text; returns the offset of its
// first sequence line.
int64_t genbank_entry(std::string &text, const std::string &name, const std::string &seq)
{
    text += "LOCUS       " + name + "\n";
    text += "ORIGIN      \n";
    // Taken after the ORIGIN line is appended, so it points at the first numbered line and not at
    // the LOCUS line.
    int64_t off = static_cast<int64_t>(text.size());
    char num[24];
    for (size_t i = 0; i < seq.size(); i += 60) {
        std::snprintf(num, sizeof num, "%9zu", i + 1);
        text += num;
        // Six groups of a blank and ten residues follow a nine-column number, so a full line takes
        // 9 + 66 + 1 = 76 bytes for 60 residues. FileEndingEarlyGivesNothing relies on that
        // figure.
        for (size_t g = i; g < i + 60 && g < seq.size(); g += 10) text += " " + seq.substr(g, 10);
        text += "\n";
    }
    text += "//\n";
    return off;
}

// Two divisions: SHORT (80) and LONG (100100, more than one block) in DIVA,
// OTHER (500) in DIVB.
struct flat_db : test_db {
    int shortseq = 0, longseq = 0, other = 0;
    // Different seeds change the residues but not the layout, so two such databases have equal
    // offsets and record numbers. The cache tests depend on this.
    explicit flat_db(bool big, unsigned seed = 0)
    {
        opt.big_annots = big;
        opt.divisions = {"DIVA", "DIVB"};
        files.resize(2);
        std::string s_short = make_seq(80, seed + 1), s_long = make_seq(100100, seed + 2),
                    s_other = make_seq(500, seed + 3);
        // SHORT and LONG share files[0], and each offset is the length of the text at the time of
        // the call. Nothing may be inserted ahead of them afterwards.
        int64_t o_short = genbank_entry(files[0], "SHORT", s_short);
        int64_t o_long = genbank_entry(files[0], "LONG", s_long);
        int64_t o_other = genbank_entry(files[1], "OTHER", s_other);
        write_files(".seq");
        open();
        shortseq = add_entry("SHORT", 0, o_short, s_short);
        longseq = add_entry("LONG", 0, o_long, s_long);
        other = add_entry("OTHER", 1, o_other, s_other);
    }
};

// The parameter is big_annots, so each test runs with both forms of sequence address.
class FlatFragments : public ::testing::TestWithParam<bool> {};

TEST_P(FlatFragments, TwoPiecesOneReversed)
{
    flat_db db(GetParam());
    std::vector<piece> p = {{db.shortseq, 10, 12}, {db.shortseq, 30, 28}};
    int sub = db.add_subseq("SHORT.CDS1", p);
    const std::string &par = db.parents[db.shortseq];
    // Spelled out base by base instead of calling expected(), so that the helper's idea of a
    // reversed piece is not what is being tested here.
    std::string want = par.substr(9, 3);
    want += comp(par[29]);
    want += comp(par[28]);
    want += comp(par[27]);
    EXPECT_EQ(read(sub, 1, 6), want);
}

TEST_P(FlatFragments, ClippingAndOutOfRange)
{
    flat_db db(GetParam());
    int len = static_cast<int>(db.parents[db.other].size());
    EXPECT_EQ(read(db.other, 0, 5), "");
    EXPECT_EQ(read(db.other, len + 1, 5), "");
    // OTHER has 500 residues: a request for 3 from 499 is clipped to the last two, while starts at
    // 0 or 501 give an empty string.
    EXPECT_EQ(read(db.other, len - 1, 3), db.parents[db.other].substr(len - 2));
    EXPECT_EQ(read(db.other, 5, 0), "");
    // Refusals leave the cache of the sequence read before intact.
    EXPECT_EQ(read(db.other, 1, 4), db.parents[db.other].substr(0, 4));
    EXPECT_EQ(read(db.shortseq, 81, 1), "");
    EXPECT_EQ(read(db.other, 5, 4), db.parents[db.other].substr(4, 4));
}

TEST_P(FlatFragments, NeighbouringCodonsComeFromMemory)
{
    flat_db db(GetParam());
    std::vector<piece> p = {{db.other, 100, 120}};
    int sub = db.add_subseq("OTHER.CDS1", p);
    std::string want = db.expected(p);
    // This first read fills the buffer. The piece starts at residue 100 of OTHER, so codon one is
    // 100..102 and the one wanted next is 103..105.
    EXPECT_EQ(read(sub, 1, 3), want.substr(0, 3));
    // With the division file closed and gone, the next codon can only come
    // from the buffer.
    std::fclose(divannot[1]);
    // Marking the division as not open keeps the reader from using the closed handle; it would
    // have to open the file again, and the file is about to be removed. Index 1 is DIVB, which
    // holds OTHER.
    divannot[1] = nullptr;
    annotopened[1] = 0;
    std::filesystem::remove(db.file_name(1, ".seq"));
    EXPECT_EQ(read(sub, 4, 3), want.substr(3, 3));
    EXPECT_EQ(annotopened[1], 0);
}

TEST_P(FlatFragments, PieceAcrossBlockBoundary)
{
    flat_db db(GetParam());
    const std::string &par = db.parents[db.longseq];
    EXPECT_EQ(read(db.longseq, 99950, 21), par.substr(99949, 21));
    // Asks for 20 but just 11 residues remain, 100090 to 100100.
    EXPECT_EQ(read(db.longseq, 100090, 20), par.substr(100089));
    // The first piece crosses residue 100000 forwards (21 residues), the second crosses it on the
    // reverse strand (56), and the third moves to the other division (3).
    std::vector<piece> p = {{db.longseq, 99990, 100010}, {db.longseq, 100005, 99950}, {db.other, 1, 3}};
    int sub = db.add_subseq("LONG.CDS1", p);
    EXPECT_EQ(read(sub, 1, 21 + 56 + 3), db.expected(p));
}

TEST_P(FlatFragments, EveryStretchMatchesTheFiles)
{
    flat_db db(GetParam());
    std::vector<piece> p = {{db.other, 20, 1},          {db.longseq, 99000, 100100}, {db.shortseq, 1, 80},
                            {db.longseq, 100000, 99900}, {db.other, 400, 500},        {db.longseq, 5, 5}};
    int sub = db.add_subseq("LONG.MIX", p);
    std::string want = db.expected(p);
    int len = static_cast<int>(want.size());
    // Codon after codon, as a translation reads it.
    std::string got;
    // The pieces add up to 1404 residues, or 468 codons. The first piece has 20 residues, so the
    // codon at 19 takes two bases from OTHER and one from LONG; pieces must join correctly inside
    // a codon too.
    for (int from = 1; from <= len; from += 3) got += read(sub, from, 3);
    EXPECT_EQ(got, want);
    // Then stretches in an order that jumps backwards and between sequences.
    unsigned x = 7;
    for (int i = 0; i < 300; i++) {
        x = x * 1103515245u + 12345u;
        int from = 1 + static_cast<int>((x >> 8) % static_cast<unsigned>(len));
        int count = 1 + static_cast<int>((x >> 4) % 400);
        int whole = i % 7 == 0 ? db.longseq : sub;
        const std::string &ref = whole == sub ? want : db.parents[db.longseq];
        // Moves the start into 98900..100099 so that these reads of LONG gather around residue
        // 100000 and near its end. Both gfrag and substr shorten a stretch that runs past the end.
        if (whole != sub) from = 98900 + from % 1200;
        std::string expect = from <= static_cast<int>(ref.size()) ? ref.substr(from - 1, count) : "";
        ASSERT_EQ(read(whole, from, count), expect) << "from " << from << " count " << count;
    }
}

TEST_P(FlatFragments, FileEndingEarlyGivesNothing)
{
    flat_db db(GetParam());
    const std::string &par = db.parents[db.longseq];
    // Cut DIVA in the middle of LONG's second block.
    int64_t cut = db.entry_offset[db.longseq] + 76 * 1667;
    // 1667 lines of 76 bytes keep residues 1 to 100020 of LONG. Residues 100000 to 100009 are thus
    // still on disk, yet the reads below expect an empty result, not a partial one, because the
    // block they need is incomplete. The last read checks that the failures did not spoil later
    // reads from the first block.
    std::filesystem::resize_file(db.file_name(0, ".seq"), static_cast<uintmax_t>(cut));
    EXPECT_EQ(read(db.longseq, 1, 10), par.substr(0, 10));
    EXPECT_EQ(read(db.longseq, 100000, 10), "");
    EXPECT_EQ(read(db.longseq, 99990, 20), "");
    EXPECT_EQ(read(db.longseq, 11, 10), par.substr(10, 10));
}

INSTANTIATE_TEST_SUITE_P(PackedAndBigAnnots, FlatFragments, ::testing::Bool());

TEST(Fragments, NameLookup)
{
    flat_db db(false);
    // The value 201 carries both numbers that gsnuml is expected to hand back: reading frame 1 and
    // genetic code 2.
    int sub = db.add_subseq("OTHER.CDS2", {{db.other, 10, 20}}, 201);
    int length = -1, frame = -1, code = -1;
    EXPECT_EQ(gsnuml("other.cds2", &length, &frame, &code), sub);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(gsnuml("OTHER", &length, nullptr, nullptr), db.other);
    EXPECT_EQ(length, 500);
    // A name that is not found gives 0 and leaves the outputs alone, so length still holds the 500
    // of the lookup before.
    EXPECT_EQ(gsnuml("NOSUCH", &length, &frame, &code), 0);
    EXPECT_EQ(length, 500);
}

TEST(Fragments, ReopenForgetsTheCache)
{
    flat_db db(false);
    EXPECT_EQ(read(db.other, 1, 10), db.parents[db.other].substr(0, 10));
    // Same record number, another database: nothing may come from the cache.
    flat_db db2(false, 100);
    // The case proves something only if both databases use the same record number; otherwise a
    // stale cache could not be mistaken for a hit.
    ASSERT_EQ(db2.other, db.other);
    EXPECT_EQ(read(db2.other, 1, 10), db2.parents[db2.other].substr(0, 10));
}

TEST(Fragments, OpeningAnotherDatabaseForgetsTheCache)
{
    flat_db db(false);
    flat_db db2(false, 100);
    ASSERT_EQ(db2.other, db.other);
    ASSERT_NE(db.parents[db.other].substr(0, 10), db2.parents[db2.other].substr(0, 10));
    // Nothing but the set's own open between the two reads: no reset of the reader.
    for (const flat_db *d : {&db, &db2}) {
        setenv("zelvo", d->dbdir.c_str(), 1);
        setenv("gcgzelvo", d->divdir.c_str(), 1);
        dir_zelvoopen("RO");
        EXPECT_EQ(read(d->other, 1, 10), d->parents[d->other].substr(0, 10));
    }
}

// ---- complement and 2BIT ---------------------------------------------------

TEST(Fragments, ComplementBase)
{
    // Covers what comp() leaves out: u pairs like t, the ambiguity codes R and Y swap, a gap
    // becomes n, and upper case comes out in lower case.
    const char *in = "aCuRn-YgTAcG";
    const char *out = "tgaynnrcatgc";
    for (int i = 0; in[i] != 0; i++) EXPECT_EQ(complementer_base(in[i]), out[i]) << in[i];
}

TEST(Fragments, ComplementSeq)
{
    // With an odd length the middle residue has no partner to swap with and must still be
    // complemented. gatc is its own reverse complement.
    char odd[] = "aacgT";
    EXPECT_EQ(std::string(complementer_seq(odd, 5)), "acgtt");
    char even[] = "gatc";
    EXPECT_EQ(std::string(complementer_seq(even, 4)), "gatc");
    char one[] = "G";
    EXPECT_EQ(std::string(complementer_seq(one, 1)), "c");
}

TEST(Fragments, TwoBitExpansion)
{
    // Each byte holds four residues, highest bits first, with c, t, a, g as 0 to 3: 27 is 00 01 10
    // 11, or ctag, and 0xE4 is 11 10 01 00, or gatc. The expansion happens in the same buffer and
    // works on whole bytes, so 13 residues need room for 16.
    char buf[16] = {27, 0, static_cast<char>(0xFF), static_cast<char>(0xE4)};
    gcgbinseq(buf, 13);   // four bytes for 13 residues
    EXPECT_EQ(std::string(buf, 16), "ctagccccgggggatc");
}

// ---- GCG divisions -----------------------------------------------------------

std::string pack(const std::string &s)
{
    // Rounds up to whole bytes: 5 residues take 2 bytes, and the unused low bits stay zero.
    std::string out((s.size() + 3) / 4, '\0');
    for (size_t i = 0; i < s.size(); i++) {
        int v = static_cast<int>(std::string("ctag").find(s[i]));
        // The first residue of a group goes to the top two bits, with shifts of 6, 4, 2 and 0.
        // Only lower-case c, t, a and g may be passed, because the value is the position found in
        // "ctag".
        out[i / 4] = static_cast<char>(out[i / 4] | (v << (6 - 2 * (i % 4))));
    }
    return out;
}

// Lays out one GCG entry (or slice) at the end of text; returns the offset of
// its header line.
int64_t gcg_entry(std::string &text, const std::string &name, const std::string &seq, bool packed)
{
    int64_t off = static_cast<int64_t>(text.size());
    // Len counts residues even when the data is packed, so the size in bytes has to be worked out
    // from it together with the 2BIT mark.
    text += ">>>>" + name + "  12/01/95  Len: " + std::to_string(seq.size()) + (packed ? "  2BIT" : "") +
            "  Check: 1234  ..\n";
    text += "skipped line\n";
    text += packed ? pack(seq) : seq;
    text += "\n";
    return off;
}

struct gcg_db : test_db {
    // Sets options only. The tests add entries to files[0] and call write_files and open
    // themselves, since the layout differs from test to test.
    gcg_db()
    {
        opt.gcg = true;
        opt.divisions = {"GCGA"};
        files.resize(1);
    }
    // Entry from slices laid out one after another; returns the header offset.
    int64_t sliced(const std::string &base, const std::vector<std::string> &slices, bool packed)
    {
        // Negative until the first slice is laid out. Only that header's offset is returned, so
        // the reader has to find slices _01, _02 and so on from there.
        int64_t off = -1;
        for (size_t k = 0; k < slices.size(); k++) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "_%02zu", k);
            int64_t o = gcg_entry(files[0], base + suffix, slices[k], packed);
            if (off < 0) off = o;
        }
        return off;
    }
};

TEST(GcgFragments, BlocksSlicesAndPacking)
{
    gcg_db db;
    // 100101 is not a multiple of four, so the last packed byte carries a single residue.
    std::string plain = make_seq(100100, 4, "ctag"), packed = make_seq(100101, 5, "ctag");
    std::vector<std::string> sl = {make_seq(100000, 6, "ctag"), make_seq(100000, 7, "ctag"),
                                   make_seq(30000, 8, "ctag")};
    // Last slice longer than a slice: its second 100000 follow in the same data.
    std::vector<std::string> psl = {make_seq(100000, 9, "ctag"), make_seq(150000, 10, "ctag")};
    int64_t o_plain = gcg_entry(db.files[0], "PLAIN", plain, false);
    int64_t o_sliced = db.sliced("SLICED", sl, false);
    int64_t o_packed = gcg_entry(db.files[0], "PACKED", packed, true);
    int64_t o_psliced = db.sliced("PSLICE", psl, true);
    // Puts another header behind the last sliced entry, so that its slices end at a different name
    // and not at the end of the file.
    gcg_entry(db.files[0], "AFTER", make_seq(10, 11, "ctag"), false);
    db.write_files(".seq");
    db.open();
    int e_plain = db.add_entry("PLAIN", 0, o_plain, plain);
    int e_sliced = db.add_entry("SLICED", 0, o_sliced, sl[0] + sl[1] + sl[2]);
    int e_packed = db.add_entry("PACKED", 0, o_packed, packed);
    int e_psliced = db.add_entry("PSLICE", 0, o_psliced, psl[0] + psl[1]);

    for (int e : {e_plain, e_sliced, e_packed, e_psliced}) {
        const std::string &par = db.parents[e];
        SCOPED_TRACE(e);
        // Crosses residue 100000, then goes back to the start, then asks for 10 residues where 4
        // are left. The same three reads serve plain, sliced and packed data.
        EXPECT_EQ(read(e, 99990, 21), par.substr(99989, 21));
        EXPECT_EQ(read(e, 1, 5), par.substr(0, 5));
        int len = static_cast<int>(par.size());
        EXPECT_EQ(read(e, len - 3, 10), par.substr(len - 4));
    }
    EXPECT_EQ(read(e_sliced, 199990, 21), db.parents[e_sliced].substr(199989, 21));
    EXPECT_EQ(read(e_psliced, 199990, 21), db.parents[e_psliced].substr(199989, 21));

    // Both strands, packed and plain data, and the edges at 100000 and 200000 in one chain. The
    // pieces hold 21 + 3 + 11 + 4 = 39 residues, so 13 codons read it to the end.
    std::vector<piece> p = {{e_packed, 100010, 99990}, {e_sliced, 150000, 150002}, {e_psliced, 200005, 199995},
                            {e_plain, 99999, 100002}};
    int sub = db.add_subseq("MIX", p);
    std::string want = db.expected(p);
    std::string got;
    for (int from = 1; from <= static_cast<int>(want.size()); from += 3) got += read(sub, from, 3);
    EXPECT_EQ(got, want);
    EXPECT_EQ(read(sub, 1, static_cast<int>(want.size())), want);
}

TEST(GcgFragments, DataEndingEarlyGivesNothing)
{
    gcg_db db;
    std::string s = make_seq(1000, 12, "ctag");
    int64_t off = gcg_entry(db.files[0], "CUT", s, false);
    // Removes the closing newline and 599 residues, leaving 401 of the 1000 the header announces.
    // The first ten are still there, yet the read must give nothing.
    db.files[0].resize(db.files[0].size() - 600);
    db.write_files(".seq");
    db.open();
    int e = db.add_entry("CUT", 0, off, s);
    EXPECT_EQ(read(e, 1, 10), "");
    // Headers that are not there at all: nothing either.
    int ghost = db.add_entry("GHOST", 0, 1 << 20, s);
    EXPECT_EQ(read(ghost, 1, 10), "");
}

TEST(GcgFragmentsDeathTest, BadSlices)
{
    // In this style each EXPECT_EXIT runs the test again in a fresh process up to that statement,
    // so the files and the database are built anew there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gcg_db db;
    std::vector<std::string> many(51, "c");
    int64_t o_many = db.sliced("MANY", many, false);
    std::string mixed;
    // Two slices of the same base name, one after the other, the first in ASCII and the second
    // packed.
    int64_t o_mixed = gcg_entry(db.files[0], "MIX_00", "cccc", false);
    gcg_entry(db.files[0], "MIX_01", "gggg", true);
    int64_t o_short = db.sliced("SHORTSL", {make_seq(10, 13, "ctag"), make_seq(10, 14, "ctag")}, false);
    db.write_files(".seq");
    db.open();
    int e_many = db.add_entry("MANY", 0, o_many, std::string(51, 'c'));
    int e_mixed = db.add_entry("MIX", 0, o_mixed, "ccccgggg");
    // Declares 300000 residues although its two slices hold 20. A request at 250000 therefore
    // passes the length check and fails only when the slices are searched.
    int e_short = db.add_entry("SHORTSL", 0, o_short, std::string(300000, 'c'));
    char buf[8];
    EXPECT_EXIT(gfrag(e_many, 1, 1, buf), ::testing::ExitedWithCode(1), fatal_pattern(FATAL_GCG_SLICES));
    EXPECT_EXIT(gfrag(e_mixed, 1, 1, buf), ::testing::ExitedWithCode(1),
                "Error: cannot process mixed 2BIT and ASCII slices\n");
    EXPECT_EXIT(gfrag(e_short, 250000, 3, buf), ::testing::ExitedWithCode(1),
                "Error: part of sequence not found in gcg file\n");
}

// ---- NBRF protein divisions ------------------------------------------------------

TEST(NbrfFragmentsDeathTest, ProteinBlocks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_db db;
    db.opt.embl = true;   // ".dat" files
    db.opt.divisions = {"PROT"};
    db.files.resize(1);
    std::string prot = make_seq(40010, 15, "MKLV");
    std::string &t = db.files[0];
    t += "ENTRY           PROT\nSEQUENCE\n";
    int64_t off = static_cast<int64_t>(t.size());
    for (size_t i = 0; i < prot.size(); i += 30) {
        std::string line = "    " + std::to_string(i + 1);
        // Pads or cuts the number to eight columns so that residues start at the same place on
        // every line. From 10021 on the number loses its last digit, and a full line stays at 8 +
        // 60 + 1 = 69 bytes.
        line.resize(8, ' ');
        for (size_t k = i; k < i + 30 && k < prot.size(); k++) line += std::string(" ") + prot[k];
        t += line + "\n";
    }
    t += "///\n";
    db.write_files(".dat");
    db.open();
    // Make it a protein database: the molecule record, then a fresh open.
    char smj[LEN_SMJYT] = {};
    padtosize(smj, "01PROTEIN", SMJ_NAMELEN);
    test_db::append(ksmj, smj);
    // The protein setting is taken up when the database is opened, so the new molecule record has
    // no effect until the state is reset and the database reopened.
    dir_zelvoclose();
    zelvo_reset_state();
    dir_zelvoopen("WP");
    fragments_reset();
    // Without this check the reads below could run through the nucleotide reader and prove nothing
    // about this one.
    ASSERT_EQ(nbrf, 1);
    int e = db.add_entry("PROT", 0, off, prot);
    // Residues 28 to 33 span the end of the first line of 30. The next read stays just below
    // residue 40000, and the last one starts at 40001, inside the sequence but beyond what the
    // reader accepts.
    EXPECT_EQ(read(e, 28, 6), prot.substr(27, 6));
    EXPECT_EQ(read(e, 39995, 5), prot.substr(39994, 5));
    char buf[8];
    EXPECT_EXIT(gfrag(e, 40001, 3, buf), ::testing::ExitedWithCode(1),
                "Error cannot read prot. seq. longer than 40000\n");
}

// ---- the real library files ------------------------------------------------------

struct real_entry {
    std::string name;
    int rank;
    int64_t addr;        // first sequence line (flat) or header line (GCG)
    std::string residues;
};

// Flat files read the plain way: the sequence of an entry is every letter of
// the lines between its "ORIGIN" (or "SQ") line and its "//" line.
void parse_flat(const std::string &path, int rank, const char *start, std::vector<real_entry> &out)
{
    std::ifstream in(path, std::ios::binary);
    std::string line, name;
    bool in_seq = false;
    int64_t pos = 0;
    while (std::getline(in, line)) {
        // getline drops the newline, hence the extra 1. The file is opened in binary mode so that
        // the running position stays a true byte offset.
        int64_t next = pos + static_cast<int64_t>(line.size()) + 1;
        if (line.rfind("LOCUS", 0) == 0 || line.rfind("ID ", 0) == 0) {
            size_t b = line.find_first_not_of(' ', line[0] == 'L' ? 5 : 2);
            name = line.substr(b, line.find_first_of(" ;", b) - b);
        } else if (line.rfind(start, 0) == 0) {
            in_seq = true;
            // The address is the start of the line after the ORIGIN or SQ line, the same
            // convention as genbank_entry.
            out.push_back({name, rank, next, ""});
        } else if (line.rfind("//", 0) == 0) {
            in_seq = false;
        } else if (in_seq) {
            for (char c : line)
                if (std::isalpha(static_cast<unsigned char>(c))) out.back().residues += c;
        }
        pos = next;
    }
}

// GCG ".seq" files, record after record: header, one line, the residues, a newline.
void parse_gcg(const std::string &path, int rank, std::vector<real_entry> &out)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    while (pos < data.size() && data.compare(pos, 4, ">>>>") == 0) {
        size_t eol = data.find('\n', pos);
        std::string header = data.substr(pos, eol - pos);
        // Steps over the header and the one line after it. The end of the data must come from Len
        // and never from a search for a newline, because a packed byte can have that value: ccaa
        // packs to 10.
        size_t body = data.find('\n', eol + 1) + 1;
        size_t len = std::stoul(header.substr(header.find(" Len: ") + 6));
        bool packed = header.find(" 2BIT ") != std::string::npos;
        real_entry e{header.substr(4, header.find(' ') - 4), rank, static_cast<int64_t>(pos), ""};
        if (packed) {
            for (size_t i = 0; i < len; i++) {
                unsigned b = static_cast<unsigned char>(data[body + i / 4]);
                e.residues += "ctag"[(b >> (6 - 2 * (i % 4))) & 3];
            }
            // The final 1 skips the newline after the data, so pos lands on the next header; 13
            // residues take 4 bytes plus that newline.
            pos = body + (len + 3) / 4 + 1;
        } else {
            e.residues = data.substr(body, len);
            pos = body + len + 1;
        }
        out.push_back(e);
    }
}

// Where two long sequences first differ, for a readable failure message.
std::string first_difference(const std::string &got, const std::string &want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    // Both ends must be reached together; when one string is merely the start of the other, the
    // position just past the shorter one is reported.
    if (i == got.size() && i == want.size()) return "same";
    return "differ at " + std::to_string(i + 1) + " (lengths " + std::to_string(got.size()) + ", " +
           std::to_string(want.size()) + "): got \"" + got.substr(i, 20) + "\" want \"" + want.substr(i, 20) + "\"";
}

class RealFiles : public ::testing::TestWithParam<real_library> {};

TEST_P(RealFiles, EverySequenceAsInTheFiles)
{
    const real_library &lib = GetParam();
    SKIP_UNLESS_REAL_DATA(lib);
    std::string dir = real_data_dir(lib);
    test_db db;
    db.opt.embl = lib.embl;
    db.opt.gcg = lib.gcg;
    std::vector<std::string> names = real_division_names(lib);
    db.opt.divisions = names;
    // Points open() at the library's own directory. write_files is not called here, so the
    // division files are used as they are while the database itself is built in the temporary
    // directory.
    db.divdir = dir;
    std::vector<real_entry> entries;
    for (size_t r = 0; r < names.size(); r++) {
        std::string path = dir + "/" + names[r] + lib.extension;
        if (db.opt.gcg) {
            parse_gcg(path, static_cast<int>(r), entries);
        } else {
            parse_flat(path, static_cast<int>(r), db.opt.embl ? "SQ " : "ORIGIN", entries);
        }
    }
    ASSERT_FALSE(entries.empty());
    db.open();
    std::vector<int> recs;
    for (const real_entry &e : entries) recs.push_back(db.add_entry(e.name, e.rank, e.addr, e.residues));
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string &res = entries[i].residues;
        int len = static_cast<int>(res.size());
        // Compares through first_difference so that a failure prints the position and 20 residues
        // instead of two whole sequences.
        ASSERT_EQ(first_difference(read(recs[i], 1, len), res), "same") << entries[i].name;
        if (len > 200000) {
            EXPECT_EQ(read(recs[i], 199990, 30), res.substr(199989, 30)) << entries[i].name;
        }
    }
    // A subsequence hopping between all the entries, both strands.
    std::vector<piece> p;
    unsigned x = 99;
    for (size_t i = 0; i < entries.size(); i++) {
        int len = static_cast<int>(entries[i].residues.size());
        if (len < 2) continue;
        x = x * 1103515245u + 12345u;
        int a = 1 + static_cast<int>((x >> 8) % static_cast<unsigned>(len));
        x = x * 1103515245u + 12345u;
        int b = 1 + static_cast<int>((x >> 8) % static_cast<unsigned>(len));
        // Limits a piece to 3001 residues and keeps its strand: a = 5000 with b = 100 becomes
        // 5000..2000. The new end lies between a and the old b, so it stays inside the sequence.
        if (std::abs(a - b) > 3000) b = a + (a > b ? -3000 : 3000);
        p.push_back({recs[i], a, b});
    }
    int sub = db.add_subseq("HOPPER", p);
    std::string want = db.expected(p);
    std::string got;
    for (int from = 1; from <= static_cast<int>(want.size()); from += 3) got += read(sub, from, 3);
    EXPECT_EQ(first_difference(got, want), "same");
}

INSTANTIATE_TEST_SUITE_P(SharedData, RealFiles, ::testing::Values(real_genbank, real_embl, real_gcg_genbank),
                         real_library_name);

}   // namespace
