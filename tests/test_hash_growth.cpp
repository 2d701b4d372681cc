// Hash tables that grow during loads: databases made with one bucket, or with the defaults, load the sample and
// real divisions with short chains, read like one sized for them from the start, and check clean.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "real_data.h"

#include "idxcheck_run.h"
#include "names/hash_sizes.h"
#include "robust_run.h"
#include "store/dir_io.h"
#include "driver/idxload.h"
#include "test_sort_support.h"

namespace {

using namespace sort_test;

struct growth_case {
    const char *label;
    bool embl;
    std::vector<std::pair<std::string, std::string>> divisions;   // name, file
    bool division_mode;   // "idxload d" of each division, else an address file each
    int hsub, hkwsp;      // of the database that grows (0: the defaults)
};

// text without the lines that differ between two databases of the same entries: their place and bucket counts.
std::string without_hash_sizes(const std::string &text)
{
    std::string out;
    for (const std::string &l : lines_of(text))
        if (l.rfind("hash buckets\t", 0) != 0 && l.rfind("database\t", 0) != 0) out += l + "\n";
    return out;
}

// "" when a and b are equal, else their first differing lines.
std::string first_difference(const std::string &a, const std::string &b)
{
    std::vector<std::string> la = lines_of(a), lb = lines_of(b);
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        std::string x = i < la.size() ? la[i] : "(end)", y = i < lb.size() ? lb[i] : "(end)";
        if (x != y) return "line " + std::to_string(i + 1) + ": \"" + x + "\" against \"" + y + "\"";
    }
    return "";
}

// A number that follows `label` in the line of `text` that starts with `line_start`, or -1.
long long number_after(const std::string &text, const std::string &line_start, const std::string &label)
{
    for (const std::string &l : lines_of(text)) {
        if (l.rfind(line_start, 0) != 0) continue;
        size_t at = l.find(label, line_start.size());
        if (at != std::string::npos) return std::atoll(l.c_str() + at + label.size());
    }
    return -1;
}

struct loaded {
    std::string answers;   // every entry read back, without the bucket counts
    std::string info;      // idxread info
    std::map<std::string, std::string> files_after_reload;   // division mode: the second reload's files
    std::map<std::string, std::string> files_before_reload;
};

loaded load_and_read(const growth_case &c, int hsub, int hkwsp)
{
    loaded out;
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.embl = c.embl;
    opt.long_acc = opt.big_annots = true;   // idxinit's layout
    if (hsub > 0) opt.hsub = hsub;
    if (hkwsp > 0) opt.hkwsp = hkwsp;
    if (c.division_mode) {
        opt.divisions.clear();
        for (const auto &[name, path] : c.divisions) {
            fs::create_symlink(path, db.divisions_dir() + "/" + name + fs::path(path).extension().string());
            opt.divisions.push_back(name);
        }
        EXPECT_EQ(db.create(opt), 0);
        db.close();
        for (const auto &d : c.divisions) run_ok("idxload", {"d", d.first}, db.root());
        // A grown database is not grown again by a reload that adds nothing.
        out.files_before_reload = index_files(db.db_dir());
        run_ok("idxload", {"d", c.divisions.front().first}, db.root());
        out.files_after_reload = index_files(db.db_dir());
    } else {
        create_and_load(db, opt, c.divisions, c.embl ? "ID   " : "LOCUS");
    }
    program_result check = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
    EXPECT_EQ(check.status, 0) << c.label << "\n" << check.out << check.err;
    out.info = run_program("idxread", {"info"}).out;
    out.answers = without_hash_sizes(read_back(c.embl ? "ID" : "LOCUS"));
    return out;
}

void expect_short_chains(const growth_case &c, const std::string &info)
{
    long long hsub = number_after(info, "hash buckets", "sequences ");
    long long hkw = number_after(info, "hash buckets", "keywords ");
    long long hsp = number_after(info, "hash buckets", "species ");
    long long subseq = number_after(info, "file\tSUBSEQ", "\t") - 1;
    long long keywords = number_after(info, "file\tKEYWORDS", "\t") - 1;
    long long species = number_after(info, "file\tSPECIES", "\t") - 1;
    ASSERT_GT(hsub, 0) << c.label << "\n" << info;
    ASSERT_GT(subseq, 0) << c.label << "\n" << info;
    EXPECT_LE(subseq, HASH_MAX_LOAD * hsub) << c.label;
    EXPECT_LE(keywords, HASH_MAX_LOAD * hkw) << c.label;
    EXPECT_LE(species, HASH_MAX_LOAD * hsp) << c.label;
    if (c.hsub == 1) {
        EXPECT_GT(hsub, 1) << c.label;
    }
}

void run_growth_case(const growth_case &c)
{
    SCOPED_TRACE(c.label);
    loaded grown = load_and_read(c, c.hsub, c.hkwsp);
    expect_short_chains(c, grown.info);
    // Sized for everything from the start: no growth, the same answers.
    loaded sized = load_and_read(c, 100003, 20011);
    EXPECT_EQ(number_after(sized.info, "hash buckets", "sequences "), 100003) << "the sized database grew";
    EXPECT_EQ(first_difference(grown.answers, sized.answers), "");
    if (c.division_mode) {
        EXPECT_TRUE(grown.files_after_reload == grown.files_before_reload) << "a reload that adds nothing changed bytes";
    }
}

std::vector<std::pair<std::string, std::string>> sample_divisions()
{
    return {{"SAMPLE", sample_dir() + "/SAMPLE.seq"}, {"ZVGB", sample_dir() + "/ZVGB.seq"}};
}

TEST(HashGrowth, SampleLoadsIntoOneBucketGrowing)
{
    for (bool division_mode : {false, true})
        run_growth_case({division_mode ? "sample, one bucket, idxload d" : "sample, one bucket, idxload a", false,
                         sample_divisions(), division_mode, 1, 1});
}

TEST(HashGrowthRealData, DivisionsLoadIntoOneBucketOrTheDefaults)
{
    auto gb = real_division_files(real_genbank);
    auto embl = real_division_files(real_embl);
    if (gb.empty() || embl.empty()) GTEST_SKIP() << shared_data_dir() << " absent";
    const growth_case cases[] = {
        {"real genbank, one bucket, idxload a", false, gb, false, 1, 1},
        {"real genbank, defaults, idxload d", false, gb, true, 0, 0},
        {"real embl, one bucket, idxload d", true, embl, true, 1, 1},
    };
    for (const growth_case &c : cases) run_growth_case(c);
}

// A growth that cannot write (a full disk, at any write of the re-sort) ends
// the load with the re-sort's message, status 1 and no new file left beside
// the database: before the first entry with the database as it was, after
// the last commit with the entries loaded; the same load then runs to its end.
TEST(HashGrowth, AGrowthThatCannotWriteLeavesTheDatabaseAsItWas)
{
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.hsub = opt.hkwsp = 1;
    opt.divisions = {"SAMPLE", "ZVGB"};
    opt.long_acc = opt.big_annots = true;
    ASSERT_EQ(db.create(opt), 0);
    db.close();
    std::vector<std::pair<std::string, std::string>> divisions;
    for (const std::string d : {"SAMPLE", "ZVGB"}) {
        divisions.emplace_back(d, db.divisions_dir() + "/" + d + ".seq");
        fs::create_symlink(sample_dir() + "/" + d + ".seq", divisions.back().second);
    }
    const std::string adr = db.root() + "/all.adr";
    write_whole_file(adr, address_file_for(divisions, "LOCUS"));
    const auto before = index_files(db.db_dir());
    const auto whole_dir = dir_snapshot(db.db_dir());
    int failed_growths = 0, failed_after = 0;
    for (int countdown = 1; countdown <= 80; ++countdown) {
        dir_restore(db.db_dir(), whole_dir);
        program_result r = run_in_child(
            [&]() {
                dir_fault_write_countdown = countdown;
                std::vector<std::string> store{"idxload", "a", adr};
                std::vector<char *> argv;
                for (std::string &a : store) argv.push_back(a.data());
                argv.push_back(nullptr);
                return idxload_main(static_cast<int>(store.size()), argv.data());
            },
            db.root());
        // The writes of the set's close before the re-sort, and those of the
        // load after it, are the journal's concern (tested elsewhere).
        if (r.err.find(".NEW (probably disk space)") == std::string::npos) continue;
        EXPECT_EQ(r.status, 1) << countdown << "\n" << r.err;
        if (r.out.find("Hash tables grown") == std::string::npos) {
            ++failed_growths;
            EXPECT_TRUE(index_files(db.db_dir()) == before) << "write " << countdown << " changed the database\n" << r.err;
        } else {
            // The growth after the last commit failed: the entries are in, the
            // database as that commit left it.
            ++failed_after;
            EXPECT_EQ(run_program("idxread", {"list", "type", "LOCUS"}).out.empty(), false);
        }
        for (const auto &e : fs::directory_iterator(db.db_dir()))
            EXPECT_NE(e.path().extension(), ".NEW") << e.path();
        program_result check = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    dir_restore(db.db_dir(), whole_dir);
    EXPECT_GT(failed_growths, 5);
    EXPECT_GT(failed_after, 5);
    run_ok("idxload", {"a", adr}, db.root());
    program_result check = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_GT(number_after(run_program("idxread", {"info"}).out, "hash buckets", "sequences "), 1);
}

}   // namespace
