// Tests of record-by-record deletion of entries and subsequences, and of renaming a subsequence after its gene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "reset_all.h"
#include "two_entry_db.h"
#include "zelvo.h"

namespace {

// Every value of every list that names sequences, with where it was found.
std::vector<std::pair<std::string, int>> sequence_list_members()
{
    std::vector<std::pair<std::string, int>> all;
    auto add = [&](const std::string &where, const std::vector<int> &values) {
        for (int v : values) all.emplace_back(where, v);
    };
    // One buffer serves all the files read below, so it has the length of a LONGL record. Each
    // value needed is taken out of it before the next read overwrites it.
    char rec[LEN_LONGL];
    // Adds the list that field starts in each record of file (a long list or a short one).
    auto lists_of = [&](dir_file *file, const std::string &name, int field, bool is_long) {
        // Data records run from 2 up to and including the number read_first_rec returns.
        // add_one_piece_subseq counts the same way when it appends at that number plus one.
        for (int i = 2; i <= read_first_rec(file, nullptr); i++) {
            dir_read(file, i, 1, rec);
            int first = get_int(rec, field);
            add(name + " " + std::to_string(i), is_long ? long_list_to_vector(first) : short_list_to_vector(first));
        }
    };
    lists_of(ksmj, "SMJYT", SMJ_PLONG, true);
    lists_of(kkey, "KEYWORDS", KEY_PLONG, true);
    lists_of(kspec, "SPECIES", SPEC_PLONG, true);
    lists_of(kspec, "SPECIES host", SPEC_PLHOST, true);
    lists_of(kbib, "BIBLIO", BIB_PLSUB, false);
    for (int i = 2; i <= read_first_rec(kacc, nullptr); i++) {
        // readacc leaves the record in the global pacc, so the list start is taken from there and
        // not from rec.
        readacc(i);
        add("ACCESS " + std::to_string(i), short_list_to_vector(get_int(pacc, ACC_PLSUB)));
    }
    for (int i = 2; i <= read_first_rec(ksub, nullptr); i++) {
        dir_read(ksub, i, 1, rec);
        // The sign of SUB_PEXT tells two uses apart. A positive value is an EXTRACT record, as
        // add_one_piece_subseq stores it; otherwise the value is the negated start of the entry's
        // list of subsequences, or 0 when it has none.
        if (get_int(rec, SUB_PEXT) <= 0)
            add("subsequences of " + std::to_string(i), long_list_to_vector(-get_int(rec, SUB_PEXT)));
    }
    add("entries", long_list_to_vector(2));
    return all;
}

// Reads record n whole into a string of len bytes, zero bytes included, so that two states of a
// record can be compared with a single ==. A failed read is reported but does not stop the test,
// and the string is still returned.
std::string record(dir_file *d, int n, int len)
{
    std::string s(static_cast<size_t>(len), 0);
    EXPECT_EQ(dir_read(d, n, 1, s.data()), 1);
    return s;
}

// Subsequence name, bases first..last of entry mere: its EXTRACT and SUBSEQ
// records and its hash chain, in no list yet.  Gives its SUBSEQ record.
int add_one_piece_subseq(const char *name, int mere, int first, int last)
{
    // Both records start as zeros, so fields not set below, such as SUB_PLOC, hold 0.
    char sub[LEN_SUBSEQ] = {}, ext[LEN_EXTRACT] = {};
    padtosize(sub, name, SUB_NAMELEN);
    // The new record goes right after the last one, and write_first_rec then moves the stored
    // count on to it. Without that second step the next append would overwrite this record.
    int e = read_first_rec(kext, nullptr) + 1;
    put_int(ext, EXT_MERE, mere);
    put_int(ext, EXT_FIRST, first);
    put_int(ext, EXT_LAST, last);
    EXPECT_EQ(dir_write(kext, e, 1, ext), 0);
    write_first_rec(kext, e, 0);
    // Both ends belong to the piece: bases 10 to 20 give a length of 11, bases 1 to 6 give 6.
    put_int(sub, SUB_LENGTH, last - first + 1);
    put_int(sub, SUB_PEXT, e);
    int rec = read_first_rec(ksub, nullptr) + 1;
    EXPECT_EQ(dir_write(ksub, rec, 1, sub), 0);
    write_first_rec(ksub, rec, 0);
    // addhsh gets just the record number and the file, so the record with its name is written
    // before this call.
    addhsh(rec, ksub);
    return rec;
}

// Gives each test a newly built database of two entries, where the CDS fx.pe2 of entry A also
// takes pieces of entry B. The library keeps its open files and buffers in globals, hence the
// reset after each test.
class Deletion : public ::testing::Test {
protected:
    two_entry_db fx;
    void SetUp() override
    {
        // Has to be set before build, which makes the database from it.
        fx.b_feature_table = true;
        // A fatal failure inside build merely returns from build. The wrapper makes SetUp return
        // as well, and googletest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(fx.build());
    }
    void TearDown() override { reset_all_state(); }
};

TEST_F(Deletion, EntryWithACdsTakingPiecesOfASecondEntry)
{
    std::string b_sub = record(ksub, fx.b, LEN_SUBSEQ);
    std::string b_loc = record(kloc, get_int(b_sub.data(), SUB_PLOC), LEN_LOCUS);
    ASSERT_EQ(long_list_to_vector(-get_int(b_sub.data(), SUB_PEXT)), std::vector<int>{fx.pe2});
    // Fetched before the deletion, which zeroes this field together with the rest of A's SUBSEQ
    // record.
    int a_loc = get_int(record(ksub, fx.a, LEN_SUBSEQ).data(), SUB_PLOC);
    int sub_count = read_first_rec(ksub, nullptr);

    EXPECT_EQ(delseq(fx.a), fx.a);

    // The second entry is whole: only its subsequence list, which named the
    // deleted CDS, is gone.
    std::string b_after = record(ksub, fx.b, LEN_SUBSEQ);
    EXPECT_EQ(get_int(b_after.data(), SUB_PEXT), 0);
    // With the one field expected to change put back to its old value, comparing the whole records
    // shows that no other byte of B's record differs.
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
    // The order within the list is not under test. Sorting lets it be compared with the expected
    // numbers, which are written in ascending order; record 1 is in the list as well as the four
    // deleted sequences.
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
    // The deleted name takes up everything from LOC_DATE1 to the end of the record, and all that
    // precedes it is zero.
    EXPECT_EQ(loc.substr(LOC_DATE1), DELETED_NAME);
    // Starts at -1 so that the 0 expected below must have come from the file. The record count
    // stays the same because deleted records keep their places, and so the numbers of other
    // sequences stay valid.
    int nsorted = -1;
    EXPECT_EQ(read_first_rec(ksub, &nsorted), sub_count);
    EXPECT_EQ(nsorted, 0);
    EXPECT_NE(fcode(kacc, "AA0001", 6), 0);   // records without sequences stay in their files
    // No readacc comes between, so this relies on fcode having left the record it found in pacc.
    EXPECT_EQ(get_int(pacc, ACC_PLSUB), 0);
}

// The links of the LOCUS record beyond descriptors: neighbours, host, status and organelle.
TEST_F(Deletion, NeighbourLinksHostStatusAndOrganelle)
{
    int loc_a = get_int(record(ksub, fx.a, LEN_SUBSEQ).data(), SUB_PLOC);
    int loc_b = get_int(record(ksub, fx.b, LEN_SUBSEQ).data(), SUB_PLOC);
    int host = iknum("BACILLUS SUBTILIS", kspec);
    int status = two_entry_db::smjyt("05PRELIMINARY"), organelle = two_entry_db::smjyt("08MITOCHONDRION");
    auto set_fields = [](int loc, std::vector<std::pair<int, int>> fields) {
        std::string r = record(kloc, loc, LEN_LOCUS);
        for (auto [off, v] : fields) put_int(r.data(), off, v);
        ASSERT_EQ(dir_write(kloc, loc, 1, r.data()), 0);
    };
    // A and B are made each other's next and previous neighbour, so deleting A has to clear both
    // links in B.
    set_fields(loc_a, {{LOC_NEXT_LOCUS, loc_b}, {LOC_PREV_LOCUS, loc_b}, {LOC_HOST, host}, {LOC_STATUS, status},
                       {LOC_ORGANELLE, organelle}});
    set_fields(loc_b, {{LOC_NEXT_LOCUS, loc_a}, {LOC_PREV_LOCUS, loc_a}, {LOC_STATUS, status}});
    // The LOCUS fields point one way; these calls add the sequences to the lists that point back.
    // Status is shared by both entries and organelle belongs to A alone, so one list must shrink
    // to B and the other become empty.
    for (int s : {fx.a, fx.b}) mdlng(ksmj, status, SMJYT_SEQS, s, nullptr);
    mdlng(ksmj, organelle, SMJYT_SEQS, fx.a, nullptr);
    mdlng(kspec, host, SPECIES_HOSTED, fx.a, nullptr);
    std::string b_loc = record(kloc, loc_b, LEN_LOCUS);

    delseq(fx.a);
    std::string b_after = record(kloc, loc_b, LEN_LOCUS);
    EXPECT_EQ(get_int(b_after.data(), LOC_NEXT_LOCUS), 0);
    EXPECT_EQ(get_int(b_after.data(), LOC_PREV_LOCUS), 0);
    put_int(b_after.data(), LOC_NEXT_LOCUS, loc_a);
    put_int(b_after.data(), LOC_PREV_LOCUS, loc_a);
    EXPECT_EQ(b_after, b_loc) << "nothing else of B's LOCUS changes";

    // Taking the length from d->reclen lets the same lambda read SMJYT and SPECIES records.
    auto plong = [](dir_file *d, int rec, int off) { return long_list_to_vector(get_int(record(d, rec, d->reclen).data(), off)); };
    EXPECT_EQ(plong(ksmj, status, SMJ_PLONG), std::vector<int>{fx.b});
    EXPECT_TRUE(plong(ksmj, organelle, SMJ_PLONG).empty());
    EXPECT_TRUE(plong(kspec, host, SPEC_PLHOST).empty());
    // The host is also B's species, so this one record carries two separate lists, and removing A
    // from the hosted list must not touch the other.
    EXPECT_EQ(plong(kspec, host, SPEC_PLONG), std::vector<int>{fx.b}) << "B's own species list stays";
}

TEST_F(Deletion, DeletingAgainChangesNothing)
{
    delseq(fx.a);
    // Flushed so that the file contents read next include changes still held in buffers. The
    // second flush, before the comparison, would likewise bring out any unwanted write.
    dir_zelvoflush(0);
    std::string shortl = fx.db.index_file("SHORTL"), longl = fx.db.index_file("LONGL"),
                subseq = fx.db.index_file("SUBSEQ");
    delseq(fx.a);
    // The repeated calls cover an entry already deleted, a subsequence that went with it, zero,
    // and 1048576, a number far beyond the records of this small database.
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
    int pe3 = add_one_piece_subseq("ENTRYA.PE3", fx.b, 10, 20);
    mdlng(ksub, fx.b, SUBSEQ_SUBSEQS, pe3, nullptr);
    // Listed under both entries: B holds its bases, while A defines it. Its EXTRACT record names B
    // alone, so the pieces by themselves would not lead delseq to A's list.
    mdlng(ksub, fx.a, SUBSEQ_SUBSEQS, pe3, nullptr);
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
    // The emptied list keeps its first block, number 2, with every byte zero, since the list of
    // entries is reached by that fixed number.
    std::string block = record(klng, 2, LEN_LONGL);
    EXPECT_EQ(block, std::string(LEN_LONGL, 0));
    std::vector<uint32_t> bits(static_cast<size_t>(lenw) + 1);
    // The same list read as a bit map, starting from cleared words: irbit finds no bit set and
    // gives 0.
    lngbit(2, bits.data());
    EXPECT_EQ(irbit(bits.data(), 0, lenbit), 0);
}

struct rename_case {
    const char *feature;   // qualifier lines after "     CDS             1..6"
    int result;
    const char *name;      // name after the call
};

// Puts one CDS per row of cases into B's feature table and one subsequence per CDS into the index,
// named ENTRYB.PE1 onwards. Rows, extra_offsets and subs share the same index.
class Rename : public ::testing::Test {
protected:
    two_entry_db fx;
    std::vector<int> subs;
    // The new name is the entry name, a dot and the qualifier's value in capitals: in x y@z the
    // blank becomes a hyphen and the @ is dropped, giving X-YZ. A gene wins over a standard_name
    // even when it comes second. Row order matters, as the sixth row needs the first to have taken
    // ENTRYB.ABC already.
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
        fx.b_feature_table = true;
        // The features are added before build, which writes them out and yields the offsets used
        // below.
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
        int rec = add_one_piece_subseq(name, fx.b, 1, 6);
        // Ties the subsequence to its feature text: poffset combines 0 and the offset into the
        // single int that the list stores. chgnam needs this link to reach the qualifiers.
        mdshrt(ksub, rec, SUBSEQ_FEATURES, static_cast<int>(poffset(0, static_cast<uint32_t>(feature))), nullptr);
        return rec;
    }
};

TEST_F(Rename, AfterTheGeneQualifier)
{
    for (size_t i = 0; i < std::size(cases); i++) {
        const rename_case &c = cases[i];
        char qual[200];
        EXPECT_EQ(chgnam(subs[i], qual, sizeof qual), c.result) << c.feature;
        // Sixteen characters of name and the closing null. That limit is why the 24 characters of
        // the long gene name are turned down.
        char name[17];
        EXPECT_STREQ(name_from_record(name, record(ksub, subs[i], LEN_SUBSEQ).data(), 16), c.name) << c.feature;
        // Looks the name up as well as reading it from the record, so a rename that left the hash
        // chain behind would show here. For refused rows it checks that the old name is still
        // found.
        EXPECT_EQ(isenum(c.name), subs[i]) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(isenum(("ENTRYB.PE" + std::to_string(i + 1)).c_str()), 0);
        }
    }
    char qual[200];
    // A result of 0 still fills qual with the qualifier found, in capitals and with a blank after
    // it.
    EXPECT_EQ(chgnam(subs[0], qual, sizeof qual), 0);   // its new name is its own
    EXPECT_STREQ(qual, "/GENE=\"ABC\" ");
    EXPECT_EQ(chgnam(fx.b, qual, sizeof qual), 0);      // an entry's own sequence
    EXPECT_EQ(chgnam(fx.pe1, qual, sizeof qual), 1);    // ENTRYA.PE1 /gene="kin"
    EXPECT_EQ(isenum("ENTRYA.KIN"), fx.pe1);
    // The renamed CDS still reads and translates.
    EXPECT_STREQ(translate_cds(fx.pe1), "MKPGFA*");
}

}   // namespace
