// BGZF streams over the shared cache of inflated blocks: every way of reading, with blocks inflated ahead or not, reads the text.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <htslib/bgzf.h>

#include "reset_all.h"
#include "seq/divstream.h"
#include "test_db.h"

namespace {

// About 40 MB of numbered lines: more blocks (some 640) than the cache holds,
// so that reading it through drops blocks and a second pass inflates them again.
std::string numbered_text()
{
    std::string text;
    text.reserve(41u << 20);
    char line[96];
    for (int i = 0; text.size() < (40u << 20); ++i) {
        int n = std::snprintf(line, sizeof line, "%09d acgtacgtac gtacgtacgt tttaaacccg ggatccatgc %09d\n", i, i * 7);
        text.append(line, static_cast<size_t>(n));
    }
    return text;
}

struct stretch {
    long from;
    size_t length;
};

// Reads [from, from + length) of f with fseeko and fread.
std::string read_at(FILE *f, long from, size_t length)
{
    std::string got(length, '\0');
    if (fseeko(f, from, SEEK_SET) != 0) return "seek failed";
    got.resize(std::fread(got.data(), 1, length, f));
    return got;
}

class BgzfBlocks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        text_ = new std::string(numbered_text());
        dir_ = new temp_dir();
        path_ = dir_->path() + "/BIG.seq.gz";
        BGZF *fp = bgzf_open(path_.c_str(), "w1");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(bgzf_write(fp, text_->data(), text_->size()), static_cast<ssize_t>(text_->size()));
        ASSERT_EQ(bgzf_close(fp), 0);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete text_;
    }
    void SetUp() override
    {
        reset_all_state();
        div_index_writes(true);
    }
    void TearDown() override { reset_all_state(); }

    static std::string *text_;
    static temp_dir *dir_;
    static std::string path_;
};
std::string *BgzfBlocks::text_ = nullptr;
temp_dir *BgzfBlocks::dir_ = nullptr;
std::string BgzfBlocks::path_;

TEST_F(BgzfBlocks, EveryStretchReadsTheTextWithOrWithoutReadAhead)
{
    const std::string &text = *text_;
    const long size = static_cast<long>(text.size());
    const long block = 65280;   // bgzip's text per block
    const stretch stretches[] = {
        {0, 100},                       // the first block, which the index does not list
        {block - 10, 20},               // across a block's end
        {3 * block + 5, 4 * block},     // over several blocks
        {20 * block, 1},                // the first byte of a block: stdio fills from the block before
        {20 * block - 1, 2},
        {size / 2, 70000},
        {size - 50, 50},                // up to the end
        {size - 10, 100},               // past the end: cut short
        {size, 10},                     // at the end: nothing
        {size + 1000, 10},              // beyond it: nothing
        {5 * block, 10},                // back again, into a block read before
        {size - 8 * block, 8 * block},  // the last blocks
    };
    // How the blocks are asked for ahead: not at all, the stretch itself just
    // before it is read, everything in a few stretches, or far more than the
    // queue and the cache hold.
    enum ahead_mode { none, exact, everything, beyond_cache };
    for (ahead_mode mode : {none, exact, everything, beyond_cache}) {
        SCOPED_TRACE(mode);
        FILE *f = div_open(dir_->path() + "/BIG.seq");
        FILE *g = div_open(dir_->path() + "/BIG.seq");   // a second stream of the same file
        ASSERT_NE(f, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(div_text_size(f), size);
        if (mode == everything) {
            for (const stretch &s : stretches) div_prefetch(f, s.from, s.from + static_cast<long>(s.length));
        }
        if (mode == beyond_cache) {
            EXPECT_GT(div_prefetch(f, 0, size), 0);
        }
        for (const stretch &s : stretches) {
            SCOPED_TRACE(s.from);
            if (mode == exact) div_prefetch(f, s.from, s.from + static_cast<long>(s.length));
            std::string want = s.from < size ? text.substr(static_cast<size_t>(s.from), s.length) : "";
            EXPECT_TRUE(read_at(f, s.from, s.length) == want);
            EXPECT_EQ(ftello(f), s.from + static_cast<long>(want.size()));
            // The other stream reads elsewhere in between, from the same cache.
            long mirror = std::max(0L, size - s.from - static_cast<long>(s.length));
            EXPECT_TRUE(read_at(g, mirror, 10) == text.substr(static_cast<size_t>(mirror), 10));
        }
        EXPECT_EQ(div_prefetch(f, size, size + 100), 0);
        EXPECT_EQ(div_prefetch(f, 100, 50), 0);
        EXPECT_EQ(std::fclose(g), 0);
        EXPECT_EQ(std::fclose(f), 0);
    }
}

TEST_F(BgzfBlocks, SequentialReadersReadTheWholeTextTwice)
{
    const std::string &text = *text_;
    FILE *f = div_open(dir_->path() + "/BIG.seq", DIVOPEN_SEQUENTIAL);
    ASSERT_NE(f, nullptr);
    // Line by line, as the loader reads, with the seek back to the line just
    // read that it makes; then a second pass from the start, whose first
    // blocks the cache has dropped by then.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(fseeko(f, 0, SEEK_SET), 0);
        std::string got;
        got.reserve(text.size());
        char line[256];
        long lines = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (++lines % 1000 == 0) {
                off_t end = ftello(f);
                ASSERT_EQ(fseeko(f, end - static_cast<off_t>(std::string(line).size()), SEEK_SET), 0);
                ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
            }
            got += line;
        }
        EXPECT_TRUE(got == text) << got.size() << " bytes of " << text.size();
    }
    EXPECT_EQ(std::fclose(f), 0);
}

}   // namespace
