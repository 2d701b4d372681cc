// Robustness: idxread over a database whose index files were cut short or had words overwritten must end with 0, 1 or 2, never crash or hang.
//
// A sound database is built once from the GenBank sample; every iteration
// copies it, damages one index file (cut at a record boundary or inside a
// record, or a few 32-bit words overwritten with values that are record
// numbers out of range, negative, zero, huge or plausible) and runs the
// reading commands over it.  A reader may refuse the database (2), report
// that data cannot be read or is not there (1) or answer (0); it may never die
// of a signal or a sanitizer report, nor run for ever.  Damage is drawn from
// a seed printed on failure.
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "load_support.h"
#include "robust_run.h"
#include "test_db.h"

namespace {

// Runs the built idxread with args in a child killed after a time limit.
program_result idxread(const std::vector<std::string> &args)
{
    return run_in_child(
        [&args]() {
            std::string exe = std::string(ZELVO_BIN_DIR) + "/idxread";
            std::vector<std::string> store{exe};
            store.insert(store.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : store) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());   // the alarm set by run_in_child stays armed
            return 127;
        },
        "", 20);
}

class DamagedIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string sample = source_file("sample/ZVGB.seq");
        ASSERT_FALSE(sample.empty());
        db.write_division_file("ZVGB.seq", sample);
        dbcreate_options opt = db.default_options();
        opt.divisions = {"ZVGB"};
        opt.hsub = 101;
        opt.hkwsp = 53;
        ASSERT_EQ(db.create(opt), 0);
        ASSERT_TRUE(write_whole_file(db.root() + "/run.adr", address_file_for({{"ZVGB", db.divisions_dir() + "/ZVGB.seq"}}, "LOCUS")));
        program_result load = load_in_child({"a", "run.adr"}, db.root());
        ASSERT_EQ(load.status, 0) << load.out << load.err;
        pristine = index_snapshot(db.db_dir());
        pristine_meres = read_whole_file(db.db_dir() + "/MERES");
    }

    void restore()
    {
        for (const auto &[name, content] : pristine) ASSERT_TRUE(write_whole_file(db.db_dir() + "/" + name, content));
        if (!pristine_meres.empty()) {
            ASSERT_TRUE(write_whole_file(db.db_dir() + "/MERES", pristine_meres));
        }
    }

    // Runs every reading command; the first that ends with a status not in
    // allowed, or badly, or empty.
    std::string read_everything(const std::vector<int> &allowed = {0, 1, 2})
    {
        const std::vector<std::vector<std::string>> commands = {
            {"info"},
            {"entry", "ZVGB1"},
            {"fasta", "ZVGB1", "ZVGB1.PE1", "ZVGB2.RR1"},
            {"translate", "ZVGB1.PE1"},
            {"subseqs", "ZVGB2"},
            {"annots", "ZVGB1.PE1"},
            {"list", "species", "DROSOPHILA", "--under"},
        };
        for (const auto &args : commands) {
            program_result r = idxread(args);
            std::string why = bad_ending(r, allowed);
            if (!why.empty()) {
                std::string line;
                for (const std::string &a : args) line += " " + a;
                return "idxread" + line + ": " + why;
            }
        }
        return "";
    }

    test_db db;
    std::map<std::string, std::string> pristine;
    std::string pristine_meres;
};

TEST_F(DamagedIndex, SoundDatabaseReadsWhole)
{
    // The commands find what they ask for: damage later is what makes them fail.
    EXPECT_EQ(read_everything({0}), "");
}

TEST_F(DamagedIndex, CutFilesAreReadWithoutCrashing)
{
    int failures = 0;
    for (const std::string &name : index_file_names()) {
        const std::string &content = pristine[name];
        // Empty, inside the header, just after it, inside and at the boundary of
        // the second half's records, one byte short.
        std::vector<size_t> cuts = {0, 3, 8, content.size() / 2, content.size() / 2 + 5, content.size() - 1};
        for (size_t cut : cuts) {
            if (failures >= 3) return;
            if (cut > content.size()) continue;
            restore();
            ASSERT_TRUE(write_whole_file(db.db_dir() + "/" + name, content.substr(0, cut)));
            std::string why = read_everything();
            if (!why.empty()) {
                ADD_FAILURE() << name << " cut at byte " << cut << " of " << content.size() << ": " << why;
                failures++;
            }
        }
    }
}

TEST_F(DamagedIndex, OverwrittenWordsAreReadWithoutCrashing)
{
    int failures = 0;
    const std::vector<std::string> &names = index_file_names();
    for (uint32_t seed = 1; seed <= 8 * names.size(); seed++) {
        if (failures >= 3) return;
        std::mt19937 rng(seed);
        const std::string &name = names[(seed - 1) % names.size()];
        std::string content = pristine[name];
        if (content.size() < 4) continue;
        std::ostringstream done;
        int words = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < words; k++) {
            static const int32_t values[] = {0, -1, 1, 2, 3, 7, 50, 1000, 0x7fffffff, INT32_MIN, -2, 100000000};
            int32_t v = rng() % 3 == 0 ? static_cast<int32_t>(rng()) : values[rng() % (sizeof values / sizeof *values)];
            size_t at = (rng() % (content.size() / 4)) * 4;
            for (int b = 0; b < 4; b++) content[at + b] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * b));
            done << " " << v << "@" << at;
        }
        restore();
        ASSERT_TRUE(write_whole_file(db.db_dir() + "/" + name, content));
        std::string why = read_everything();
        if (!why.empty()) {
            ADD_FAILURE() << name << " seed " << seed << ", words written (value@offset):" << done.str() << ": " << why;
            failures++;
        }
    }
}

}   // namespace
