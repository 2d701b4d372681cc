// Tests of author names: joining author lines, splitting surnames, and linking a reference to its authors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "names/name_trees.h"
#include "names/dynlist.h"
#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "loader_fixture.h"
#include "zelvo.h"

namespace {

// Every surname next_auth_name yields for text, in order, empty results
// included, joined by "|".
std::string pieces(const char *text, int first_only, int max = 100)
{
    std::string s;
    const char *p = text;
    std::vector<char> out(static_cast<size_t>(max));
    for (int guard = 0; p != nullptr && guard < 1000; ++guard) {
        p = next_auth_name(p, out.data(), max, first_only);
        if (first_only) return out.data();   // the callers want one name only
        if (guard > 0) s += "|";
        s += out.data();
    }
    return s;
}

struct surname_case {
    const char *text;
    int first_only;
    const char *expected;
};

const surname_case surname_cases[] = {
    // the GenBank form: initials and AND give empty results between the names
    {.text = " SMITH,J.R., JONES,A. AND BROWN,B.", .first_only = 0, .expected = "SMITH||JONES||BROWN|"},
    // the EMBL form
    {.text = " SMITH J.R., JONES A.;", .first_only = 0, .expected = "SMITH|JONES|"},
    // a generation suffix after initials is dropped
    {.text = " SMITH J. III;", .first_only = 0, .expected = "SMITH|"},
    {.text = " SMITH J. 2ND, DOE J.R. ET;", .first_only = 0, .expected = "SMITH|DOE|"},
    // without any "." the suffix is part of the name
    {.text = " SMITH III, KING II", .first_only = 0, .expected = "SMITH III|KING II"},
    // only the first author
    {.text = " SMITH,J.R., JONES,A.", .first_only = 1, .expected = "SMITH"},
    {.text = " SMITH AND JONES", .first_only = 1, .expected = "SMITH"},
    // initials only: the first author keeps the letters before its last dot
    {.text = " JR.", .first_only = 1, .expected = "JR"},
    {.text = " JR.", .first_only = 0, .expected = ""},
    {.text = " J.R.", .first_only = 0, .expected = ""},
    // a connective after a bare surname: the name before it is passed over
    {.text = " SMITH AND JONES", .first_only = 0, .expected = "|JONES"},
    {.text = " SMITH,J., AND JONES,A.", .first_only = 0, .expected = "SMITH|||JONES|"},
    // a first piece of initials only: its first letter is kept, then
    // taken for an initial glued before a name, so the next name serves
    {.text = " J.R., SMITH,A.", .first_only = 1, .expected = "SMITH"},
    {.text = " J.R.", .first_only = 1, .expected = ""},
    {.text = " J.R., SMITH,A.", .first_only = 0, .expected = "|SMITH|"},
    // initials glued before the name
    {.text = " J.SMITH, .DOE", .first_only = 0, .expected = "SMITH|DOE"},
    // nothing but separators
    {.text = " , ,;", .first_only = 0, .expected = "|"},
    {.text = "", .first_only = 0, .expected = ""},
};

class next_auth_name_pieces : public ::testing::TestWithParam<surname_case> {};

TEST_P(next_auth_name_pieces, surname_pieces)
{
    EXPECT_EQ(pieces(GetParam().text, GetParam().first_only), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(authors, next_auth_name_pieces, ::testing::ValuesIn(surname_cases), [](const auto &info) {
    return case_name(info.index, info.param.text);
});

TEST(next_auth_name, surname_cut_at_max)
{
    EXPECT_EQ(pieces(" ABCDEFGHIJ", 0, 5), "ABCD");   // at most max - 1 characters
}

TEST(next_auth_name, null_text)
{
    char out[10] = "x";
    EXPECT_EQ(next_auth_name(nullptr, out, sizeof out, 0), nullptr);
    EXPECT_STREQ(out, "");
}

TEST(format_auteur, cuts_and_trims)
{
    char a[40] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    EXPECT_STREQ(format_auteur(a), "ABCDEFGHIJKLMNOPQRST");
    char b[40] = "VAN DER BERG   ";
    EXPECT_STREQ(format_auteur(b), "VAN DER BERG");
    char c[40] = "ABCDEFGHIJKLMNOPQRS   XYZ";
    EXPECT_STREQ(format_auteur(c), "ABCDEFGHIJKLMNOPQRS");
}

class authors_test : public loader_test {
protected:
    void start(bool embl_db)
    {
        ASSERT_NO_FATAL_FAILURE(open_db(embl_db));
        load_name_trees();
        non_chargee = 0;
    }

    static std::string authors_of(int bib)
    {
        EXPECT_EQ(dir_read(kbib, bib, 1, pbib), 1);
        std::string s;
        for (int a : short_list(get_int(pbib, BIB_PLAUT))) {
            EXPECT_EQ(dir_read(kaut, a, 1, paut), 1);
            char name[AUT_NAMELEN + 1];
            if (!s.empty()) s += ",";
            s += name_from_record(name, paut, AUT_NAMELEN);
        }
        return s;
    }

    static std::vector<int> refs_of_author(const char *name)
    {
        int a = find_key(name, aut_binary_tree, 0, nullptr);
        if (a == 0) return {};
        EXPECT_EQ(dir_read(kaut, a, 1, paut), 1);
        return short_list(get_int(paut, AUT_PLREF));
    }
};

// A line that ends a name (comma, initials, semicolon) ends it; any other
// line break lies inside a name wrapped over two lines.
TEST_F(authors_test, author_lines_joined_names_wrapped_over_lines_kept_whole)
{
    struct joined {
        bool embl;
        const char *lines, *text, *surnames;
    };
    const joined cases[] = {
        {false, "  AUTHORS   Smith,J., de\n            Kleine,A. and van der\n            Berg,C.\n",
         " SMITH,J., DE KLEINE,A. AND VAN DER BERG,C.", "SMITH||DE KLEINE||VAN DER BERG|"},
        {false, "  AUTHORS   Smith,J.,\n            Brown,B.\n", " SMITH,J., BROWN,B.", "SMITH||BROWN|"},
        {false, "  AUTHORS   Smith,J.\n            Brown,B.\n", " SMITH,J. , BROWN,B.", "SMITH||BROWN|"},
        {false, "  AUTHORS   Human Genome\n            Consortium\n", " HUMAN GENOME CONSORTIUM", "HUMAN GENOME CONSORTIUM"},
        {true, "RA   Smith J., de\nRA   Kleine A.;\n", " SMITH J., DE KLEINE A.;", "SMITH|DE KLEINE|"},
        {true, "RA   Smith J.,\nRA   Brown B.;\n", " SMITH J., BROWN B.;", "SMITH|BROWN|"},
    };
    for (const joined &c : cases) {
        start(c.embl);
        feed(std::string(c.lines) + (c.embl ? "RT   ;\n" : "  TITLE     x\n"));
        std::string text = read_author_lines(ligne, LIGNE_SIZE);
        EXPECT_EQ(text, c.text) << c.lines;
        EXPECT_EQ(std::string(ligne), c.embl ? "RT   ;\n" : "  TITLE     x\n");
        EXPECT_EQ(pieces(text.c_str(), 0), c.surnames) << c.lines;
    }
}

TEST_F(authors_test, embl_lines_and_overflow)
{
    start(true);
    std::string many;
    for (int i = 0; i < 200; ++i) many += "RA   " + std::string(60, 'a') + ",\n";
    feed(many + "RL   x\n");
    EXPECT_LE(std::strlen(read_author_lines(ligne, LIGNE_SIZE)), 9997u);
    EXPECT_EQ(non_chargee, 1);
}

TEST_F(authors_test, linking_reconciles_old_authors)
{
    start(false);
    int bib = find_key("REF/1/1", bib_binary_tree, 1, nullptr);
    ASSERT_NE(bib, 0);
    process_authors(" A,X., B,Y.", bib, 0);
    EXPECT_EQ(authors_of(bib), "A,B");
    process_authors(" B,Y., C,Z.", bib, 0);
    EXPECT_EQ(authors_of(bib), "B,C");
    EXPECT_TRUE(refs_of_author("A").empty());
    EXPECT_EQ(refs_of_author("B"), std::vector<int>{bib});
    EXPECT_EQ(refs_of_author("C"), std::vector<int>{bib});

    // one formatted surname
    int other = find_key("REF/2/2", bib_binary_tree, 1, nullptr);
    process_authors("SMITH", other, 1);
    EXPECT_EQ(authors_of(other), "SMITH");
    process_authors(nullptr, other, 0);
    process_authors("", other, 0);
    EXPECT_EQ(authors_of(other), "SMITH");

    // a surname of more than 20 characters is stored as its first 20
    int third = find_key("REF/3/3", bib_binary_tree, 1, nullptr);
    process_authors(" ABCDEFGHIJKLMNOPQRSTUVWXYZ,A.", third, 0);
    EXPECT_EQ(authors_of(third), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(non_chargee, 0);
}

TEST_F(authors_test, a_reference_with_many_old_authors)
{
    start(false);
    int bib = find_key("BIG/1/1", bib_binary_tree, 1, nullptr);
    std::string text, expected;
    for (int i = 0; i < 120; ++i) {
        text += " N" + std::to_string(i) + ",A.,";
        if (i >= 60) expected += (expected.empty() ? "N" : ",N") + std::to_string(i);
    }
    process_authors(text.c_str(), bib, 0);
    std::string second;
    for (int i = 60; i < 120; ++i) second += " N" + std::to_string(i) + ",A.,";
    process_authors(second.c_str(), bib, 0);
    EXPECT_EQ(authors_of(bib), expected);
}

// An author's references in the order they were linked, each once, also while
// another author leaves and comes back.
TEST_F(authors_test, a_prolific_author_keeps_every_reference_once)
{
    start(false);
    std::vector<int> refs;
    for (int i = 0; i < 30; ++i) {
        int bib = find_key(("P/" + std::to_string(i) + "/1").c_str(), bib_binary_tree, 1, nullptr);
        ASSERT_NE(bib, 0);
        process_authors(" SMITH,J., DOE,A.", bib, 0);
        process_authors(" SMITH,J.", bib, 0);   // DOE leaves; SMITH is there already
        refs.push_back(bib);
    }
    EXPECT_EQ(refs_of_author("SMITH"), refs);
    EXPECT_TRUE(refs_of_author("DOE").empty());
    process_authors(" SMITH,J., DOE,A.", refs[0], 0);
    process_authors(" DOE,A., SMITH,J.", refs[1], 0);
    EXPECT_EQ(refs_of_author("DOE"), (std::vector<int>{refs[0], refs[1]}));
    EXPECT_EQ(refs_of_author("SMITH"), refs);
    EXPECT_EQ(non_chargee, 0);
}

// A name twice in one author line links once; a list made by one call keeps
// the order of first mention, however long; a reference older than the ones
// an author already has still joins the author's list once.
TEST_F(authors_test, repeated_names_long_author_lines_and_older_references)
{
    start(false);
    int older = find_key("OLD/1/1", bib_binary_tree, 1, nullptr);
    int newer = find_key("NEW/1/1", bib_binary_tree, 1, nullptr);
    ASSERT_LT(older, newer);
    std::string text, expected;
    for (int i = 0; i < 150; ++i) {
        text += " M" + std::to_string(i % 100) + ",A.,";   // M0 to M49 twice
        if (i < 100) expected += (expected.empty() ? "M" : ",M") + std::to_string(i);
    }
    process_authors(text.c_str(), newer, 0);
    EXPECT_EQ(authors_of(newer), expected);
    process_authors(" M5,A., M5,B., M7,C.", older, 0);
    EXPECT_EQ(authors_of(older), "M5,M7");
    EXPECT_EQ(refs_of_author("M5"), (std::vector<int>{newer, older}));
    EXPECT_EQ(refs_of_author("M7"), (std::vector<int>{newer, older}));
    EXPECT_EQ(refs_of_author("M8"), std::vector<int>{newer});
    int third = find_key("THIRD/1/1", bib_binary_tree, 1, nullptr);
    process_authors(" M7,C., M200,D., M7,E.", third, 0);
    EXPECT_EQ(authors_of(third), "M7,M200");
    EXPECT_EQ(refs_of_author("M7"), (std::vector<int>{newer, older, third}));
    EXPECT_EQ(refs_of_author("M200"), std::vector<int>{third});
    EXPECT_EQ(non_chargee, 0);
}

}   // namespace
