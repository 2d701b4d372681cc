// Page checksums: CRC-32C, kept up to date by every writer, verified by idxcheck, damaged pages and bad checksum files named.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/page_sums.h"
#include "exit_status.h"
#include "load_support.h"
#include "test_db.h"
#include "zelvo.h"

namespace fs = std::filesystem;

namespace {

std::string entry_text(int i)
{
    char name[20], locus[120];
    std::snprintf(name, sizeof name, "PGS%04d", i);
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name, 12);
    return std::string(locus) + "DEFINITION  Page sum entry " + name + ".\nACCESSION   ZP" +
           std::to_string(100000 + i) + "\nKEYWORDS    kw" + std::to_string(i % 5) +
           ".\nSOURCE      Homo sapiens\n  ORGANISM  Homo sapiens\n            Eukaryota; Metazoa; Chordata.\n"
           "REFERENCE   1  (bases 1 to 12)\n  AUTHORS   Author" +
           std::to_string(i % 9) + ",A.\n  TITLE     A test\n  JOURNAL   J. Mol. Biol. " + std::to_string(10 + i) +
           ", 1-2 (1990)\nFEATURES             Location/Qualifiers\n     source          1..12\nORIGIN\n"
           "        1 acgtacgtac gt\n//\n";
}

std::string division_text(int first, int count)
{
    std::string t;
    for (int i = first; i < first + count; ++i) t += entry_text(i);
    return t;
}

class PageSums : public inv_division_test {
protected:
    void TearDown() override { zelvo_reset_state(); }

    program_result check(const std::vector<std::string> &args = {"--checksums"}) { return run_program("idxcheck", args); }

    void expect_sums_hold(const char *after)
    {
        program_result r = check();
        EXPECT_EQ(r.status, 0) << after << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, ", 0 differ")) << after << "\n" << r.out;
    }
};

TEST(Crc32c, KnownValues)
{
    EXPECT_EQ(crc32c(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c(0, "", 0), 0u);
    // In pieces as whole, whatever the cut.
    std::string s(10000, 'x');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
    EXPECT_EQ(crc32c(crc32c(0, s.data(), 4093), s.data() + 4093, s.size() - 4093), crc32c(0, s.data(), s.size()));
}

// Every writer keeps the checksums of its commit points; a byte changed
// behind the programs' back is named by file and page, in every file.
TEST_F(PageSums, WritersKeepThemAndChangesBehindTheirBackAreNamed)
{
    expect_sums_hold("idxinit");
    write_division(division_text(0, 40));
    ASSERT_EQ(run_program("idxload", {"a", "run.adr"}, {{"ZELVO_COMMIT_ENTRIES", "7"}}, db.root()).status, 0);
    expect_sums_hold("a load");
    db.write_division_file("INV.seq", division_text(10, 40));
    ASSERT_EQ(run_program("idxload", {"d", "INV"}, {}, db.root()).status, 0);
    expect_sums_hold("a division reload");
    ASSERT_EQ(run_program("idxread", {"delete", "PGS0012"}, {}, db.root()).status, 0);
    expect_sums_hold("a delete");
    ASSERT_EQ(run_program("idxsort", {}, {}, db.root()).status, 0);
    expect_sums_hold("idxsort");

    for (const std::string &name : index_file_names()) {
        const std::string path = db.db_dir() + "/" + name;
        std::string content = read_whole_file(path);
        if (content.size() < 10) continue;
        SCOPED_TRACE(name);
        std::string damaged = content;
        size_t at = content.size() - 3;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        ASSERT_TRUE(write_whole_file(path, damaged));
        program_result r = check();
        // 1, or 2 when the structural checks find the file unreadable as well.
        EXPECT_NE(r.status, 0) << r.out;
        const std::string page = "checksum: " + name + " page " + std::to_string(at / 4096) + " (records ";
        EXPECT_TRUE(contains(r.out, page)) << r.out;
        EXPECT_TRUE(contains(r.out, "changed outside the programs")) << r.out;
        // --files reports it too.
        EXPECT_TRUE(contains(check({"--files"}).out, page));
        ASSERT_TRUE(write_whole_file(path, content));
    }
    // A file cut short is named as such.
    const std::string longl = db.db_dir() + "/LONGL", content = read_whole_file(longl);
    ASSERT_TRUE(write_whole_file(longl, content.substr(0, content.size() - 256)));
    program_result cut = check();
    EXPECT_NE(cut.status, 0);
    EXPECT_TRUE(contains(cut.out, "checksum: LONGL page")) << cut.out;
    ASSERT_TRUE(write_whole_file(longl, content));
    expect_sums_hold("the files put back");
}

// A checksum file missing, cut short, damaged or of another database: named,
// never a crash; a writer or --make-checksums makes it whole again.
TEST_F(PageSums, BadChecksumFilesAreNamedAndMadeAgain)
{
    write_division(division_text(0, 30));
    ASSERT_EQ(run_program("idxload", {"a", "run.adr"}, {}, db.root()).status, 0);
    const std::string path = db.db_dir() + "/CHECKSUMS";
    const std::string good = read_whole_file(path);
    ASSERT_GT(good.size(), 64u);

    std::string foreign;
    {
        // Another database points zelvo at itself for as long as it lives.
        test_db other;
        ASSERT_EQ(other.create(), 0);
        foreign = read_whole_file(other.db_dir() + "/CHECKSUMS");
    }
    ASSERT_GE(foreign.size(), 32u);

    struct row {
        const char *what;
        std::string content;   // empty: no file
        const char *message;
    };
    const std::vector<row> rows = {
        {"missing", "", "there is no checksum file"},
        {"cut inside its header", good.substr(0, 20), "has no valid header"},
        {"cut short", good.substr(0, 48), "not covered by the checksum file (cut short)"},
        {"of another database", foreign, "belongs to another database"},
        {"header damaged", "XXXXXXXX" + good.substr(8), "has no valid header"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(path);
        if (!r.content.empty()) {
            ASSERT_TRUE(write_whole_file(path, r.content));
        }
        program_result c = check();
        EXPECT_EQ(c.status, exit_failure) << c.out << c.err;
        EXPECT_TRUE(contains(c.out, r.message)) << c.out;
        // Without usable checksums --files only notes it.
        program_result files = check({"--files", "--divisions", db.divisions_dir()});
        if (!contains(std::string(r.message), "not covered")) {
            EXPECT_EQ(files.status, 0) << files.out;
        }
        program_result make = check({"--make-checksums"});
        EXPECT_EQ(make.status, 0) << make.out << make.err;
        EXPECT_EQ(read_whole_file(path), good);
    }
    // An older database, without the file: its next write makes it whole.
    fs::remove(path);
    db.write_division_file("INV.seq", division_text(5, 30));
    ASSERT_EQ(run_program("idxload", {"d", "INV"}, {}, db.root()).status, 0);
    EXPECT_TRUE(fs::exists(path));
    expect_sums_hold("the first write of a database without checksums");
}

}   // namespace
