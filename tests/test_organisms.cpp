// Tests of the organism, organelle, classification and keyword processors and of the cached list tails, on fresh databases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// A fresh database opened for update, with the loader's name trees, one entry
// in progress (seq_num, loc_num) and the flat-file input fed from a string.
class organisms_test : public loader_test {
protected:
    // The order matters: the trees are loaded from the open database, and the entry needs both. A
    // failed open returns from here. A test may call this again to go on with another fresh
    // database.
    void start(bool embl_db)
    {
        ASSERT_NO_FATAL_FAILURE(open_db(embl_db));
        load_trees();
        new_entry("ENTRY1");
    }

    // Reads the record from disk each time, so a test sees what the processor wrote and not what
    // is left in ploc.
    int locus_field(int offset)
    {
        EXPECT_EQ(dir_read(kloc, loc_num, 1, ploc), 1);
        return get_int(ploc, offset);
    }

    // Record 0 gives an empty name, which is what the cases without a species or an organelle
    // compare with. The call overwrites pspec.
    std::string species_name(int rec) { return name_of(kspec, pspec, rec, SPEC_NAMELEN); }
    std::string smj_name(int rec) { return name_of(ksmj, psmj, rec, SMJ_NAMELEN); }
    std::string keyword_name(int rec) { return name_of(kkey, pkey, rec, KEY_NAMELEN); }

    // Record whose descendant list holds a child link to SPECIES record rec (0: none).
    int species_parent(int rec)
    {
        // Nothing in the record itself is used to find its parent, so the whole file is searched
        // from record 2, after the header. pspec and pshrt are overwritten on the way.
        int count = read_first_rec(kspec, nullptr);
        for (int r = 2; r <= count; ++r) {
            EXPECT_EQ(dir_read(kspec, r, 1, pspec), 1);
            std::vector<int> cells = short_list(get_int(pspec, SPEC_DESC));
            // The first value is skipped as it is no child link. Each later one is the number of a
            // SHORTL record, whose value is a child's record number, possibly negated; hence the
            // std::abs.
            for (size_t i = 1; i < cells.size(); ++i) {
                EXPECT_EQ(dir_read(kshrt, cells[i], 1, pshrt), 1);
                if (std::abs(get_int(pshrt, SHRT_VAL)) == rec) return r;
            }
        }
        return 0;
    }

    // Sign of the head cell of a KEYWORDS or SPECIES record's descendant list.
    int head_cell_value(dir_file *file, char *buf, int rec)
    {
        EXPECT_EQ(dir_read(file, rec, 1, buf), 1);
        // KEY_DESC serves for both files, so this relies on the descendant field having the same
        // offset in KEYWORDS and SPECIES.
        EXPECT_EQ(dir_read(kshrt, get_int(buf, KEY_DESC), 1, pshrt), 1);
        return get_int(pshrt, SHRT_VAL);
    }
};

// One row drives one run of organism_rules: the flag chooses the kind of database and the
// processor, the text is the input, and the rest is the expected result.
struct organism_case {
    const char *what;
    bool embl;
    const char *text;
    const char *species;     // expected species of the entry ("" = none)
    const char *parent;      // its parent taxon
    const char *organelle;   // expected organelle code ("" = none)
    const char *next_line;   // start of the line left in the buffer
};

// Each text begins with the block to process and ends with a line that is not part of it. The
// parent expected is the last taxon of the classification, even when that runs over several lines.
// In the EMBL rows the XX separators are consumed as well, so RN is what remains.
const organism_case organism_cases[] = {
    {"genbank organism with classification", false,
     "SOURCE      Homo sapiens (human)\n  ORGANISM  Homo sapiens\n"
     "            Eukaryota; Metazoa; Chordata; Mammalia; Primates;\n            Hominidae; Homo.\n"
     "REFERENCE   1  (bases 1 to 10)\n",
     "HOMO SAPIENS", "HOMO", "", "REFERENCE"},
    {"genbank mitochondrion on the SOURCE line", false,
     "SOURCE      mitochondrion Homo sapiens\n  ORGANISM  Homo sapiens\n            Eukaryota; Homo.\nFEATURES\n",
     "HOMO SAPIENS", "HOMO", "05MITOCHONDRION", "FEATURES"},
    {"genbank apicoplast is a plastid", false,
     "SOURCE      apicoplast Plasmodium falciparum\n  ORGANISM  Plasmodium falciparum\n"
     "            Eukaryota; Alveolata; Plasmodium.\nFEATURES\n",
     "PLASMODIUM FALCIPARUM", "PLASMODIUM", "05PLASTID", "FEATURES"},
    {"genbank organelle word on the ORGANISM line", false,
     "SOURCE      Zea mays\n  ORGANISM  Chloroplast Zea mays\n            Eukaryota; Viridiplantae; Zea.\nFEATURES\n",
     "ZEA MAYS", "ZEA", "05CHLOROPLAST", "FEATURES"},
    {"genbank without classification", false, "SOURCE      Thing\n  ORGANISM  Odd thing\nFEATURES\n", "ODD THING",
     "UNCLASSIFIED", "", "FEATURES"},
    {"genbank SOURCE block without ORGANISM keeps the entry's lines", false,
     "SOURCE      Homo sapiens\nFEATURES             Location/Qualifiers\nORIGIN\n", "", "", "", "FEATURES"},
    {"embl organism drops its common name", true,
     "OS   Homo sapiens (human)\nOC   Eukaryota; Metazoa; Chordata;\nOC   Mammalia; Homo.\nXX\nRN   [1]\n",
     "HOMO SAPIENS", "HOMO", "", "RN"},
    {"embl influenza virus keeps its strain", true,
     "OS   Influenza A virus (A/PR/8/34(H1N1))\nOC   Viruses; Orthomyxoviridae.\nXX\nRN   [1]\n",
     "INFLUENZA A VIRUS (A/PR/8/34(H1N1))", "ORTHOMYXOVIRIDAE", "", "RN"},
    {"embl plastid OG line gives chloroplast", true,
     "OS   Zea mays (maize)\nOC   Eukaryota; Zea.\nXX\nOG   Plastid:Chloroplast\nXX\nRN   [1]\n", "ZEA MAYS", "ZEA",
     "05CHLOROPLAST", "RN"},
    {"embl mitochondrion OG line", true,
     "OS   Bos taurus (cattle)\nOC   Eukaryota; Bos.\nOG   Mitochondrion\nRN   [1]\n", "BOS TAURUS", "BOS",
     "05MITOCHONDRION", "RN"},
    {"embl plasmid OG line gives no organelle", true,
     "OS   Escherichia coli\nOC   Bacteria; Escherichia.\nOG   Plasmid pBR322\nRN   [1]\n", "ESCHERICHIA COLI",
     "ESCHERICHIA", "", "RN"},
    {"embl hybrid goes under HYBRIDS", true,
     "OS   Bos taurus (cattle)\nOC   Eukaryota; Bos.\nXX\nOS   Bos indicus\nOC   Eukaryota; Bos.\nXX\nRN   [1]\n",
     "BOS TAURUS X BOS INDICUS", "HYBRIDS", "", "RN"},
    {"embl without classification", true, "OS   Odd thing\nXX\nRN   [1]\n", "ODD THING", "UNCLASSIFIED", "", "RN"},
};

class organism_rules : public organisms_test, public ::testing::WithParamInterface<organism_case> {};

TEST_P(organism_rules, species_parent_and_organelle)
{
    const organism_case &c = GetParam();
    start(c.embl);
    // The processors start from the line already in ligne and read on from there, so the input has
    // to be fed first.
    feed(c.text);
    if (c.embl) process_os(ligne, LIGNE_SIZE);
    else process_source(ligne, LIGNE_SIZE);

    // None of these inputs, not even one without an organism, may reject the entry.
    EXPECT_EQ(non_chargee, 0);
    // Only the start is compared, because the line left over also has its own text and a newline.
    EXPECT_EQ(std::string(ligne).substr(0, std::strlen(c.next_line)), c.next_line);
    int species = locus_field(LOC_SPECIES);
    EXPECT_EQ(species_name(species), c.species);
    if (species != 0) {
        EXPECT_EQ(species_name(species_parent(species)), c.parent);
        // The link must exist both ways: LOCUS names the species, and the species lists the
        // sequence exactly once.
        EXPECT_EQ(long_list(field(kspec, pspec, species, SPEC_PLONG)), std::vector<int>{seq_num});
        // A negative head cell marks a species that has a sequence attached.
        EXPECT_LT(head_cell_value(kspec, pspec, species), 0);
    }
    int organelle = locus_field(LOC_ORGANELLE);
    EXPECT_EQ(smj_name(organelle), c.organelle);
    if (organelle != 0) {
        EXPECT_EQ(long_list(field(ksmj, psmj, organelle, SMJ_PLONG)), std::vector<int>{seq_num});
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so the description goes
// through case_name.
INSTANTIATE_TEST_SUITE_P(organisms, organism_rules, ::testing::ValuesIn(organism_cases),
                         [](const auto &info) { return case_name(info.param.what); });

TEST_F(organisms_test, hybrid_drops_both_classifications)
{
    start(true);
    // The two species have different last taxa, BOVINAE and INDICINAE. Neither may become the
    // parent of the hybrid, and the second must not even be created.
    feed("OS   Bos taurus (cattle)\nOC   Eukaryota; Bovinae.\nXX\nOS   Bos indicus\nOC   Eukaryota; Indicinae.\nXX\n");
    process_os(ligne, LIGNE_SIZE);
    EXPECT_EQ(iknum("INDICINAE", kspec), 0);
    EXPECT_EQ(species_name(species_parent(locus_field(LOC_SPECIES))), "HYBRIDS");
}

TEST_F(organisms_test, known_species_is_not_reclassified)
{
    start(true);
    // The species is placed under PRIMATES beforehand, while the entry's classification ends in
    // HOMO, so the two possible parents can be told apart.
    int known = crespecies("PRIMATES", "HOMO SAPIENS");
    feed("OS   Homo sapiens\nOC   Eukaryota; Mammalia; Homo.\nXX\n");
    process_os(ligne, LIGNE_SIZE);
    EXPECT_EQ(locus_field(LOC_SPECIES), known);
    EXPECT_EQ(species_name(species_parent(known)), "PRIMATES");
    // A taxon of the skipped classification must not turn up as a record without use.
    EXPECT_EQ(iknum("HOMO", kspec), 0);
    EXPECT_EQ(iknum("MAMMALIA", kspec), 0);
}

TEST_F(organisms_test, genbank_known_species_skips_classification)
{
    start(false);
    int known = crespecies("PRIMATES", "HOMO SAPIENS");
    // The SOURCE line says only "human"; the species comes from the ORGANISM line.
    feed("SOURCE      human\n  ORGANISM  Homo sapiens\n            Eukaryota; Homo.\nREFERENCE   1\n");
    process_source(ligne, LIGNE_SIZE);
    EXPECT_EQ(locus_field(LOC_SPECIES), known);
    EXPECT_EQ(iknum("EUKARYOTA", kspec), 0);
    // The classification is unused but still has to be read past, or its lines would be taken for
    // the next field.
    EXPECT_EQ(std::string(ligne).substr(0, 9), "REFERENCE");
}

TEST_F(organisms_test, classification_creates_only_after_the_deepest_known_taxon)
{
    start(true);
    crespecies(nullptr, "EUKARYOTA");
    int homo = crespecies(nullptr, "HOMO");
    int species_before = read_first_rec(kspec, nullptr);
    // The deepest known taxon is the last one, HOMO, so nothing after it remains to be created.
    // NEWTAXON comes before it and is passed over.
    feed("OC   Eukaryota; Newtaxon; Homo.\nRN   [1]\n");
    int ntaxa = -1;
    EXPECT_STREQ(proc_classif(ligne, LIGNE_SIZE, &ntaxa), "HOMO");
    // The count covers the taxa read, whether known, created or skipped. It starts at -1 so that a
    // missing assignment would show.
    EXPECT_EQ(ntaxa, 3);
    EXPECT_EQ(read_first_rec(kspec, nullptr), species_before);   // the middle taxon is not created
    EXPECT_EQ(iknum("HOMO", kspec), homo);

    // Now EUKARYOTA is the deepest known taxon. The two after it are created as a chain, each
    // under the one before. The count pointer may be null.
    feed("OC   Eukaryota; Mammalia; Primates.\nXX\n");
    EXPECT_STREQ(proc_classif(ligne, LIGNE_SIZE, nullptr), "PRIMATES");
    int mammalia = iknum("MAMMALIA", kspec);
    ASSERT_NE(mammalia, 0);
    EXPECT_EQ(species_name(species_parent(mammalia)), "EUKARYOTA");
    EXPECT_EQ(species_parent(iknum("PRIMATES", kspec)), mammalia);
}

TEST_F(organisms_test, unusable_classifications_give_unclassified)
{
    start(true);
    const char *texts[] = {
        "OC   .\nXX\n",          // nothing but the final dot
        "OC   ;  ;\nXX\n",       // no taxon in any piece
        "RN   [1]\n",            // no classification line at all
    };
    for (const char *t : texts) {
        feed(t);
        int ntaxa = -1;
        EXPECT_STREQ(proc_classif(ligne, LIGNE_SIZE, &ntaxa), "UNCLASSIFIED") << t;
        // Zero taxa tells the caller that the name returned did not come from the text.
        EXPECT_EQ(ntaxa, 0);
    }
    // more than 1499 characters of classification
    std::string big;
    // Forty lines with some 41 to 43 characters of text each make about 1700, well over the limit.
    for (int i = 0; i < 40; ++i) big += "OC   Taxonomicgroupnumber" + std::to_string(i) + "; Anothergroupname" + std::to_string(i) + ";\n";
    int before = read_first_rec(kspec, nullptr);
    feed(big + "XX\nRN   [1]\n");
    EXPECT_STREQ(proc_classif(ligne, LIGNE_SIZE, nullptr), "UNCLASSIFIED");
    // The text is refused as a whole: no taxon from its first part may be left in SPECIES.
    EXPECT_EQ(read_first_rec(kspec, nullptr), before);
    EXPECT_EQ(std::string(ligne), "RN   [1]\n");   // "XX" lines belong to the classification
}

TEST_F(organisms_test, extract_spec_name_rules)
{
    // The name is put in upper case, loses blanks at its end and loses a final group in
    // parentheses. Influenza names keep that group, since it holds the strain. A text that is
    // nothing but such a group becomes empty.
    struct row {
        const char *text, *name;
    } rows[] = {
        {"Homo sapiens (human)\n", "HOMO SAPIENS"},
        {"Homo sapiens   \n", "HOMO SAPIENS"},
        {"Influenza A virus (A/WSN/1933(H1N1))\n", "INFLUENZA A VIRUS (A/WSN/1933(H1N1))"},
        {"Sendai virus (strain Z)\n", "SENDAI VIRUS"},
        {"odd)\n", "ODD)"},   // no opening parenthesis: nothing is dropped
        {"(all)\n", ""},
        {"\n", ""},
        {"", ""},
    };
    for (const row &r : rows) {
        // A writable copy, because the function takes a plain char pointer and the table holds
        // string literals.
        std::string t = r.text;
        char out[300];
        EXPECT_STREQ(extract_spec_name(t.data(), out, sizeof out), r.name) << r.text;
    }
    std::string long_text(1000, 'a');
    char small[10];
    // Ten bytes hold nine characters and the final zero; the name is cut, not written past the
    // end.
    EXPECT_STREQ(extract_spec_name(long_text.data(), small, sizeof small), "AAAAAAAAA");
}

TEST_F(organisms_test, organelle_words)
{
    // The word looked at is the one after the SOURCE label; it may also end with the line, as in
    // the next check.
    EXPECT_STREQ(organelle_from_line("SOURCE      mitochondrion Homo sapiens\n"), "MITOCHONDRION");
    EXPECT_STREQ(organelle_from_line("SOURCE      Kinetoplast\n"), "KINETOPLAST");
    // Some words are translated: nucleomorph and cyanelle are both kinds of plastid here.
    EXPECT_STREQ(organelle_from_line("SOURCE      nucleomorph Guillardia\n"), "PLASTID");
    EXPECT_STREQ(organelle_from_line("SOURCE      cyanelle x\n"), "PLASTID");
    // The word must match in full, so a similar one is not accepted. A line with no word at all
    // gives null as well.
    EXPECT_EQ(organelle_from_line("SOURCE      mitochondria\n"), nullptr);
    EXPECT_EQ(organelle_from_line("SOURCE\n"), nullptr);
    EXPECT_EQ(organelle_from_line("SOURCE       \n"), nullptr);
}

TEST_F(organisms_test, genbank_keywords)
{
    start(false);
    // A lone dot means that there are no keywords; the entry's list field stays 0 instead of
    // pointing to an empty list.
    feed("KEYWORDS    .\nSOURCE\n");
    process_keywords(ligne, LIGNE_SIZE);
    EXPECT_EQ(field(ksub, psub, seq_num, SUB_PLKEY), 0);
    EXPECT_EQ(std::string(ligne), "SOURCE\n");

    // The second keyword is broken across two lines and must be joined by one blank. The final dot
    // is not part of it.
    feed("KEYWORDS    alpha globin; beta\n            globin.\nSOURCE\n");
    process_keywords(ligne, LIGNE_SIZE);
    std::vector<int> kws = short_list(field(ksub, psub, seq_num, SUB_PLKEY));
    ASSERT_EQ(kws.size(), 2u);
    EXPECT_EQ(keyword_name(kws[0]), "ALPHA GLOBIN");
    EXPECT_EQ(keyword_name(kws[1]), "BETA GLOBIN");
    for (int k : kws) {
        // Both directions are checked: the entry lists the keyword and the keyword lists the
        // entry.
        EXPECT_EQ(long_list(field(kkey, pkey, k, KEY_PLONG)), std::vector<int>{seq_num});
        EXPECT_LT(head_cell_value(kkey, pkey, k), 0);
    }
    // the same keywords again: nothing doubles
    feed("KEYWORDS    beta globin; alpha globin\nSOURCE\n");
    process_keywords(ligne, LIGNE_SIZE);
    // The order is reversed in this input, yet the stored list keeps the order of the first
    // insertion.
    EXPECT_EQ(short_list(field(ksub, psub, seq_num, SUB_PLKEY)), kws);
    EXPECT_EQ(long_list(field(kkey, pkey, kws[1], KEY_PLONG)), std::vector<int>{seq_num});
}

TEST_F(organisms_test, embl_keywords_over_several_lines_and_an_empty_piece)
{
    start(true);
    feed("KW   alpha; beta;\nKW   gamma.\nXX\n");
    process_keywords(ligne, LIGNE_SIZE);
    std::vector<int> kws = short_list(field(ksub, psub, seq_num, SUB_PLKEY));
    ASSERT_EQ(kws.size(), 3u);
    EXPECT_EQ(keyword_name(kws[2]), "GAMMA");
    EXPECT_EQ(std::string(ligne), "XX\n");

    // A new entry starts with an empty keyword list, so the count below has nothing from ENTRY1 in
    // it.
    new_entry("ENTRY2");
    feed("KW   one;  ; two.\nXX\n");
    process_keywords(ligne, LIGNE_SIZE);
    kws = short_list(field(ksub, psub, seq_num, SUB_PLKEY));
    ASSERT_EQ(kws.size(), 1u);   // the blank piece ends the list
    EXPECT_EQ(keyword_name(kws[0]), "ONE");
}

TEST_F(organisms_test, multi_line_text)
{
    start(false);
    // Blanks at the end of a line are dropped and one blank joins the parts. PUBMED is indented by
    // only two columns, so it starts a new field and is no continuation.
    feed("JOURNAL     first part   \n            second part\n  PUBMED   123\n");
    EXPECT_STREQ(read_one_rec_type(ligne, LIGNE_SIZE), "first part second part");
    EXPECT_EQ(std::string(ligne), "  PUBMED   123\n");

    // a line longer than the line buffer is read whole
    std::string piece(250, 'x');
    feed("JOURNAL     " + piece + "\n            end\nORIGIN\n");
    EXPECT_EQ(std::string(read_one_rec_type(ligne, LIGNE_SIZE)), piece + " end");
    EXPECT_EQ(std::string(ligne), "ORIGIN\n");

    // the end of the file ends the field
    feed("JOURNAL     last");
    // The last line has no newline. An empty ligne then tells the callers that the input is used
    // up, which is not an error.
    EXPECT_STREQ(read_one_rec_type(ligne, LIGNE_SIZE), "last");
    EXPECT_EQ(ligne[0], 0);
    EXPECT_EQ(non_chargee, 0);
}

TEST_F(organisms_test, multi_line_text_that_does_not_fit_rejects_the_entry)
{
    start(true);
    std::string text;
    // Each line gives 71 characters of text, so 200 of them make more than 14,000, too much for
    // the buffer that joins them.
    for (int i = 0; i < 200; ++i) text += "KW   " + std::string(70, 'k') + ";\n";
    feed(text + "XX\n");
    process_keywords(ligne, LIGNE_SIZE);
    // The entry is marked as not loaded and a warning logged; the program goes on.
    EXPECT_EQ(non_chargee, 1);
    EXPECT_NE(log_text().find("Warning: increase parameter MEM_ONE_REC_TYPE\n"), std::string::npos);
}

TEST_F(organisms_test, hostile_organism_lines_stay_within_buffers)
{
    start(true);
    // an OS line of 10,000 characters, then binary bytes
    std::string os = "OS   " + std::string(10000, 'Q') + " (x)\nOC   " + std::string(3000, 'z') + "\n";
    std::string binary = "OG   \x01\xff\xfe\x80 mitochondrion\n";
    // The explicit length of 12 keeps the zero byte inside the string; without it the text would
    // end after the a.
    binary += std::string("OC   a\0b; c\n", 12);
    feed(os + binary + "XX\n");
    process_os(ligne, LIGNE_SIZE);
    EXPECT_EQ(non_chargee, 0);
    std::string species = species_name(locus_field(LOC_SPECIES));
    // The name is cut to the 40 characters of a SPECIES record, and the entry is still loaded.
    EXPECT_EQ(species, std::string(40, 'Q'));
    // The OG line does contain the word mitochondrion, but other bytes stand before it, so no
    // organelle is set.
    EXPECT_EQ(locus_field(LOC_ORGANELLE), 0);

    start(false);
    feed("SOURCE      " + std::string(5000, 'm') + "\n  ORGANISM  " + std::string(5000, 'o') + "\n            " +
         std::string(4000, 't') + ";\n\xff\xfe\n");
    process_source(ligne, LIGNE_SIZE);
    EXPECT_EQ(species_name(locus_field(LOC_SPECIES)), std::string(40, 'O'));
    // truncated at the end of the file, inside the block
    start(false);
    // The input stops in the middle of the ORGANISM label, so no species can be set, and the empty
    // buffer shows the end of the file.
    feed("SOURCE      x\n  ORGA");
    process_source(ligne, LIGNE_SIZE);
    EXPECT_EQ(locus_field(LOC_SPECIES), 0);
    EXPECT_EQ(ligne[0], 0);
}

TEST_F(organisms_test, cached_tail_appends_without_duplicates)
{
    start(false);
    int keyword = crekeyword(nullptr, "FREQUENT");
    // The word belongs to the keyword and holds the number of the last block of its sequence list.
    // 0 means not known yet, and the appender must then find the end itself.
    int *word = get_keyw_extra(keyword);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(*word, 0);
    // Adds 10 to 139 in rising order, enough to make the list grow past its second block.
    for (int seq = 10; seq < 10 + 130; ++seq) fast_add_seq_to_keyw(keyword, seq);
    fast_add_seq_to_keyw(keyword, 139);   // the last one again
    std::vector<int> values = long_list(field(kkey, pkey, keyword, KEY_PLONG));
    ASSERT_EQ(values.size(), 130u);   // three blocks, no duplicate
    int first = field(kkey, pkey, keyword, KEY_PLONG);
    // Nothing else adds blocks between these calls, so the three are consecutive and the tail is
    // the first one plus 2.
    EXPECT_EQ(*get_keyw_extra(keyword), first + 2);   // the third block, the list's tail
    EXPECT_LT(head_cell_value(kkey, pkey, keyword), 0);

    // after a reset the appender walks the list again, still without duplicates
    reset_keyw_extra(keyword);
    EXPECT_EQ(*get_keyw_extra(keyword), 0);
    fast_add_seq_to_keyw(keyword, 500);
    // The list still starts at the same block and has gained just the one value.
    EXPECT_EQ(long_list(first).size(), 131u);
    reset_all_extra_words();
    EXPECT_EQ(*get_keyw_extra(keyword), 0);

    // SMJYT codes keep their word in the name tree
    int *extra = nullptr;
    // The lookup gives the record number of the code and, through the last argument, the address
    // of its word in the tree node.
    int code = find_key("01DNA", smj_binary_tree, 1, &extra);
    ASSERT_NE(code, 0);
    add_to_smjlng(code, 7, extra);
    add_to_smjlng(code, 8, get_smj_extra(code));
    // The value 8 is already there, so this path must find the duplicate too.
    add_to_smjlng(code, 8, nullptr);   // no word: the general insertion
    EXPECT_EQ(long_list(field(ksmj, psmj, code, SMJ_PLONG)), (std::vector<int>{7, 8}));
    EXPECT_EQ(get_smj_extra(code), extra);
    // Two values fit in a single block, so the tail in the word is also the first block of the
    // list.
    EXPECT_EQ(*extra, field(ksmj, psmj, code, SMJ_PLONG));
    reset_smj_extra(code);
    EXPECT_EQ(*extra, 0);
    // Record 0 and a number beyond the file have no word; callers must expect null.
    EXPECT_EQ(get_smj_extra(0), nullptr);
    EXPECT_EQ(get_smj_extra(100000), nullptr);
}

TEST_F(organisms_test, extra_tables_grow_with_their_files)
{
    start(false);
    int count_at_first_use = read_first_rec(kspec, nullptr);
    // Even this request, which gives null, sets up the table: its size is the record count of that
    // moment plus 200 spare places.
    EXPECT_EQ(get_spec_extra(0), nullptr);
    EXPECT_EQ(maxspec, count_at_first_use + 200);
    int sp = crespecies(nullptr, "FIRST");
    ASSERT_NE(get_spec_extra(sp), nullptr);
    int old_cap = maxspec;
    // A number beyond both the table and the file gives null.
    EXPECT_EQ(get_spec_extra(old_cap + 1), nullptr);
    *get_spec_extra(sp) = 0;
    fast_add_seq_to_spec(sp, 42);
    int words_before = *get_spec_extra(sp);
    // 250 new taxa are more than the 200 spare places, so the table has to grow when the last
    // record is asked for.
    for (int i = 0; i < 250; ++i) crespecies("FIRST", ("TAXON " + std::to_string(i)).c_str());
    ASSERT_NE(get_spec_extra(read_first_rec(kspec, nullptr)), nullptr);
    EXPECT_GT(maxspec, old_cap);
    // The word is fetched again and not read through an earlier pointer, since growing may move
    // the table.
    EXPECT_EQ(*get_spec_extra(sp), words_before);   // old words are kept
    EXPECT_EQ(get_keyw_extra(-1), nullptr);
}

}   // namespace
