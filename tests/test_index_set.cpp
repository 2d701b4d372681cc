// Tests of the index file set: open and close, header records, ACCESS forms, division table, damaged databases.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "seq/divfiles.h"
#include "db/index_set.h"
#include "db/records.h"
#include "case_name.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace fs = std::filesystem;

namespace {

// Cuts or blank-fills a string to exactly n characters, the form that the fixed-width name fields
// of the index records have. For example padded("GBBCT1", 15) gives the six letters and nine
// blanks, and a longer string loses its tail without any error.
std::string padded(const std::string &s, size_t n)
{
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

// A small database written by hand: header records, the hierarchy roots, the
// fixed long lists, SHORTL record 2 with its hash area, SMJYT and TEXT.
struct hand_db {
    std::vector<std::string> smjyt;   // 28-byte records from record 2 on
    std::vector<std::string> text;    // 60-byte records from record 2 on
    int hash1 = -7, hash2 = -3;       // SHORTL record 2
    bool shortl_rec2 = true;
    std::vector<std::string> omit;    // files not written

    // Returns the record number the text will have on disk, to be stored as a pointer in SMJYT.
    // Record 1 of the file is its header, so the first text added gets number 2, which is the
    // vector size after the push plus one.
    int add_text(const std::string &t)
    {
        text.push_back(padded(t, LEN_TEXT));
        return int(text.size()) + 1;
    }
    // Builds one record as the blank-padded name followed by 8 zero bytes, then puts the TEXT
    // pointer at its offset in those bytes. A text_rec of 0 stands for no TEXT record.
    void add_smjyt(const std::string &name, int text_rec = 0)
    {
        std::string r = padded(name, SMJ_NAMELEN) + std::string(8, '\0');
        put_int(r.data(), SMJ_TEXT, text_rec);
        smjyt.push_back(r);
    }
    // Adds the two records that describe a division: a TEXT record such as "rank:0 size:5000" and
    // the SMJYT record that points to it. The name is "06", the three-letter tag and the division
    // name padded to 15, so 20 characters in all. A negative size leaves the size out of the text,
    // which is how a database without sizes is made.
    void add_division(const std::string &name, int rank, long long size = -1, const char *tag = "FLT")
    {
        std::string t = "rank:" + std::to_string(rank);
        if (size >= 0) t += " size:" + std::to_string(size);
        add_smjyt(std::string("06") + tag + padded(name, 15), add_text(t));
    }

    // Writes one index file through the same dir_file calls the program uses. The old file is
    // removed first, so that a second write into the same directory starts from nothing. The
    // function must return void because ASSERT_NE and ASSERT_EQ leave it with a plain return.
    static void write_file(const fs::path &p, int reclen, const std::vector<std::string> &records)
    {
        fs::remove(p);
        dir_file *d = dir_open(p.c_str(), nullptr, "w", reclen, 8192);
        ASSERT_NE(d, nullptr) << p;
        int n = 1;
        for (const std::string &r : records) {
            std::string rec = r;
            // Every record handed to dir_write must be a full record long, so shorter ones are
            // filled with zero bytes. The two empty strings given for LONGL become all-zero
            // records 2 and 3 in this way.
            rec.resize(size_t(reclen), '\0');
            ASSERT_EQ(dir_write(d, ++n, 1, rec.data()), 0);
        }
        // The header comes last because only now is the record count known. The count includes the
        // header itself, so a file with no other records gets 1, not 0.
        write_first_rec(d, n, 0);
        ASSERT_EQ(dir_close(d), 0);
    }

    // Writes the files of the database into dir, except those named in omit. An omitted file is
    // just skipped: if the directory already holds one of that name, it stays there.
    void write(const fs::path &dir) const
    {
        auto want = [&](const char *name) {
            for (const std::string &o : omit)
                if (o == name) return false;
            return true;
        };
        std::map<std::string, std::pair<int, std::vector<std::string>>> files = {
            {"SUBSEQ", {LEN_SUBSEQ, {}}},
            {"LOCUS", {LEN_LOCUS, {}}},
            {"KEYWORDS", {LEN_KEYWORDS, {padded("ROOT", KEY_NAMELEN)}}},
            {"SPECIES", {LEN_SPECIES, {padded("ROOT", SPEC_NAMELEN)}}},
            {"BIBLIO", {LEN_BIBLIO, {}}},
            {"TEXT", {LEN_TEXT, text}},
            {"SMJYT", {LEN_SMJYT, smjyt}},
            {"ACCESS", {LEN_ACCESS, {}}},
            {"EXTRACT", {LEN_EXTRACT, {}}},
            {"AUTHOR", {LEN_AUTHOR, {}}},
            {"LONGL", {LEN_LONGL, {std::string(), std::string()}}},
        };
        std::vector<std::string> shortl;
        if (shortl_rec2) {
            std::string r2(8, '\0');
            put_int(r2.data(), 0, hash1);
            put_int(r2.data(), 4, hash2);
            shortl.push_back(r2);
            // Number of the last SHORTL record the hash area needs. The first size is counted once
            // and the second twice, each rounded up to two entries a record. With -7 and -3 this
            // is 2 + 4 + 2 * 2 = 10. Without a negative first value the default sizes apply and
            // the area begins one record earlier: 1 + 4987 + 2 * 1000 = 6988.
            long long area = hash1 < 0 ? 2 + (-(long long)hash1 + 1) / 2 + 2 * ((std::llabs(hash2) + 1) / 2)
                                       : 1 + (9973 + 1) / 2 + 2 * ((1999 + 1) / 2);
            // The vector starts at record 2, so it holds one record fewer than the file. Record 2
            // is already in place and keeps its two values, while the added records are zero.
            shortl.resize(size_t(area - 1), std::string(8, '\0'));
        }
        files["SHORTL"] = {LEN_SHORTL, shortl};
        for (auto &[name, f] : files)
            if (want(name.c_str())) write_file(dir / name, f.first, f.second);
    }
};

// The usual nucleic-acid GenBank database with one flat division.
hand_db genbank_db()
{
    hand_db db;
    db.add_smjyt("01DNA");
    db.add_smjyt("04LOCUS");
    db.add_division("GBBCT1", 0, 5000);
    return db;
}

// Gives each test its own temporary directory and points the environment variable zelvo at it,
// which is where dir_zelvoopen looks for the files. The program keeps its open files and sizes in
// globals, so the state is reset both before and after each test to keep one test from affecting
// the next.
class IndexSet : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        zelvo_reset_state();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zelvo_idxset_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("zelvo", dir.c_str(), 1);
    }
    void TearDown() override
    {
        // The reset closes a set that a test left open and writes its changes back, so it has to
        // come before the directory is removed.
        zelvo_reset_state();
        dir_fault_write_countdown = -1;
        unsetenv("zelvo");
        fs::remove_all(dir);
    }
    // Reads the raw bytes of a file, bypassing dir_file, so that tests see what is on disk and not
    // what is still in memory. A file that cannot be opened gives an empty string.
    std::string contents(const char *name) const
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Adds bytes behind the back of dir_file: the record count in the header stays as it was, and
    // the length need not be a whole number of records.
    void append(const char *name, const std::string &bytes) const
    {
        std::ofstream out(dir / name, std::ios::binary | std::ios::app);
        out << bytes;
    }
};

TEST_F(IndexSet, OpensNucleicDatabaseAndDerivesSizes)
{
    hand_db db = genbank_db();
    db.write(dir);
    dir_zelvoopen("WP");
    EXPECT_NE(kext, nullptr);
    EXPECT_EQ(nseq, 1);
    EXPECT_EQ(maxa, 2);
    EXPECT_EQ(lmot, 32);
    EXPECT_EQ(longa, 1);
    EXPECT_EQ(lenbit, 2);
    EXPECT_EQ(lenw, 1);
    // These three follow from the -7 and -3 that hand_db puts in SHORTL record 2: the signs are
    // dropped to give the sizes 7 and 3, and the negative first value selects offset 2.
    EXPECT_EQ(hoffst, 2);
    EXPECT_EQ(hsub, 7);
    EXPECT_EQ(hkwsp, 3);
    EXPECT_EQ(nbrf + swissprot, 0);
    EXPECT_EQ(acc_length_on_disk, 6);
    EXPECT_EQ(lracc_on_disk, 14);
    EXPECT_EQ(unixos, 1);
    EXPECT_EQ(genbank, 1);
    EXPECT_EQ(embl, 0);
    // divisions is the highest rank in use, not the number of divisions, so one division gives 0.
    // After a reset it is -1.
    EXPECT_EQ(divisions, 0);
    EXPECT_STREQ(gcgname[0], "GBBCT1");
    EXPECT_EQ(flat_format, 1);
    EXPECT_EQ(use_div_sizes, 1);
    EXPECT_EQ(big_annots, 0);
    EXPECT_EQ(maxgcgfiles, 199);
    EXPECT_EQ(is_residue('a') != 0, true);
    EXPECT_EQ(is_residue('-'), 0);
    EXPECT_NE(pinfo, nullptr);
    EXPECT_EQ(dir_zelvoflush(17), 17);
    dir_zelvoclose();
    EXPECT_EQ(ksub, nullptr);
    EXPECT_EQ(ksmj, nullptr);
}

struct hash_layout_row {
    int v1, v2, hoffst, hsub, hkwsp;
};

// The sign of the first value picks the layout. A negative one means that both values are the
// sizes, negated. Zero or a positive value selects the defaults 9973 and 1999, and the numbers
// found there are ignored, as the row with 5 and 9 shows.
const hash_layout_row hash_layouts[] = {
    {.v1 = -4999, .v2 = -997, .hoffst = 2, .hsub = 4999, .hkwsp = 997},
    {.v1 = 0, .v2 = 0, .hoffst = 1, .hsub = 9973, .hkwsp = 1999},
    {.v1 = 5, .v2 = 9, .hoffst = 1, .hsub = 9973, .hkwsp = 1999},
};

class IndexSetHashLayout : public IndexSet, public ::testing::WithParamInterface<hash_layout_row> {};

TEST_P(IndexSetHashLayout, HashLayoutFromShortlRecordTwo)
{
    const hash_layout_row &r = GetParam();
    zelvo_reset_state();
    hand_db db = genbank_db();
    db.hash1 = r.v1;
    db.hash2 = r.v2;
    // write sizes the hash area by the same rule, so SHORTL is long enough in each row. For -4999
    // and -997 that is 2 + 2500 + 2 * 499 = 3500 records.
    db.write(dir);
    dir_zelvoopen("RO");
    EXPECT_EQ(hoffst, r.hoffst) << r.v1;
    EXPECT_EQ(hsub, r.hsub) << r.v1;
    EXPECT_EQ(hkwsp, r.hkwsp) << r.v1;
}

INSTANTIATE_TEST_SUITE_P(IndexSet, IndexSetHashLayout, ::testing::ValuesIn(hash_layouts),
                         [](const auto &info) { return case_name(info.index, std::to_string(info.param.v1)); });

// The set is opened for update, a mode that creates missing files. That EXTRACT is still absent
// after the close therefore shows that a protein database does not open it at all, for either of
// the two kind names.
TEST_F(IndexSet, ProteinDatabaseHasNoExtract)
{
    for (const char *kind : {"01PROTEIN", "01PRT"}) {
        zelvo_reset_state();
        fs::remove_all(dir);
        fs::create_directory(dir);
        hand_db db;
        db.add_smjyt(kind);
        db.add_division("PIR1", 0, 100);
        db.omit = {"EXTRACT"};
        db.write(dir);
        dir_zelvoopen("WP");
        EXPECT_EQ(kext, nullptr);
        EXPECT_EQ(nbrf, std::string(kind) == "01PROTEIN");
        EXPECT_EQ(swissprot, std::string(kind) == "01PRT");
        dir_zelvoflush(0);
        dir_zelvoclose();
        EXPECT_FALSE(fs::exists(dir / "EXTRACT")) << kind;
    }
}

// "01PROTEINX" is not the protein kind: the name is compared with its blank.
TEST_F(IndexSet, ProteinKindNeedsTheWholeName)
{
    hand_db db;
    db.add_smjyt("01PROTEINX");
    db.add_division("D", 0, 1);
    db.write(dir);
    dir_zelvoopen("RO");
    EXPECT_EQ(nbrf, 0);
    EXPECT_NE(kext, nullptr);
}

// In an SMJYT marked sorted no molecule record can follow a later category, so
// the kind scan stops there; without the mark it reads every record.
TEST_F(IndexSet, KindScanStopsAtLaterCategoryOnlyInSortedSmjyt)
{
    // The extra 01PROTEIN record stands after 04LOCUS and 06FLTGBBCT1. A scan that stops at the
    // first later category misses it and treats the database as nucleic, while a full scan finds
    // it, sets nbrf and leaves EXTRACT closed.
    for (bool sorted : {false, true}) {
        zelvo_reset_state();
        hand_db db = genbank_db();   // 01DNA, 04LOCUS, 06FLTGBBCT1
        db.add_smjyt("01PROTEIN");   // out of order, after them
        db.write(dir);
        if (sorted) {
            dir_file *d = dir_open((dir / "SMJYT").c_str(), nullptr, "r+", LEN_SMJYT, 8192);
            ASSERT_NE(d, nullptr);
            int count = read_first_rec(d, nullptr);
            // A sorted count equal to the record count marks the whole file as sorted. The records
            // are left out of order on purpose, so that the result depends on the mark alone.
            write_first_rec(d, count, count);
            ASSERT_EQ(dir_close(d), 0);
        }
        dir_zelvoopen("RO");
        EXPECT_EQ(nbrf, sorted ? 0 : 1) << (sorted ? "SORTED" : "no sort state");
        EXPECT_EQ(kext == nullptr, !sorted);
    }
}

TEST_F(IndexSet, ReadOnlyNeverCreatesOrChangesFiles)
{
    hand_db db = genbank_db();
    db.omit = {"BIBLIO"};
    db.write(dir);
    // EXPECT_EXIT runs the open in a child process, so the globals of this process stay untouched
    // and the test can go on to open the set itself. Changes on disk would be visible here,
    // though, which is what the next check relies on.
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), fatal_pattern(FATAL_TROUBLE_OPENING, {"BIBLIO"}));
    EXPECT_FALSE(fs::exists(dir / "BIBLIO"));
    hand_db::write_file(dir / "BIBLIO", LEN_BIBLIO, {});
    std::map<std::string, std::string> before;
    // The maps hold the name and full contents of each file, so the comparison after the close
    // catches a new or deleted file as well as a changed byte.
    for (auto &e : fs::directory_iterator(dir)) before[e.path().filename()] = contents(e.path().filename().c_str());
    dir_zelvoopen("RO");
    dir_zelvoflush(0);
    dir_zelvoclose();
    std::map<std::string, std::string> after;
    for (auto &e : fs::directory_iterator(dir)) after[e.path().filename()] = contents(e.path().filename().c_str());
    EXPECT_EQ(before, after);
}

TEST_F(IndexSet, UpdateModeCreatesMissingFiles)
{
    hand_db db = genbank_db();
    db.omit = {"BIBLIO", "AUTHOR"};
    db.write(dir);
    dir_zelvoopen("WP");
    EXPECT_TRUE(fs::exists(dir / "BIBLIO"));
    EXPECT_TRUE(fs::exists(dir / "AUTHOR"));
    // A file just created by the open reads as count 0. This differs from an empty file made by
    // write_file, whose header counts itself and reads as 1.
    EXPECT_EQ(read_first_rec(kbib, nullptr), 0);
    dir_zelvoclose();
}

TEST_F(IndexSet, UnsetOrOverlongDirectoryIsTroubleOpening)
{
    hand_db db = genbank_db();
    db.write(dir);
    unsetenv("zelvo");
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), fatal_pattern(FATAL_TROUBLE_OPENING, {"SUBSEQ"}));
    // The directory path comes to 197 characters, which is within the limit of 199. Only the
    // joined file path is too long: with "/SUBSEQ" it has 204.
    std::string deep = dir.string() + "/" + std::string(196 - dir.string().size(), 'q');
    setenv("zelvo", deep.c_str(), 1);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1),
                "longer than 199 characters\n" + fatal_pattern(FATAL_TROUBLE_OPENING, {"SUBSEQ"}));
    // An empty value is a case of its own, with a message different from that for an unset
    // variable.
    setenv("zelvo", "", 1);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "zelvo is set but empty");
}

TEST_F(IndexSet, MissingShortlRecordTwoIsRejected)
{
    hand_db db = genbank_db();
    // SHORTL then holds its header alone, so the read of record 2 for the hash sizes fails.
    db.shortl_rec2 = false;
    db.write(dir);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_RECORD_IO, {"reading", ".*SHORTL", "2"}));
}

TEST_F(IndexSet, ShortlTooShortForItsHashAreaIsRejected)
{
    hand_db db = genbank_db();
    db.hash1 = 0;   // default layout: 6988 records
    db.write(dir);
    // Replaces the full-length file by 99 zero records and a header, 100 in all, where the default
    // layout needs 6988.
    hand_db::write_file(dir / "SHORTL", LEN_SHORTL, std::vector<std::string>(99, std::string(8, '\0')));
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "SHORTL is damaged: it holds 100 records");
}

// Index files whose size or header the open refuses, with the message that names the file.
struct damaged_file {
    const char *why;
    const char *file;
    std::string bytes;   // appended to the file (when header is false)
    bool header;         // the header counts 9 records instead
    const char *message;
};

// LOCUS here has only its header of 68 bytes, so three more make 71, which is no multiple of 68.
// BIBLIO also has only its header, so a count of 9 exceeds the one record present.
const damaged_file damaged_files[] = {
    {.why = "torn record",
     .file = "LOCUS",
     .bytes = "abc",
     .header = false,
     .message = "LOCUS is damaged: its size 71 is not a multiple of its record length 68"},
    {.why = "count too high",
     .file = "BIBLIO",
     .bytes = "",
     .header = true,
     .message = "BIBLIO is damaged: its header counts 9 records but the file holds 1"},
};

class IndexSetDamagedFile : public IndexSet, public ::testing::WithParamInterface<damaged_file> {};

TEST_P(IndexSetDamagedFile, StopsWithMessageNamingTheFile)
{
    const damaged_file &r = GetParam();
    hand_db db = genbank_db();
    db.write(dir);
    if (r.header) {
        // The record length is that of BIBLIO, the one file whose row sets header. A row that
        // damages the header of another file would need the length of that file here.
        dir_file *d = dir_open((dir / r.file).c_str(), nullptr, "r+", LEN_BIBLIO, 8192);
        ASSERT_NE(d, nullptr);
        write_first_rec(d, 9, 0);
        ASSERT_EQ(dir_close(d), 0);
    } else {
        append(r.file, r.bytes);
    }
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), r.message);
}

INSTANTIATE_TEST_SUITE_P(IndexSet, IndexSetDamagedFile, ::testing::ValuesIn(damaged_files), case_name_of_why());

TEST_F(IndexSet, SortedCountBeyondTheHeaderCountIsRejected)
{
    hand_db db = genbank_db();
    db.write(dir);
    dir_file *d = dir_open((dir / "AUTHOR").c_str(), nullptr, "r+", LEN_AUTHOR, 8192);
    ASSERT_NE(d, nullptr);
    // The count of 1 agrees with the file, so the check of the record count passes and only the
    // sorted count of 5 can stop the open.
    write_first_rec(d, 1, 5);
    ASSERT_EQ(dir_close(d), 0);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "AUTHOR is damaged: its header gives 5 sorted records of 1");
}

TEST_F(IndexSet, HeaderSortStates)
{
    dir_file *d = dir_open((dir / "H").c_str(), nullptr, "w", LEN_SMJYT, 8192);
    ASSERT_NE(d, nullptr);
    // The three forms of the sort state. When all records are sorted the tag says so and the
    // sorted count is not stored, since it equals the record count: the first row stores 0 but
    // reads back 120. When only the first part is sorted, its length is stored after the tag. With
    // nothing sorted both fields are zero.
    struct row {
        int count, nsorted;
        const char *tag;   // bytes 4-9
        int stored;        // bytes 10-13
        int read_count, read_sorted;
    } rows[] = {
        {120, 120, "SORTED", 0, 120, 120},
        {125, 120, "1/2SOR", 120, 125, 120},
        {125, 0, "\0\0\0\0\0\0", 0, 125, 0},
    };
    for (const row &r : rows) {
        write_first_rec(d, r.count, r.nsorted);
        // The header must reach the disk before contents reads the file, as the file is still
        // open.
        ASSERT_EQ(dir_flush(d), 0);
        std::string disk = contents("H").substr(0, LEN_SMJYT);
        EXPECT_EQ(get_int(disk.data(), 0), r.count);
        // The tag is built with an explicit length of 6, because the last row consists of zero
        // bytes and would otherwise give an empty string.
        EXPECT_EQ(disk.substr(4, 6), std::string(r.tag, 6)) << r.count << "/" << r.nsorted;
        EXPECT_EQ(get_int(disk.data(), 10), r.stored);
        EXPECT_EQ(disk.substr(14), std::string(LEN_SMJYT - 14, '\0'));
        // Starts from -1, a value no row expects, so that a sorted count left unset by the read
        // would show.
        int ns = -1;
        EXPECT_EQ(read_first_rec(d, &ns), r.read_count);
        EXPECT_EQ(ns, r.read_sorted);
    }
    ASSERT_EQ(dir_close(d), 0);
    // An 8-byte header holds the count alone, and is never asked for a sort state.
    d = dir_open((dir / "S").c_str(), nullptr, "w", LEN_SHORTL, 8192);
    ASSERT_NE(d, nullptr);
    write_first_rec(d, 40, 40);
    int ns = -1;
    EXPECT_EQ(read_first_rec(d, &ns), 40);
    EXPECT_EQ(ns, 0);
    ASSERT_EQ(dir_close(d), 0);
    std::string s = contents("S");
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(get_int(s.data(), 0), 40);
    EXPECT_EQ(s.substr(4, 4), std::string("SORT"));   // as much of the tag as the record holds
}

TEST_F(IndexSet, HeaderWriteFailureExitsWithoutMessage)
{
    dir_file *d = dir_open((dir / "H").c_str(), nullptr, "r", LEN_SMJYT, 8192);
    EXPECT_EQ(d, nullptr);
    d = dir_open((dir / "H").c_str(), nullptr, "w", LEN_SMJYT, 8192);
    ASSERT_NE(d, nullptr);
    // Mapping is switched on for the writing handle too, and the file is closed before it is
    // opened again read-only.
    ASSERT_EQ(dir_set_mmap(d), 0);
    ASSERT_EQ(dir_close(d), 0);
    d = dir_open((dir / "H").c_str(), nullptr, "r", LEN_SMJYT, 8192);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);   // read-only mapping refuses writes
    // The pattern matches only empty error output. The exit happens in a child process, so d is
    // still open here and has to be closed below.
    EXPECT_EXIT(write_first_rec(d, 3, 0), ::testing::ExitedWithCode(1), "^$");
    ASSERT_EQ(dir_close(d), 0);
}

TEST_F(IndexSet, AccessRecordsInBothLengths)
{
    // In memory the accession takes 8 characters and the pointer sits at ACC_PLSUB in both cases.
    // On disk the accession takes 6 or 8 characters, and the SMJYT record 07ACCESSION selects the
    // longer form.
    for (bool eight : {false, true}) {
        zelvo_reset_state();
        hand_db db = genbank_db();
        if (eight) db.add_smjyt("07ACCESSION");
        db.write(dir);
        dir_zelvoopen("WP");
        ASSERT_EQ(acc_length_on_disk, eight ? 8 : 6);
        std::memcpy(pacc, eight ? "AB123456" : "AB1234  ", 8);
        put_int(pacc, ACC_PLSUB, 0x01020304);
        writeacc(2);
        write_first_rec(kacc, 2, 0);
        // Clears the buffer that writeacc used, so that the values compared below can only come
        // from readacc.
        std::memset(pacc, 0, 12);
        readacc(2);
        EXPECT_EQ(std::string(pacc, 8), eight ? "AB123456" : "AB1234  ");
        EXPECT_EQ(get_int(pacc, ACC_PLSUB), 0x01020304);
        dir_zelvoclose();
        // Skips the 14-byte header and takes record 2. The pointer follows the accession directly,
        // at byte 6 or byte 8, with its most significant byte first, and zero bytes fill the
        // record to 14.
        std::string disk = contents("ACCESS").substr(14, 14);
        std::string want = eight ? std::string("AB123456\x01\x02\x03\x04\0\0", 14)
                                 : std::string("AB1234\x01\x02\x03\x04\0\0\0\0", 14);
        EXPECT_EQ(disk, want) << (eight ? 8 : 6);
    }
}

struct division_offsets_row {
    std::vector<long long> sizes;
    std::vector<uint32_t> offsets;
};

// Each division starts at the previous offset plus the previous size taken up to the next multiple
// of 1024 strictly above it: 1023 gives 1024, but 1024 gives 2048. In the last row the size
// 4294966271 leads to the offset 4294966272, the highest multiple of 1024 that fits in 32 bits.
const division_offsets_row division_offsets[] = {
    {.sizes = {1023, 1024}, .offsets = {0, 1024}},
    {.sizes = {1024, 5}, .offsets = {0, 2048}},
    {.sizes = {0, 0, 7}, .offsets = {0, 1024, 2048}},   // an empty division still owns 1024 addresses
    {.sizes = {4294967295LL - 1024, 0}, .offsets = {0, 4294967295U - 1023}},
};

class IndexSetDivisionOffsets : public IndexSet, public ::testing::WithParamInterface<division_offsets_row> {};

TEST_P(IndexSetDivisionOffsets, DivisionOffsetsFromSizes)
{
    const division_offsets_row &r = GetParam();
    zelvo_reset_state();
    hand_db db;
    db.add_smjyt("04LOCUS");
    // Ranks in reverse order of the SMJYT records: the rank decides, not the position.
    for (size_t i = r.sizes.size(); i-- > 0;)
        db.add_division("DIV" + std::to_string(i), int(i), r.sizes[i]);
    db.write(dir);
    dir_zelvoopen("RO");
    ASSERT_EQ(divisions, int(r.sizes.size()) - 1);
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        EXPECT_EQ(div_offset[i], r.offsets[i]) << "rank " << i;
        EXPECT_EQ(std::string(gcgname[i]), "DIV" + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(IndexSet, IndexSetDivisionOffsets, ::testing::ValuesIn(division_offsets));

// With 07BIG_ANNOTS the divisions may lack a size, which is fatal otherwise, and the offset of the
// second division stays 0. The records 04ID and 04LOCUS are both present, so embl and genbank are
// set together, and the GCG tag turns flat_format off.
TEST_F(IndexSet, BigAnnotsNeedsNoSizes)
{
    hand_db db;
    db.add_smjyt("04ID");
    db.add_smjyt("04LOCUS");
    db.add_smjyt("07BIG_ANNOTS");
    db.add_smjyt("07ALLOW_PUNCTUATION");
    db.add_division("EMBL1", 0, -1, "GCG");
    db.add_division("EMBL2", 1, -1, "GCG");
    db.write(dir);
    dir_zelvoopen("RO");
    EXPECT_EQ(big_annots, 1);
    EXPECT_EQ(use_div_sizes, 0);
    EXPECT_EQ(embl, 1);
    EXPECT_EQ(genbank, 1);
    EXPECT_EQ(flat_format, 0);
    EXPECT_EQ(div_offset[1], 0u);
    // Compares function pointers: 07ALLOW_PUNCTUATION makes is_residue point to another test
    // function.
    EXPECT_EQ(is_residue, is_rdp_residue);
}

// Counters of the hooks this test registers (a registration lasts as long as the process).
int opens_seen = 0, tables_seen = 0, opened_files_at_open_hook = 0;
// Besides counting the call, notes whether the first or last of the files checked is still open,
// as the hook is expected to run while both handles are null.
void count_open()
{
    ++opens_seen;
    if (ksub != nullptr || ksmj != nullptr) ++opened_files_at_open_hook;
}
void count_table() { ++tables_seen; }

TEST_F(IndexSet, HooksRunAtEveryOpenAndEveryDivisionTable)
{
    // The static variable makes the registration happen once, even if the test is repeated in the
    // same process. A second registration would count each open twice.
    static const bool registered = (on_index_set_open(count_open), on_division_table(count_table), true);
    ASSERT_TRUE(registered);
    genbank_db().write(dir);
    // Other tests open index sets too, and once the hooks are registered those opens count as
    // well, so the counters start from zero here.
    opens_seen = tables_seen = opened_files_at_open_hook = 0;
    dir_zelvoopen("RO");
    EXPECT_EQ(opens_seen, 1);
    EXPECT_EQ(tables_seen, 1);
    dir_zelvoopen("RO");   // an open over an open set closes it first
    EXPECT_EQ(opens_seen, 2);
    EXPECT_EQ(tables_seen, 2);
    EXPECT_EQ(opened_files_at_open_hook, 0);
    dir_zelvoclose();
    EXPECT_EQ(tables_seen, 2);
    // The reduced open builds the division table but is no full open.
    simpleopen(0);
    EXPECT_EQ(opens_seen, 2);
    EXPECT_EQ(tables_seen, 3);
}

// TEXT records of the one division that the open refuses.
struct bad_division_record {
    const char *why;
    std::string text;      // TEXT of the division, "" = no TEXT record
    std::string message;   // a death-test pattern
};

// Each row breaks one rule. The size 4294967296 is one more than 32 bits can hold. Rank 1 is valid
// in itself, but with a single division it leaves rank 0 unused. The patterns ending in a blank
// and a star allow for the padding of the name.
const bad_division_record bad_division_records[] = {
    {.why = "no TEXT record", .text = "", .message = fatal_pattern(FATAL_MISSING_RANK, {"06FLTGB1 *"})},
    {.why = "no rank", .text = "size:100", .message = fatal_pattern(FATAL_MISSING_RANK, {"06FLTGB1 *"})},
    {.why = "no size", .text = "rank:0", .message = "ERROR: missing size of division 06FLTGB1"},
    {.why = "rank out of range", .text = "rank:2000 size:1", .message = "ERROR: bad rank of division 06FLTGB1"},
    {.why = "size beyond 32 bits", .text = "rank:0 size:4294967296", .message = "ERROR: bad size of division 06FLTGB1"},
    {.why = "rank gap", .text = "rank:1 size:1", .message = "rank 0 is missing"},
};

class IndexSetBadDivisionRecord : public IndexSet, public ::testing::WithParamInterface<bad_division_record> {};

TEST_P(IndexSetBadDivisionRecord, IsFatal)
{
    const bad_division_record &r = GetParam();
    hand_db db;
    db.add_smjyt("04LOCUS");
    int t = r.text.empty() ? 0 : db.add_text(r.text);
    // Uses add_smjyt because add_division writes a rank in every case, and these rows need texts
    // without one or no text at all.
    db.add_smjyt("06FLTGB1", t);
    db.write(dir);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), r.message);
}

INSTANTIATE_TEST_SUITE_P(IndexSet, IndexSetBadDivisionRecord, ::testing::ValuesIn(bad_division_records),
                         case_name_of_why());

TEST_F(IndexSet, DivisionTableLimits)
{
    hand_db db;
    db.add_smjyt("04LOCUS");
    db.write(dir);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "no division found");

    hand_db many;
    // The loop includes 2000 and so makes 2001 divisions, each with its own rank and a size,
    // leaving their number as the thing refused.
    for (int i = 0; i <= 2000; ++i) many.add_division("D" + std::to_string(i), i, 1);
    many.write(dir);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "Error: too many divisions!");

    hand_db beyond;
    beyond.add_smjyt("06FLTGB1", 77);   // TEXT has no record 77
    beyond.write(dir);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "06FLTGB1 points to TEXT record 77");

    hand_db twice;
    twice.add_division("A", 0, 1);
    twice.add_division("B", 0, 1);
    twice.write(dir);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "rank 0 is given to two divisions");

    // Each size fits in 32 bits by itself, but the first one taken up to a multiple of 1024 is
    // 4294967296, so the second division would start beyond the last address.
    hand_db huge;
    huge.add_division("A", 0, 4294967295LL);
    huge.add_division("B", 1, 4294967295LL);
    huge.write(dir);
    EXPECT_EXIT(dir_zelvoopen("RO"), ::testing::ExitedWithCode(1), "more than packed 32-bit addresses hold");
}

struct pad_case {
    const char *src;
    int len;
    const char *want;
};

// The length decides the result: shorter sources are filled with blanks, longer ones are cut, and
// a length of 0 leaves only the closing zero byte.
const pad_case pad_cases[] = {
    {.src = "ABC", .len = 6, .want = "ABC   "},
    {.src = "ABCDEFGH", .len = 6, .want = "ABCDEF"},
    {.src = "", .len = 3, .want = "   "},
    {.src = "XY", .len = 0, .want = ""},
};

class IndexSetPadToSize : public ::testing::TestWithParam<pad_case> {};

TEST_P(IndexSetPadToSize, PadsOrCutsAndEnds)
{
    const pad_case &r = GetParam();
    char buf[16];
    // Fills the buffer with a visible character so that a missing terminator would show. The
    // comparison below covers len + 1 bytes, with the zero byte included.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(padtosize(buf, r.src, r.len), buf);
    EXPECT_EQ(std::string(buf, size_t(r.len) + 1), std::string(r.want) + std::string(1, '\0'));
}

INSTANTIATE_TEST_SUITE_P(IndexSet, IndexSetPadToSize, ::testing::ValuesIn(pad_cases),
                         [](const auto &info) { return case_name(info.index, info.param.src); });

TEST_F(IndexSet, TerminationRequestIsPolled)
{
    EXPECT_EQ(check_term(), 0);   // installs the handler
    EXPECT_EQ(check_term(), 0);
    // The earlier calls must come first: without the handler they install, SIGTERM would end the
    // test program.
    std::raise(SIGTERM);
    EXPECT_EQ(check_term(), 1);
    zelvo_reset_state();
    EXPECT_EQ(stop_next_point, 0);
    EXPECT_EQ(check_term(), 0);   // installs again
}

TEST_F(IndexSet, ResetClosesAnOpenSetAndWritesItBack)
{
    hand_db db = genbank_db();
    db.write(dir);
    dir_zelvoopen("WP");
    std::string r(LEN_AUTHOR, '\0');
    std::memcpy(r.data(), padded("SMITH J.", AUT_NAMELEN).data(), AUT_NAMELEN);
    ASSERT_EQ(dir_write(kaut, 2, 1, r.data()), 0);
    // Record 2 is written before the header that counts it, and neither is flushed here. The reset
    // has to close the set for both to be found on disk below.
    write_first_rec(kaut, 2, 0);
    zelvo_reset_state();
    EXPECT_EQ(kaut, nullptr);
    EXPECT_EQ(paut, nullptr);
    EXPECT_EQ(divisions, -1);
    std::string disk = contents("AUTHOR");
    ASSERT_EQ(disk.size(), 2u * LEN_AUTHOR);
    EXPECT_EQ(get_int(disk.data(), 0), 2);
    EXPECT_EQ(disk.substr(LEN_AUTHOR, 8), "SMITH J.");
}

TEST_F(IndexSet, CloseReportsChangesThatCannotBeWritten)
{
    hand_db db = genbank_db();
    db.write(dir);
    std::string before = contents("SHORTL");
    dir_zelvoopen("WP");
    write_first_rec(kshrt, 10, 0);
    // Set after the open and the header change, so that the fault falls on the writing done by the
    // close.
    dir_fault_write_countdown = 1;
    // A write that fails at the commit rolls the database back and ends the program.
    EXPECT_EXIT(dir_zelvoclose(), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_FILE_IO, {"writing", ".*SHORTL", "Input/output error"}) +
                    "The database in .* is as it was after its last commit");
    // The failing close ran in a child process, so this process still has its set open and its own
    // copy of the countdown. It must be switched off before the last close, which is expected to
    // succeed.
    dir_fault_write_countdown = -1;
    EXPECT_EQ(contents("SHORTL"), before);
    dir_zelvoclose();
}

}   // namespace
