// Tests of annotation access: line reading, feature locations and qualifiers, LOCUS lines, string helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "hand_dirs.h"
#include "real_data.h"
#include "reset_all.h"
#include "test_db.h"
#include "zelvo.h"

namespace fs = std::filesystem;

namespace {

// Byte offset of the first line of text that begins with prefix, or -1.
int64_t line_offset(const std::string &text, const std::string &prefix, size_t from = 0)
{
    // The search visits line starts, so a prefix in the middle of a line is not found. For the
    // same reason from must itself be the start of a line.
    size_t pos = from;
    while (pos < text.size()) {
        // compare stops at the end of text, so a prefix longer than what is left is a plain
        // mismatch and not a read past the end.
        if (text.compare(pos, prefix.size(), prefix) == 0) return static_cast<int64_t>(pos);
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return -1;
}

// Copies of what one call of the feature reader gave. cut is its return value, 1 when something
// did not fit, and the strings no longer depend on the buffers the call wrote to.
struct feature {
    int cut = 0;
    std::string loc, key, qual;
};

// Calls the reader on buffers 16 bytes longer than the sizes it is told. The extra bytes are
// filled with '#', and a changed one shows a write past the limit. The default sizes leave ample
// room, so tests of cutting pass their own.
feature read_feature(int64_t offset, int rank, int loc_size = 100000, int qual_size = 100000)
{
    std::vector<char> loc(static_cast<size_t>(loc_size) + 16, '#');
    std::vector<char> qual(static_cast<size_t>(qual_size) + 16, '#');
    char key[FEATURE_KEY_SIZE + 16];
    std::memset(key, '#', sizeof key);
    feature f;
    f.cut = read_addr_loc_qualif(offset, rank, loc.data(), loc_size, key, qual.data(), qual_size);
    // Nothing may be written past the sizes given.
    for (size_t i = static_cast<size_t>(loc_size); i < loc.size(); ++i) EXPECT_EQ(loc[i], '#');
    for (size_t i = static_cast<size_t>(qual_size); i < qual.size(); ++i) EXPECT_EQ(qual[i], '#');
    for (size_t i = FEATURE_KEY_SIZE; i < sizeof key; ++i) EXPECT_EQ(key[i], '#');
    // The strings run up to the NUL the reader wrote. As the buffers start out full of '#', an
    // empty string here means that the reader did store a terminator, not that the buffer was left
    // alone.
    f.loc = loc.data();
    f.key = key;
    f.qual = qual.data();
    return f;
}

// One flat GenBank-style division "syn" in a temporary directory, the division
// table set by hand.
class flat_test : public division_dir_test {
protected:
    void SetUp() override
    {
        division_dir_test::SetUp();
        // pinfo needs storage of its own here because no database is opened. With 256 bytes it
        // holds lines of up to 255 characters and the NUL, a limit that several tests below count
        // on.
        line_.assign(256, 0);
        pinfo = line_.data();
        // divisions is the highest rank, not a count: 0 means that there is one division, of rank
        // 0.
        divisions = 0;
        flat_format = 1;
        genbank = 1;
        maxgcgfiles = 199;
        std::snprintf(gcgname[0], sizeof gcgname[0], "syn");
    }

    // Replaces the content of the one division file. Open files are dropped first, so that the
    // next read opens the new file and does not go on with the old one.
    void file(const std::string &text)
    {
        divfiles_reset();
        text_ = text;
        write_whole_file(dir_.path() + "/syn.seq", text);
    }
    // Searches the text last given to file(), so it must be called after it. It gives -1 when no
    // line begins with prefix.
    int64_t at(const std::string &prefix) const { return line_offset(text_, prefix); }

    // Owns the bytes that pinfo points to, so it must not be resized once SetUp has run.
    std::vector<char> line_;
    std::string text_;
};

// A continuation line in GenBank style: 21 blanks put s at column 22, where the location and the
// qualifiers stand.
std::string column22(const std::string &s) { return std::string(21, ' ') + s; }
// First line of a feature: key at column 6, location from column 22.
std::string feature_line(const std::string &key, const std::string &s, const char *head = "     ")
{
    // The head takes five characters, so the key starts at column 6. "CDS" ends at column 8 and is
    // padded to 21 characters. A key that reaches past column 21 is not shortened: s then follows
    // it with no blank between.
    std::string l = head + key;
    if (l.size() < 21) l.resize(21, ' ');
    return l + s;
}
std::string ft_line(const std::string &key, const std::string &s) { return feature_line(key, s, "FT   "); }
// The two letters and 19 blanks make 21 characters, so s starts at column 22 as in the GenBank
// form.
std::string ft_cont(const std::string &s) { return "FT" + std::string(19, ' ') + s; }

}  // namespace

// ---- string helpers ----------------------------------------------------------

struct strcmptrail_row {
    const char *s1;
    // The length passed for s1. It may be larger than the string, as in the rows where a NUL comes
    // first, and it may be smaller, which hides the rest of the string.
    int len1;
    const char *s2;
    int len2;
    // Expected sign of the result; the size of the difference is left to the plain test below.
    int sign;
};

// Trailing blanks do not count, so "AB  " equals "AB" and a string of blanks equals an empty or
// null one. In the second row the length 10 reaches into "CDS", which makes s1 the longer string
// and the result positive.
const strcmptrail_row strcmptrail_rows[] = {
    {.s1 = "FT                  ", .len1 = 20, .s2 = "FT", .len2 = 2, .sign = 0},
    {.s1 = "FT   CDS            ", .len1 = 10, .s2 = "FT", .len2 = 2, .sign = 1},
    {.s1 = "AB", .len1 = 2, .s2 = "ABC", .len2 = 3, .sign = -1},
    {.s1 = "ABC", .len1 = 3, .s2 = "AB", .len2 = 2, .sign = 1},
    {.s1 = "AB  ", .len1 = 4, .s2 = "AB", .len2 = 2, .sign = 0},
    {.s1 = "AB\0ZZ", .len1 = 5, .s2 = "AB", .len2 = 2, .sign = 0},   // the NUL ends s1 within its length
    {.s1 = "ABD", .len1 = 3, .s2 = "ABC", .len2 = 3, .sign = 1},
    {.s1 = nullptr, .len1 = 0, .s2 = "  ", .len2 = 2, .sign = 0},   // null stands for the empty string
    {.s1 = nullptr, .len1 = 0, .s2 = nullptr, .len2 = 0, .sign = 0},
    {.s1 = "", .len1 = 20, .s2 = "", .len2 = 0, .sign = 0},
    {.s1 = " x", .len1 = 2, .s2 = nullptr, .len2 = 0, .sign = 1},
};

class strings_strcmptrail : public ::testing::TestWithParam<strcmptrail_row> {};

TEST_P(strings_strcmptrail, strcmptrail)
{
    const strcmptrail_row &r = GetParam();
    int c = strcmptrail(r.s1, r.len1, r.s2, r.len2);
    // A mismatch returns the difference of the two characters, so the result is reduced to -1, 0
    // or 1 before it is compared with the row.
    int sign = c < 0 ? -1 : c > 0 ? 1 : 0;
    EXPECT_EQ(sign, r.sign) << (r.s1 ? r.s1 : "(null)") << " / " << (r.s2 ? r.s2 : "(null)");
}

INSTANTIATE_TEST_SUITE_P(strings, strings_strcmptrail, ::testing::ValuesIn(strcmptrail_rows),
                         [](const auto &info) { return case_name(info.index, info.param.s1 ? info.param.s1 : ""); });

TEST(strings, strcmptrail)
{
    // When one string is the start of the other the result is exactly -1 or 1. When two characters
    // differ it is their difference.
    EXPECT_EQ(strcmptrail("AB", 2, "ABC", 3), -1);
    EXPECT_EQ(strcmptrail("ABC", 3, "AB", 2), 1);
    EXPECT_EQ(strcmptrail("ABD", 3, "ABC", 3), 'D' - 'C');
    // Signed characters: a byte above 127 sorts before plain letters.
    EXPECT_LT(strcmptrail("\xE9", 1, "A", 1), 0);
}

struct compact_case {
    const char *in;
    const char *out;
};

// Blanks go wherever they stand, inside the text as well as at its ends, but a tab is kept.
const compact_case compact_cases[] = {
    {.in = "join( 1..10 , 20 .. 30 )  ", .out = "join(1..10,20..30)"},
    {.in = " complement ( join ( 5..9,  12..20 ) ) ", .out = "complement(join(5..9,12..20))"},
    {.in = "", .out = ""},
    {.in = "     ", .out = ""},
    {.in = "a", .out = "a"},
    {.in = "x\ty", .out = "x\ty"},
};

class strings_compact : public ::testing::TestWithParam<compact_case> {};

TEST_P(strings_compact, drops_blanks_in_place)
{
    std::string buf = GetParam().in;
    // compact works in the caller's memory, so it gets a writable copy with its own NUL and not
    // the string literal of the table.
    std::vector<char> s(buf.begin(), buf.end());
    s.push_back(0);
    // The return value is the argument itself, which lets a caller use the call inside an
    // expression.
    EXPECT_EQ(compact(s.data()), s.data());
    EXPECT_STREQ(s.data(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(strings, strings_compact, ::testing::ValuesIn(compact_cases),
                         [](const auto &info) { return case_name(info.index, info.param.in); });

TEST(strings, compact_trim_key_majuscules)
{
    char t1[] = "ABC   ", t2[] = "   ", t3[] = "", t4[] = "A B";
    // trim_key cuts the trailing blanks in place and returns the length left: "ABC   " becomes
    // "ABC" and gives 3. A blank inside the key stays, so "A B" also gives 3.
    EXPECT_EQ(trim_key(t1), 3);
    EXPECT_STREQ(t1, "ABC");
    EXPECT_EQ(trim_key(t2), 0);
    EXPECT_STREQ(t2, "");
    EXPECT_EQ(trim_key(t3), 0);
    EXPECT_EQ(trim_key(t4), 3);
    char m[] = "join(x51872.1:1..20) /gene=\"abc\" \xe9";
    majuscules(m);
    // Letters from a to z change; digits, punctuation and the byte 0xE9 come through as they were.
    EXPECT_STREQ(m, "JOIN(X51872.1:1..20) /GENE=\"ABC\" \xe9");
}

struct qualif_case {
    const char *text;
    const char *value;   // null: none
};

// The texts are in capitals with a blank after each qualifier, the form the feature reader
// produces. A slash ends the value even between quotes, so PART A/PART B gives PART A, while a
// quote inside the value is kept, as in AB"C. An empty value and a missing one both give null.
const qualif_case qualif_cases[] = {
    {.text = "/GENE=\"LACZ\" /PRODUCT=\"BETA-GALACTOSIDASE\" ", .value = "LACZ"},
    {.text = "/CODON_START=2 /PRODUCT=\"X\" ", .value = "2"},
    {.text = "/NOTE=\"PART A/PART B\" ", .value = "PART A"},
    {.text = "/GENE=\"\" /PRODUCT=\"X\" ", .value = nullptr},
    {.text = "/GENE= /PRODUCT=\"X\" ", .value = nullptr},
    {.text = "/GENE='ABC' ", .value = "ABC"},
    {.text = "/PSEUDO ", .value = nullptr},
    {.text = "/GENE=\"UNTERMINATED ", .value = "UNTERMINATED"},   // no closing quote: up to the end
    {.text = "/GENE=\"", .value = nullptr},
    {.text = "/GENE=", .value = nullptr},
    {.text = "/GENE=ABC", .value = "ABC"},
    {.text = "/GENE=\"AB\"C\" ", .value = "AB\"C"},
};

class strings_qualif_value : public ::testing::TestWithParam<qualif_case> {};

TEST_P(strings_qualif_value, first_value)
{
    const qualif_case &r = GetParam();
    // The value of the first qualifier in the text is returned. To get a given one, callers first
    // move to it with strstr, as the feature tests below do.
    char *v = get_qualif_value(r.text);
    if (!r.value) {
        EXPECT_EQ(v, nullptr);
    } else {
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v, r.value);
    }
}

INSTANTIATE_TEST_SUITE_P(strings, strings_qualif_value, ::testing::ValuesIn(qualif_cases),
                         [](const auto &info) { return case_name(info.index, info.param.text); });

TEST(strings, get_qualif_value)
{
    EXPECT_EQ(get_qualif_value(nullptr), nullptr);
    // A value longer than 99 characters is cut without any sign: of 300 letters the first 99 come
    // back.
    std::string longer = "/NOTE=\"" + std::string(300, 'Q') + "\" ";
    char *v = get_qualif_value(longer.c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v), std::string(99, 'Q'));
}

// ---- LOCUS lines -------------------------------------------------------------

TEST(locus, new_and_old_layouts)
{
    char *name = nullptr, *mol = nullptr, *div = nullptr, *date = nullptr;
    int circ = -1;
    const char *newer = "LOCUS       AB000001                2345 bp    DNA     linear   BCT 21-JUN-1999";
    // The outputs point to static buffers that the next call fills again, so each result is
    // checked before another line is decoded.
    EXPECT_EQ(decode_locus_rec(newer, &name, &mol, &circ, &div, &date), 2345);
    EXPECT_STREQ(name, "AB000001");
    // The molecule keeps the blanks of its field: six characters in this layout, five in the older
    // one further down.
    EXPECT_STREQ(mol, "DNA   ");
    EXPECT_EQ(circ, 0);
    EXPECT_STREQ(div, "BCT");
    EXPECT_STREQ(date, "21-JUN-1999");

    const char *newer_circ = "LOCUS       PLASMID1               10000 bp    DNA     circular BCT 01-JAN-2001\n";
    // A null pointer skips that output. The line ends with a newline, which must not become part
    // of the date.
    EXPECT_EQ(decode_locus_rec(newer_circ, nullptr, nullptr, &circ, nullptr, &date), 10000);
    EXPECT_EQ(circ, 1);
    EXPECT_STREQ(date, "01-JAN-2001");

    // The older layout, built by its columns.
    std::string older(73, ' ');
    // Overwrites as many characters as it puts in, so the line stays 73 long. The last field
    // starts at 62 and its 11 characters end exactly there. Positions count from 0.
    auto put = [&older](size_t pos, const std::string &text) { older.replace(pos, text.size(), text); };
    put(0, "LOCUS");
    put(12, "HUMOLD");
    put(22, "1234 bp");
    put(33, "ss-RNA");
    put(42, "circular");
    put(52, "PRI");
    put(62, "21-MAY-1993");
    EXPECT_EQ(decode_locus_rec(older.c_str(), &name, &mol, &circ, &div, &date), 1234);
    EXPECT_STREQ(name, "HUMOLD");
    // The strand prefix "ss-" is left out of the molecule.
    EXPECT_STREQ(mol, "RNA  ");
    EXPECT_EQ(circ, 1);
    EXPECT_STREQ(div, "PRI");
    EXPECT_STREQ(date, "21-MAY-1993");
}

// Lines of any length and content: no write past the static buffers, fields
// beyond the end of the line are blanks, and the result is defined.
struct locus_line_row {
    std::string line;
    // Expected sequence length, 0 when the line has no usable number.
    int length;
    const char *name;
    const char *date;
};

// 200 characters in all: the name alone takes 188, runs through the columns of the other fields
// and exceeds the 127 that are kept.
const std::string long_name = "LOCUS       " + std::string(188, 'N');
// Names are kept whole up to 127 characters (those over 16 get a stored name of their own).
const std::string n127(127, 'N'), l127(127, 'L');

// The rows hold pointers into n127 and l127, so those strings must be defined above this table:
// within one source file such objects are initialised in order of definition. A negative or
// overflowing number gives length 0. A newline ends the line, so the Z characters after "X 7"
// reach no field. A date that is not there is 11 blanks, not an empty string.
const locus_line_row bad_locus_lines[] = {
    {.line = "LOC", .length = 0, .name = "", .date = "           "},
    {.line = "", .length = 0, .name = "", .date = "           "},
    {.line = long_name, .length = 0, .name = n127.c_str(), .date = "NNNNNNNNNNN"},
    {.line = "LOCUS       A_NAME_OF_TWENTY_FIVE_XX  12 bp", .length = 12, .name = "A_NAME_OF_TWENTY_FIVE_XX",
     .date = "           "},
    {.line = "LOCUS       BIG   99999999999999999999 bp", .length = 0, .name = "BIG", .date = "           "},
    {.line = "LOCUS       NEG   -5 bp", .length = 0, .name = "NEG", .date = "           "},
    {.line = "LOCUS       NONUM  bp 12", .length = 0, .name = "NONUM", .date = "           "},
    {.line = "LOCUS       X 7\n" + std::string(100, 'Z'), .length = 7, .name = "X", .date = "           "},
    {.line = std::string(200, 'L'), .length = 0, .name = l127.c_str(), .date = "LLLLLLLLLLL"},
};

class locus_bad_lines : public ::testing::TestWithParam<locus_line_row> {};

// Runs each malformed line through all the outputs. What the fields contain may be nonsense, taken
// from whatever stands in their columns, but their widths must hold.
TEST_P(locus_bad_lines, bad_lines)
{
    const locus_line_row &r = GetParam();
    char *name = nullptr, *mol = nullptr, *div = nullptr, *date = nullptr;
    int circ = -1;
    EXPECT_EQ(decode_locus_rec(r.line.c_str(), &name, &mol, &circ, &div, &date), r.length) << r.line;
    EXPECT_STREQ(name, r.name) << r.line;
    EXPECT_STREQ(date, r.date) << r.line;
    // The division is three characters wide even when the line is too short to have one; blanks
    // then fill it.
    EXPECT_EQ(std::strlen(div), 3u);
    EXPECT_LE(std::strlen(mol), 6u);
    EXPECT_EQ(circ, 0);
}

INSTANTIATE_TEST_SUITE_P(locus, locus_bad_lines, ::testing::ValuesIn(bad_locus_lines),
                         [](const auto &info) { return case_name(info.index, info.param.line); });

TEST(locus, bad_lines)
{
    char *name = nullptr, *mol = nullptr, *div = nullptr, *date = nullptr;
    int circ = -1;
    // A null line is treated like an empty one: length 0, and the name is set to an empty string
    // and not left null.
    EXPECT_EQ(decode_locus_rec(nullptr, &name, &mol, &circ, &div, &date), 0);
    EXPECT_STREQ(name, "");
}

// Every LOCUS line of the shared GenBank files (flat and GCG ".ref"): the fixed
// columns agree with the blank-separated words of the line.
TEST(locus, shared_genbank_lines)
{
    if (!real_data_present(real_genbank)) GTEST_SKIP() << "no GenBank data";
    int seen = 0;
    for (const fs::path dir : {real_data_dir(real_genbank), real_data_dir(real_gcg_genbank)}) {
        // The GCG directory may be missing although the flat files are there, so it is passed over
        // and not counted as a failure.
        if (!fs::exists(dir)) continue;
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".seq" && ext != ".ref") continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                if (line.compare(0, 6, "LOCUS ") != 0) continue;
                std::istringstream words(line);
                std::string w_locus, w_name, w_len, w_bp, w_mol, w_topo, w_div, w_date;
                // The check relies on lines of eight words. A line without the topology word would
                // shift the division and the date by one and fail the comparisons.
                words >> w_locus >> w_name >> w_len >> w_bp >> w_mol >> w_topo >> w_div >> w_date;
                char *name = nullptr, *mol = nullptr, *div = nullptr, *date = nullptr;
                int circ = -1;
                int len = decode_locus_rec(line.c_str(), &name, &mol, &circ, &div, &date);
                EXPECT_EQ(std::to_string(len), w_len) << line;
                EXPECT_EQ(name, w_name) << line;
                // mol is padded with blanks to its field width, so as many characters as the word
                // has are compared.
                EXPECT_EQ(std::string(mol).substr(0, w_mol.size()), w_mol) << line;
                EXPECT_EQ(circ, w_topo == "circular" ? 1 : 0) << line;
                EXPECT_EQ(div, w_div) << line;
                EXPECT_EQ(date, w_date) << line;
                ++seen;
            }
        }
    }
    // Without this the test would pass if the directories held no LOCUS line at all.
    EXPECT_GT(seen, 0);
}

// ---- line reading --------------------------------------------------------------

TEST_F(flat_test, lines_replace_pinfo_and_end_cleanly)
{
    const std::string long_line(300, 'A');
    file("FIRST LINE \t\r\n" + long_line + "\nthird\n\nlast without newline  ");
    // The line is returned through pinfo itself, so the next read overwrites it. The blank, the
    // tab and the carriage return at the end of the line are removed.
    ASSERT_EQ(read_annots(0, 0), pinfo);
    EXPECT_STREQ(pinfo, "FIRST LINE");
    EXPECT_EQ(current_div_annots, 0);
    int64_t pos = -1;
    ASSERT_NE(next_annots(&pos), nullptr);
    // The position given back is where the line just read starts. The first line takes 10 letters,
    // a blank, a tab, a carriage return and a newline, so the second starts at 14.
    EXPECT_EQ(pos, 14);
    EXPECT_EQ(std::string(pinfo), std::string(255, 'A'));   // the tail is dropped, not read as a line
    ASSERT_NE(next_annots(nullptr), nullptr);
    EXPECT_STREQ(pinfo, "third");
    ASSERT_NE(next_annots(nullptr), nullptr);
    // An empty line is a successful read of an empty string; the null pointer is kept for the end
    // of the file.
    EXPECT_STREQ(pinfo, "");
    ASSERT_NE(next_annots(&pos), nullptr);
    EXPECT_STREQ(pinfo, "last without newline");
    EXPECT_EQ(pos, at("last"));
    EXPECT_EQ(next_annots(&pos), nullptr);
    // At the end of the file the position is the file's size, while pinfo still shows the last
    // line.
    EXPECT_EQ(pos, static_cast<int64_t>(text_.size()));
    EXPECT_STREQ(pinfo, "last without newline");   // kept at the end of the file
    EXPECT_EQ(next_annots(nullptr), nullptr);

    // Reaching the end is not final: a read at a given offset works again afterwards.
    ASSERT_NE(read_annots(at("third"), 0), nullptr);
    EXPECT_STREQ(pinfo, "third");
}

TEST_F(flat_test, bad_ranks_offsets_and_closed_files_give_none)
{
    file("ONE\nTWO\n");
    ASSERT_NE(read_annots(0, 0), nullptr);
    // With divisions at 0 the one valid rank is 0. Bad ranks and offsets return null and leave
    // pinfo alone, which the check for "ONE" below confirms.
    EXPECT_EQ(read_annots(0, 1), nullptr);
    EXPECT_EQ(read_annots(0, -1), nullptr);
    EXPECT_EQ(read_annots(-5, 0), nullptr);
    EXPECT_EQ(read_annots(1000, 0), nullptr);   // past the end
    EXPECT_STREQ(pinfo, "ONE");
    ASSERT_NE(read_annots(4, 0), nullptr);
    EXPECT_STREQ(pinfo, "TWO");
    divfiles_reset();   // the pool closed the file
    EXPECT_EQ(next_annots(nullptr), nullptr);
    // A current rank outside the table must give null as well, and not be used as an index.
    current_div_annots = 7;
    EXPECT_EQ(next_annots(nullptr), nullptr);
    annots_reset();
    EXPECT_EQ(next_annots(nullptr), nullptr);
}

TEST_F(flat_test, missing_division_file_is_fatal)
{
    // Only the table entry changes, so the rank is valid but its file does not exist. Unlike a bad
    // rank or offset, this ends the program with status 1. EXPECT_EXIT runs the call in a child
    // process, so the test program itself goes on.
    std::snprintf(gcgname[0], sizeof gcgname[0], "absent");
    EXPECT_EXIT(read_annots(0, 0), ::testing::ExitedWithCode(1), "Cannot open the necessary file absent.seq\n");
}

// ---- features --------------------------------------------------------------------

TEST_F(flat_test, feature_locations_and_qualifiers)
{
    file(feature_line("CDS", "join(12..78,134..202,") + "\n" +   //
         column22("300..400,") + "\n" +                           //
         column22("500..>600)") + "\n" +                          //
         column22("/gene=\"abc\"") + "\n" +                       //
         column22("/note=\"a note that goes") + "\n" +            //
         column22("on\"") + "\n" +                                //
         column22("\"") + "\n" +                                  // one character: not kept
         feature_line("misc_feature", "complement(1..5)") + "\n" +
         feature_line("gene", "7..9") + "\n" +                    //
         "ORIGIN\n");
    // The feature ends where the next key line starts, so nothing of misc_feature may show up in
    // these fields.
    feature f = read_feature(at("     CDS"), 0);
    EXPECT_EQ(f.cut, 0);
    EXPECT_EQ(f.key, "CDS");
    // The three pieces of the location are joined with nothing between them and put in capitals.
    EXPECT_EQ(f.loc, "JOIN(12..78,134..202,300..400,500..>600)");
    // Qualifier lines are joined by one blank, and one blank also follows the last of them. That
    // is how "goes" and "on" on two lines become "GOES ON".
    EXPECT_EQ(f.qual, "/GENE=\"ABC\" /NOTE=\"A NOTE THAT GOES ON\" ");
    EXPECT_STREQ(get_qualif_value(std::strstr(f.qual.c_str(), "/GENE=")), "ABC");
    EXPECT_STREQ(get_qualif_value(std::strstr(f.qual.c_str(), "/NOTE=")), "A NOTE THAT GOES ON");

    // No qualifiers: the whole location, empty qualifier text.
    f = read_feature(at("     misc_feature"), 0);
    EXPECT_EQ(f.key, "MISC_FEATURE");
    EXPECT_EQ(f.loc, "COMPLEMENT(1..5)");
    EXPECT_EQ(f.qual, "");

    // Key and qualifiers not wanted.
    char loc[50];
    // Null for the key and the qualifiers means that they are not wanted. Leaving them out does
    // not count as a cut, so the result is 0.
    EXPECT_EQ(read_addr_loc_qualif(at("     gene"), 0, loc, sizeof loc, nullptr, nullptr, 0), 0);
    EXPECT_STREQ(loc, "7..9");
}

TEST_F(flat_test, embl_feature_lines)
{
    std::snprintf(gcgname[0], sizeof gcgname[0], "syn");
    file(ft_line("CDS", "complement(join(1..10,") + "\n" + ft_cont("20..30))") + "\n" +
         ft_cont("/product=\"x y\"") + "\n" + ft_cont("z\"") + "\n" + ft_line("gene", "40..50") + "\n" + "XX\n");
    feature f = read_feature(0, 0);
    EXPECT_EQ(f.loc, "COMPLEMENT(JOIN(1..10,20..30))");
    EXPECT_EQ(f.key, "CDS");
    // The line with z" is added although the quote was already closed: a line without a key
    // continues the qualifiers, whatever its quotes say.
    EXPECT_EQ(f.qual, "/PRODUCT=\"X Y\" Z\" ");
    f = read_feature(at("FT   gene"), 0);
    // The XX line ends the last feature, as ORIGIN does in the GenBank form.
    EXPECT_EQ(f.loc, "40..50");
    EXPECT_EQ(f.qual, "");
}

// A location that ends on the line of its first qualifier.
TEST_F(flat_test, location_before_a_qualifier_on_one_line)
{
    file(feature_line("CDS", "join(1..5,") + "\n" + column22("8..9) /gene=\"q\"") + "\n" +
         feature_line("CDS", "/gene=\"r\"") + "\n");
    feature f = read_feature(0, 0);
    // The slash ends the location, and the blank before it is dropped with the others.
    EXPECT_EQ(f.loc, "JOIN(1..5,8..9)");
    EXPECT_EQ(f.qual, "/GENE=\"Q\" ");
    // Both features have the key CDS. The 13 blanks and the slash in the prefix pick the second,
    // whose qualifier stands at column 22 in place of a location.
    f = read_feature(at("     CDS             /"), 0);
    EXPECT_EQ(f.loc, "");
    EXPECT_EQ(f.qual, "/GENE=\"R\" ");
}

// The end of the file ends the feature, whatever the last line was.
struct end_case {
    const char *why;
    std::string text;
    const char *loc;
    const char *qual;
};

// A qualifier gets its final blank even when its quote was not closed, as in the open quote rows.
const end_case end_cases[] = {
    {.why = "location cut", .text = feature_line("CDS", "join(1..10,"), .loc = "JOIN(1..10,", .qual = ""},
    {.why = "location cut then newline",
     .text = feature_line("CDS", "join(1..10,") + "\n",
     .loc = "JOIN(1..10,",
     .qual = ""},
    {.why = "location continued",
     .text = feature_line("CDS", "join(1..10,") + "\n" + column22("20..30)"),
     .loc = "JOIN(1..10,20..30)",
     .qual = ""},
    {.why = "open quote",
     .text = feature_line("CDS", "1..10") + "\n" + column22("/gene=\"g"),
     .loc = "1..10",
     .qual = "/GENE=\"G "},
    {.why = "open quote continued",
     .text = feature_line("CDS", "1..10") + "\n" + column22("/note=\"unterminated") + "\n" + column22("text"),
     .loc = "1..10",
     .qual = "/NOTE=\"UNTERMINATED TEXT "},
    {.why = "flag qualifier",
     .text = feature_line("CDS", "1..10") + "\n" + column22("/pseudo") + "\n",
     .loc = "1..10",
     .qual = "/PSEUDO "},
};

// flat_test is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class flat_end : public flat_test, public ::testing::WithParamInterface<end_case> {};

TEST_P(flat_end, feature_at_the_end_of_the_file)
{
    const end_case &r = GetParam();
    file(r.text);
    // A different line left in pinfo must not be taken for the feature's next line.
    std::snprintf(pinfo, 256, "%s", column22("/stale=\"yes\"").c_str());
    feature f = read_feature(0, 0);
    EXPECT_EQ(f.cut, 0);
    EXPECT_EQ(f.loc, r.loc);
    EXPECT_EQ(f.qual, r.qual);
    // Rows with a gene or a note also check that an unclosed value is read up to the end, without
    // the blank that follows it.
    if (std::strstr(r.qual, "/GENE=")) {
        EXPECT_STREQ(get_qualif_value(f.qual.c_str()), "G");
    }
    if (std::strstr(r.qual, "/NOTE=")) {
        EXPECT_STREQ(get_qualif_value(f.qual.c_str()), "UNTERMINATED TEXT");
    }
}

INSTANTIATE_TEST_SUITE_P(flat_test, flat_end, ::testing::ValuesIn(end_cases), case_name_of_why());

// Lines longer than pinfo are read whole by the feature reader.
TEST_F(flat_test, lines_longer_than_the_line_buffer)
{
    std::string ranges;
    // Nine ranges of 11 characters and 51 of 13 give 762, about three times what pinfo holds, so
    // the location line cannot pass through pinfo unharmed.
    for (int i = 1; i <= 60; ++i) ranges += std::to_string(i * 1000) + ".." + std::to_string(i * 1000 + 500) + ",";
    ASSERT_GT(ranges.size(), 600u);
    std::string qual_text = "/note=\"" + std::string(400, 'n') + "\"";
    file(feature_line("CDS", "join(" + ranges) + "\n" + column22("1..2)") + "\n" + column22(qual_text) + "\n" +
         feature_line("gene", "1..2") + "\n");
    feature f = read_feature(0, 0);
    EXPECT_EQ(f.cut, 0);
    std::string expected = "JOIN(" + ranges + "1..2)";
    EXPECT_EQ(f.loc, expected);
    EXPECT_EQ(f.qual, "/NOTE=\"" + std::string(400, 'N') + "\" ");
    // The reader has to read one line too many to see that the feature is over, and leaves that
    // line in pinfo.
    EXPECT_EQ(std::string(pinfo), feature_line("gene", "1..2"));
}

// A CDS over two lines with two qualifiers: 18 characters of location, 28 of qualifiers.
std::string two_qualifier_cds()
{
    // In the output the gene takes 15 characters and the product 13, each with its final blank,
    // which gives the 28 that the tables below cut into.
    return feature_line("CDS", "join(1..10,") + "\n" + column22("20..30)") + "\n" + column22("/gene=\"abcdef\"") + "\n" +
           column22("/product=\"p\"") + "\n" + "ORIGIN\n";
}

// Text that does not fit the buffers given is cut and reported.
TEST_F(flat_test, cut_to_the_buffers)
{
    file(two_qualifier_cds());
    // 29 is the 28 characters of qualifiers and the NUL. With one byte less the row for 28 below
    // is cut.
    feature f = read_feature(0, 0, 100, 29);   // exactly the room needed
    EXPECT_EQ(f.cut, 0);
    EXPECT_EQ(f.key, "CDS");
    EXPECT_EQ(f.loc, "JOIN(1..10,20..30)");
    EXPECT_EQ(f.qual, "/GENE=\"ABCDEF\" /PRODUCT=\"P\" ");

    // A size of 8 leaves 7 characters and the NUL.
    f = read_feature(0, 0, 8, 100);
    EXPECT_EQ(f.cut, 1);
    EXPECT_EQ(f.loc, "JOIN(1.");
    // A size of 1 has room for the NUL alone: the location is empty and the cut is still reported.
    f = read_feature(0, 0, 1, 100);
    EXPECT_EQ(f.cut, 1);
    EXPECT_EQ(f.loc, "");
}

// Qualifier text cut to the room given (location room enough).
struct qual_room_case {
    int qual_size;
    const char *qual;
};

// The size includes the NUL, and a shortened piece still ends with a blank. With 28 there is room
// for 27 characters: 15 for the gene, 11 of the product and the blank, so the closing quote is
// lost. A piece that would keep a single character is dropped whole, which is why 3 gives nothing
// and 4 gives "/G ".
const qual_room_case qual_room_cases[] = {
    {.qual_size = 28, .qual = "/GENE=\"ABCDEF\" /PRODUCT=\"P "},
    {.qual_size = 18, .qual = "/GENE=\"ABCDEF\" "},   // 2 characters left: the second piece would keep 1
    {.qual_size = 16, .qual = "/GENE=\"ABCDEF\" "},
    {.qual_size = 15, .qual = "/GENE=\"ABCDEF "},
    {.qual_size = 14, .qual = "/GENE=\"ABCDE "},
    {.qual_size = 4, .qual = "/G "},
    {.qual_size = 3, .qual = ""},
    {.qual_size = 1, .qual = ""},
};

class flat_qual_room : public flat_test, public ::testing::WithParamInterface<qual_room_case> {};

TEST_P(flat_qual_room, cut_to_the_buffers)
{
    file(two_qualifier_cds());
    feature f = read_feature(0, 0, 100, GetParam().qual_size);
    EXPECT_EQ(f.cut, 1);
    EXPECT_EQ(f.qual, GetParam().qual);
    // Lack of room for the qualifiers must not touch the location, which has a buffer of its own.
    EXPECT_EQ(f.loc, "JOIN(1..10,20..30)");
}

INSTANTIATE_TEST_SUITE_P(flat_test, flat_qual_room, ::testing::ValuesIn(qual_room_cases),
                         [](const auto &info) { return "room_" + std::to_string(info.param.qual_size); });

// The room given for the location counts its text as written, blanks included.
struct loc_room_case {
    int loc_size;
    int cut;
    const char *loc;
};

// The text is cut first and its blanks are removed afterwards. With 14 the first 13 characters are
// "join(1..10, 2", and without the blank 12 remain.
const loc_room_case loc_room_cases[] = {
    {.loc_size = 20, .cut = 0, .loc = "JOIN(1..10,20..30)"},   // 19 characters as written
    {.loc_size = 19, .cut = 1, .loc = "JOIN(1..10,20..30"},
    {.loc_size = 14, .cut = 1, .loc = "JOIN(1..10,2"},
};

class flat_loc_room : public flat_test, public ::testing::WithParamInterface<loc_room_case> {};

TEST_P(flat_loc_room, location_cut_counts_the_blanks_as_written)
{
    const loc_room_case &r = GetParam();
    file(feature_line("CDS", "join(1..10, 20..30)") + "\n" + column22("/gene=\"g\"") + "\n");
    feature f = read_feature(0, 0, r.loc_size, 100);
    EXPECT_EQ(f.cut, r.cut);
    EXPECT_EQ(f.loc, r.loc);
    // A cut location does not stop the reader: the qualifiers after it still come whole.
    EXPECT_EQ(f.qual, "/GENE=\"G\" ");
}

INSTANTIATE_TEST_SUITE_P(flat_test, flat_loc_room, ::testing::ValuesIn(loc_room_cases),
                         [](const auto &info) { return "room_" + std::to_string(info.param.loc_size); });

// A line cut to the 255 characters of pinfo loses the blanks it then ends with.
TEST_F(flat_test, long_line_cut_in_pinfo_has_no_trailing_blanks)
{
    // The first 255 characters are 250 letters and 5 of the 10 blanks. The trailing blanks must
    // therefore be removed after the cut; the X beyond it is lost.
    file(std::string(250, 'A') + std::string(10, ' ') + "X\nnext\n");
    ASSERT_NE(read_annots(0, 0), nullptr);
    EXPECT_EQ(std::string(pinfo), std::string(250, 'A'));
    ASSERT_NE(next_annots(nullptr), nullptr);
    EXPECT_STREQ(pinfo, "next");
}

// A key longer than its buffer, with no blank after it.
TEST_F(flat_test, long_feature_key)
{
    file("     a_very_long_feature_key_name_without_end\n");
    feature f = read_feature(0, 0);
    // The location and qualifier buffers have ample room here, so the 1 comes from the key:
    // cutting it is reported too, and 19 of its characters are kept.
    EXPECT_EQ(f.cut, 1);
    EXPECT_EQ(f.key, "A_VERY_LONG_FEATURE");
}

TEST_F(flat_test, unreadable_feature_gives_empty_outputs)
{
    file(feature_line("CDS", "1..10") + "\n");
    // The offset lies far past the end of the file. The return value is 0 as for a complete
    // feature, so the empty outputs are what shows the failure.
    feature f = read_feature(5000, 0);
    EXPECT_EQ(f.cut, 0);
    EXPECT_EQ(f.loc, "");
    EXPECT_EQ(f.key, "");
    EXPECT_EQ(f.qual, "");
    // A rank above divisions is handled like a bad offset.
    f = read_feature(0, 3);
    EXPECT_EQ(f.loc, "");
    // Null buffers are accepted.
    EXPECT_EQ(read_addr_loc_qualif(0, 0, nullptr, 0, nullptr, nullptr, 0), 0);
}

// A line beyond any real one (a binary file read as annotations) is kept in part
// and the feature reported as cut.
TEST_F(flat_test, huge_line_is_cut)
{
    file(feature_line("CDS", std::string(1100000, '1')) + "\n" + feature_line("gene", "1..2") + "\n");
    feature f = read_feature(0, 0, 2000000, 100);
    EXPECT_EQ(f.cut, 1);
    // The reader keeps 2^20 = 1048576 characters of a line. The first 21 are the key columns,
    // which leaves 1048555 digits. The location buffer is larger than the whole line, so the cut
    // comes from this limit.
    EXPECT_EQ(f.loc, std::string((1u << 20) - 21, '1'));
    // The rest of the long line was skipped: the feature ended on the next one.
    EXPECT_EQ(std::string(pinfo), feature_line("gene", "1..2"));
}

// Binary bytes and NULs in the division file do not derail the reader.
TEST_F(flat_test, binary_content)
{
    std::string junk;
    // 37 is odd, so any 256 steps in a row give all 256 byte values, newline and NUL among them:
    // the junk is split into several lines.
    for (int i = 0; i < 3000; ++i) junk.push_back(static_cast<char>((i * 37) % 256));
    // The length 2 is needed because a string built from the literal alone would stop at its first
    // NUL.
    file(feature_line("CDS", "1..10") + std::string("\0\0", 2) + "\n" + junk + "\n");
    feature f = read_feature(0, 0);
    EXPECT_EQ(f.key, "CDS");
    // The first line takes 29 bytes, so offset 40 falls inside the junk: reading may start
    // anywhere in a file, not just at the start of a line.
    ASSERT_NE(read_annots(40, 0), nullptr);
    // The loop must come to an end by itself; a reader that stopped advancing on odd bytes would
    // hang here.
    while (next_annots(nullptr)) {
    }
}

// ---- annotation addresses of sequences ----------------------------------------------

namespace {

// A created database opened for update, with an entry and one of its
// subsequences written by hand the way the loader writes them.
class addresses_test : public database_dirs_test {
protected:
    void SetUp() override
    {
        database_dirs_test::SetUp();
        // Filler for the division of rank 0. It is longer than the offsets used in second.seq, so
        // a read with the wrong rank would return a line of x and not fail quietly.
        write_whole_file(divs_.path() + "/first.seq", std::string(3000, 'x') + "\n");
        text_ = "LOCUS       ENTRY1\nFEATURES\n" + feature_line("CDS", "1..10") + "\n" + column22("/gene=\"g1\"") +
                "\n//\n";
        write_whole_file(divs_.path() + "/second.seq", text_);
    }

    // Builds the database in one of two address forms. With big set an address is a plain offset
    // and the rank stands in the locus record; otherwise poffset packs rank and offset into one
    // number.
    void create(bool big)
    {
        dbcreate_options opt;
        opt.db_dir = db_.path();
        opt.divisions_dir = divs_.path();
        opt.big_annots = big;
        opt.divisions = {"first", "second"};
        ASSERT_EQ(create_database(opt), 0);
        dir_zelvoopen("WP");
        // Two divisions, so the highest rank is 1. The records below refer to rank 1, the file
        // second.seq.
        ASSERT_EQ(divisions, 1);
        feature_offset_ = line_offset(text_, "     CDS");
        uint32_t entry_addr = big ? 0 : poffset(1, 0);
        uint32_t feature_addr = big ? uint32_t(feature_offset_) : poffset(1, uint32_t(feature_offset_));

        // read_first_rec gives the last record number in use, so the records after it are free.
        // The matching write_first_rec calls below store the new last number.
        int sub = read_first_rec(ksub, nullptr);
        int loc = read_first_rec(kloc, nullptr);
        int cell = read_first_rec(kshrt, nullptr) + 1;
        entry_ = sub + 1;
        subseq_ = sub + 2;
        broken_ = sub + 3;

        char rec[LEN_SUBSEQ];
        std::memset(rec, 0, sizeof rec);
        padtosize(name_buf_, "ENTRY1", SUB_NAMELEN);
        std::memcpy(rec + SUB_NAME, name_buf_, SUB_NAMELEN);
        // The entry points to its locus record, while the subsequence below points to a cell of
        // the short list that holds its address.
        put_int(rec, SUB_PLOC, loc + 1);
        ASSERT_EQ(dir_write(ksub, entry_, 1, rec), 0);
        padtosize(name_buf_, "ENTRY1.PE1", SUB_NAMELEN);
        std::memcpy(rec + SUB_NAME, name_buf_, SUB_NAMELEN);
        put_int(rec, SUB_PEXT, 1);
        put_int(rec, SUB_PLOC, cell);
        ASSERT_EQ(dir_write(ksub, subseq_, 1, rec), 0);
        padtosize(name_buf_, "BROKEN", SUB_NAMELEN);
        std::memcpy(rec + SUB_NAME, name_buf_, SUB_NAMELEN);
        put_int(rec, SUB_PEXT, 0);
        // No locus record and no address cell: a sequence whose annotations cannot be found.
        put_int(rec, SUB_PLOC, 0);
        ASSERT_EQ(dir_write(ksub, broken_, 1, rec), 0);
        write_first_rec(ksub, broken_, 0);
        // The two names are entered in the hash table once their records are written. The broken
        // record is left out and is reached by its number.
        addhsh(entry_, ksub);
        addhsh(subseq_, ksub);

        char lrec[LEN_LOCUS];
        std::memset(lrec, 0, sizeof lrec);
        put_int(lrec, LOC_SUB, entry_);
        put_uint(lrec, LOC_ANNOT_ADDR, entry_addr);
        // In the packed form the field stays 0 although the entry is in division 1, so code that
        // took the rank from here would read the wrong file.
        put_int(lrec, LOC_DIVISION, big ? 1 : 0);
        ASSERT_EQ(dir_write(kloc, loc + 1, 1, lrec), 0);
        write_first_rec(kloc, loc + 1, 0);

        char srec[LEN_SHORTL];
        put_uint(srec, SHRT_VAL, feature_addr);
        // Next is 0, which ends the list after this one address.
        put_int(srec, SHRT_NEXT, 0);
        ASSERT_EQ(dir_write(kshrt, cell, 1, srec), 0);
        write_first_rec(kshrt, cell, 0);
    }

    // The expected results are the same for both address forms, so the tests below differ only in
    // how the database was created.
    void check_addresses()
    {
        // Neither 99 is an expected result, so a value left unset by the call is noticed.
        uint32_t addr = 99;
        int rank = 99;
        EXPECT_EQ(seq_to_annots(entry_, &addr, &rank), entry_);
        EXPECT_EQ(addr, 0u);
        EXPECT_EQ(rank, 1);
        ASSERT_NE(read_annots(addr, rank), nullptr);
        EXPECT_STREQ(pinfo, "LOCUS       ENTRY1");

        EXPECT_EQ(seq_to_annots(subseq_, &addr, &rank), subseq_);
        EXPECT_EQ(std::string(psub, 10), "ENTRY1.PE1");   // psub holds the record asked for
        EXPECT_EQ(int64_t(addr), feature_offset_);
        EXPECT_EQ(rank, 1);
        feature f = read_feature(addr, rank);
        EXPECT_EQ(f.loc, "1..10");
        EXPECT_EQ(f.qual, "/GENE=\"G1\" ");

        EXPECT_EQ(seq_to_annots(broken_, &addr, &rank), broken_);
        EXPECT_EQ(addr, 0u);
        // Offset 0 is a valid address, the entry's own, so the rank of -1 is what marks the
        // failure. Such a pair can go straight to read_annots, which returns null for it.
        EXPECT_EQ(rank, -1);
        EXPECT_EQ(read_annots(addr, rank), nullptr);
    }

    std::string text_;
    int64_t feature_offset_ = 0;
    int entry_ = 0, subseq_ = 0, broken_ = 0;
    char name_buf_[SUB_NAMELEN + 1];
};

}  // namespace

TEST_F(addresses_test, packed_addresses)
{
    create(false);
    check_addresses();
}

TEST_F(addresses_test, big_annotations_take_the_division_from_the_entry)
{
    create(true);
    check_addresses();
}

// ---- shared data -----------------------------------------------------------------

namespace {

// A database created over some files of the shared data, opened read-only.
class shared_data_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears global state both before and after each test, since the database and annotation
        // code keep theirs in global variables.
        clean_state();
        ASSERT_FALSE(db_.path().empty());
    }
    void TearDown() override { clean_state(); }

    // False means that the files are missing or the database could not be created, so a test can
    // skip itself and not fail.
    bool open_over(const real_library &lib, const std::vector<std::string> &names)
    {
        return open_over_in(db_.path(), lib, names);
    }
    bool open_over_in(const std::string &db_dir, const real_library &lib, const std::vector<std::string> &names)
    {
        const std::string data = real_data_dir(lib);
        // All the files are looked for before anything is created, so one missing name leaves no
        // half-made database.
        for (const std::string &n : names)
            if (!fs::exists(real_data_file(lib, n + lib.extension))) return false;
        dbcreate_options opt;
        opt.db_dir = db_dir;
        opt.divisions_dir = data;
        opt.embl = lib.embl;
        opt.divisions = names;
        if (create_database(opt) != 0) return false;
        // dir_zelvoopen takes no paths, so both directories have to be in the environment before
        // it is called.
        setenv("zelvo", db_dir.c_str(), 1);
        setenv("gcgzelvo", data.c_str(), 1);
        dir_zelvoopen("RO");
        data_ = data;
        return true;
    }
    std::string text(const std::string &name, const real_library &lib) const
    {
        // Needs a successful open_over first, which sets data_.
        return read_whole_file(data_ + "/" + name + lib.extension);
    }

    temp_dir db_;
    std::string data_;
};

// Every feature of the feature tables of one file, by its first line's offset.
std::vector<int64_t> feature_starts(const std::string &text, bool is_embl)
{
    std::vector<int64_t> starts;
    bool in_table = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (is_embl) {
            if (line.size() > 5 && line.compare(0, 5, "FT   ") == 0 && line[5] != ' ') starts.push_back(int64_t(pos));
        } else {
            if (line.compare(0, 8, "FEATURES") == 0) in_table = true;
            else if (!line.empty() && line[0] != ' ') in_table = false;
            else if (in_table && line.size() > 5 && line.compare(0, 5, "     ") == 0 && line[5] != ' ')
                starts.push_back(int64_t(pos));
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return starts;
}

bool balanced(const std::string &s)
{
    int depth = 0;
    for (char c : s) {
        if (c == '(') ++depth;
        // A closing parenthesis with none open fails at once, so ")(" is refused although its
        // counts agree.
        if (c == ')' && --depth < 0) return false;
    }
    return depth == 0;
}

}  // namespace

TEST_F(shared_data_test, genbank_three_line_location)
{
    if (!open_over(real_genbank, {"gbbct1", "gbinv1"})) GTEST_SKIP() << "no GenBank data";
    const std::string t = text("gbinv1", real_genbank);
    int64_t off = line_offset(t, "     CDS             complement(join(16631..16828");
    ASSERT_GE(off, 0);
    // gbinv1 is the second name given to open_over, hence rank 1.
    feature f = read_feature(off, 1);
    EXPECT_EQ(f.cut, 0);
    EXPECT_EQ(f.key, "CDS");
    EXPECT_EQ(f.loc,
              "COMPLEMENT(JOIN(16631..16828,17584..17733,17780..17884,17963..18373,18849..19007,19052..19648,"
              "19695..19827,19877..19995,20105..20161))");
    // rfind with position 0 can match at the very start only, so this tests how the text begins.
    EXPECT_EQ(f.qual.rfind("/GENE=\"LIN-9\" /LOCUS_TAG=\"ZK637.7\" /STANDARD_NAME=\"ZK637.7A\" "
                           "/NOTE=\"C. ELEGANS LIN-9 PROTEIN; CONTAINS SIMILARITY TO PFAM DOMAIN PF06584 ",
                           0),
              0u)
        << f.qual;
    // Must come before the substr below, where size() - 20 would wrap around on a shorter text.
    ASSERT_GE(f.qual.size(), 20u);
    EXPECT_EQ(f.qual.substr(f.qual.size() - 20), "HTIMLESGALAGTVSNRK\" ");
    // If the qualifier is missing strstr gives null, and get_qualif_value passes null on, so the
    // check fails without a crash.
    EXPECT_STREQ(get_qualif_value(std::strstr(f.qual.c_str(), "/GENE=")), "LIN-9");
    EXPECT_STREQ(get_qualif_value(std::strstr(f.qual.c_str(), "/PRODUCT=")), "PROTEIN LIN-9, ISOFORM A");
    EXPECT_STREQ(get_qualif_value(std::strstr(f.qual.c_str(), "/CODON_START=")), "1");
    // The reader left the next feature's first line in pinfo.
    EXPECT_EQ(std::string(pinfo).substr(0, 20), "     CDS            ");
}

TEST_F(shared_data_test, embl_four_line_location)
{
    if (!open_over(real_embl, {"hum1"})) GTEST_SKIP() << "no EMBL data";
    const std::string t = text("hum1", real_embl);
    int64_t off = line_offset(t, "FT   CDS             complement(join(Z84723.1:8698..9294");
    ASSERT_GE(off, 0);
    feature f = read_feature(off, 0);
    EXPECT_EQ(f.cut, 0);
    // References to another sequence, such as Z84723.1:8698..9294, stay in the location beside the
    // plain ranges.
    EXPECT_EQ(f.loc,
              "COMPLEMENT(JOIN(Z84723.1:8698..9294,Z84723.1:11161..11245,Z84723.1:12596..12701,"
              "Z84723.1:13388..13589,Z84723.1:14209..14354,Z84723.1:14901..15077,Z84723.1:15194..15305,"
              "Z84723.1:15736..15872,904..1015))");
    // /PSEUDO has no value and is still followed by its blank like the others.
    EXPECT_EQ(f.qual,
              "/PSEUDO /LOCUS_TAG=\"Z84723.2-001\" /PRODUCT=\"INTERLEUKIN 9 RECEPTOR (IL9R) PSEUDOGENE\" "
              "/NOTE=\"MATCH: PROTEINS: SW:Q01113 SW:Q01114 TR:Q86VA3\" ");
    EXPECT_STREQ(get_qualif_value(std::strstr(f.qual.c_str(), "/PRODUCT=")),
                 "INTERLEUKIN 9 RECEPTOR (IL9R) PSEUDOGENE");
}

// Every feature of the shared files reads as a plausible location.
TEST_F(shared_data_test, every_shared_feature_reads)
{
    int features = 0;
    for (const real_library &lib : {real_genbank, real_embl}) {
        if (!real_data_present(lib)) continue;
        std::vector<std::string> names = real_division_names(lib);
        clean_state();
        // Each library gets a directory of its own. It is removed at the end of the loop body,
        // after clean_state has run.
        temp_dir db;
        ASSERT_TRUE(open_over_in(db.path(), lib, names));
        // The bound is inclusive because divisions is the highest rank.
        for (int r = 0; r <= divisions; ++r) {
            const std::string t = text(gcgname[r], lib);
            for (int64_t off : feature_starts(t, lib.embl)) {
                feature f = read_feature(off, r);
                ++features;
                EXPECT_EQ(f.cut, 0) << gcgname[r] << " at " << off;
                EXPECT_FALSE(f.loc.empty()) << gcgname[r] << " at " << off;
                EXPECT_EQ(f.loc.find(' '), std::string::npos);
                // An unbalanced location would mean that a continuation line was lost or that text
                // from outside the location got in.
                EXPECT_TRUE(balanced(f.loc)) << f.loc;
                EXPECT_FALSE(f.key.empty());
                if (!f.qual.empty()) {
                    EXPECT_EQ(f.qual[0], '/') << gcgname[r] << " at " << off;
                    EXPECT_EQ(f.qual.back(), ' ');
                }
            }
        }
        clean_state();
    }
    // Skips when neither library is there; with at least one present, finding no feature at all is
    // a failure.
    if (!real_data_present(real_genbank) && !real_data_present(real_embl)) GTEST_SKIP() << "no shared data";
    EXPECT_GT(features, 0);
}
