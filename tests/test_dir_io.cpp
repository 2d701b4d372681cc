// Tests of the record-file layer: window, write-back, header record, mapped mode and its growth reserve.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/dir_io.h"
#include "db/records.h"
#include "fatal.h"
#include "fatal_pattern.h"

namespace fs = std::filesystem;

namespace {

constexpr int RL = 16;   // record length used throughout

// Record n of the test files: its number in the first 4 bytes, then a fill letter.
std::vector<char> rec(int n, char fill = 'a')
{
    std::vector<char> r(RL, fill);
    put_int(r.data(), 0, n);
    return r;
}

class DirIo : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir_fault_write_countdown = -1;
        dir_fault_read_countdown = -1;
        char tmpl[] = "/tmp/zelvo_dirio_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        dir_fault_write_countdown = -1;
        dir_fault_read_countdown = -1;
        fs::remove_all(dir);
    }
    std::string path(const char *name) const { return (dir / name).string(); }

    // A file of records 1..n written directly (record 1 = count header).
    void make_file(const char *name, int n)
    {
        std::ofstream out(path(name), std::ios::binary);
        for (int i = 1; i <= n; ++i) {
            std::vector<char> r = rec(i);
            out.write(r.data(), RL);
        }
    }
    std::string contents(const char *name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Record n as it stands on disk now, bypassing the handle.
    std::string on_disk(const char *name, int n) const
    {
        std::string all = contents(name);
        if (all.size() < size_t(n) * RL) return {};
        return all.substr(size_t(n - 1) * RL, RL);
    }
    dir_file *open_rw(const char *name, int bufsize = 8192)
    {
        return dir_open(path(name).c_str(), nullptr, "r+", RL, bufsize);
    }
};

std::string as_string(const std::vector<char> &v) { return std::string(v.begin(), v.end()); }

TEST_F(DirIo, EmptyFileReadsRecordOneAsZerosAndNothingElse)
{
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->file_size, 0);
    char buf[RL];
    std::memset(buf, 'z', RL);
    EXPECT_EQ(dir_read(d, 1, 1, buf), 1);
    EXPECT_EQ(std::string(buf, RL), std::string(RL, '\0'));
    EXPECT_EQ(dir_read(d, 2, 1, buf), 0);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 0u);   // nothing written, nothing created beyond the empty file
}

TEST_F(DirIo, FirstWriteBackIntoEmptyFileWritesHeaderFirst)
{
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    std::vector<char> r3 = rec(3);
    ASSERT_EQ(dir_write(d, 3, 1, r3.data()), 0);
    EXPECT_EQ(fs::file_size(path("F")), 0u);   // deferred
    ASSERT_EQ(dir_flush(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 3u * RL);
    EXPECT_EQ(on_disk("F", 1), std::string(RL, '\0'));
    EXPECT_EQ(on_disk("F", 3), as_string(r3));
    EXPECT_EQ(dir_close(d), 0);
}

TEST_F(DirIo, RecordOneStaysOutOfTheWindowUntilFlush)
{
    make_file("F", 5);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    std::vector<char> h = rec(99, 'h');
    ASSERT_EQ(dir_write(d, 1, 1, h.data()), 0);
    EXPECT_EQ(d->buff_count, 0);   // window untouched
    int count = 0;
    char *p = dir_read_buff(d, 1, &count);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(p, RL), as_string(h));
    EXPECT_EQ(on_disk("F", 1), as_string(rec(1)));
    // Moving the window does not write record 1 either.
    char buf[RL];
    EXPECT_EQ(dir_read(d, 4, 1, buf), 1);
    EXPECT_EQ(on_disk("F", 1), as_string(rec(1)));
    ASSERT_EQ(dir_flush(d), 0);
    EXPECT_EQ(on_disk("F", 1), as_string(h));
    EXPECT_EQ(dir_close(d), 0);
}

TEST_F(DirIo, WindowMovesAndMultiRecordReadsCrossWindows)
{
    make_file("F", 30);
    dir_file *d = open_rw("F", 4 * RL);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->buff_capacity, 4);
    int count = 0;
    char *p = dir_read_buff(d, 5, &count);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(get_int(p, 0), 5);
    p = dir_read_buff(d, 7, &count);   // inside the window
    EXPECT_EQ(count, 2);
    EXPECT_EQ(get_int(p, 0), 7);
    EXPECT_EQ(d->buff_first, 5);
    p = dir_read_buff(d, 29, &count);   // reload near the end
    EXPECT_EQ(d->buff_first, 29);
    EXPECT_EQ(count, 2);
    std::vector<char> all(size_t(30) * RL);
    EXPECT_EQ(dir_read(d, 1, 30, all.data()), 30);
    for (int i = 1; i <= 30; ++i) EXPECT_EQ(get_int(all.data(), (i - 1) * RL), i) << "record " << i;
    EXPECT_EQ(dir_read(d, 25, 10, all.data()), 6);   // stops at the end
    EXPECT_EQ(dir_close(d), 0);
}

TEST_F(DirIo, WritesToRecordsTenAndTwelveGoBackAsOneRange)
{
    make_file("F", 20);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    char buf[RL];
    ASSERT_EQ(dir_read(d, 10, 1, buf), 1);   // window now holds 10..20
    // Someone else changes record 11 on disk; the window's copy is what goes back.
    {
        int fd = ::open(path("F").c_str(), O_WRONLY);
        std::vector<char> other = rec(11, 'Q');
        ASSERT_EQ(pwrite(fd, other.data(), RL, 10 * RL), RL);
        ::close(fd);
    }
    std::vector<char> r10 = rec(10, 'X'), r12 = rec(12, 'Y');
    ASSERT_EQ(dir_write(d, 10, 1, r10.data()), 0);
    ASSERT_EQ(dir_write(d, 12, 1, r12.data()), 0);
    EXPECT_EQ(d->dirty_count, 3);
    // One system write: the second write call would fail.
    dir_fault_write_countdown = 2;
    ASSERT_EQ(dir_flush(d), 0);
    EXPECT_EQ(dir_fault_write_countdown, 1);
    dir_fault_write_countdown = -1;
    EXPECT_EQ(on_disk("F", 10), as_string(r10));
    EXPECT_EQ(on_disk("F", 11), as_string(rec(11)));
    EXPECT_EQ(on_disk("F", 12), as_string(r12));
    EXPECT_EQ(dir_close(d), 0);
}

// A write into a fresh window must not zero records that are on disk but not
// yet read: the zero-filled gap slots would otherwise be written back over them.
TEST_F(DirIo, WriteOnFreshWindowKeepsRecordsBetween)
{
    make_file("F", 20);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    std::vector<char> r5 = rec(5, 'X'), r8 = rec(8, 'Y');
    ASSERT_EQ(dir_write(d, 5, 1, r5.data()), 0);
    ASSERT_EQ(dir_write(d, 8, 1, r8.data()), 0);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(on_disk("F", 5), as_string(r5));
    EXPECT_EQ(on_disk("F", 6), as_string(rec(6)));
    EXPECT_EQ(on_disk("F", 7), as_string(rec(7)));
    EXPECT_EQ(on_disk("F", 8), as_string(r8));
    EXPECT_EQ(fs::file_size(path("F")), 20u * RL);
}

TEST_F(DirIo, WritesSpanningWindowsAndGrowingTheFile)
{
    make_file("F", 3);
    dir_file *d = open_rw("F", 4 * RL);
    ASSERT_NE(d, nullptr);
    std::vector<char> many;
    for (int i = 2; i <= 12; ++i) {
        std::vector<char> r = rec(i, 'm');
        many.insert(many.end(), r.begin(), r.end());
    }
    ASSERT_EQ(dir_write(d, 2, 11, many.data()), 0);
    EXPECT_EQ(dir_record_count(d), 12);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 12u * RL);
    EXPECT_EQ(on_disk("F", 1), as_string(rec(1)));
    for (int i = 2; i <= 12; ++i) EXPECT_EQ(on_disk("F", i), as_string(rec(i, 'm'))) << i;
}

TEST_F(DirIo, ReadsPastTheEndInBothModes)
{
    make_file("F", 4);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    char buf[RL];
    int count = 7;
    EXPECT_EQ(dir_read(d, 5, 1, buf), 0);
    EXPECT_NE(dir_read_buff(d, 5, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dir_read(d, 0, 1, buf), -1);   // no record 0
    ASSERT_EQ(dir_set_mmap(d), 0);
    EXPECT_EQ(d->buff_capacity, -1);
    EXPECT_EQ(dir_read(d, 5, 1, buf), 0);
    EXPECT_EQ(dir_read_buff(d, 5, &count), nullptr);
    EXPECT_EQ(count, -1);
    char *p = dir_read_buff(d, 3, &count);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(get_int(p, 0), 3);
    char big[5 * RL];
    EXPECT_EQ(dir_read(d, 3, 5, big), 2);
    EXPECT_EQ(dir_close(d), 0);
}

TEST_F(DirIo, MappedGrowthIsWrittenBackAtCloseAndLeavesNoReserve)
{
    make_file("F", 3);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);
    EXPECT_GE(d->buff_count, 3 + 1000000 / RL);   // the reserve is memory, not file
    EXPECT_EQ(fs::file_size(path("F")), 3u * RL);
    for (int i = 4; i <= 10; ++i) {
        std::vector<char> r = rec(i, 'g');
        ASSERT_EQ(dir_write(d, i, 1, r.data()), 0);
    }
    EXPECT_EQ(d->file_size, 10 * RL);
    // A private mapping: nothing reaches the file before a write-back.
    EXPECT_EQ(fs::file_size(path("F")), 3u * RL);
    char buf[RL];
    EXPECT_EQ(dir_read(d, 10, 1, buf), 1);
    EXPECT_EQ(dir_read(d, 11, 1, buf), 0);   // the reserve is not a record
    EXPECT_EQ(dir_flush(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 10u * RL);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 10u * RL);
    for (int i = 4; i <= 10; ++i) EXPECT_EQ(on_disk("F", i), as_string(rec(i, 'g'))) << i;
}

// Filling the reserve exactly used to leave the part of it that is not a whole
// number of records on disk; the size is compared with the file itself.
TEST_F(DirIo, MappedCloseAfterFillingTheReserveLeavesNoTrailingZeros)
{
    const int rl = 28;   // 1000000 is not a multiple of 28
    dir_file *d = dir_open(path("G").c_str(), nullptr, "r+", rl, 8192);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);
    std::vector<char> r(rl, 'r');
    ASSERT_EQ(dir_write(d, 2, 1, r.data()), 0);
    int last = d->buff_count;   // fill the mapping to its very end
    ASSERT_EQ(dir_write(d, last, 1, r.data()), 0);
    EXPECT_EQ(d->file_size, int64_t(last) * rl);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(fs::file_size(path("G")), uint64_t(last) * rl);
}

// After a flush the written pages are read from the file again, the written
// part of the reserve included; every record reads as it was written, in the
// handle and on disk, through rounds of changes to the old part, the former
// reserve and the partial last page.
TEST_F(DirIo, MappedPagesGivenBackAfterAFlushStillReadAsWritten)
{
    make_file("F", 600);   // two whole pages and part of a third
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);
    std::vector<std::string> want(1201);
    for (int i = 1; i <= 600; ++i) want[size_t(i)] = as_string(rec(i));
    const std::vector<std::vector<int>> rounds = {
        {5, 300, 601, 750, 1000},   // old pages, the partial page, the reserve
        {5, 700, 1000, 1001},       // again, now that they come from the file
        {2, 256, 257, 1200},        // page edges
    };
    char fill = 'b';
    for (const std::vector<int> &round : rounds) {
        for (int n : round) {
            std::vector<char> r = rec(n, fill);
            ASSERT_EQ(dir_write(d, n, 1, r.data()), 0) << n;
            want[size_t(n)] = as_string(r);
        }
        ASSERT_EQ(dir_flush(d), 0);
        EXPECT_EQ(d->map_file_bytes, d->file_size / 4096 * 4096) << "the reserve written is file-backed";
        int last = int(d->file_size / RL);
        for (int n = 1; n <= last; ++n) {
            std::string expect = want[size_t(n)].empty() ? std::string(RL, '\0') : want[size_t(n)];
            char buf[RL];
            ASSERT_EQ(dir_read(d, n, 1, buf), 1);
            EXPECT_EQ(std::string(buf, RL), expect) << "handle, record " << n << ", fill " << fill;
            EXPECT_EQ(on_disk("F", n), expect) << "disk, record " << n << ", fill " << fill;
        }
        ++fill;
    }
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 1200u * RL);
}

// A handle that changes more than 8 MB of pages writes them back before any
// flush, and goes on reading and changing them.
TEST_F(DirIo, MappedHandleWritesBackOfItsOwnAccordPastItsLimit)
{
    const int per_page = 4096 / RL;
    const int pages = 2100;   // beyond the 2,048 pages of 8 MB
    make_file("F", pages * per_page);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);
    for (int p = 0; p < pages; ++p) {
        std::vector<char> r = rec(p * per_page + 2, 'w');
        ASSERT_EQ(dir_write(d, p * per_page + 2, 1, r.data()), 0);
    }
    EXPECT_EQ(on_disk("F", 2), as_string(rec(2, 'w'))) << "the first pages went back without a flush";
    EXPECT_EQ(on_disk("F", (pages - 1) * per_page + 2), as_string(rec((pages - 1) * per_page + 2))) << "not the last";
    std::vector<char> again = rec(2, 'y');
    ASSERT_EQ(dir_write(d, 2, 1, again.data()), 0);
    char buf[RL];
    ASSERT_EQ(dir_read(d, 2, 1, buf), 1);
    EXPECT_EQ(std::string(buf, RL), as_string(again));
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(on_disk("F", 2), as_string(again));
    EXPECT_EQ(on_disk("F", (pages - 1) * per_page + 2), as_string(rec((pages - 1) * per_page + 2, 'w')));
}

// A failed write-back keeps the handle and its changes: a later close writes them.
TEST_F(DirIo, MappedWriteBackFailureKeepsTheChanges)
{
    make_file("F", 3);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);
    std::vector<char> r = rec(4, 'f');
    ASSERT_EQ(dir_write(d, 4, 1, r.data()), 0);
    dir_fault_write_countdown = 1;
    EXPECT_EQ(dir_close(d), 1);
    EXPECT_EQ(fs::file_size(path("F")), 3u * RL);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 4u * RL);
    EXPECT_EQ(on_disk("F", 4), as_string(r));
}

TEST_F(DirIo, SetMmapOnEmptyFileWritesHeaderAndMapsOneRecord)
{
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);
    EXPECT_GE(d->buff_count, 1);
    EXPECT_EQ(d->file_size, RL);
    EXPECT_EQ(fs::file_size(path("F")), uint64_t(RL));
    EXPECT_EQ(dir_set_mmap(d), 0);   // already mapped
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), uint64_t(RL));
}

TEST_F(DirIo, BackToBufferedModeTruncatesReserveAndGoesOn)
{
    make_file("F", 2);
    dir_file *d = open_rw("F", 64 * RL);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_normal(d), 0);   // not mapped: nothing
    ASSERT_EQ(dir_set_mmap(d), 0);
    std::vector<char> r3 = rec(3, 'x');
    ASSERT_EQ(dir_write(d, 3, 1, r3.data()), 0);
    ASSERT_EQ(dir_set_normal(d), 0);
    EXPECT_EQ(fs::file_size(path("F")), 3u * RL);
    EXPECT_EQ(d->buff_capacity, 8192 / RL);
    char buf[RL];
    ASSERT_EQ(dir_read(d, 1, 1, buf), 1);
    EXPECT_EQ(std::string(buf, RL), as_string(rec(1)));
    std::vector<char> r4 = rec(4, 'y');
    ASSERT_EQ(dir_write(d, 4, 1, r4.data()), 0);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(on_disk("F", 3), as_string(r3));
    EXPECT_EQ(on_disk("F", 4), as_string(r4));
}

TEST_F(DirIo, ReadOnlyFileMapsForReadingAndRefusesWrites)
{
    make_file("F", 3);
    dir_file *d = dir_open(path("F").c_str(), nullptr, "r", RL, 8192);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dir_set_mmap(d), 0);
    char buf[RL];
    EXPECT_EQ(dir_read(d, 2, 1, buf), 1);
    std::vector<char> r = rec(2, 'w');
    EXPECT_EQ(dir_write(d, 2, 1, r.data()), 1);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(on_disk("F", 2), as_string(rec(2)));
}

TEST_F(DirIo, OpenModesCreateOnlyForUpdate)
{
    EXPECT_EQ(dir_open(path("N").c_str(), nullptr, "r", RL, 8192), nullptr);
    EXPECT_FALSE(fs::exists(path("N")));
    mode_t old = umask(022);
    dir_file *d = dir_open(path("N").c_str(), nullptr, "w", RL, 8192);
    umask(old);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(fs::status(path("N")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(dir_close(d), 0);
    // Never truncated.
    make_file("T", 4);
    d = dir_open(path("T").c_str(), nullptr, "w+", RL, 8192);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->file_size, 4 * RL);
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(dir_open(path("T").c_str(), nullptr, "r", RL, RL - 1), nullptr);   // window under one record
}

TEST_F(DirIo, FailedFlushKeepsHandleOpenAndData)
{
    make_file("F", 3);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    std::vector<char> r = rec(2, 'k');
    ASSERT_EQ(dir_write(d, 2, 1, r.data()), 0);
    dir_fault_write_countdown = 1;
    EXPECT_EQ(dir_close(d), 1);   // still open
    EXPECT_EQ(on_disk("F", 2), as_string(rec(2)));
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(on_disk("F", 2), as_string(r));
}

TEST_F(DirIo, FailedReadIsAnError)
{
    make_file("F", 10);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    char buf[RL];
    dir_fault_read_countdown = 1;
    int count = 5;
    EXPECT_EQ(dir_read_buff(d, 3, &count), nullptr);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(dir_read(d, 3, 1, buf), 1);   // the fault was once
    EXPECT_EQ(get_int(buf, 0), 3);
    EXPECT_EQ(dir_close(d), 0);
}

TEST_F(DirIo, ResizeBufferWritesBackAndAdoptsTheBuffer)
{
    make_file("F", 40);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    std::vector<char> r = rec(7, 'z');
    ASSERT_EQ(dir_write(d, 7, 1, r.data()), 0);
    char *mine = static_cast<char *>(std::malloc(10 * RL));
    ASSERT_EQ(dir_resize_buff(d, mine, 10 * RL), 0);
    EXPECT_EQ(on_disk("F", 7), as_string(r));
    EXPECT_EQ(d->buff, mine);
    EXPECT_EQ(d->buff_capacity, 10);
    EXPECT_EQ(d->buff_count, 0);
    int count = 0;
    char *p = dir_read_buff(d, 20, &count);
    EXPECT_EQ(p, mine);
    EXPECT_EQ(count, 10);
    // Too small a buffer is refused and still taken (freed).
    EXPECT_EQ(dir_resize_buff(d, static_cast<char *>(std::malloc(RL - 1)), RL - 1), 1);
    ASSERT_EQ(dir_set_mmap(d), 0);
    // Mapped: nothing to resize, the buffer stays the caller's.
    std::vector<char> kept(4 * RL, 'k');
    EXPECT_EQ(dir_resize_buff(d, kept.data(), 4 * RL), 0);
    EXPECT_NE(d->buff, kept.data());
    EXPECT_EQ(kept[0], 'k');
    EXPECT_EQ(dir_close(d), 0);
}

TEST_F(DirIo, PrepareEnvVar)
{
    struct row {
        const char *value;   // nullptr: unset
        const char *want;    // nullptr: none
    } rows[] = {
        {"/data/db", "/data/db/"},
        {"/data/db/", "/data/db/"},   // no second slash
        {"rel", "rel/"},
        {"", nullptr},                // set but empty: refused rather than "/"
        {nullptr, nullptr},
    };
    for (const row &r : rows) {
        if (r.value) {
            setenv("ZELVO_TEST_DIR", r.value, 1);
        } else {
            unsetenv("ZELVO_TEST_DIR");
        }
        testing::internal::CaptureStderr();
        char *got = prepare_env_var("ZELVO_TEST_DIR");
        std::string err = testing::internal::GetCapturedStderr();
        if (r.want) {
            ASSERT_NE(got, nullptr) << r.value;
            EXPECT_STREQ(got, r.want);
        } else {
            EXPECT_EQ(got, nullptr) << (r.value ? r.value : "(unset)");
        }
        if (r.value && !*r.value) {
            EXPECT_NE(err.find("ZELVO_TEST_DIR"), std::string::npos);
        }
    }
    EXPECT_EQ(prepare_env_var(nullptr), nullptr);
    std::string longest(198, 'd');   // 198 + "/" fills the 199 characters
    setenv("ZELVO_TEST_DIR", longest.c_str(), 1);
    ASSERT_NE(prepare_env_var("ZELVO_TEST_DIR"), nullptr);
    EXPECT_EQ(std::strlen(prepare_env_var("ZELVO_TEST_DIR")), 199u);
    longest += "d";
    setenv("ZELVO_TEST_DIR", longest.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepare_env_var("ZELVO_TEST_DIR"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than"), std::string::npos);
    unsetenv("ZELVO_TEST_DIR");
}

TEST_F(DirIo, OpenThroughVariableAndPathLimit)
{
    make_file("F", 2);
    setenv("ZELVO_TEST_DIR", dir.c_str(), 1);
    dir_file *d = dir_open("F", "ZELVO_TEST_DIR", "r", RL, 8192);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->path), path("F"));
    EXPECT_EQ(dir_close(d), 0);
    // A prefix that fits, but not with the file name.
    std::string deep = dir.string() + "/" + std::string(195 - dir.string().size(), 'p');
    setenv("ZELVO_TEST_DIR", deep.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dir_open("LONGNAME", "ZELVO_TEST_DIR", "r+", RL, 8192), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(deep + "/LONGNAME"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(deep + "/LONGNAME"));
    unsetenv("ZELVO_TEST_DIR");
    EXPECT_EQ(dir_open("F", "ZELVO_TEST_DIR", "r", RL, 8192), nullptr);
}

TEST_F(DirIo, FatalReportersNameFileAndRecord)
{
    make_file("F", 2);
    dir_file *d = open_rw("F");
    ASSERT_NE(d, nullptr);
    EXPECT_EXIT(dir_readerr(d, 7), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_RECORD_IO, {"reading", ".*/F", "7"}));
    EXPECT_EXIT(dir_writeerr(d, 12), ::testing::ExitedWithCode(1),
                fatal_pattern(FATAL_RECORD_IO, {"writing", ".*/F", "12"}));
    EXPECT_EQ(dir_close(d), 0);
}

}   // namespace
