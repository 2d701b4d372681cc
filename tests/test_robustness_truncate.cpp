// Robustness: division files cut at every byte are loaded into fresh databases; the loader must end cleanly and leave a sound database.
//
// A division file cut anywhere (inside the first line, a feature location, a
// reference, the sequence, or just before "//") is what a full disk or an
// interrupted transfer leaves.  Every entry whose first line starts before the
// cut is listed in the address file, so that the loader meets each kind of
// unfinished entry.  The loader may reject entries, or stop with status 1 and
// a message; it may never die of a signal or a sanitizer report, and the
// database it leaves must pass every check of idxcheck.
#include <ostream>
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

void PrintTo(const division_case &c, std::ostream *os) { *os << c.path; }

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
std::string load_and_check(const division_case &c, const std::string &text, std::string *log = nullptr)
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
    if (log != nullptr) *log = load.out;
    std::string why = bad_ending(load);
    if (!why.empty()) return "idxload: " + why;
    program_result check = check_in_child(db.db_dir(), db.divisions_dir(), true);
    why = bad_ending(check, {0});
    if (!why.empty()) return "idxcheck: " + why + "\n--- idxload log:\n" + load.out;
    return "";
}

// Where to cut: at every line start and one byte either side of it (a line
// cut just after its newline, or just before it, is where the line readers
// decide), and every thirteenth byte elsewhere.  Every byte would cost six
// times as long, also under the sanitizers, for little more: cuts inside the
// same word of a line end alike.
std::vector<size_t> cut_positions(const std::string &text)
{
    std::vector<bool> cut(text.size() + 1, false);
    for (size_t i = 0; i <= text.size(); i += 13) cut[i] = true;
    cut[text.size()] = true;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i != 0 && text[i - 1] != '\n') continue;
        for (size_t j = i >= 1 ? i - 1 : 0; j <= i + 1 && j <= text.size(); j++) cut[j] = true;
    }
    std::vector<size_t> out;
    for (size_t i = 0; i < cut.size(); i++)
        if (cut[i]) out.push_back(i);
    return out;
}

class TruncatedDivision : public ::testing::TestWithParam<division_case> {};

TEST_P(TruncatedDivision, EveryCutLoadsCleanly)
{
    const division_case &c = GetParam();
    std::string text = source_file(c.path);
    ASSERT_FALSE(text.empty()) << c.path;
    int failures = 0;
    for (size_t cut : cut_positions(text)) {
        if (failures >= 3) break;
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

// A file cut just after a sequence line once gave an entry whose sequence
// address was the end of the file; the entry has no "//" line either.
TEST(TruncatedDivisionRegression, SequenceLineThatEndsTheFileStartsNoSequence)
{
    for (const division_case &c : divisions_cut) {
        std::string text = source_file(c.path);
        std::string line = c.embl ? "\nSQ   " : "\nORIGIN";
        size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        std::string cut = text.substr(0, text.find('\n', at + 1) + 1);
        std::string log;
        EXPECT_EQ(load_and_check(c, cut, &log), "") << c.path;
        EXPECT_NE(log.find(" has no // line\nthis sequence has not been inserted\n"),
                  std::string::npos)
            << log;
    }
}

}   // namespace
