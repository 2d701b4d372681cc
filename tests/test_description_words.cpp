// description: terms through the word index DESCWORDS: the same answers as a pass over the division files, whatever state the file is in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "idxcheck_run.h"
#include "load_support.h"
#include "read/read.h"
#include "store/dir_sys.h"
#include "real_data.h"
#include "reset_all.h"
#include "test_db.h"
#include "text/description_words.h"
#include "zelvo.h"

namespace fs = std::filesystem;

namespace {

// ---- the index in memory ----------------------------------------------------

const std::vector<std::pair<int, std::string>> descriptions = {
    {2, "Protein kinase C, alpha type"},
    {3, "Kinase-like protein (KLP1) gene, complete cds"},
    {5, "PROTEINKINASE fused reading frame"},
    {8, "tyrosine kinases of E. coli"},
    {9, "p53-binding protein, 3' UTR"},
    {12, ""},
    {13, "snake_case_word and  two  blanks"},
    {14, "Ab\xc3\xa9 kinase\tlacZ; lacY"},
    {20, "kinase"},
};

std::vector<int> scan(const std::string &words, bool prefix)
{
    std::vector<int> out;
    for (const auto &[r, d] : descriptions)
        if (desc_holds(desc_upper(d), desc_upper(words), prefix)) out.push_back(r);
    return out;
}

// Every kind of value a term takes: one word, a word inside punctuation, a
// phrase, characters that are no word, blanks at an end, a prefix of a word or
// of the last word of a phrase, and words that are in no description.
TEST(DescriptionWords, TheIndexAnswersAsTheScanDoes)
{
    desc_words index;
    std::string why;
    ASSERT_TRUE(desc_words_make(descriptions, 77, &index, &why)) << why;
    const char *values[] = {"kinase",        "KINASE",     "kinases",       "kin",          "protein kinase",
                            "kinase-like",   "-like",      "-",             "'",            "3'",
                            "e. coli",       "E.COLI",     "p53",           "p53-binding",  "snake_case_word",
                            "snake",         "  two  ",    "two  blanks",   " kinase",      "kinase ",
                            "lacz; lacy",    "ab",         "\xc3\xa9",      "zzqq",         "c, alpha",
                            "protein",       "proteinkinase", "(klp1)",     "klp1) gene",   "kinase c",
                            "a",             "_",          "tyrosine kin",  "frame",        "cds"};
    for (const char *v : values)
        for (bool prefix : {false, true})
            EXPECT_EQ(desc_words_match(index, v, prefix), scan(v, prefix)) << '"' << v << "\" prefix " << prefix;
    // What the rule says, spelled out for a few.
    EXPECT_EQ(desc_words_match(index, "kinase", false), (std::vector<int>{2, 3, 14, 20}));
    EXPECT_EQ(desc_words_match(index, "kinase", true), (std::vector<int>{2, 3, 8, 14, 20}));
    EXPECT_EQ(desc_words_match(index, "protein kin", true), (std::vector<int>{2}));
    EXPECT_EQ(index.stamp, 77u);
    EXPECT_EQ(desc_words_records(index), (std::vector<int>{2, 3, 5, 8, 9, 12, 13, 14, 20}));

    desc_words again;
    ASSERT_TRUE(desc_words_parse(index.bytes, &again, &why)) << why;
    EXPECT_EQ(desc_words_match(again, "kinase", true), desc_words_match(index, "kinase", true));
    EXPECT_FALSE(desc_words_make({{3, "a"}, {3, "b"}}, 1, &again, &why));
}

// A file cut anywhere or with any byte changed is refused, never read past its end.
TEST(DescriptionWords, EveryCutOrChangedFileIsRefused)
{
    desc_words index;
    std::string why;
    ASSERT_TRUE(desc_words_make({{2, "heat shock protein"}, {4, "shock"}}, 5, &index, &why)) << why;
    for (size_t n = 0; n < index.bytes.size(); n++) {
        desc_words out;
        EXPECT_FALSE(desc_words_parse(index.bytes.substr(0, n), &out, &why)) << n;
        std::string changed = index.bytes;
        changed[n] = static_cast<char>(changed[n] ^ 0x20);
        EXPECT_FALSE(desc_words_parse(changed, &out, &why)) << n;
    }
}

// ---- over a loaded database -----------------------------------------------

// A library loaded in place, or the bundled sample (written into the division directory).
struct library_case {
    const char *name;
    const real_library *real;   // null: the sample
};

class DescriptionTerms : public ::testing::TestWithParam<library_case> {
protected:
    test_db db;
    std::string data;

    void SetUp() override
    {
        const library_case &c = GetParam();
        dbcreate_options opt = db.default_options();
        opt.divisions.clear();
        std::vector<std::pair<std::string, std::string>> files;
        const char *first_line = "LOCUS";
        if (c.real == nullptr) {
            data = db.divisions_dir();
            for (const char *f : {"SAMPLE", "ZVGB"}) {
                std::string path = db.write_division_file(std::string(f) + ".seq", source_file(std::string("sample/") + f + ".seq"));
                files.emplace_back(f, path);
            }
        } else {
            if (!real_data_present(*c.real)) GTEST_SKIP() << real_data_dir(*c.real) << " absent";
            data = real_data_dir(*c.real);
            files = real_division_files(*c.real);
            opt.embl = c.real->embl;
            opt.gcg = c.real->gcg;
            first_line = c.real->first_line;
        }
        opt.acc8 = true;
        opt.divisions_dir = data;
        for (const auto &[stem, path] : files) opt.divisions.push_back(stem);
        ASSERT_EQ(create_database(opt), 0);
        ::setenv("gcgzelvo", data.c_str(), 1);   // test_db puts it back
        if (opt.gcg) {
            // GCG pairs are loaded a division at a time.
            for (const auto &[stem, path] : files) {
                program_result load = run_program("idxload", {"d", stem}, {}, db.root());
                ASSERT_EQ(load.status, 0) << load.err;
            }
            return;
        }
        ASSERT_TRUE(write_whole_file(db.root() + "/all.adr", address_file_for(files, first_line)));
        program_result load = run_program("idxload", {"a", "all.adr"}, {}, db.root());
        ASSERT_EQ(load.status, 0) << load.err;
    }

    std::string words_file() const { return db.db_dir() + "/" + DESC_WORDS_FILE; }

    // The answer of a pass over the division files, as names.
    std::vector<std::string> scanned(const std::string &words, bool prefix)
    {
        db.open("RO");
        read_bits set = read_empty_set();
        for (int n : read_description_scan(words, prefix)) bit1(set.data(), n);
        std::vector<std::string> names = read_set_names(set);
        db.close();
        reset_all_state();
        return names;
    }

    // Terms worth asking of this library: words of its own descriptions (a
    // word, the beginning of one, two words together, a word with what follows
    // it up to the next blank) and a few of any library.
    std::vector<std::pair<std::string, bool>> terms()
    {
        db.open("RO");
        std::vector<std::string> seen;
        read_bits entries = read_all_entries();
        int last = dir_record_count(ksub);
        int taken = 0;
        for (int n = irbit(entries.data(), 0, last); n != 0 && taken < 3; n = irbit(entries.data(), n, last)) {
            std::string d;
            std::vector<std::string> versions;
            read_entry_description(n, &d, &versions);
            if (d.empty()) continue;
            seen.push_back(d);
            taken++;
        }
        db.close();
        reset_all_state();
        std::vector<std::pair<std::string, bool>> out = {
            {"gene", false}, {"gen", true}, {"complete cds", false}, {"sequence", false}, {"DNA", false},
            {"-", false},    {"(", false},  {"e.", true},            {"zzqqxxww", false}, {"z", true}};
        for (const std::string &d : seen) {
            std::vector<std::string> blanks;   // pieces between blanks
            for (size_t i = 0; i < d.size();) {
                size_t j = d.find(' ', i);
                if (j == std::string::npos) j = d.size();
                if (j > i) blanks.push_back(d.substr(i, j - i));
                i = j + 1;
            }
            if (blanks.empty()) continue;
            std::string word = blanks[0];
            while (!word.empty() && !std::isalnum(static_cast<unsigned char>(word.back()))) word.pop_back();
            out.emplace_back(word, false);
            out.emplace_back(word.substr(0, 3), true);
            out.emplace_back(blanks.back(), false);
            if (blanks.size() >= 2) out.emplace_back(blanks[0] + " " + blanks[1], false);
            if (blanks.size() >= 2) out.emplace_back(blanks[0] + " " + blanks[1].substr(0, 2), true);
        }
        return out;
    }

    // idxread's answer to description:VALUE[*].
    program_result asked(const std::string &words, bool prefix)
    {
        return run_program("idxread", {"query", "description:\"" + words + (prefix ? "*" : "") + "\""});
    }

    // Every term answered by idxread as by the pass; *notes gathers what it said on stderr.
    void expect_scan_answers(const std::vector<std::pair<std::string, bool>> &table, const std::string &when,
                             std::string *notes = nullptr)
    {
        for (const auto &[words, prefix] : table) {
            program_result r = asked(words, prefix);
            ASSERT_EQ(r.status, 0) << when << ": " << words << ": " << r.err;
            EXPECT_EQ(lines_of(r.out), scanned(words, prefix)) << when << ": \"" << words << "\" prefix " << prefix;
            if (notes != nullptr) *notes += r.err;
        }
    }
};

TEST_P(DescriptionTerms, AnswersEqualThePassOverTheDivisionFilesInEveryStateOfTheIndex)
{
    const std::vector<std::pair<std::string, bool>> table = terms();
    ASSERT_FALSE(fs::exists(words_file()));
    std::string notes;
    expect_scan_answers(table, "made at the first term", &notes);
    EXPECT_EQ(notes, "");
    ASSERT_TRUE(fs::exists(words_file()));
    program_result check = run_idxcheck(db.db_dir(), data, true);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find(DESC_WORDS_FILE), std::string::npos) << check.out;

    // Damaged: made again, as when missing; the stray file of a builder that died goes.
    std::string bytes = read_whole_file(words_file());
    ASSERT_TRUE(write_whole_file(words_file(), bytes.substr(0, bytes.size() / 2)));
    std::string stray = words_file() + ".TMP.999999999";
    ASSERT_TRUE(write_whole_file(stray, "half"));
    check = run_idxcheck(db.db_dir(), data);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(DESC_WORDS_FILE), std::string::npos) << check.out;
    expect_scan_answers(table, "damaged");
    EXPECT_EQ(read_whole_file(words_file()), bytes);
    EXPECT_FALSE(fs::exists(stray));

    // A directory where the file cannot be kept: a note, and the answers of the pass.
    fs::remove(words_file());
    fs::create_directory(words_file());
    notes.clear();
    expect_scan_answers(table, "cannot be written", &notes);
    EXPECT_NE(notes.find("idxread: note: the word index of descriptions cannot be kept"), std::string::npos) << notes;
    fs::remove(words_file());

    // Re-sorted: every record renumbered, the index stale, made again.
    expect_scan_answers({table[0]}, "before the sort");
    program_result sort = run_program("idxsort", {});
    ASSERT_EQ(sort.status, 0) << sort.err;
    expect_scan_answers(table, "after idxsort");
    check = run_idxcheck(db.db_dir(), data, true);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find(DESC_WORDS_FILE), std::string::npos) << check.out;
}

const library_case libraries[] = {{"sample", nullptr},
                                  {"genbank", &real_genbank},
                                  {"embl", &real_embl},
                                  {"gcggenbank", &real_gcg_genbank}};
INSTANTIATE_TEST_SUITE_P(Libraries, DescriptionTerms, ::testing::ValuesIn(libraries),
                         [](const ::testing::TestParamInfo<library_case> &i) { return std::string(i.param.name); });

class SampleDescriptions : public DescriptionTerms {};

// A reload that changes descriptions, a deletion, and values that are no term.
TEST_P(SampleDescriptions, AReloadOrADeletionMakesTheIndexStale)
{
    EXPECT_EQ(lines_of(asked("demonstration", false).out), (std::vector<std::string>{"ZVDEMO1", "ZVDEMO2", "ZVDEMO3", "ZVDEMO4"}));
    std::string text = source_file("sample/SAMPLE.seq");
    for (size_t at = text.find("demonstration"); at != std::string::npos; at = text.find("demonstration", at))
        text.replace(at, 13, "zqxwvutsrponm");
    db.write_division_file("SAMPLE.seq", text);
    program_result reload = run_program("idxload", {"d", "SAMPLE"}, {}, db.root());
    ASSERT_EQ(reload.status, 0) << reload.out << reload.err;
    EXPECT_EQ(asked("demonstration", false).out, "");
    EXPECT_EQ(lines_of(asked("zqxwvutsrpo", true).out), scanned("zqxwvutsrpo", true));
    EXPECT_EQ(scanned("zqxwvutsrpo", true).size(), 4u);

    ASSERT_EQ(run_program("idxread", {"delete", "ZVDEMO2"}).status, 0);
    EXPECT_EQ(lines_of(asked("zqxwvutsrponm", false).out), (std::vector<std::string>{"ZVDEMO1", "ZVDEMO3", "ZVDEMO4"}));

    struct refused {
        const char *value, *message;
    };
    for (const refused &r : {refused{"description:*", "a prefix needs a word before \"*\""},
                             refused{"description:\" *\"", "a prefix needs a word before \"*\""},
                             refused{"description:\"  \"", "no word given"}}) {
        program_result q = run_program("idxread", {"query", r.value});
        EXPECT_EQ(q.status, 1) << r.value;
        EXPECT_NE(q.err.find(r.message), std::string::npos) << r.value << ": " << q.err;
    }
}

// idxcheck reads a current index against the entries: one made of other records is named.
TEST_P(SampleDescriptions, IdxcheckNamesACurrentIndexOfOtherRecords)
{
    db.open("RO");
    uint64_t stamp = read_description_stamp();
    db.close();
    reset_all_state();
    desc_words wrong;
    std::string why;
    ASSERT_TRUE(desc_words_make({{1, "not an entry"}}, stamp, &wrong, &why)) << why;
    ASSERT_EQ(desc_words_write(words_file(), wrong, &why), 0) << why;
    program_result check = run_idxcheck(db.db_dir(), data);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("DESCWORDS: lacks 7 live entries"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("lists 1 records that are no live entry (the first 1)"), std::string::npos) << check.out;
}

// A reader killed (or the power cut) at each step of writing the index leaves
// the database sound and no part of a file that a later term would believe.
TEST_P(SampleDescriptions, ACrashWhileTheIndexIsWrittenLeavesEverythingSound)
{
    const std::vector<std::string> expected = scanned("demonstration", false);
    for (int mode : {0, 1}) {
        for (int countdown = 1;; countdown++) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", step " + std::to_string(countdown));
            fs::remove(words_file());
            captured_child child({}, db.root(), [&]() {
                reset_all_state();
                db.open("RO");
                dir_crash_mode = mode;
                dir_crash_seed = static_cast<unsigned>(countdown);
                dir_crash_countdown = countdown;
                std::vector<int> records;
                std::string why;
                read_description_match("demonstration", false, &records, &why);
                ::_exit(0);
            });
            program_result r = child.wait();
            desc_words left;
            std::string why;
            int read = desc_words_read(words_file(), &left, &why);
            EXPECT_GE(read, 0) << why;
            program_result check = run_idxcheck(db.db_dir(), data, true);
            EXPECT_EQ(check.status, 0) << check.out;
            EXPECT_EQ(check.out.find(DESC_WORDS_FILE), std::string::npos) << check.out;
            EXPECT_EQ(lines_of(asked("demonstration", false).out), expected);
            if (r.status == 0) {
                // Written, synced, renamed, the directory synced: each step was a crash once.
                EXPECT_GE(countdown, 5);
                break;
            }
            ASSERT_EQ(r.status, DIR_CRASH_STATUS) << r.err;
            ASSERT_LT(countdown, 20);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleDescriptions, ::testing::Values(library_case{"sample", nullptr}),
                         [](const ::testing::TestParamInfo<library_case> &i) { return std::string(i.param.name); });

}   // namespace
