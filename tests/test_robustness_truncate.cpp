// Robustness: division files cut at every byte are loaded into fresh databases; the loader must end cleanly and leave a sound database.
//
// A division file cut anywhere (inside the first line, a feature location, a
// reference, the sequence, or just before "//") is what a full disk or an
// interrupted transfer leaves.  Every entry whose first line starts before the
// cut is listed in the address file, so that the loader meets each kind of
// unfinished entry.  The loader may reject entries, or stop with status 1 and
// a message; it may never die of a signal or a sanitizer report, and the
// database it leaves must pass every check of idxcheck.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robust_run.h"
#include "test_db.h"

namespace {

struct division_case {
    const char *path;        // under the source tree
    const char *division;    // division name (the file's base name)
    const char *extension;
    bool embl;
    const char *first_line;  // what starts an entry
};

// Offsets of the lines of text that begin with prefix.
std::vector<size_t> entry_starts(const std::string &text, const std::string &prefix)
{
    std::vector<size_t> out;
    for (size_t pos = 0; pos < text.size();) {
        if (text.compare(pos, prefix.size(), prefix) == 0) out.push_back(pos);
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

// Loads text (a whole division file, as it stands) into a fresh database
// through an address file listing every entry start, and returns what is
// wrong with the run or the database, empty when nothing is.
std::string load_and_check(const division_case &c, const std::string &text)
{
    test_db db;
    db.write_division_file(std::string(c.division) + c.extension, text);
    dbcreate_options opt = db.default_options();
    opt.divisions = {c.division};
    opt.embl = c.embl;
    opt.hsub = 101;
    opt.hkwsp = 53;
    if (db.create(opt) != 0) return "cannot create the database";
    std::string adr = std::string(c.division) + "\n";
    for (size_t off : entry_starts(text, c.first_line)) adr += std::to_string(off) + "\n";
    adr += "//\n";
    if (!write_whole_file(db.root() + "/run.adr", adr)) return "cannot write the address file";

    program_result load = load_in_child({"a", "run.adr"}, db.root());
    std::string why = bad_ending(load);
    if (!why.empty()) return "idxload: " + why;
    program_result check = check_in_child(db.db_dir(), db.divisions_dir(), true);
    why = bad_ending(check, {0});
    if (!why.empty()) return "idxcheck: " + why + "\n--- idxload log:\n" + load.out;
    return "";
}

class TruncatedDivision : public ::testing::TestWithParam<division_case> {};

TEST_P(TruncatedDivision, EveryCutLoadsCleanly)
{
    const division_case &c = GetParam();
    std::string text = read_whole_file(std::string(ZELVO_SOURCE_DIR) + "/" + c.path);
    ASSERT_FALSE(text.empty()) << c.path;
    int failures = 0;
    for (size_t cut = 0; cut <= text.size() && failures < 3; cut++) {
        std::string why = load_and_check(c, text.substr(0, cut));
        if (!why.empty()) {
            ADD_FAILURE() << c.path << " cut at byte " << cut << ": " << why;
            failures++;
        }
    }
}

const division_case divisions_cut[] = {
    {"sample/ZVGB.seq", "ZVGB", ".seq", false, "LOCUS"},
    {"sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   "},
};

INSTANTIATE_TEST_SUITE_P(Samples, TruncatedDivision, ::testing::ValuesIn(divisions_cut),
                         [](const auto &info) { return std::string(info.param.division); });

}   // namespace
