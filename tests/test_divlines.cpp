// Division files holding any byte: the line reader, and flat and GCG divisions with NULs loaded, reloaded and read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "seq/divlines.h"
#include "case_name.h"
#include "idxcheck_run.h"
#include "load_support.h"
#include "test_db.h"

namespace {

using namespace std::string_literals;

// ---- the reader ---------------------------------------------------------------

// A stream over text, closed at the end of its scope.
struct text_stream {
    explicit text_stream(const std::string &text)
    {
        f = std::tmpfile();
        if (f != nullptr) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::rewind(f);
        }
    }
    ~text_stream()
    {
        if (f != nullptr) std::fclose(f);
    }
    text_stream(const text_stream &) = delete;
    text_stream &operator=(const text_stream &) = delete;
    FILE *f = nullptr;
};

// Every result of div_fgets over text, until it reports the end.
std::vector<std::string> pieces(const std::string &text, int size, int rest)
{
    text_stream s(text);
    std::vector<std::string> out;
    std::vector<char> buf(static_cast<size_t>(size) + 1, 'z');
    for (int guard = 0; guard < 100000; guard++) {
        int n = div_fgets(s.f, buf.data(), size, rest);
        if (n == 0) {
            EXPECT_EQ(buf[0], 0);
            break;
        }
        EXPECT_EQ(std::string(buf.data()).size(), static_cast<size_t>(n)) << "a NUL left in the text";
        out.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

struct piece_case {
    const char *what;
    std::string text;
    int size;
    int rest;
    std::vector<std::string> expected;
};

const std::string big_line(100000, 'q');

const piece_case piece_cases[] = {
    {.what = "NUL inside a line", .text = "ab\0cd\nnext\n"s, .size = 100, .rest = DIVLINE_PIECE,
     .expected = {"ab cd\n", "next\n"}},
    // The fault of strlen after fgets: the NUL hid the newline, and the
    // next line was read away as the rest of this one.
    {.what = "NUL just before the newline", .text = "abc\0\nnext\n"s, .size = 100, .rest = DIVLINE_WHOLE,
     .expected = {"abc \n", "next\n"}},
    {.what = "NUL in a full piece", .text = "abcdef\0\nnext\n"s, .size = 8, .rest = DIVLINE_PIECE,
     .expected = {"abcdef ", "\n", "next\n"}},
    {.what = "NUL in a long line, whole", .text = "abcdef\0gh\0\nnext\n"s, .size = 8, .rest = DIVLINE_WHOLE,
     .expected = {"abcdef ", "next\n"}},
    {.what = "only NULs", .text = "\0\0\0\n\0"s, .size = 100, .rest = DIVLINE_WHOLE, .expected = {"   \n", " "}},
    {.what = "no final newline", .text = "one\nlast"s, .size = 100, .rest = DIVLINE_PIECE,
     .expected = {"one\n", "last"}},
    {.what = "empty lines", .text = "\n\n"s, .size = 100, .rest = DIVLINE_PIECE, .expected = {"\n", "\n"}},
    {.what = "empty file", .text = "", .size = 100, .rest = DIVLINE_PIECE, .expected = {}},
    {.what = "no room", .text = "abc\n", .size = 1, .rest = DIVLINE_PIECE, .expected = {}},
    {.what = "a line of 100000 bytes", .text = big_line + "\nnext\n", .size = 100, .rest = DIVLINE_WHOLE,
     .expected = {big_line.substr(0, 99), "next\n"}},
};

class DivLinesPieces : public ::testing::TestWithParam<piece_case> {};

TEST_P(DivLinesPieces, PiecesAndWholeLinesEndAtTheNewlineOnly)
{
    const piece_case &c = GetParam();
    EXPECT_EQ(pieces(c.text, c.size, c.rest), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(DivLines, DivLinesPieces, ::testing::ValuesIn(piece_cases),
                         [](const auto &info) { return case_name(info.param.what); });

TEST(DivLines, PiecesAndWholeLinesEndAtTheNewlineOnly)
{
    EXPECT_EQ(pieces(big_line + "\n", 100, DIVLINE_PIECE).size(), 1011u);
    EXPECT_EQ(div_fgets(nullptr, nullptr, 10, DIVLINE_PIECE), 0);
}

TEST(DivLines, WholeLinesIntoStrings)
{
    std::string big(100000, 'q');
    big[50000] = '\0';
    text_stream s("0123456789\n"s + big + "\nx\0y"s);
    std::string line;
    bool cut = false;
    ASSERT_TRUE(div_getline(s.f, line, 4, &cut));
    EXPECT_EQ(line, "0123");
    EXPECT_TRUE(cut);
    ASSERT_TRUE(div_getline(s.f, line, size_t(1) << 20, &cut));
    EXPECT_EQ(line.size(), 100000u);
    EXPECT_EQ(line[50000], ' ');
    EXPECT_FALSE(cut);
    ASSERT_TRUE(div_getline(s.f, line, 100, &cut));
    EXPECT_EQ(line, "x y");
    EXPECT_FALSE(div_getline(s.f, line, 100, &cut));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(div_getline(nullptr, line, 100));
}

// ---- whole divisions ----------------------------------------------------------------

// GenBank annotation lines of an entry, up to its ORIGIN line.
std::string annotations(const std::string &name, const std::string &acc, int length, const std::string &keywords,
                        const std::string &definition)
{
    char locus[120];
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name.c_str(),
                  length);
    return locus + "DEFINITION  "s + definition + "\nACCESSION   " + acc + "\nKEYWORDS    " + keywords +
           "\nSOURCE      Drosophila melanogaster\n  ORGANISM  Drosophila melanogaster\n"
           "            Eukaryota; Metazoa.\nFEATURES             Location/Qualifiers\n     source          1.." +
           std::to_string(length) + "\n     CDS             3..20\nORIGIN\n";
}

class BinaryDivision : public ::testing::Test {
protected:
    void create(bool gcg)
    {
        dbcreate_options opt = db.default_options();
        opt.divisions = {"INV"};
        opt.acc8 = true;
        opt.gcg = gcg;
        ASSERT_EQ(db.create(opt), 0);
    }
    program_result reload() { return run_program("idxload", {"d", "INV"}, {}, db.root()); }
    program_result read(const std::vector<std::string> &args) { return run_program("idxread", args); }
    void expect_sound(const std::string &when)
    {
        program_result c = run_idxcheck(db.db_dir(), db.divisions_dir());
        EXPECT_EQ(c.status, 0) << when << ":\n" << c.out << c.err;
    }
    // Loads, checks, reloads the same files (nothing may change) and checks again.
    void load_and_reload(int entries)
    {
        program_result r = reload();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "chargees=" + std::to_string(entries) + " ")) << r.out;
        expect_sound("first load");
        std::map<std::string, std::string> before = index_snapshot(db.db_dir());
        r = reload();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "lues=0  chargees=0 ")) << r.out;
        std::map<std::string, std::string> after = index_snapshot(db.db_dir());
        for (const std::string &f : index_file_names()) EXPECT_TRUE(before[f] == after[f]) << f << " changed";
        expect_sound("reload");
    }
    void expect_bases(const std::string &name, const std::string &bases)
    {
        program_result f = read({"fasta", name});
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(fasta_residues(f.out), bases) << name;
    }
    test_db db;
};

// A NUL in a line of a flat division: before, the line after it was read away
// (here the "//" of the first entry, so that planning stopped the reload).
TEST_F(BinaryDivision, FlatNulsNeverSwallowTheNextLine)
{
    // KEYWORDS: a line longer than the loader's line buffer, a NUL in it.
    std::string kw = "alpha; " + std::string(120, 'x') + "; \0gamma; delta."s;
    std::string b1 = bases_of("NULONE", 130), b2 = bases_of("NULTWO", 70), b3 = bases_of("NULTHREE", 61);
    std::string s1 = sequence_lines_of(b1);
    s1.insert(s1.size() - 1, 1, '\0');   // just before the newline of the last sequence line
    std::string text = annotations("NULONE", "AB000001", 130, kw, "first entry.") + s1 + "//\n";
    text += annotations("NULTWO", "AB000002", 70, "beta.", "second\0 entry."s) + sequence_lines_of(b2) + "//\0\n"s;
    // The last entry: its "//" ends the file without a newline.
    text += annotations("NULTHREE", "AB000003", 61, "beta.", "third entry.") + sequence_lines_of(b3) + "//";
    db.write_division_file("INV.seq", text);
    create(false);
    load_and_reload(3);

    expect_bases("NULONE", b1);
    expect_bases("NULTWO", b2);
    expect_bases("NULTHREE", b3);
    expect_bases("NULONE.PE1", b1.substr(2, 18));
    for (const char *acc : {"AB000001", "AB000002", "AB000003"}) {
        program_result e = read({"entry", acc});
        EXPECT_EQ(e.status, 0) << acc << e.err;
    }
    // The keyword line keeps what follows its NUL, read as a blank.
    program_result e = read({"entry", "NULONE"});
    EXPECT_TRUE(contains(e.out, "; GAMMA; DELTA;")) << e.out;
}

TEST_F(BinaryDivision, FlatLongLinesAreReadWhole)
{
    std::string b1 = bases_of("LONGDEF", 90), b2 = bases_of("AFTER", 60);
    std::string definition(100000, 'd');
    definition[99000] = '\0';
    // A long line right after the feature table, which the feature reader reads whole.
    std::string first = annotations("LONGDEF", "AB000011", 90, "alpha.", definition);
    first.insert(first.size() - 7, "BASE COUNT   " + std::string(150, '9') + " a\n");
    std::string text = first + sequence_lines_of(b1) + "//\n" +
                       annotations("AFTER", "AB000012", 60, "beta.", "after.") + sequence_lines_of(b2) + "//\n";
    db.write_division_file("INV.seq", text);
    create(false);
    load_and_reload(2);
    expect_bases("LONGDEF", b1);
    expect_bases("AFTER", b2);
}

// ---- GCG ------------------------------------------------------------------------

struct gcg_entry {
    std::string name;
    std::string data;   // the residues as stored: 2BIT bytes, or plain bases
    bool packed = true;
    int length = 0;     // residues
};

std::string two_bit_bases(const std::string &data, int length)
{
    std::string b;
    for (int i = 0; i < length; i++) {
        auto byte = static_cast<unsigned char>(data[static_cast<size_t>(i / 4)]);
        b.push_back("ctag"[(byte >> (6 - 2 * (i % 4))) & 3]);
    }
    return b;
}

std::string gcg_header(const gcg_entry &e)
{
    return ">>>>" + e.name + "  3/2021" + (e.packed ? "  2BIT" : "") + "  Len: " + std::to_string(e.length) + "\n";
}

TEST_F(BinaryDivision, GcgTwoBitDataWithNulsAndNewlinesLoadsReloadsAndReadsBack)
{
    // The first entry's data holds newlines, a line that looks like the next
    // header, and a NUL just before its closing newline: read as lines, the NUL
    // made the reader take that newline for part of an overlong line and read
    // away the real header of the next entry ("Error in synchro").
    std::string d1 = "\x1b\n\n\xff\x00\n>>>>GCGTWO  3/2021  2BIT  Len: 8\nzz\n\x7f"s;
    d1 += std::string(40, '\xa5') + "\x00"s;
    std::vector<gcg_entry> entries = {
        {"GCGONE", d1, true, static_cast<int>(4 * d1.size())},
        // Only zero bytes: every residue a "c".
        {"GCGTWO", std::string(30, '\0'), true, 118},
        {"GCGTHREE", bases_of("GCGTHREE", 75), false, 75},
        {"GCGFOUR", "\n\n\n\n\n\n\n\n\n\x00"s, true, 37},
    };
    std::string ref, seq;
    int acc = 20;
    for (const gcg_entry &e : entries) {
        std::string header = gcg_header(e);
        ref += header + "X00000 test entry " + e.name + ". 3/2021\n" +
               annotations(e.name, "AB0000" + std::to_string(acc++), e.length, "alpha.", "entry " + e.name + ".");
        seq += header + "X00000 test entry " + e.name + ". 3/2021\n" + e.data + "\n";
    }
    db.write_division_file("INV.ref", ref);
    db.write_division_file("INV.seq", seq);
    create(true);
    load_and_reload(static_cast<int>(entries.size()));

    std::map<std::string, std::string> decoded = gcg_bases(seq);
    for (const gcg_entry &e : entries) {
        std::string b = e.packed ? two_bit_bases(e.data, e.length) : e.data;
        EXPECT_EQ(decoded[e.name], b) << e.name;
        expect_bases(e.name, b);
        expect_bases(e.name + ".PE1", b.substr(2, 18));
    }
    EXPECT_EQ(two_bit_bases(entries[1].data, 118), std::string(118, 'c'));
}

// A header whose length overshoots its data, and a last sequence without its
// newline: planning finds every header all the same, and only the entry whose
// data is missing cannot be read back.
TEST_F(BinaryDivision, GcgLyingLengthAndNoFinalNewlineHaveADefinedResult)
{
    gcg_entry liar{"GCGLIAR", std::string(10, '\n'), true, 4000};
    gcg_entry last{"GCGLAST", "\x00\x0a\x00\x0a\x00"s, true, 20};
    std::string ref, seq;
    int acc = 40;
    for (const gcg_entry &e : {liar, last}) {
        std::string header = gcg_header(e);
        ref += header + "X00000 test entry. 3/2021\n" +
               annotations(e.name, "AB0000" + std::to_string(acc++), e.length, "alpha.", "entry.");
        seq += header + "X00000 test entry. 3/2021\n" + e.data + (e.name == "GCGLAST" ? "" : "\n");
    }
    db.write_division_file("INV.ref", ref);
    db.write_division_file("INV.seq", seq);
    create(true);
    program_result r = reload();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "chargees=2 ")) << r.out;
    r = reload();
    EXPECT_TRUE(contains(r.out, "lues=0  chargees=0 ")) << r.out;
    expect_bases("GCGLAST", two_bit_bases(last.data, last.length));
    program_result f = read({"fasta", "GCGLIAR"});
    EXPECT_NE(f.status, 0);
    EXPECT_TRUE(contains(f.err, "cannot be read")) << f.err;
}

}   // namespace
