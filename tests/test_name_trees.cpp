// Tests of the name indexes: loading sorted and unsorted parts, creating names, table growth, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "names/name_trees.h"
#include "db/dbcreate.h"
#include "store/dir_io.h"
#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"

namespace {

// Owns a fresh directory for one test. If it cannot be made the path stays empty, which the
// fixtures check in SetUp and the destructor respects, so that nothing is removed.
struct TempDir {
    std::string path;
    TempDir()
    {
        // A writable array, since mkdtemp puts the chosen name in place of the X characters.
        char tmpl[] = "/tmp/memidx-bt-XXXXXX";
        const char *p = mkdtemp(tmpl);
        if (p) path = p;
    }
    ~TempDir()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// Compares bytes as 0 to 255. Where char is signed, the byte 0xc3 would count as -61 and sort
// before the letters instead of after them.
bool less_unsigned(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// The index holds exactly want (name -> record): as many names, each found
// under its record without a change to the file.
void check_tree(index_bt *t, const std::map<std::string, int> &want)
{
    EXPECT_EQ(t->name_count, static_cast<int>(want.size()));
    // Remembered so that the check after the loop can show that the lookups, all made without
    // creation, added no record.
    const int last = t->last_rec;
    for (const auto &[name, rec] : want) EXPECT_EQ(find_key(name.c_str(), t, 0, nullptr), rec) << name;
    EXPECT_EQ(t->last_rec, last);
}

// A record file written directly through the record layer.
class RecordFile {
public:
    // A failed open leaves dir_ null; load() tests for that before it writes anything.
    RecordFile(const std::string &path, int reclen) : reclen_(reclen)
    {
        dir_ = dir_open(path.c_str(), nullptr, "r+", reclen, 8192);
    }
    ~RecordFile()
    {
        if (dir_) dir_close(dir_);
    }
    // The handle stays owned by this object and is closed with it, so an index built on it must
    // not be used afterwards.
    dir_file *dir() const { return dir_; }
    // Writes records 2... with the given names (blank-padded), header count and sort mark.
    void fill(const std::vector<std::string> &names, int nsorted)
    {
        // Record 1 is the header, so name i goes to record i + 2, and the last record used is the
        // number of names plus 1.
        for (size_t i = 0; i < names.size(); ++i) put(static_cast<int>(i) + 2, names[i]);
        write_first_rec(dir_, static_cast<int>(names.size()) + 1, nsorted);
        ASSERT_EQ(dir_flush(dir_), 0);
    }
    void put(int r, const std::string &name)
    {
        std::vector<char> rec(static_cast<size_t>(reclen_), 0);
        size_t n = std::min(name.size(), rec.size());
        std::memcpy(rec.data(), name.data(), n);
        // Blanks run to byte 100 or to the end of the record, whichever comes first. In a 28-byte
        // record they fill all of it, and the integer then takes bytes 24 to 27; in one of 104
        // bytes it follows the blanks at byte 100.
        for (size_t i = n; i < std::min<size_t>(100, rec.size()); ++i) rec[i] = ' ';
        put_int(rec.data(), reclen_ - 4, 12345);   // a non-name field that must survive
        ASSERT_EQ(dir_write(dir_, r, 1, rec.data()), 0);
    }
    std::string read(int r)
    {
        std::vector<char> rec(static_cast<size_t>(reclen_));
        EXPECT_EQ(dir_read(dir_, r, 1, rec.data()), 1);
        // Built from the byte range and not from a C string, so zero bytes are kept and tests can
        // compare whole records.
        return std::string(rec.begin(), rec.end());
    }

private:
    int reclen_;
    dir_file *dir_ = nullptr;
};

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name as it stands in a record: cut to the width if longer, else filled up with blanks.
std::string padded(const std::string &name, size_t width)
{
    std::string s = name.substr(0, width);
    s.resize(width, ' ');
    return s;
}

// Five digits with leading zeros, so that the order of the names is that of the numbers: 4 gives
// 00004, which sorts before 00012.
std::string numbered(const char *prefix, int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%05d", prefix, i);
    return buf;
}

class NameTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        arbrebin_reset();
        ASSERT_FALSE(tmp.path.empty());
    }
    // Closes the file while its directory still exists; the TempDir member removes that later,
    // when the fixture is destroyed.
    void TearDown() override
    {
        file.reset();
        arbrebin_reset();
    }
    // SMJYT-like file (28-byte records, 20-character names) by default.
    index_bt *load(const std::vector<std::string> &names, int nsorted, int reclen = 28, int key_len = 20,
                   int with_extra = 1)
    {
        // Kept in the fixture because some tests read the file's bytes or look for its path in a
        // warning.
        path = tmp.path + "/NAMES";
        file = std::make_unique<RecordFile>(path, reclen);
        if (!file->dir()) return nullptr;
        file->fill(names, nsorted);
        // Mapped, as the loader uses its files: names are compared in the mapping.
        if (map_file && dir_set_mmap(file->dir()) != 0) return nullptr;
        return load_index_bt(file->dir(), key_len, with_extra);
    }
    // Has effect only if set before load() is called.
    bool map_file = false;
    TempDir tmp;
    std::string path;
    std::unique_ptr<RecordFile> file;
};

TEST_F(NameTreeTest, HeaderOnlyFileGivesEmptyTreeAndFirstNameIsRecord2)
{
    index_bt *t = load({}, 0, 56, 40);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name_count, 0);
    // The header counts as record 1, so an index without names has 1 as its last record.
    EXPECT_EQ(t->last_rec, 1);
    EXPECT_EQ(find_key("SMITH J. 1990", t, 0, nullptr), 0);
    EXPECT_EQ(find_key("SMITH J. 1990", t, 1, nullptr), 2);
    // Asking for creation of a name that exists gives its record and makes no second one.
    EXPECT_EQ(find_key("SMITH J. 1990", t, 1, nullptr), 2);
    // The count in the header has followed the creation, without the index being closed first.
    EXPECT_EQ(read_first_rec(file->dir(), nullptr), 2);
    // The new record is the blank-padded name, every other byte zero.
    EXPECT_EQ(file->read(2), padded("SMITH J. 1990", 40) + std::string(16, '\0'));
}

// One file to load. The boundary is a record number and not a count of names: with n sorted names
// at the start it is n + 1.
struct LoadCase {
    const char *what;
    std::vector<std::string> names;   // records 2...
    int nsorted;                      // sorted-part boundary written in the header
};

class NameTreeLoad : public NameTreeTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(NameTreeLoad, EveryNameIsFoundUnderItsRecord)
{
    const LoadCase &c = GetParam();
    index_bt *t = load(c.names, c.nsorted);
    ASSERT_NE(t, nullptr);
    std::map<std::string, int> want;
    // The expected record comes from the place in the list alone; the sort boundary must have no
    // influence on it.
    for (size_t i = 0; i < c.names.size(); ++i) want.emplace(c.names[i], static_cast<int>(i) + 2);
    check_tree(t, want);
    // Extensions and prefixes of the names are other names, unless loaded too.
    for (const auto &[name, rec] : want) {
        EXPECT_EQ(find_key((name + "Q").c_str(), t, 0, nullptr), 0) << name;
        // A one-character name leaves the empty string, which must not be found. In the case
        // all_sorted the prefix of AB is A, itself loaded, so its own record is expected and not
        // 0.
        const std::string prefix = name.substr(0, name.size() - 1);
        auto known = want.find(prefix);
        EXPECT_EQ(find_key(prefix.c_str(), t, 0, nullptr), known == want.end() ? 0 : known->second) << prefix;
    }
}

// Even numbers 0 to 78 fill records 2 to 41, which is why the case gives 41 as its boundary. The
// odd ones from 79 down to 31 must be merged between them, and the last two names fall before and
// after all others.
std::vector<std::string> sorted_then_tail()
{
    std::vector<std::string> v;
    for (int i = 0; i < 40; ++i) v.push_back(numbered("03M", i * 2));
    for (int i = 0; i < 25; ++i) v.push_back(numbered("03M", 79 - 2 * i));   // odd numbers between them, descending
    v.push_back("00");
    v.push_back("99ZZZ");
    return v;
}

// The boundaries cover none, one record, all and part of the file. In all_sorted the name starting
// with byte 0xc3 comes last, which is in order only if bytes are compared unsigned.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameTreeLoad,
    ::testing::Values(LoadCase{"sorted_prefix_and_unsorted_tail", sorted_then_tail(), 41},
                      LoadCase{"no_sort_mark", {"C", "A", "B", "E", "D"}, 0},
                      LoadCase{"sorted_part_ends_at_record_2", {"C", "A", "B", "E", "D"}, 2},
                      LoadCase{"all_sorted", {"A", "AB", "ABC", "B", "\xc3\xa9"}, 6},
                      LoadCase{"sorted_prefix_without_tail", {"A", "B", "C"}, 4},
                      LoadCase{"tail_of_one_lower_than_all", {"B", "C", "D", "A"}, 4}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.what); });

TEST_F(NameTreeTest, DeletedRecordsHaveNoNode)
{
    // A name field full of x marks an erased record. It stands between two live ones, so the test
    // also shows that the name after it keeps its own number, 4.
    index_bt *t = load({"04LOCUS", std::string(20, 'x'), std::string(19, 'x') + "y"}, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name_count, 2);
    EXPECT_EQ(find_key(std::string(20, 'x').c_str(), t, 0, nullptr), 0);
    EXPECT_EQ(find_key((std::string(19, 'x') + "y").c_str(), t, 0, nullptr), 4);
    // The erased slot is not reused: the name is created as a new record.
    EXPECT_EQ(find_key(std::string(20, 'x').c_str(), t, 1, nullptr), 5);
}

TEST_F(NameTreeTest, LongKeysCountDeletedOver60Characters)
{
    // With a key of 100 characters, 60 x at the start are enough to mark the record erased,
    // whatever follows. The second name has 59 and is an ordinary name.
    const std::string dead = std::string(60, 'x') + "TAIL";
    const std::string live = std::string(59, 'x') + "yTAIL";
    // Records of 104 bytes leave the 100 characters of the key free of the integer that put()
    // writes in the last four.
    index_bt *t = load({dead, live}, 0, 104, 100);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name_count, 1);
    EXPECT_EQ(find_key(dead.c_str(), t, 0, nullptr), 0);
    EXPECT_EQ(find_key(live.c_str(), t, 0, nullptr), 3);
}

TEST_F(NameTreeTest, KeysAreCutToKeyLenAndTrailingBlanksIgnored)
{
    index_bt *t = load({"04LOCUS", "02NATURE"}, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(find_key("04LOCUS   ", t, 0, nullptr), 2);
    EXPECT_EQ(find_key("02NATURE", t, 0, nullptr), 3);
    EXPECT_EQ(find_key("02NATURE            AND MORE", t, 0, nullptr), 3);   // 20 characters: "02NATURE" + blanks
    EXPECT_EQ(find_key("04LOCU", t, 0, nullptr), 0);                         // a prefix is another name
    // No name was asked for, so none is found, although the file has names.
    EXPECT_EQ(find_key("", t, 0, nullptr), 0);
}

TEST_F(NameTreeTest, KeyLengthOutOfRangeIsRefused)
{
    EXPECT_EQ(load({"A"}, 0, 28, 101), nullptr);
    // The load above was refused for its key length, but the file it opened is still there to be
    // used again.
    EXPECT_EQ(load_index_bt(file->dir(), 0, 1), nullptr);
    // A key longer than the record is cut to the record.
    index_bt *t = load_index_bt(file->dir(), 40, 0);
    ASSERT_NE(t, nullptr);
    // Asked for 40 characters, the index works with 28, the size of a record.
    EXPECT_EQ(t->key_len, 28);
    EXPECT_EQ(find_key("A", t, 0, nullptr), 2);
    EXPECT_EQ(find_key("B", t, 1, nullptr), 3);
    // The key takes the whole record here, so the new record is the padded name with no room for
    // zero bytes after it.
    EXPECT_EQ(file->read(3), padded("B", 28));
    free_index_bt(t);
}

TEST_F(NameTreeTest, LookupWithoutCreateNeverWrites)
{
    index_bt *t = load({"B", "A"}, 0);
    ASSERT_NE(t, nullptr);
    const std::string before = file_bytes(path);
    EXPECT_EQ(find_key("C", t, 0, nullptr), 0);
    EXPECT_EQ(find_key("A", t, 0, nullptr), 3);
    // Without the flush a wrongly written record could still be waiting in a buffer, and the
    // comparison of the file's bytes would miss it.
    ASSERT_EQ(dir_flush(file->dir()), 0);
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(t->last_rec, 3);
    EXPECT_EQ(t->name_count, 2);
}

TEST_F(NameTreeTest, CreationKeepsTheHeadersSortedBoundary)
{
    index_bt *t = load({"A", "B"}, 3);   // "SORTED"
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(find_key("C", t, 1, nullptr), 4);
    int nsorted = -1;
    EXPECT_EQ(read_first_rec(file->dir(), &nsorted), 4);
    // C follows B in order, yet the boundary stays at 3 while the last record becomes 4: a created
    // name belongs to the tail, even where it would fit the sorted part.
    EXPECT_EQ(nsorted, 3);
    // Bytes 4 to 9 of the header record, which must come through the rewriting of the count.
    EXPECT_EQ(file->read(1).substr(4, 6), "1/2SOR");
}

TEST_F(NameTreeTest, ExtraWordsStartAtZeroAndKeepTheirAddress)
{
    index_bt *t = load({"04LOCUS"}, 0);
    ASSERT_NE(t, nullptr);
    int *extra = nullptr;
    ASSERT_EQ(find_key("04LOCUS", t, 0, &extra), 2);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(*extra, 0);
    *extra = 77;
    // A second word, this time of a created name: it must start at zero just like those of loaded
    // names.
    int *made = nullptr;
    ASSERT_EQ(find_key("01DNA", t, 1, &made), 3);
    EXPECT_EQ(*made, 0);
    *made = 5;
    for (int i = 0; i < 2500; ++i) ASSERT_NE(find_key(numbered("02J", i).c_str(), t, 1, nullptr), 0);   // the table grows
    int *again = nullptr;
    EXPECT_EQ(find_key("01DNA", t, 0, &again), 3);
    // Both the address and the value are compared. A caller may keep the pointer while names are
    // added, so growth of the table must not move the words.
    EXPECT_EQ(again, made);
    EXPECT_EQ(*again, 5);
    EXPECT_EQ(find_key("04LOCUS", t, 1, &again), 2);
    EXPECT_EQ(again, extra);
    EXPECT_EQ(*again, 77);
}

TEST_F(NameTreeTest, TreeWithoutExtraWordsGivesNoAddress)
{
    index_bt *t = load({"SMITH J."}, 0, 28, 20, 0);
    ASSERT_NE(t, nullptr);
    // The pointer starts at a real variable so that the test can tell a null set by find_key from
    // a pointer left untouched.
    int dummy = 0;
    int *extra = &dummy;
    EXPECT_EQ(find_key("SMITH J.", t, 0, &extra), 2);
    EXPECT_EQ(extra, nullptr);
}

TEST_F(NameTreeTest, NamesCreatedInOrderAreEachFoundUnderTheirRecord)
{
    index_bt *t = load({}, 0);
    ASSERT_NE(t, nullptr);
    std::map<std::string, int> want;
    // Each name sorts after all those before it, and each must get the next record number, from 2
    // to 53.
    for (int i = 0; i < 52; ++i) {
        ASSERT_EQ(find_key(numbered("N", i).c_str(), t, 1, nullptr), i + 2);
        want.emplace(numbered("N", i), i + 2);
    }
    check_tree(t, want);
}

// Names loaded, then more created than the table first holds: every one keeps
// its record through each growth, and numbering goes on after the last.
TEST_F(NameTreeTest, CreationsBeyondTheTableKeepEveryNameAndItsRecord)
{
    // A fixed seed gives the same names in each run, so a failure can be repeated.
    std::mt19937 rng(424242);
    auto random_name = [&rng]() {
        std::string s;
        for (int i = 0; i < 6; ++i) s += static_cast<char>('A' + rng() % 26);
        return s;
    };
    // Holds loaded and created names together, so that each creation below is of a name the index
    // does not have yet.
    std::set<std::string> used;
    std::vector<std::string> loaded;
    while (loaded.size() < 200) {
        std::string s = random_name();
        if (used.insert(s).second) loaded.push_back(s);
    }
    index_bt *t = load(loaded, 0);
    ASSERT_NE(t, nullptr);
    std::map<std::string, int> want;
    for (size_t i = 0; i < loaded.size(); ++i) want.emplace(loaded[i], static_cast<int>(i) + 2);
    std::vector<std::string> created;
    while (created.size() < 1000) {
        std::string s = random_name();
        if (used.insert(s).second) created.push_back(s);
    }
    for (size_t i = 0; i < created.size(); ++i) {
        // The 200 loaded names take records 2 to 201, so creation i gets i + 202.
        ASSERT_EQ(find_key(created[i].c_str(), t, 1, nullptr), static_cast<int>(i) + 202) << created[i];
        want.emplace(created[i], static_cast<int>(i) + 202);
    }
    check_tree(t, want);
    // Seven letters, so it cannot equal one of the random names of six. The 1000 created names end
    // at record 1201.
    EXPECT_EQ(find_key("ZZZZZZZ", t, 1, nullptr), 1202);
    EXPECT_EQ(read_first_rec(file->dir(), nullptr), 1202);
}

TEST_F(NameTreeTest, ThousandNamesIntoAnEmptyIndex)
{
    index_bt *t = load({}, 0);
    ASSERT_NE(t, nullptr);
    std::map<std::string, int> want;
    for (int i = 0; i < 1000; ++i) {
        // 7919 shares no factor with 1000, so i runs through each number from 0 to 999 once, in
        // scattered order: 0, 919, 838 and so on.
        std::string name = numbered("Q", (i * 7919) % 1000);
        ASSERT_EQ(find_key(name.c_str(), t, 1, nullptr), i + 2);
        want.emplace(name, i + 2);
    }
    check_tree(t, want);
}

TEST_F(NameTreeTest, DamagedFileWithRepeatedNamesLoadsOnceEach)
{
    // Sorted part A B C D (records 2-5), then a tail repeating B, A and itself.
    testing::internal::CaptureStderr();
    index_bt *t = load({"A", "B", "C", "D", "B", "E", "A", "E", "B"}, 5);
    // Ends the capture before the checks, so that their own messages are not swallowed.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(t, nullptr);
    // The first record of each name counts. E stands twice in the tail alone and is kept at 7, so
    // repeats within the tail are found as well as those of the sorted part.
    check_tree(t, {{"A", 2}, {"B", 3}, {"C", 4}, {"D", 5}, {"E", 7}});
    EXPECT_NE(err.find("Warning: name B occurs twice in file " + path + " (records 3 and 6); record 3 kept"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(records 2 and 8); record 2 kept"), std::string::npos) << err;
    EXPECT_NE(err.find("(records 7 and 9); record 7 kept"), std::string::npos) << err;
    // The file is left as it is; creating still appends after the last record.
    EXPECT_EQ(find_key("F", t, 1, nullptr), 11);
}

TEST_F(NameTreeTest, DamagedFileOfOneRepeatedNameLoadsAndEnds)
{
    // With the boundary at 150 the repeats lie on both sides of it. The test would not end if
    // loading or searching looped on equal names.
    std::vector<std::string> names(300, "SAME");
    testing::internal::CaptureStderr();
    index_bt *t = load(names, 150);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(t, nullptr);
    check_tree(t, {{"SAME", 2}});
}

TEST_F(NameTreeTest, SortedPartOutOfOrderIsSortedWhole)
{
    testing::internal::CaptureStderr();
    // Record 3 holds A after the C of record 2, which breaks the order the header claims. The
    // names must still be found under their numbers in the file, not under places in a sorted
    // list.
    index_bt *t = load({"C", "A", "D", "B"}, 5);   // header claims "SORTED"
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(t, nullptr);
    check_tree(t, {{"A", 3}, {"B", 5}, {"C", 2}, {"D", 4}});
    EXPECT_NE(err.find("out of order at record 3"), std::string::npos) << err;
}

class NameTreeSeeded : public NameTreeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NameTreeSeeded, SeededRandomRunAgreesWithMapAndFile)
{
    // Must come before load(), which decides on the mapping.
    map_file = GetParam();
    std::mt19937 rng(7771);
    // Few characters make repeated names and shared prefixes frequent. The blank tests the
    // trimming of keys, and byte 0xc3 the unsigned order. The modulo 5 below leaves out the zero
    // that ends the array.
    const char alphabet[] = "AB C\xc3";
    auto random_name = [&](size_t maxlen) {
        std::string s;
        size_t len = 1 + rng() % maxlen;
        for (size_t i = 0; i < len; ++i) s += alphabet[rng() % 5];
        return s;
    };
    // The test's own rule for keys, to compare the index with. Cutting comes before trimming: 18
    // letters, two blanks and an A are cut to 20 characters and then lose the blanks, leaving the
    // 18 letters.
    auto key_of = [](std::string s) {
        s = s.substr(0, 20);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    // A file as the re-sorter leaves it, then appended to in no order, with holes.
    std::set<std::string, bool (*)(std::string_view, std::string_view)> prefix(less_unsigned);
    while (prefix.size() < 400) {
        std::string k = key_of(random_name(14));
        if (!k.empty()) prefix.insert(k);
    }
    // The set gives its names in unsigned byte order, so these 400 form a true sorted part.
    std::vector<std::string> names(prefix.begin(), prefix.end());
    std::map<std::string, int> model;
    for (size_t i = 0; i < names.size(); ++i) model.emplace(names[i], static_cast<int>(i) + 2);
    int nsorted = static_cast<int>(names.size()) + 1;
    while (names.size() < 700) {
        std::string k = key_of(random_name(14));
        if (k.empty() || model.count(k)) continue;
        // About one record in ten of the tail is an erased one. It takes a record number but does
        // not enter the model, so the names after it have to count it.
        if (rng() % 10 == 0) {
            names.push_back(std::string(20, 'x'));
            continue;
        }
        model.emplace(k, static_cast<int>(names.size()) + 2);
        names.push_back(k);
    }
    index_bt *t = load(names, nsorted);
    ASSERT_NE(t, nullptr);
    check_tree(t, model);

    // The number of the last record, 701 for 700 names. It goes up by one for each creation the
    // model expects.
    int last = static_cast<int>(names.size()) + 1;
    for (int step = 0; step < 6000; ++step) {
        std::string name = random_name(24);   // some longer than the key, some with trailing blanks
        // A name of blanks alone has an empty key, and the model treats it like any other: not
        // found at first, then kept under the record created for it.
        std::string key = key_of(name);
        // Three steps in four may create; the others must give 0 for a name the model does not
        // know.
        int create = rng() % 4 != 0;
        int got = find_key(name.c_str(), t, create, nullptr);
        auto it = model.find(key);
        if (it != model.end()) {
            ASSERT_EQ(got, it->second) << key;
        } else if (create) {
            ASSERT_EQ(got, ++last) << key;
            model.emplace(key, last);
        } else {
            ASSERT_EQ(got, 0) << key;
        }
    }
    check_tree(t, model);
    EXPECT_EQ(t->last_rec, last);
    EXPECT_EQ(read_first_rec(file->dir(), nullptr), last);
    for (const auto &[key, rec] : model) {
        // Only the records created in this run are read back. Those up to 701 were written by
        // fill().
        if (rec > static_cast<int>(names.size()) + 1) {
            EXPECT_EQ(file->read(rec).substr(0, 20), padded(key, 20)) << rec;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, NameTreeSeeded, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "mapped" : "buffered"; });

// ---- on a database made by the creation tool -------------------------------

class NameTreeDbTest : public ::testing::Test {
protected:
    // State is cleared first, then the database made, and the environment variable set to its
    // directory before the files are opened, as dir_zelvoopen gets no path from here.
    void SetUp() override
    {
        zelvo_reset_state();
        names_reset();
        arbrebin_reset();
        ASSERT_FALSE(tmp.path.empty());
        dbcreate_options opt;
        opt.db_dir = tmp.path + "/db";
        opt.divisions = {"TESTDIV"};
        ASSERT_EQ(create_database(opt), 0);
        ASSERT_EQ(setenv("zelvo", opt.db_dir.c_str(), 1), 0);
        dir_zelvoopen("WP");
    }
    void TearDown() override
    {
        arbrebin_reset();
        names_reset();
        zelvo_reset_state();
        // Keeps the path of the removed directory from reaching tests that run later in the same
        // process.
        unsetenv("zelvo");
    }
    TempDir tmp;
};

TEST_F(NameTreeDbTest, TreesMirrorTheFilesAcrossRuns)
{
    // The key lengths are those of the names in each file, 20 or 40 characters. The author index
    // is loaded without extra words.
    index_bt *smj = load_index_bt(ksmj, 20, 1);
    index_bt *bib = load_index_bt(kbib, 40, 1);
    index_bt *aut = load_index_bt(kaut, 20, 0);
    ASSERT_NE(smj, nullptr);
    ASSERT_NE(bib, nullptr);
    ASSERT_NE(aut, nullptr);
    const int smj_count = read_first_rec(ksmj, nullptr);
    // The record number in the header includes record 1, so a new database holds one name fewer
    // than that, none of them erased.
    EXPECT_EQ(smj->name_count, smj_count - 1);
    EXPECT_EQ(find_key("04LOCUS", smj, 0, nullptr), fcode(ksmj, "04LOCUS", 20));
    EXPECT_NE(find_key("04LOCUS", smj, 0, nullptr), 0);

    const int dna = find_key("01DNA", smj, 1, nullptr);
    EXPECT_EQ(dna, smj_count + 1);
    // These files have no names yet, so the first one created is record 2.
    EXPECT_EQ(find_key("SMITH 1990 NATURE 12 3", bib, 1, nullptr), 2);
    EXPECT_EQ(find_key("SMITH J.", aut, 1, nullptr), 2);
    // The library's own lookup, bisection then scan of the tail, agrees.
    EXPECT_EQ(fcode(ksmj, "01DNA", 20), dna);
    EXPECT_EQ(fcode(kaut, "SMITH J.", 20), 2);

    // The indexes go before the files they were built on are closed. After the reopening they are
    // loaded afresh, so what is found below comes from the files.
    free_index_bt(smj);
    free_index_bt(bib);
    free_index_bt(aut);
    dir_zelvoclose();
    dir_zelvoopen("WP");
    smj = load_index_bt(ksmj, 20, 1);
    aut = load_index_bt(kaut, 20, 0);
    ASSERT_NE(smj, nullptr);
    EXPECT_EQ(find_key("01DNA", smj, 0, nullptr), dna);
    EXPECT_EQ(find_key("SMITH J.", aut, 0, nullptr), 2);
    int nsorted = 0;
    EXPECT_EQ(read_first_rec(ksmj, &nsorted), smj_count + 1);
    EXPECT_EQ(nsorted, smj_count);   // the created record came after the sorted part
}

}  // namespace
