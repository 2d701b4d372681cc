// Tests of what reload planning reads with: the block reader of the division file and the name index of SUBSEQ.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "reload/plan_names.h"
#include "reload/plan_reader.h"
#include "reload/reload.h"
#include "reset_all.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

struct temp_stream {
    FILE *f = std::tmpfile();
    explicit temp_stream(const std::string &text)
    {
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
    }
    ~temp_stream() { std::fclose(f); }
};

// Every line as the line reader of division files gives it, with its position.
std::vector<std::pair<int64_t, std::string>> lines_by_stdio(const std::string &text, int size)
{
    temp_stream t(text);
    std::vector<std::pair<int64_t, std::string>> out;
    std::vector<char> buf(static_cast<size_t>(size));
    for (;;) {
        int64_t at = ftello(t.f);
        if (div_fgets(t.f, buf.data(), size, DIVLINE_WHOLE) <= 0) break;
        out.push_back({at, buf.data()});
    }
    return out;
}

std::string long_line(size_t n, char c) { return std::string(n, c) + "\n"; }

// One row per way a line can end or overflow what is kept of it.
const struct {
    const char *what;
    std::string text;
} texts[] = {
    {"empty file", ""},
    {"no newline at the end", "LOCUS A\nORIGIN\n//"},
    {"NUL bytes inside lines", std::string("ID   A\0B;\nSQ\0\n//\n", 17)},
    {"lines of 198, 199 and 200 bytes", long_line(198, 'a') + long_line(199, 'b') + long_line(200, 'c') + "//\n"},
    {"carriage returns", "LOCUS X\r\n//\r\n"},
    {"a line longer than a block", "LOCUS B\n" + long_line(3u << 20, 'x') + "ORIGIN\n//\n"},
    {"many short lines across blocks", [] {
         std::string s;
         for (int i = 0; i < 400000; i++) s += i % 7 == 0 ? "//\n" : "        1 acgt\n";
         return s;
     }()},
};

TEST(PlanReader, LinesAndPositionsAreThoseOfTheLineReader)
{
    for (const auto &row : texts) {
        auto want = lines_by_stdio(row.text, 200);
        temp_stream t(row.text);
        plan_reader r(t.f);
        std::vector<std::pair<int64_t, std::string>> got;
        char buf[200];
        for (;;) {
            int64_t at = r.tell();
            if (!r.line(buf, sizeof buf)) break;
            got.push_back({at, buf});
        }
        EXPECT_EQ(got, want) << row.what;
        r.finish();
        EXPECT_EQ(ftello(t.f), static_cast<int64_t>(row.text.size())) << row.what;
        // Back to lines from the last to the first (across blocks).
        size_t stride = want.size() / 500 + 1;
        for (size_t i = want.size(); i-- > 0;) {
            if (i % stride != 0) continue;
            r.seek(want[i].first);
            ASSERT_TRUE(r.line(buf, sizeof buf)) << row.what;
            EXPECT_EQ(std::string(buf), want[i].second) << row.what << " line " << i;
        }
        // The start of each line, where it lies: NUL bytes count as blanks.
        r.seek(0);
        for (const auto &[at, line] : want) {
            const char *p = nullptr;
            size_t n = 0;
            ASSERT_TRUE(r.peek_line(&p, &n, 8)) << row.what;
            EXPECT_EQ(line_starts(p, n, "//"), line.rfind("//", 0) == 0) << row.what << " at " << at;
            EXPECT_EQ(line_starts(p, n, "ID   "), line.rfind("ID   ", 0) == 0) << row.what << " at " << at;
        }
        const char *p = nullptr;
        size_t n = 0;
        EXPECT_FALSE(r.peek_line(&p, &n, 8)) << row.what;
    }
}

// The stream moved under the reader (the annotation reader may share it):
// the next block is still read from where the last one ended.
TEST(PlanReader, StreamMovedElsewhereBetweenBlocks)
{
    std::string text;
    for (int i = 0; i < 300000; i++) text += "line " + std::to_string(i) + "\n";
    auto want = lines_by_stdio(text, 200);
    temp_stream t(text);
    plan_reader r(t.f);
    char buf[200];
    for (size_t i = 0; i < want.size(); i++) {
        if (i % 50000 == 0) std::fseek(t.f, 17, SEEK_SET);
        ASSERT_TRUE(r.line(buf, sizeof buf));
        ASSERT_EQ(std::string(buf), want[i].second) << "line " << i;
    }
}

// ---- the name index --------------------------------------------------------------

struct names_db {
    test_db db;
    explicit names_db(int buckets)
    {
        reset_all_state();
        dbcreate_options opt;
        opt.divisions = {"DIV1"};
        opt.hsub = buckets;
        EXPECT_EQ(db.create(opt), 0);
        db.open("WP");
    }
    ~names_db() { reset_all_state(); }
    int add(const std::string &name)
    {
        int seq = read_first_rec(ksub, nullptr) + 1;
        char sub[LEN_SUBSEQ] = {};
        padtosize(sub, name.c_str(), SUB_NAMELEN);
        put_int(sub, SUB_LENGTH, 1);
        EXPECT_EQ(dir_write(ksub, seq, 1, sub), 0);
        write_first_rec(ksub, seq, 0);
        addhsh(seq, ksub);
        return seq;
    }
};

std::vector<std::string> asks()
{
    std::vector<std::string> names;
    for (int i = 0; i < 400; i++) names.push_back("E" + std::to_string(i * 7919));
    names.push_back("e0");            // lower case finds E0
    names.push_back("ABSENT");
    names.push_back("E7919.CDS1");    // a subsequence's name
    names.push_back("");
    return names;
}

TEST(PlanNames, AnswersAsTheChainWalk)
{
    for (int buckets : {1, 3, 9973}) {
        names_db n(buckets);
        for (int i = 0; i < 400; i++) n.add("E" + std::to_string(i * 7919));
        n.add("E7919.CDS1");
        n.add("E14");   // a name held twice: the chain walk finds the later record first
        n.add("E14");
        plan_names ix;
        plan_names_build(ix);
        EXPECT_TRUE(ix.usable) << buckets;
        for (const std::string &name : asks()) EXPECT_EQ(plan_names_find(ix, name.c_str()), isenum(name.c_str())) << name;
        EXPECT_EQ(plan_names_find(ix, "E14"), isenum("E14"));
    }
}

// Chains not sound: the index is not used, every ask walks the chains.
TEST(PlanNames, DamagedChainsAreWalkedAsBefore)
{
    names_db n(7);
    for (int i = 0; i < 40; i++) n.add("E" + std::to_string(i));
    // A record renamed in place stays on the chain of its old name's bucket.
    int moved = isenum("E5");
    char sub[LEN_SUBSEQ];
    ASSERT_EQ(dir_read(ksub, moved, 1, sub), 1);
    char renamed[SUB_NAMELEN + 1];
    for (const char *candidate : {"Z1", "Z2", "Z3", "Z4", "Z5", "Z6", "Z7", "Z8"}) {
        padtosize(renamed, candidate, SUB_NAMELEN);
        if (hashmn(renamed) != hashmn(sub)) break;
    }
    std::memcpy(sub, renamed, SUB_NAMELEN);
    ASSERT_EQ(dir_write(ksub, moved, 1, sub), 0);
    plan_names ix;
    plan_names_build(ix);
    EXPECT_FALSE(ix.usable);
    for (const char *name : {"E5", "E6", "Z1", "E39"}) EXPECT_EQ(plan_names_find(ix, name), isenum(name)) << name;
}

}   // namespace
