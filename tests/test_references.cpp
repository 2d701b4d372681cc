// Tests of the reference block processor: reference names of every kind of citation, codes, years, links, and the journal list.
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

// A fresh database opened for update, with the loader's name trees and journal
// list, one entry in progress (seq_num, loc_num) and input fed from a string.
class references_test : public loader_test {
protected:
    // Opens the database before load_trees, because the name trees and the journal list are built
    // from the index files, and starts the entry last so that seq_num and loc_num refer to it when
    // a block is fed. A test that needs a second entry calls new_entry itself, which moves both
    // numbers on.
    void start(bool embl_db)
    {
        ASSERT_NO_FATAL_FAILURE(open_db(embl_db));
        load_trees();
        new_entry("ENTRY1");
    }

    // Returns the text of a TEXT record without its padding. Record number 0 stands for "no text"
    // and gives an empty string without touching the file.
    static std::string text_of(int rec)
    {
        if (rec == 0) return "";
        EXPECT_EQ(dir_read(ktxt, rec, 1, ptxt), 1);
        // The record has a fixed width and is filled up with blanks, so the string is built from
        // an explicit length and the blanks are then cut from its end.
        std::string t(ptxt, LEN_TEXT);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }

    // The entry's references, by name.
    std::vector<int> entry_refs() { return short_list(field(kloc, ploc, loc_num, LOC_PLREF)); }

    // Names of the AUTHOR records of reference bib, in order, joined by ",".
    static std::string authors_of(int bib)
    {
        std::string s;
        // The list order is kept, since the expected strings put the first author first and that
        // author also appears in some reference names.
        for (int a : short_list(field(kbib, pbib, bib, BIB_PLAUT))) {
            if (!s.empty()) s += ",";
            s += name_of(kaut, paut, a, AUT_NAMELEN);
        }
        return s;
    }
};

// One row of the table below. When reference is empty the test stops after checking that nothing
// was made, so code, year and authors are then not looked at.
struct citation_case {
    const char *what;
    bool embl;
    // Passed on to process_reference, where it decides one case: "Unpublished" without a year
    // gives UNPUBL/0/SMITH as reference 1 and no reference at all as reference 2.
    int refno;
    const char *block;       // the reference block, then a line that ends it
    const char *reference;   // expected BIBLIO name ("" = no reference)
    const char *code;        // its journal or kind code
    const char *year;        // its year code ("" = none)
    const char *authors;     // its authors, in order
};

// The expected names follow three shapes. An article is code/volume/first page, so "Nature 277
// (5698), 665-667 (1979)" gives NATURE/277/665. Without pages, and for unpublished work, books and
// theses, it is code/year/first author, with 0 for a missing year, as in GENE/0/DOE. A patent is
// PATENT/ and its number, and needs no author. Journal and kind codes start with "02", year codes
// with "03".
const citation_case citation_cases[] = {
    {"genbank journal article", false, 1,
     "REFERENCE   1  (bases 1 to 50)\n  AUTHORS   Smith,J.R., Jones,A. and Brown,B.\n  TITLE     A title\n"
     "  JOURNAL   Nature 277 (5698), 665-667 (1979)\n   PUBMED   12345\nFEATURES\n",
     "NATURE/277/665", "02NATURE", "031979", "SMITH,JONES,BROWN"},
    {"embl journal article", true, 1,
     "RN   [1]\nRP   1-50\nRA   Smith J.R., Jones A.;\nRT   ;\nRL   J. Mol. Biol. 123:45-67(1978).\nXX\n",
     "JMOLBIOL/123/45", "02JMOLBIOL", "031978", "SMITH,JONES"},
    {"journal text over two lines", false, 1,
     "REFERENCE   1\n  AUTHORS   Doe,J.\n  JOURNAL   Proc. Natl. Acad.\n            Sci. U.S.A. 86, 1-9 (1989)\nFEATURES\n",
     "PROCNATLACADSCIUSA/86/1", "02PROCNATLACADSCIUSA", "031989", "DOE"},
    {"article without pages is named by year and first author", false, 1,
     "REFERENCE   1\n  AUTHORS   Doe,J. and Roe,R.\n  JOURNAL   Gene 45, 123\nFEATURES\n", "GENE/0/DOE", "02GENE", "030",
     "DOE"},
    {"first digits after the last comma make no reference", false, 1,
     "REFERENCE   1\n  AUTHORS   Doe,J.\n  JOURNAL   Some Journal, 12:34\nFEATURES\n", "", "", "", ""},
    {"unpublished with a year beyond the first reference", false, 2,
     "REFERENCE   2\n  AUTHORS   Smith,J. and Doe,J.\n  JOURNAL   Unpublished (1995)\nFEATURES\n", "UNPUBL/1995/SMITH",
     "02UNPUBL", "031995", "SMITH"},
    {"unpublished without year beyond the first reference", false, 2,
     "REFERENCE   2\n  AUTHORS   Smith,J.\n  JOURNAL   Unpublished\nFEATURES\n", "", "", "", ""},
    {"unpublished without year as the first reference", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Unpublished\nFEATURES\n", "UNPUBL/0/SMITH", "02UNPUBL", "030",
     "SMITH"},
    {"unpublished without authors", false, 1, "REFERENCE   1\n  JOURNAL   Unpublished (1995)\nFEATURES\n", "", "", "",
     ""},
    {"embl submission date gives the year", true, 2,
     "RN   [2]\nRA   Smith J.;\nRL   Submitted (12-JAN-1990) to the EMBL/GenBank/DDBJ databases.\nRL   Dept, Univ.\nXX\n",
     "UNPUBL/1990/SMITH", "02UNPUBL", "031990", "SMITH"},
    {"genbank submission of a later century", false, 2,
     "REFERENCE   2\n  AUTHORS   Smith,J.\n  JOURNAL   Submitted (19-JUN-2003) Dept. of Biology, Univ.\nFEATURES\n",
     "UNPUBL/2003/SMITH", "02UNPUBL", "032003", "SMITH"},
    {"in press is unpublished", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   J. Biol. Chem. (1999) In press\nFEATURES\n",
     "UNPUBL/1999/SMITH", "02UNPUBL", "031999", "SMITH"},
    {"book", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   (in) Doe,J. (Ed.); A BOOK: 1-10; Publisher (1988)\nFEATURES\n",
     "BOOK/1988/SMITH", "02BOOK", "031988", "SMITH"},
    {"thesis", true, 1, "RN   [1]\nRA   Smith J.;\nRL   Thesis (1987), University of Somewhere\nXX\n",
     "THESIS/1987/SMITH", "02THESIS", "031987", "SMITH"},
    {"genbank patent", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J. and Doe,J.\n  JOURNAL   Patent: JP 1991123456-A 3 18-JUL-1991;\nFEATURES\n",
     "PATENT/JP1991123456-A", "02PATENT", "031991", "SMITH,DOE"},
    {"genbank patent without a blank after its number", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Patent: JP 1991123456-A\nFEATURES\n", "PATENT/JP1991123456-A",
     "02PATENT", "030", "SMITH"},
    {"embl patent", true, 1, "RN   [1]\nRA   Smith J.;\nRL   Patent number WO9101234-A/1, 10-JAN-1991.\nXX\n",
     "PATENT/WO9101234-A", "02PATENT", "031991", "SMITH"},
    {"patent without authors", true, 1, "RN   [1]\nRL   Patent number EP0238993-A2/3, 30-SEP-1987.\nXX\n",
     "PATENT/EP0238993-A2", "02PATENT", "031987", ""},
    {"volume of twenty digits makes no reference", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Nature 12345678901234567890, 1-2 (1999)\nFEATURES\n", "", "", "",
     ""},
    {"year of nineteen characters is no year", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Nature 277, 665-667 (1234567890123456789)\nFEATURES\n",
     "NATURE/277/665", "02NATURE", "030", "SMITH"},
    {"digit run at the end of the text", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Nature, 277\nFEATURES\n", "", "", "", ""},
    {"reference block without JOURNAL line", false, 1,
     "REFERENCE   1\n  AUTHORS   Smith,J.\n  TITLE     Nothing\nFEATURES\n", "", "", "", ""},
    {"embl reference block without RL line", true, 1, "RN   [1]\nRA   Smith J.;\nRN   [2]\n", "", "", "", ""},
};

class citation_rules : public references_test, public ::testing::WithParamInterface<citation_case> {};

// Runs one row through process_reference and checks the links in both directions: from the entry
// to its reference, from the reference to its code, year and authors, and from these back to the
// entry or the reference.
TEST_P(citation_rules, reference_code_year_and_authors)
{
    const citation_case &c = GetParam();
    start(c.embl);
    // Taken before the call so that a row expecting no reference can also show that no BIBLIO
    // record was left behind without a link.
    int bib_before = read_first_rec(kbib, nullptr);
    feed(c.block);
    process_reference(ligne, LIGNE_SIZE, c.refno);
    // A citation that yields no reference is not an error: the counter stays at 0 for those rows
    // too.
    EXPECT_EQ(non_chargee, 0) << log_text();
    // the block is consumed up to the line that ends it, the last of the text
    std::string block = c.block;
    // The search starts at size - 2 to step over the final newline, so it finds the newline before
    // the last line. For a block ending in "Nothing\nFEATURES\n" the result is "FEATURES\n".
    EXPECT_EQ(std::string(ligne), block.substr(block.rfind('\n', block.size() - 2) + 1));

    std::vector<int> refs = entry_refs();
    if (c.reference[0] == 0) {
        EXPECT_TRUE(refs.empty());
        EXPECT_EQ(read_first_rec(kbib, nullptr), bib_before);
        return;
    }
    // Must stop the test on failure, since refs[0] is read next.
    ASSERT_EQ(refs.size(), 1u);
    int bib = refs[0];
    EXPECT_EQ(name_of(kbib, pbib, bib, BIB_NAMELEN), c.reference);
    EXPECT_EQ(short_list(field(kbib, pbib, bib, BIB_PLSUB)), std::vector<int>{seq_num});
    int code = field(kbib, pbib, bib, BIB_JOURNAL);
    int year = field(kbib, pbib, bib, BIB_YEAR);
    EXPECT_EQ(name_of(ksmj, psmj, code, SMJ_NAMELEN), c.code);
    EXPECT_EQ(name_of(ksmj, psmj, year, SMJ_NAMELEN), c.year);
    EXPECT_EQ(long_list(field(ksmj, psmj, code, SMJ_PLONG)), std::vector<int>{seq_num});
    // A missing year still has a code of its own, "030", so those rows come through here as well.
    if (year != 0) {
        EXPECT_EQ(long_list(field(ksmj, psmj, year, SMJ_PLONG)), std::vector<int>{seq_num});
        // Adding 2 to the pointer skips the "03" prefix: "031979" must have the text "published in
        // 1979", and "030" the text "published in 0".
        EXPECT_EQ(text_of(field(ksmj, psmj, year, SMJ_TEXT)), std::string("published in ") + (c.year + 2));
    }
    EXPECT_EQ(authors_of(bib), c.authors);
    // Each author points back to this one reference. The row without authors has an empty list,
    // and the loop does nothing.
    for (int a : short_list(field(kbib, pbib, bib, BIB_PLAUT)))
        EXPECT_EQ(short_list(field(kaut, paut, a, AUT_PLREF)), std::vector<int>{bib});
}

// The description becomes part of the test name. GoogleTest wants these names unique and made of
// letters, digits and underscores, so two rows must not have descriptions that case_name turns
// into the same text.
INSTANTIATE_TEST_SUITE_P(references, citation_rules, ::testing::ValuesIn(citation_cases),
                         [](const auto &info) { return case_name(info.param.what); });

// The key is in capitals, but the text stored with the code keeps the case of the citation and
// stops before the volume: "Nature 277 (5698)" leaves "Nature".
TEST_F(references_test, journal_code_keeps_the_title_as_written)
{
    start(false);
    feed("REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Nature 277 (5698), 665-667 (1979)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 1);
    // A third argument of 0 looks the name up without making it, so a code that process_reference
    // failed to create shows as 0.
    int code = find_key("02NATURE", smj_binary_tree, 0, nullptr);
    ASSERT_NE(code, 0);
    EXPECT_EQ(text_of(field(ksmj, psmj, code, SMJ_TEXT)), "Nature");
}

// Two titles whose keys share their first 18 characters: each keeps its own
// title, the second under a code of its own ("~01" after 15 characters).
TEST_F(references_test, long_titles_sharing_a_code_prefix_keep_their_own_titles)
{
    // Both titles reduce to keys starting with PROCEEDINGSOFTHENA, which is 18 characters and,
    // with "02" in front, fills a code of 20. The second title therefore keeps PROCEEDINGSOFTH, 15
    // characters, and takes "~01" for the last three.
    start(false);
    feed("REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Proceedings of the National Academy 12, 1-3 (1990)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 1);
    new_entry("ENTRY2");
    feed("REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Proceedings of the National Society 12, 5-6 (1991)\n"
         "FEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 1);
    int first = find_key("02PROCEEDINGSOFTHENA", smj_binary_tree, 0, nullptr);
    int second = find_key("02PROCEEDINGSOFTH~01", smj_binary_tree, 0, nullptr);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(text_of(field(ksmj, psmj, first, SMJ_TEXT)), "Proceedings of the National Academy");
    EXPECT_EQ(text_of(field(ksmj, psmj, second, SMJ_TEXT)), "Proceedings of the National Society");
    EXPECT_EQ(sizeof_dynlist(dynlist_journals), 2);
    // The first entry is the one numbered just before the current one, as a single new_entry call
    // lies between the two citations.
    EXPECT_EQ(long_list(field(ksmj, psmj, first, SMJ_PLONG)), (std::vector<int>{seq_num - 1}));
    EXPECT_EQ(long_list(field(ksmj, psmj, second, SMJ_PLONG)), (std::vector<int>{seq_num}));
    // Reference names are built from the code and not from the title, so the second journal's
    // reference also carries the "~01" form.
    EXPECT_NE(find_key("PROCEEDINGSOFTHENA/12/1", bib_binary_tree, 0, nullptr), 0);
    EXPECT_NE(find_key("PROCEEDINGSOFTH~01/12/5", bib_binary_tree, 0, nullptr), 0);
}

TEST_F(references_test, second_citation_keeps_first_authors_and_year)
{
    start(false);
    feed("REFERENCE   1\n  AUTHORS   Smith,J. and Doe,J.\n  JOURNAL   Nature 277, 665-667 (1979)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 1);
    int first_seq = seq_num;
    new_entry("ENTRY2");
    // Volume and first page are the same as before, so this is again NATURE/277/665, although the
    // last page, the author and the year differ.
    feed("REFERENCE   1\n  AUTHORS   Other,O.\n  JOURNAL   Nature 277, 665-670 (1980)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 1);
    std::vector<int> refs = entry_refs();
    ASSERT_EQ(refs.size(), 1u);
    int bib = refs[0];
    // The second entry is added to the existing reference, after the first one.
    EXPECT_EQ(short_list(field(kbib, pbib, bib, BIB_PLSUB)), (std::vector<int>{first_seq, seq_num}));
    EXPECT_EQ(authors_of(bib), "SMITH,DOE");
    int year = field(kbib, pbib, bib, BIB_YEAR);
    EXPECT_EQ(name_of(ksmj, psmj, year, SMJ_NAMELEN), "031979");
    // The second entry is listed under 1979, the year of the reference, and not under the 1980
    // that its own citation gives.
    EXPECT_EQ(long_list(field(ksmj, psmj, year, SMJ_PLONG)), (std::vector<int>{first_seq, seq_num}));
    EXPECT_EQ(find_key("031980", smj_binary_tree, 0, nullptr) != 0, true);   // made, but not used by the reference
    // The authors of a later citation are dropped before any AUTHOR record is made for them.
    EXPECT_EQ(find_key("OTHER", aut_binary_tree, 0, nullptr), 0);

    // the same entry citing it twice adds nothing
    feed("REFERENCE   2\n  AUTHORS   Other,O.\n  JOURNAL   Nature 277, 665-670 (1980)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 2);
    EXPECT_EQ(entry_refs().size(), 1u);
    EXPECT_EQ(short_list(field(kbib, pbib, bib, BIB_PLSUB)), (std::vector<int>{first_seq, seq_num}));
}

TEST_F(references_test, cached_cell_of_a_popular_reference)
{
    // Thirty entries cite one reference. The extra word of a reference holds the number of the
    // last cell of its entry list, and it must still be right after having been cleared halfway.
    start(false);
    int bib = 0;
    for (int i = 0; i < 30; ++i) {
        // The first round uses the entry that start has already made.
        if (i > 0) new_entry(("E" + std::to_string(i)).c_str());
        feed("REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Cell 1, 2-3 (2001)\nFEATURES\n");
        process_reference(ligne, LIGNE_SIZE, 1);
        bib = entry_refs().at(0);
        // Clears the word after the 15th citation, so that the 16th has to find the end of the
        // list without it. Losing an entry there would make the count below differ from 30.
        if (i == 14) reset_bib_extra(bib);   // as a removal would
    }
    std::vector<int> cited = short_list(field(kbib, pbib, bib, BIB_PLSUB));
    ASSERT_EQ(cited.size(), 30u);
    EXPECT_EQ(cited.back(), seq_num);
    int *word = get_bib_extra(bib);
    ASSERT_NE(word, nullptr);
    std::vector<int> cells;
    // Walks the chain cell by cell to its end, which gives the true last cell independently of the
    // cached word.
    for (int c = field(kbib, pbib, bib, BIB_PLSUB); c != 0;) {
        cells.push_back(c);
        c = field(kshrt, pshrt, c, SHRT_NEXT);
    }
    EXPECT_EQ(*word, cells.back());
    EXPECT_EQ(get_bib_extra(0), nullptr);
}

TEST_F(references_test, journal_list_is_rebuilt_from_the_database)
{
    // Stores one journal article and one book, so that the SMJYT file holds a kind code beside the
    // journal code, both starting with "02".
    start(false);
    feed("REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   J. Mol. Biol. 123, 45-67 (1978)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 1);
    feed("REFERENCE   2\n  AUTHORS   Smith,J.\n  JOURNAL   (in) A book (1990)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 2);

    // a later run: trees and list loaded from the files
    arbrebin_reset();
    dynlist_reset();
    references_reset();
    load_trees();
    EXPECT_EQ(sizeof_dynlist(dynlist_journals), 1);   // the kinds are not journals
    dynlist_node *node = nullptr;
    // The list is searched by the title in capitals without dots and blanks: "J. Mol. Biol."
    // becomes JMOLBIOL.
    ASSERT_NE(find_g_dynlist("JMOLBIOL", dynlist_journals, 0, &node), nullptr);
    auto *jc = static_cast<j_code *>(dynlist_get_extra(node));
    ASSERT_NE(jc, nullptr);
    // The code is kept here without its "02", while smj is the number of the record whose name has
    // it.
    EXPECT_STREQ(jc->code, "JMOLBIOL");
    EXPECT_EQ(jc->smj, find_key("02JMOLBIOL", smj_binary_tree, 0, nullptr));

    new_entry("ENTRY2");
    // Counts the TEXT records, to show that a known journal does not get its title written a
    // second time.
    int text_before = read_first_rec(ktxt, nullptr);
    feed("REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   J. Mol. Biol. 124, 1-2 (1979)\nFEATURES\n");
    process_reference(ligne, LIGNE_SIZE, 1);
    EXPECT_EQ(read_first_rec(ktxt, nullptr), text_before + 1);   // only the new year's text
    EXPECT_NE(find_key("JMOLBIOL/124/1", bib_binary_tree, 0, nullptr), 0);
}

TEST_F(references_test, two_codes_with_one_title_the_later_serves)
{
    start(false);
    int codes[2] = {0, 0};
    const char *names[2] = {"02FIRSTCODE", "02SECONDCODE"};
    for (int i = 0; i < 2; ++i) {
        // A third argument of 1 creates the code when it is absent. The records are completed by
        // hand here because two codes with one title are wanted.
        codes[i] = find_key(names[i], smj_binary_tree, 1, nullptr);
        ASSERT_NE(codes[i], 0);
        // Appends a TEXT record: it goes one past the last, and the count is raised after the
        // write. The code's record is then read again and rewritten so that its other fields are
        // kept.
        int text = read_first_rec(ktxt, nullptr) + 1;
        char padded[LEN_TEXT + 1];
        padtosize(padded, "Same Title", LEN_TEXT);
        ASSERT_EQ(dir_write(ktxt, text, 1, padded), 0);
        write_first_rec(ktxt, text, 0);
        ASSERT_EQ(dir_read(ksmj, codes[i], 1, psmj), 1);
        put_int(psmj, SMJ_TEXT, text);
        ASSERT_EQ(dir_write(ksmj, codes[i], 1, psmj), 0);
    }
    arbrebin_reset();
    dynlist_reset();
    references_reset();
    load_trees();
    // The list has one node for a title, so the two codes share the node SAMETITLE, and its extra
    // data must describe the second code.
    EXPECT_EQ(sizeof_dynlist(dynlist_journals), 1);
    dynlist_node *node = nullptr;
    ASSERT_NE(find_g_dynlist("SAMETITLE", dynlist_journals, 0, &node), nullptr);
    auto *jc = static_cast<j_code *>(dynlist_get_extra(node));
    ASSERT_NE(jc, nullptr);
    EXPECT_STREQ(jc->code, "SECONDCODE");
    EXPECT_EQ(jc->smj, codes[1]);
}

TEST_F(references_test, block_is_read_to_its_end_after_an_author_overflow)
{
    start(false);
    // Two hundred continuation lines with a 60-letter name each make more than 12,000 characters
    // of authors.
    std::string block = "REFERENCE   1\n  AUTHORS   Smith,J.,\n";
    for (int i = 0; i < 200; ++i) block += "            " + std::string(60, 'a') + ",B.,\n";
    block += "  TITLE     A title\n  JOURNAL   Nature 277, 665-667 (1979)\n   PUBMED   1\nFEATURES\n";
    feed(block);
    process_reference(ligne, LIGNE_SIZE, 1);
    // The overflow counts as one error however many lines follow it, and reading goes on to the
    // line that ends the block.
    EXPECT_EQ(non_chargee, 1);
    EXPECT_NE(log_text().find("Warning: increase parameter MEM_ONE_REC_TYPE\n"), std::string::npos);
    EXPECT_EQ(std::string(ligne), "FEATURES\n");
    // the JOURNAL line after the overflow is still processed, with the authors gathered before it
    std::vector<int> refs = entry_refs();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(name_of(kbib, pbib, refs[0], BIB_NAMELEN), "NATURE/277/665");
    // How many authors fit depends on the buffer size, so only the start is compared. The comma
    // shows that at least one more author follows SMITH.
    EXPECT_EQ(authors_of(refs[0]).substr(0, 6), "SMITH,");
}

TEST_F(references_test, empty_database_gives_an_empty_journal_list)
{
    start(true);
    EXPECT_EQ(sizeof_dynlist(dynlist_journals), 0);
}

TEST_F(references_test, hostile_citations_stay_within_buffers)
{
    start(false);
    // Each text stretches or breaks one part of a citation: a title of 600 letters, a volume of 90
    // digits, a long page and year, a patent number of 300 letters, a parenthesis left open, bytes
    // outside ASCII, and an empty title.
    std::vector<std::string> texts = {
        "  JOURNAL   " + std::string(600, 'A') + " 12, 3-4 (1999)\n",
        "  JOURNAL   X " + std::string(90, '9') + ", 3-4 (1999)\n",
        "  JOURNAL   Nature 1, " + std::string(80, '5') + "-6 (" + std::string(70, '7') + ")\n",
        "  JOURNAL   Patent: " + std::string(300, 'P') + "\n",
        "  JOURNAL   Submitted (-19\n",
        "  JOURNAL   (in) (19\n",
        "  JOURNAL   \x01\x02\xff\xfe 12, 1-2 (\x80\x81)\n",
        "  JOURNAL   , 1\n",
        "  JOURNAL    1, 2-3 (1990)\n",
    };
    for (const std::string &t : texts) {
        new_entry("HOSTILE");
        feed("REFERENCE   1\n  AUTHORS   " + std::string(200, 'S') + ",J.\n" + t + "FEATURES\n");
        process_reference(ligne, LIGNE_SIZE, 1);
        EXPECT_EQ(std::strncmp(ligne, "FEATURES", 8), 0) << t;
        // Either outcome is accepted, a reference or none, but a name that is made must fit in 40
        // characters.
        for (int bib : entry_refs()) EXPECT_LE(name_of(kbib, pbib, bib, BIB_NAMELEN).size(), 40u);
    }
    // the end of the file inside a block
    new_entry("TRUNC");
    // The text stops inside the page numbers and has no final newline.
    feed("REFERENCE   1\n  AUTHORS   Smith,J.\n  JOURNAL   Nature 277, 665");
    process_reference(ligne, LIGNE_SIZE, 1);
    // At the end of the file the line buffer is left empty, which tells the caller that no line
    // ended the block.
    EXPECT_EQ(ligne[0], 0);
    ASSERT_EQ(entry_refs().size(), 1u);   // no "-" or "(" after the comma: no first page
    EXPECT_EQ(name_of(kbib, pbib, entry_refs()[0], BIB_NAMELEN), "NATURE/0/SMITH");
}

}   // namespace
