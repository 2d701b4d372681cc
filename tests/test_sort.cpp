// idxsort end to end: loads, rejections, reloads and deletions, then a sort that must read back exactly as before.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "real_data.h"

#include "idxcheck_run.h"
#include "test_sort_support.h"

using namespace sort_test;
namespace fs = std::filesystem;

namespace {

// One database kind with the divisions loaded into it.
struct library_case {
    const char *label;
    bool embl;
    bool acc8;
    std::vector<std::pair<std::string, std::string>> divisions;   // name, file
    std::vector<std::string> deleted;                              // entries deleted after loading
    std::string reloaded;                                          // division reloaded (division mode)
    int delete_count = 0;                                          // or: delete this many, spread over the entries
    bool via_idxinit = false;   // made by idxinit with its default layout (acc8 then unused)
    bool big_annots = false;
    int hsub = 0, hkwsp = 0;    // hash sizes given at creation (0: the defaults)
};

std::string first_line_of(const library_case &c) { return c.embl ? "ID   " : "LOCUS"; }
std::string entry_type_of(const library_case &c) { return c.embl ? "ID" : "LOCUS"; }

// text without the line giving the hash sizes, which a sort may enlarge.
std::string without_hash_sizes(const std::string &text)
{
    std::string out;
    for (const std::string &l : lines_of(text))
        if (l.rfind("hash buckets\t", 0) != 0) out += l + "\n";
    return out;
}

// The checks every sorted database must pass, against what it read before.
void expect_sorted_like(const test_db &db, const std::string &before, const std::string &entry_type,
                        bool sizes_may_grow = false)
{
    program_result check = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(name_files_sorted());
    unreached u = unreached_cells();
    EXPECT_EQ(u.cells, 0) << "SHORTL cells no list reaches";
    EXPECT_EQ(u.blocks, 0) << "LONGL blocks no list reaches";
    if (sizes_may_grow)
        EXPECT_EQ(without_hash_sizes(read_back(entry_type)), without_hash_sizes(before));
    else
        EXPECT_EQ(read_back(entry_type), before);
    EXPECT_FALSE(fs::exists(db.db_dir() + "/SORT.SWAP"));
    for (const std::string &n : index_file_names()) EXPECT_FALSE(fs::exists(db.db_dir() + "/" + n + ".NEW")) << n;
}

// What idxread reads of the database in dir.
std::string read_back_of(const std::string &dir, const std::string &entry_type)
{
    std::string saved = std::getenv("zelvo");
    ::setenv("zelvo", dir.c_str(), 1);
    std::string out;
    for (const std::string &l : lines_of(read_back(entry_type)))
        if (l.rfind("database\t", 0) != 0) out += l + "\n";
    ::setenv("zelvo", saved.c_str(), 1);
    return out;
}

void run_case(const library_case &c)
{
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.embl = c.embl;
    opt.acc8 = c.acc8;
    opt.big_annots = c.big_annots;
    if (c.hsub > 0) opt.hsub = c.hsub, opt.hkwsp = c.hkwsp;
    create_and_load(db, opt, c.divisions, first_line_of(c), c.via_idxinit);
    std::vector<std::string> deleted = c.deleted;
    if (deleted.empty() && c.delete_count > 0) {
        std::vector<std::string> names = entry_names(entry_type_of(c));
        for (size_t i = 0; i < names.size() && deleted.size() < static_cast<size_t>(c.delete_count); i += 3)
            deleted.push_back(names[i]);
    }
    for (const std::string &name : deleted) run_ok("idxread", {"delete", name});
    if (!c.reloaded.empty()) run_ok("idxload", {"d", c.reloaded}, db.root());
    ASSERT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir()).status, 0);

    // A twin left unsorted, to compare the loads that follow the sort with.
    const std::string twin = db.root() + "/twin";
    fs::create_directory(twin);
    dir_restore(twin, dir_snapshot(db.db_dir()));

    const std::string before = read_back(entry_type_of(c));
    ASSERT_FALSE(before.empty());
    program_result sorted = run_ok("idxsort", {});
    EXPECT_NE(sorted.out.find("Replacing old index files by new ones\nNormal end\n"), std::string::npos) << sorted.out;
    expect_sorted_like(db, before, entry_type_of(c), c.hsub > 0);
    if (c.hsub > 0) {
        // Buckets too few for the names held: the sort chose more.
        db.open("RO");
        EXPECT_GT(hsub, c.hsub);
        EXPECT_GT(hkwsp, c.hkwsp);
        db.close();
    }

    // A second sort of a sorted database changes no byte of any file.
    auto once = dir_snapshot(db.db_dir());
    run_ok("idxsort", {});
    EXPECT_TRUE(dir_snapshot(db.db_dir()) == once) << "a second idxsort changed the database";

    // Loading goes on in the sorted database: reloading every division (which
    // brings the deleted entries back) gives what it gives unsorted.
    for (const auto &d : c.divisions) {
        run_ok("idxload", {"d", d.first}, db.root());
        program_result t = run_program("idxload", {"d", d.first}, {{"zelvo", twin}}, db.root());
        EXPECT_EQ(t.status, 0) << t.out << t.err;
    }
    EXPECT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir()).status, 0);
    EXPECT_EQ(without_hash_sizes(read_back_of(db.db_dir(), entry_type_of(c))),
              without_hash_sizes(read_back_of(twin, entry_type_of(c))));

    // The sorted name files are searched by bisection over their sorted part.
    db.open("RO");
    int nsorted = 0;
    read_first_rec(ksmj, &nsorted);
    EXPECT_NE(fcode(ksmj, c.embl ? "04ID" : "04LOCUS", SMJ_NAMELEN), 0);
    EXPECT_EQ(fcode_nsortd[3], nsorted);
    EXPECT_GT(nsorted, 1);
    db.close();
}

}   // namespace

TEST(SortSample, GenBankWithRejectionDeletionAndReload)
{
    run_case({"genbank",
              false,
              true,
              {{"SAMPLE", sample_dir() + "/SAMPLE.seq"}, {"ZVGB", sample_dir() + "/ZVGB.seq"}},
              {"ZVDEMO2", "ZVGB1"},
              "ZVGB"});
}

TEST(SortSample, EmblWithSixCharacterAccessions)
{
    run_case({"embl6", true, false, {{"ZVEMBL", sample_dir() + "/ZVEMBL.dat"}}, {"ZVEM2"}, "ZVEMBL"});
}

TEST(SortSample, EmblWithEightCharacterAccessions)
{
    run_case({"embl8", true, true, {{"ZVEMBL", sample_dir() + "/ZVEMBL.dat"}}, {}, ""});
}

TEST(SortSample, GenBankWithPlainAddresses)
{
    library_case c{"big annotations", false, true,
                   {{"SAMPLE", sample_dir() + "/SAMPLE.seq"}, {"ZVGB", sample_dir() + "/ZVGB.seq"}}, {"ZVDEMO4"}, "SAMPLE"};
    c.big_annots = true;
    run_case(c);
}

// The layout idxinit gives a new database by default, whatever it is.
TEST(SortSample, IdxinitDefaultLayout)
{
    library_case c{"idxinit default", false, false,
                   {{"SAMPLE", sample_dir() + "/SAMPLE.seq"}, {"ZVGB", sample_dir() + "/ZVGB.seq"}}, {"ZVGB2"}, "ZVGB"};
    c.via_idxinit = true;
    run_case(c);
}

TEST(SortRealData, GenBankDivisions)
{
    auto divs = real_division_files(real_genbank);
    if (divs.empty()) GTEST_SKIP() << shared_data_dir() << "/genbank absent";
    library_case c{"real genbank", false, true, divs, {}, divs.back().first, 8};
    c.via_idxinit = true;   // the default layout, long names included
    run_case(c);
}

TEST(SortRealData, EmblDivisions)
{
    auto divs = real_division_files(real_embl);
    if (divs.empty()) GTEST_SKIP() << shared_data_dir() << "/embl absent";
    run_case({"real embl", true, true, divs, {}, divs[1].first, 8});
}

// One bucket for every name: the sort gives the database buckets enough
// for what it holds, and everything reads back as before.
TEST(SortSample, SingleBucketsGrowAtSort)
{
    library_case c{"sample, one bucket", false, true, {{"SAMPLE", sample_dir() + "/SAMPLE.seq"}}, {}, "SAMPLE", 8};
    c.hsub = c.hkwsp = 1;
    run_case(c);
}

TEST(SortRealData, SingleBucketsGrowAtSort)
{
    auto divs = real_division_files(real_embl);
    if (divs.empty()) GTEST_SKIP() << shared_data_dir() << "/embl absent";
    library_case c{"real embl, one bucket", true, true, divs, {}, divs[1].first, 8};
    c.hsub = c.hkwsp = 1;
    run_case(c);
}

// An even number of keyword buckets: the hash heads take hkwsp records, and
// the first list cell after them is not copied as a head.
TEST(SortSample, EvenKeywordBuckets)
{
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.acc8 = true;
    opt.hsub = 101;
    opt.hkwsp = 50;
    create_and_load(db, opt, {{"SAMPLE", sample_dir() + "/SAMPLE.seq"}}, "LOCUS");
    const std::string before = read_back("LOCUS");
    run_ok("idxsort", {});
    expect_sorted_like(db, before, "LOCUS");
}
