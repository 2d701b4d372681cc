// Tests of feature table reading: names, keywords, exons used elsewhere, requests between entries, daughter requests, bad tables.
#include <algorithm>

#include "data/features/feat_test_db.h"
#include "case_name.h"

using namespace feat_test;

namespace {

class Features : public FeatDb {
protected:
    FILE *flat = nullptr;
    char line[100];

    void SetUp() override
    {
        FeatDb::SetUp();
        flat = std::fopen((fixture_dir() + "/locfix.seq").c_str(), "r");
        ASSERT_NE(flat, nullptr);
    }
    void TearDown() override
    {
        if (flat) std::fclose(flat);
        flat = nullptr;
        FeatDb::TearDown();
    }
    // Reads the feature table of entry `sub` (named name) from the fixture, as
    // the entry processor does when it meets the "FEATURES" line.
    int features_of(const std::string &name, int sub, FILE *stream = nullptr)
    {
        if (!stream) stream = flat;
        std::fseek(stream, static_cast<long>(entry_offset(name)), SEEK_SET);
        while (std::fgets(line, sizeof line, stream))
            if (std::strncmp(line, "FEATURES", 8) == 0) break;
        seq_num = sub;
        non_chargee = 0;
        int last = process_features(stream, line, sizeof line, ntypes, type_nums, type_names, type_abbrevs,
                                    counters.data(), 0, location_buf.data(), qualifier_buf.data(), 100000);
        lastsub = std::max(lastsub, last);
        return last;
    }
    // Satisfies what waiting requests the accession numbers now loaded allow.
    void complete_requests()
    {
        complete_acc_request(lastloc, &lastsub, location_buf.data(), qualifier_buf.data(), 100000);
    }
    // Reads /USEDIN qualifiers as an exon feature of the current entry.
    void exon_with(char *qualifiers)
    {
        process_exon(qualifiers, location_buf.data(), qualifier_buf.data(), 100000, ntypes, type_names, type_abbrevs,
                     type_nums, &lastsub);
    }
    // Whether the subsequence list of entry sub holds subsequence s.
    bool lists(int sub, int s)
    {
        std::vector<int> of = subseqs_of(sub);
        return std::find(of.begin(), of.end(), s) != of.end();
    }
    std::vector<char> location_buf = std::vector<char>(100000);
    std::vector<char> qualifier_buf = std::vector<char>(100000);
};

TEST_F(Features, NamesKeywordsAndTheLineAfterTheTable)
{
    int h = make_entry("HSAPOE", 1000, {"H00001"});
    int last = features_of("HSAPOE", h);
    EXPECT_EQ(last, h + 3);
    EXPECT_STREQ(line, "ORIGIN");
    EXPECT_EQ(non_chargee, 0);
    sub_info pe1 = info(h + 1), pe2 = info(h + 2), rr1 = info(h + 3);
    EXPECT_EQ(pe1.name, "HSAPOE.PE1");
    EXPECT_EQ(pe1.pieces, (std::vector<piece>{{"HSAPOE", 10, 100}}));
    EXPECT_EQ(pe1.frame_gc, 1);
    EXPECT_EQ(pe1.keywords, std::vector<std::string>{"APOLIPOPROTEIN E"});
    // The second CDS takes its gene's name.
    EXPECT_EQ(pe2.name, "HSAPOE.APOE");
    EXPECT_EQ(pe2.pieces, (std::vector<piece>{{"HSAPOE", 300, 200}}));
    EXPECT_EQ(rr1.name, "HSAPOE.RR1");
    EXPECT_EQ(rr1.type, type_of("RRNA"));
    EXPECT_EQ(info(h).keywords,
              (std::vector<std::string>{"SOURCE", "CDS", "RRNA", "MISC_FEATURE", "GENE", "EXON"}));
    // The feature address is the offset of the feature's first line.
    dir_read(ksub, h + 1, 1, psub);
    std::vector<int> annots = short_values(get_int(psub, SUB_PLOC));
    ASSERT_EQ(annots.size(), 1u);
    EXPECT_EQ(std::string(read_annots(annots[0], 0)), "     CDS             10..100");
    // GENE hangs under MISC_FEATURE, MISC_FEATURE at the top.
    EXPECT_NE(iknum("GENE", kkey), 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(Features, ChromosomeOfTheSource)
{
    int e = make_entry("E", 300, {"E00001"});
    features_of("E", e);
    // "/chromosome="7q31"" names chromosome 7 (the arm is not part of it).
    std::vector<std::string> kw = info(e).keywords;
    EXPECT_NE(std::find(kw.begin(), kw.end(), "CHROMOSOME 7"), kw.end());
    EXPECT_NE(iknum("CHROMOSOME 7", kkey), 0);
}

TEST_F(Features, NameTooLongIsShortenedWithinItsFamily)
{
    // ENTRY.PE10 of a 12-character entry needs 17 characters: ENTRY.P10 keeps
    // the entry's name and its ".", by which its subsequences are known.
    int l = make_entry("ABCDEFGHIJKL", 2000, {"L00001"});
    int last = features_of("ABCDEFGHIJKL", l);
    EXPECT_EQ(last, l + 11);
    EXPECT_EQ(sub_name(l + 9), "ABCDEFGHIJKL.PE9");
    EXPECT_EQ(sub_name(l + 10), "ABCDEFGHIJKL.P10");
    EXPECT_EQ(sub_name(l + 11), "ABCDEFGHIJKL.P11");
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(non_chargee, 0);
}

TEST(FitSubseqName, GivesWayAbbreviationFirst)
{
    EXPECT_EQ(fit_subseq_name("HSAPOE.", "PE", 1), "HSAPOE.PE1");
    EXPECT_EQ(fit_subseq_name("ABCDEFGHIJKL.", "PE", 10), "ABCDEFGHIJKL.P10");
    EXPECT_EQ(fit_subseq_name("ABCDEFGHIJKLM.", "PE", 10), "ABCDEFGHIJKLM.10");
    EXPECT_EQ(fit_subseq_name("ABCDEFGHIJKLM.", "RR", 7), "ABCDEFGHIJKLM.R7");
    // An entry name of 15 characters leaves no room: the feature is skipped.
    EXPECT_EQ(fit_subseq_name("ABCDEFGHIJKLMNO.", "PE", 1), "");
    EXPECT_EQ(fit_subseq_name("ABCDEFGHIJKLMN.", "PE", 100), "");
}

TEST_F(Features, RequestForAnEntryLoadedLater)
{
    int b = make_entry("B", 200, {"B00001"});
    features_of("B", b);
    ASSERT_EQ(tot_request, 1);
    EXPECT_STREQ(acc_request[0].acc, "A1");
    EXPECT_EQ(acc_request[0].entry, b);
    EXPECT_STREQ(acc_request[0].name, "B.PE1");
    int a1 = make_entry("A1", 100, {"A1"});
    complete_requests();
    EXPECT_EQ(tot_request, 0);
    sub_info s = info(lastsub);
    EXPECT_EQ(s.name, "B.B");   // its gene names it
    EXPECT_EQ(s.pieces, (std::vector<piece>{{"A1", 1, 50}, {"B", 1, 30}}));
    EXPECT_TRUE(lists(a1, lastsub));
    EXPECT_TRUE(lists(b, lastsub));
}

TEST_F(Features, RequestWaitsForBothAccessions)
{
    int c = make_entry("C", 200, {"C00001"});
    features_of("C", c);
    ASSERT_EQ(tot_request, 1);
    make_entry("A1", 100, {"A1"});
    int before = lastsub;
    complete_requests();
    EXPECT_EQ(lastsub, before);
    ASSERT_EQ(tot_request, 2);
    EXPECT_STREQ(acc_request[1].acc, "A2");

    list_unsatisfied_requests(log, location_buf.data(), 100000);
    EXPECT_EQ(log_text(), "\nWarning: 2 accession # requests remain unsatisfied; list follows\n"
                          "C                calls A1 in JOIN(A1:1..50,A2:1..40)\n"
                          "C                calls A2 in JOIN(A1:1..50,A2:1..40)\n");

    make_entry("A2", 100, {"A2"});
    complete_requests();
    EXPECT_EQ(tot_request, 0);
    EXPECT_EQ(info(lastsub).pieces, (std::vector<piece>{{"A1", 1, 50}, {"A2", 1, 40}}));
    EXPECT_EQ(info(lastsub).name, "C.PE1");
    // Made for C although no piece lies in C: C's list holds it too.
    EXPECT_TRUE(lists(c, lastsub));
}

TEST_F(Features, ExonUsedInAnotherEntrysFeature)
{
    int x1 = make_entry("X1", 500, {"X12345"});
    int h = make_entry("HSAPOE", 1000, {"H00001"});
    int last = features_of("HSAPOE", h);
    // Three of its own, then X1's labelled CDS.
    ASSERT_EQ(last, h + 4);
    sub_info s = info(h + 4);
    EXPECT_EQ(s.name, "X1.PE1");
    EXPECT_EQ(s.pieces, (std::vector<piece>{{"HSAPOE", 600, 700}, {"X1", 1, 50}}));
    EXPECT_TRUE(lists(x1, h + 4));
    // Read again (as a later exon would), the feature already has its subsequence.
    char qual[] = "/USEDIN=X12345:XCDS ";
    exon_with(qual);
    EXPECT_EQ(lastsub, h + 4);
}

TEST_F(Features, UsedinValuesThatNameNoFeature)
{
    make_entry("X1", 500, {"X12345"});
    int before = lastsub;
    // No ":", a version after the accession number, an empty label, an unknown label.
    char qual[] = "/USEDIN=X12345 /USEDIN=X12345.1:XCDS /USEDIN=X12345: /USEDIN=X12345:NOSUCH ";
    exon_with(qual);
    EXPECT_EQ(lastsub, before);
    EXPECT_EQ(log_text(), "");
}

TEST_F(Features, RetryGoesOnAfterARequestThatMadeNothing)
{
    int reqs = make_entry("REQS", 200, {"R00001"});
    features_of("REQS", reqs);
    ASSERT_EQ(tot_request, 3);
    make_entry("Q1", 100, {"Q1"});
    int before = lastsub;
    complete_requests();
    // Q1:1..500 fails, Q1:1..3 is too short and goes, the join is made; the
    // scan then starts again and Q1:1..500 fails once more.
    ASSERT_EQ(lastsub, before + 1);
    EXPECT_EQ(info(lastsub).name, "REQS.PE3");
    EXPECT_EQ(info(lastsub).pieces, (std::vector<piece>{{"Q1", 1, 50}, {"REQS", 1, 30}}));
    const std::string warning = "Warning: cannot process feature: CDS Endpoints go beyond parent sequence\nQ1:1..500\n";
    EXPECT_EQ(log_text(), warning + warning);
    ASSERT_EQ(tot_request, 1);
    EXPECT_STREQ(acc_request[0].name, "REQS.PE1");
}

TEST_F(Features, RejectedEntryLeavesNoSubsequenceForOthers)
{
    int a1 = make_entry("A1", 100, {"A1"});
    int x1 = make_entry("X1", 500, {"X12345"});
    int y = make_entry("EXONY", 100, {"Y00001"});
    int last = features_of("EXONY", y);
    ASSERT_EQ(last, y + 1);
    ASSERT_EQ(sub_name(y + 1), "X1.PE1");
    // No piece in EXONY: nothing of the rejected entry leads to it.
    EXPECT_FALSE(lists(y, y + 1));
    undo_rejected_entry_subseqs(y, last);
    EXPECT_EQ(isenum("X1.PE1"), 0);
    dir_read(ksub, y + 1, 1, psub);
    EXPECT_EQ(std::memcmp(psub, DELETED_NAME, SUB_NAMELEN), 0);
    EXPECT_FALSE(lists(x1, y + 1));
    EXPECT_FALSE(lists(a1, y + 1));
}

// Offset of the first line of entry name's feature whose first line begins with text.
int64_t feature_line_offset(const std::string &name, const std::string &text)
{
    FILE *f = std::fopen((fixture_dir() + "/locfix.seq").c_str(), "r");
    if (!f) return -1;
    char buf[256];
    bool in_entry = false;
    int64_t pos = 0, found = -1;
    while ((pos = ftello(f)), std::fgets(buf, sizeof buf, f)) {
        if (std::strncmp(buf, "LOCUS", 5) == 0) in_entry = std::string(buf).rfind("LOCUS       " + name + " ", 0) == 0;
        if (in_entry && std::strncmp(buf, text.c_str(), text.size()) == 0) {
            found = pos;
            break;
        }
    }
    std::fclose(f);
    return found;
}

TEST_F(Features, DaughterRequestsRemadeForgottenOrSkipped)
{
    int a1 = make_entry("A1", 100, {"A1"});
    int b = make_entry("B", 200, {"B00001"});
    features_of("B", b);
    int daughter = lastsub;
    ASSERT_EQ(sub_name(daughter), "B.B");
    int64_t cds = feature_line_offset("B", "     CDS ");
    ASSERT_GT(cds, 0);
    int cds_type = type_of("CDS");

    dynlist *list = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(add_fille_request(daughter, &list), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Ajoute fille=B.B annots=" + std::to_string(cds) + " div=0 type=" + std::to_string(cds_type) + "\n");
    ASSERT_NE(list, nullptr);
    dynlist_node *node = nullptr;
    ASSERT_NE(find_g_dynlist("B", list, 0, &node), nullptr);
    auto *chain = static_cast<fille_request *>(dynlist_get_extra(node));
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(chain->name, "B.B");
    EXPECT_EQ(chain->annot_offset, cds);
    EXPECT_EQ(chain->annot_rank, 0);
    EXPECT_EQ(chain->type, cds_type);
    EXPECT_EQ(chain->next, nullptr);

    // Its piece of A1 was removed with A1's reload: the daughter goes, and the
    // request makes it again from B's feature.
    remove_subseq_record(daughter);
    ASSERT_EQ(isenum("B.B"), 0);
    int created = 0;
    int before = lastsub;
    process_fille_request(chain, location_buf.data(), qualifier_buf.data(), 100000, &lastsub, &created, log);
    EXPECT_EQ(created, 1);
    ASSERT_EQ(lastsub, before + 1);
    EXPECT_EQ(read_first_rec(ksub, nullptr), lastsub);
    sub_info s = info(lastsub);
    EXPECT_EQ(s.name, "B.B");
    EXPECT_EQ(s.type, cds_type);
    EXPECT_EQ(s.pieces, (std::vector<piece>{{"A1", 1, 50}, {"B", 1, 30}}));
    EXPECT_TRUE(lists(a1, lastsub));
    EXPECT_EQ(log_text(), "Created B.B             \n");

    // Asked again: the daughter exists, nothing is made.
    process_fille_request(chain, location_buf.data(), qualifier_buf.data(), 100000, &lastsub, &created, log);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(lastsub, before + 1);

    // A daughter whose mother is not in the database is passed over.
    fille_request orphan{};
    std::snprintf(orphan.name, sizeof orphan.name, "%s", "NOSUCH.PE1");
    orphan.annot_offset = cds;
    orphan.type = cds_type;
    process_fille_request(&orphan, location_buf.data(), qualifier_buf.data(), 100000, &lastsub, &created, log);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(lastsub, before + 1);

    // The mother is reloaded itself: its requests are forgotten, with a line each.
    ::testing::internal::CaptureStdout();
    EXPECT_STREQ(sup_fille_request_from_mere("B", list), "B");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Enleve B.B pannots=" + std::to_string(cds) + " div=0\n");
    EXPECT_EQ(find_g_dynlist("B", list, 0, &node), nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_STREQ(sup_fille_request_from_mere("B", list), "B");
    EXPECT_STREQ(sup_fille_request_from_mere("A1", list), "A1");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(Features, DaughterRequestsOfOneMotherKeepTheirOrder)
{
    make_entry("A1", 100, {"A1"});
    make_entry("A2", 100, {"A2"});
    int b = make_entry("B", 200, {"B00001"});
    features_of("B", b);
    int first = lastsub;
    int c = make_entry("C", 200, {"C00001"});
    features_of("C", c);
    int second = lastsub;
    ASSERT_EQ(sub_name(second), "C.PE1");
    dynlist *list = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(add_fille_request(second, &list), 0);
    EXPECT_EQ(add_fille_request(first, &list), 0);
    EXPECT_EQ(add_fille_request(second, &list), 0);
    ::testing::internal::GetCapturedStdout();
    dynlist_node *node = nullptr;
    ASSERT_NE(find_g_dynlist("C", list, 0, &node), nullptr);
    auto *chain = static_cast<fille_request *>(dynlist_get_extra(node));
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_STREQ(chain->name, "C.PE1");
    EXPECT_STREQ(chain->next->name, "C.PE1");
    EXPECT_EQ(chain->next->next, nullptr);
    ASSERT_NE(find_g_dynlist("B", list, 0, &node), nullptr);
    EXPECT_EQ(sizeof_dynlist(list), 2);
    // A record that is not a sequence cannot be asked for.
    EXPECT_EQ(add_fille_request(read_first_rec(ksub, nullptr) + 5, &list), 1);
}

// A temporary flat file holding text.
FILE *flat_text(const std::string &text)
{
    FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

struct bad_table {
    const char *why;
    std::string text;       // lines after the FEATURES line
    int made;               // subsequences made
    bool rejected;
    std::string log;
    std::string after;      // line left in the buffer
};

// A CDS whose location runs over 100000 characters on continuation lines.
const std::string long_loc = [] {
    std::string loc = "     CDS             join(";
    std::string cont = "\n                     ";
    for (int i = 0; i < 15000; ++i) loc += "10..20," + (i % 6 == 5 ? cont : std::string());
    return loc + "30..40)\n";
}();

const bad_table bad_tables[] = {
    {.why = "only continuation lines",
     .text = "                     /note=\"x\"\n                     /note=\"y\"\nORIGIN\n", .made = 0,
     .rejected = false, .log = "", .after = "ORIGIN"},
    {.why = "end of the input inside a feature",
     .text = "     CDS             join(10..20,\n                     30..40)", .made = 1, .rejected = false, .log = "",
     .after = ""},
    {.why = "end of the input inside the qualifiers",
     .text = "     CDS             10..20\n                     /gene=\"x", .made = 1, .rejected = false, .log = "",
     .after = ""},
    {.why = "a key longer than 19 characters", .text = "     ABCDEFGHIJKLMNOPQRSTUVWXYZ 10..20\nORIGIN\n", .made = 0,
     .rejected = false, .log = "", .after = "ORIGIN"},
    {.why = "a location over 100000 characters", .text = long_loc + "ORIGIN\n", .made = 0, .rejected = true,
     .log = "Warning: increase parameter MAX_LOC_QUAL\nCDS ", .after = "ORIGIN"},
    {.why = "a line longer than the line buffer",
     .text = "     CDS             10..20\n                     /note=\"" + std::string(300, 'n') +
             "\"\nBASE COUNT    1 a\n",
     .made = 1, .rejected = false, .log = "", .after = "BASE COUNT    1 a"},
};

class FeaturesBadTable : public Features, public ::testing::WithParamInterface<bad_table> {};

TEST_P(FeaturesBadTable, BadTables)
{
    const bad_table &c = GetParam();
    int e = make_entry("E", 300, {"E00001"});
    FILE *f = flat_text("FEATURES             Location/Qualifiers\n" + c.text);
    std::fgets(line, sizeof line, f);
    seq_num = e;
    non_chargee = 0;
    int last = process_features(f, line, sizeof line, ntypes, type_nums, type_names, type_abbrevs,
                                counters.data(), 0, location_buf.data(), qualifier_buf.data(), 100000);
    std::fclose(f);
    EXPECT_EQ(last, e + c.made);
    EXPECT_EQ(non_chargee, c.rejected ? 1 : 0);
    std::string got = log_text();
    EXPECT_EQ(got.substr(0, c.log.size()), c.log);
    if (c.log.empty()) {
        EXPECT_EQ(got, "");
    }
    EXPECT_EQ(std::string(line), c.after);
}

INSTANTIATE_TEST_SUITE_P(Features, FeaturesBadTable, ::testing::ValuesIn(bad_tables), case_name_of_why{});

TEST_F(Features, EmptyInputEndsTheTable)
{
    int e = make_entry("E", 300, {"E00001"});
    FILE *f = flat_text("");
    std::strcpy(line, "FEATURES             Location/Qualifiers");
    seq_num = e;
    EXPECT_EQ(process_features(f, line, sizeof line, ntypes, type_nums, type_names, type_abbrevs, counters.data(), 0,
                               location_buf.data(), qualifier_buf.data(), 100000),
              e);
    EXPECT_STREQ(line, "");
    std::fclose(f);
}

TEST_F(Features, ReadFlatLocQualif)
{
    FILE *f = flat_text("                     30..40)\n                     /gene=\"abc\"\n\n"
                        "                     /note=\"a\n                     b\"\n     gene            5..9\n");
    std::strcpy(line, "     CDS             join(10..20, ");
    char key[FEAT_NAME_SIZE];
    char loc[64], qual[64];
    int64_t next = -1;
    EXPECT_EQ(read_flat_loc_qualif(f, line, sizeof line, &next, loc, sizeof loc, key, qual, sizeof qual), 0);
    EXPECT_STREQ(key, "CDS");
    EXPECT_STREQ(loc, "JOIN(10..20,30..40)");
    EXPECT_STREQ(qual, "/GENE=\"ABC\" /NOTE=\"A B\" ");
    EXPECT_STREQ(line, "     gene            5..9");
    std::fseek(f, static_cast<long>(next), SEEK_SET);
    char again[100];
    ASSERT_NE(std::fgets(again, sizeof again, f), nullptr);
    EXPECT_STREQ(again, "     gene            5..9\n");
    // Cut to fit: reported.
    std::rewind(f);
    std::strcpy(line, "     CDS             join(10..20, ");
    EXPECT_EQ(read_flat_loc_qualif(f, line, sizeof line, &next, loc, 8, key, qual, sizeof qual), 1);
    EXPECT_STREQ(loc, "JOIN(10");
    std::fclose(f);
}

// The index of pending requests follows the table, also when the entry
// processor withdraws a rejected entry's requests by lowering tot_request.
TEST_F(Features, PendingRequestsFollowTheTable)
{
    ASSERT_EQ(tot_request, 0);
    ASSERT_EQ(file_acc_request(100, 0, 2, 5, "A11111", "E.PE1"), 0);
    int saved = tot_request;
    ASSERT_EQ(file_acc_request(200, 0, 2, 5, "B22222", "E.PE2"), 0);
    ASSERT_EQ(file_acc_request(200, 0, 2, 5, "C33333", "E.PE2"), 0);
    EXPECT_EQ(pending_acc_request("B22222"), 1);
    EXPECT_EQ(find_feature_request(200, 0), 1);
    tot_request = saved;
    EXPECT_EQ(pending_acc_request("B22222"), 0);
    EXPECT_EQ(pending_acc_request("C33333"), 0);
    EXPECT_EQ(find_feature_request(200, 0), -1);
    EXPECT_EQ(pending_acc_request("A11111"), 1);
    // Filed again after the withdrawal, and refused the second time.
    ASSERT_EQ(file_acc_request(200, 0, 2, 5, "B22222", "E.PE2"), 0);
    ASSERT_EQ(file_acc_request(200, 0, 2, 5, "B22222", "E.PE2"), 0);
    EXPECT_EQ(tot_request, saved + 1);
    drop_acc_requests(100, 0);
    EXPECT_EQ(pending_acc_request("A11111"), 0);
    EXPECT_EQ(pending_acc_request("B22222"), 1);
    EXPECT_EQ(acc_request[0].annot_offset, 200);
    EXPECT_EQ(find_feature_request(200, 0), 0);
    drop_acc_requests(200, 0);
    EXPECT_EQ(tot_request, 0);
    EXPECT_EQ(pending_acc_request("B22222"), 0);
}

// Lines are read in pieces: a qualifier line longer than a piece, a NUL byte
// inside a line and a last line without its newline all come out whole.
TEST_F(Features, ReadFlatLocQualifLongLinesAndNulBytes)
{
    std::string note(600, 'x');
    std::string text = "                     /note=\"" + note + "\"\n" +
                       std::string("                     /gene=\"a") + '\0' + "b\"\n" + "     gene            5..9";
    FILE *f = flat_text(text);
    std::strcpy(line, "     CDS             10..20");
    char key[FEAT_NAME_SIZE];
    char loc[64];
    std::vector<char> qual(2000);
    int64_t next = -1;
    EXPECT_EQ(read_flat_loc_qualif(f, line, sizeof line, &next, loc, sizeof loc, key, qual.data(),
                                   static_cast<int>(qual.size())),
              0);
    EXPECT_STREQ(loc, "10..20");
    // A NUL byte reads as a blank, as in every line of a division file; the
    // line after it is still read from its own start.
    EXPECT_EQ(std::string(qual.data()), "/NOTE=\"" + std::string(600, 'X') + "\" /GENE=\"A B\" ");
    EXPECT_STREQ(line, "     gene            5..9");
    EXPECT_EQ(next, static_cast<int64_t>(text.size() - std::strlen("     gene            5..9")));
    std::fclose(f);
}

}  // namespace

TEST_F(Features, FeatureKeysFindTheirKeywordOnceAndLeaveItsRecordInPkey)
{
    const char *keys[] = {"CDS", "MISC_FEATURE", "GENE", "CDS", "GENE", "MISC_FEATURE"};
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        int kw = feature_keyword(key);
        ASSERT_NE(kw, 0);
        EXPECT_EQ(kw, iknum(key, kkey));
        // Found again, remembered or not, it is the record crekeyword answers.
        int again = std::strcmp(key, "MISC_FEATURE") == 0 ? crekeyword(nullptr, key) : crekeyword("MISC_FEATURE", key);
        EXPECT_EQ(again, kw);
        EXPECT_EQ(feature_keyword(key), kw);
        EXPECT_EQ(std::string(pkey + KEY_NAME, std::strlen(key)), key);
        EXPECT_EQ(pkey[KEY_NAME + std::strlen(key)], ' ');
    }
    EXPECT_FALSE(is_keyw_root(feature_keyword("CDS")));
    EXPECT_TRUE(is_keyw_root(feature_keyword("MISC_FEATURE")));
    EXPECT_EQ(log_text(), "");
}

// A feature's address is the offset of its first line however the lines
// before it end: CRLF, NUL bytes, a line far longer than any kept.
TEST_F(Features, FeatureOffsetsCountEveryByteOfTheLinesBefore)
{
    std::string text = "LOCUS       E            500 bp    DNA\n"
                       "FEATURES             Location/Qualifiers\n"
                       "     source          1..500\r\n"
                       "                     /organism=\"X\"\r\n"
                       "     CDS             10..100\r\n"
                       "                     /note=\"a";
    text += std::string(1, '\0') + "b\"\n";
    text += "     misc_feature    110..200\n"
            "                     /note=\"" + std::string((size_t(1) << 20) + 5000, 'x') + "\"\n"
            "     CDS             310..400\n"
            "                     /product=\"p\"\n"
            "ORIGIN\n//\n";
    const std::string path = dir + "/offs.seq";
    {
        FILE *w = std::fopen(path.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), w), text.size());
        std::fclose(w);
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int e = make_entry("E", 500, {"E00001"});   // a fixture entry: only its records are used
    std::fseek(f, static_cast<long>(text.find("FEATURES")), SEEK_SET);
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    seq_num = e;
    non_chargee = 0;
    int last = process_features(f, line, sizeof line, ntypes, type_nums, type_names, type_abbrevs, counters.data(),
                                0, location_buf.data(), qualifier_buf.data(), 100000);
    std::fclose(f);
    EXPECT_STREQ(line, "ORIGIN");
    std::vector<int> offsets;
    for (int s = e + 1; s <= last; ++s) {
        dir_read(ksub, s, 1, psub);
        for (int o : short_values(get_int(psub, SUB_PLOC))) offsets.push_back(o);
    }
    EXPECT_EQ(offsets, (std::vector<int>{static_cast<int>(text.find("     CDS             10..100")),
                                         static_cast<int>(text.find("     CDS             310..400"))}));
}
