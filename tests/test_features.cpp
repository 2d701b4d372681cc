// Tests of feature table reading: names, keywords, exons used elsewhere, requests between entries, bad tables, real divisions.
#include <algorithm>
#include <functional>
#include <map>

#include "data/features/feat_test_db.h"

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
    ASSERT_EQ(chromosome_calls().size(), 1u);
    EXPECT_EQ(chromosome_calls()[0].first, "7Q31");
    EXPECT_EQ(chromosome_calls()[0].second, e);
}

TEST_F(Features, NameTooLongSkipsTheFeature)
{
    int l = make_entry("ABCDEFGHIJKL", 2000, {"L00001"});
    int last = features_of("ABCDEFGHIJKL", l);
    EXPECT_EQ(last, l + 9);
    EXPECT_EQ(sub_name(l + 9), "ABCDEFGHIJKL.PE9");
    EXPECT_EQ(log_text(), "Warning: subsequence name too long: ABCDEFGHIJKL.PE10\n"
                          "Warning: subsequence name too long: ABCDEFGHIJKL.PE11\n");
    EXPECT_EQ(non_chargee, 0);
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
    complete_acc_request(lastloc, &lastsub, location_buf.data(), qualifier_buf.data(), 100000);
    EXPECT_EQ(tot_request, 0);
    sub_info s = info(lastsub);
    EXPECT_EQ(s.name, "B.B");   // its gene names it
    EXPECT_EQ(s.pieces, (std::vector<piece>{{"A1", 1, 50}, {"B", 1, 30}}));
    std::vector<int> of_a1 = subseqs_of(a1), of_b = subseqs_of(b);
    EXPECT_NE(std::find(of_a1.begin(), of_a1.end(), lastsub), of_a1.end());
    EXPECT_NE(std::find(of_b.begin(), of_b.end(), lastsub), of_b.end());
}

TEST_F(Features, RequestWaitsForBothAccessions)
{
    int c = make_entry("C", 200, {"C00001"});
    features_of("C", c);
    ASSERT_EQ(tot_request, 1);
    make_entry("A1", 100, {"A1"});
    int before = lastsub;
    complete_acc_request(lastloc, &lastsub, location_buf.data(), qualifier_buf.data(), 100000);
    EXPECT_EQ(lastsub, before);
    ASSERT_EQ(tot_request, 2);
    EXPECT_STREQ(acc_request[1].acc, "A2");

    list_unsatisfied_requests(log, location_buf.data(), 100000);
    EXPECT_EQ(log_text(), "\nWarning: 2 accession # requests remain unsatisfied; list follows\n"
                          "C                calls A1 in JOIN(A1:1..50,A2:1..40)\n"
                          "C                calls A2 in JOIN(A1:1..50,A2:1..40)\n");

    make_entry("A2", 100, {"A2"});
    complete_acc_request(lastloc, &lastsub, location_buf.data(), qualifier_buf.data(), 100000);
    EXPECT_EQ(tot_request, 0);
    EXPECT_EQ(info(lastsub).pieces, (std::vector<piece>{{"A1", 1, 50}, {"A2", 1, 40}}));
    EXPECT_EQ(info(lastsub).name, "C.PE1");
    // Made for C although no piece lies in C: C's list holds it too.
    std::vector<int> of_c = subseqs_of(c);
    EXPECT_NE(std::find(of_c.begin(), of_c.end(), lastsub), of_c.end());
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
    std::vector<int> of_x1 = subseqs_of(x1);
    EXPECT_NE(std::find(of_x1.begin(), of_x1.end(), h + 4), of_x1.end());
    // Read again (as a later exon would), the feature already has its subsequence.
    char qual[] = "/USEDIN=X12345:XCDS ";
    process_exon(qual, location_buf.data(), qualifier_buf.data(), 100000, ntypes, type_names, type_abbrevs,
                 type_nums, &lastsub);
    EXPECT_EQ(lastsub, h + 4);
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
    std::vector<int> of_y = subseqs_of(y);
    EXPECT_EQ(std::find(of_y.begin(), of_y.end(), y + 1), of_y.end());
    undo_rejected_entry_subseqs(y, last);
    EXPECT_EQ(isenum("X1.PE1"), 0);
    dir_read(ksub, y + 1, 1, psub);
    EXPECT_EQ(std::memcmp(psub, DELETED_NAME, SUB_NAMELEN), 0);
    of_y = subseqs_of(x1);
    EXPECT_EQ(std::find(of_y.begin(), of_y.end(), y + 1), of_y.end());
    std::vector<int> of_a1 = subseqs_of(a1);
    EXPECT_EQ(std::find(of_a1.begin(), of_a1.end(), y + 1), of_a1.end());
}

// A temporary flat file holding text.
FILE *flat_text(const std::string &text)
{
    FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

TEST_F(Features, BadTables)
{
    int e = make_entry("E", 300, {"E00001"});
    struct bad_table {
        const char *why;
        std::string text;       // lines after the FEATURES line
        int made;               // subsequences made
        bool rejected;
        std::string log;
        std::string after;      // line left in the buffer
    };
    std::string long_loc = "     CDS             join(";
    std::string cont = "\n                     ";
    for (int i = 0; i < 15000; ++i) long_loc += "10..20," + (i % 6 == 5 ? cont : std::string());
    long_loc += "30..40)\n";
    const std::vector<bad_table> cases = {
        {"only continuation lines", "                     /note=\"x\"\n                     /note=\"y\"\nORIGIN\n", 0,
         false, "", "ORIGIN"},
        {"end of the input inside a feature", "     CDS             join(10..20,\n                     30..40)", 1,
         false, "", ""},
        {"end of the input inside the qualifiers", "     CDS             10..20\n                     /gene=\"x", 1,
         false, "", ""},
        {"a key longer than 19 characters", "     ABCDEFGHIJKLMNOPQRSTUVWXYZ 10..20\nORIGIN\n", 0, false, "", "ORIGIN"},
        {"a location over 100000 characters", long_loc + "ORIGIN\n", 0, true,
         "Warning: increase parameter MAX_LOC_QUAL\nCDS ", "ORIGIN"},
        {"a line longer than the line buffer", "     CDS             10..20\n                     /note=\"" +
                                                   std::string(300, 'n') + "\"\nBASE COUNT    1 a\n",
         1, false, "", "BASE COUNT    1 a"},
    };
    for (const bad_table &c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        e = make_entry("E", 300, {"E00001"});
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
}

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

// ---- the real divisions -----------------------------------------------------

struct tally {
    int entries = 0, features = 0, typed = 0, made = 0, whole = 0;
    std::map<std::string, int> skipped;
};

// Loads the feature tables of every entry of one real division, with entry
// records written as the entry processor writes them, and counts what came of
// the features of the database's types.
tally load_division(FILE *f, bool is_embl, int &lastsub, int &lastloc,
                    const std::function<int(const std::string &, int, const std::vector<std::string> &, int64_t)> &mk,
                    std::vector<char> &locb, std::vector<char> &qualb, int ntypes, int *nums, char **names,
                    char **abbrevs, std::vector<int> &counters)
{
    (void)lastloc;
    tally t;
    char line[100];
    int64_t pos = ftello(f);
    int entry = 0;
    std::vector<std::string> accs;
    std::string name;
    int length = 0;
    int64_t entry_pos = 0;
    bool have_line = false;
    for (;;) {
        if (!have_line) {
            pos = ftello(f);
            if (!std::fgets(line, sizeof line, f)) break;
            if (!std::strchr(line, '\n')) {
                int c;
                while ((c = std::fgetc(f)) != EOF && c != '\n') {
                }
            }
        }
        have_line = false;
        std::string l(line);
        if ((!is_embl && l.rfind("LOCUS", 0) == 0) || (is_embl && l.rfind("ID   ", 0) == 0)) {
            char nm[64] = "";
            std::sscanf(l.c_str() + (is_embl ? 5 : 12), "%63[^ ;]", nm);
            name = nm;
            size_t bp = l.find(is_embl ? " BP." : " bp");
            size_t s = l.rfind(is_embl ? ';' : ' ', bp == std::string::npos ? 0 : bp - 1);
            length = bp != std::string::npos && s != std::string::npos ? std::atoi(l.c_str() + s + 1) : 0;
            entry_pos = pos;
            accs.clear();
            entry = 0;
        } else if ((!is_embl && l.rfind("ACCESSION", 0) == 0) || (is_embl && l.rfind("AC   ", 0) == 0)) {
            std::string rest = l.substr(is_embl ? 5 : 12);
            for (char &c : rest)
                if (c == ';' || c == '\n') c = ' ';
            size_t i = 0;
            while (i < rest.size()) {
                while (i < rest.size() && rest[i] == ' ') ++i;
                size_t j = i;
                while (j < rest.size() && rest[j] != ' ') ++j;
                if (j > i && j - i <= 6) accs.push_back(rest.substr(i, j - i));
                i = j;
            }
        } else if ((!is_embl && l.rfind("FEATURES", 0) == 0) || (is_embl && l.rfind("FH", 0) == 0)) {
            if (entry == 0 && !name.empty() && isenum(name.c_str()) == 0) {
                entry = mk(name, length, accs, entry_pos);
                ++t.entries;
                seq_num = entry;
                non_chargee = 0;
                int last = process_features(f, line, sizeof line, ntypes, nums, names, abbrevs, counters.data(), 0,
                                            locb.data(), qualb.data(), 100000);
                t.made += last - entry;
                lastsub = std::max(lastsub, last);
                dir_read(ksub, entry, 1, psub);
                if (get_int(psub, SUB_TYPE) != 0) ++t.whole;
                have_line = true;
            }
        }
    }
    return t;
}

class RealDivisions : public ::testing::TestWithParam<std::tuple<const char *, const char *>> {};

TEST_P(RealDivisions, EveryTypedFeatureIsMadeOrExplained)
{
    auto [kind, division] = GetParam();
    std::string data = std::string(ZELVO_SHARED_DATA) + "/" + kind;
    bool is_embl = std::string(kind) == "embl";
    std::string path = data + "/" + division + (is_embl ? ".dat" : ".seq");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;

    reset_all();
    char tmpl[] = "/tmp/feat_real_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    dbcreate_options opt;
    opt.db_dir = dir + "/db";
    opt.divisions_dir = data;
    opt.embl = is_embl;
    opt.divisions = {division};
    ASSERT_EQ(create_database(opt), 0);
    setenv("zelvo", opt.db_dir.c_str(), 1);
    setenv("gcgzelvo", data.c_str(), 1);
    dir_zelvoopen("WP");
    ASSERT_NE(init_acchash(), nullptr);
    int *nums;
    char **names, **abbrevs;
    int ntypes = loadtypes(&nums, &names, &abbrevs);
    std::vector<int> counters(static_cast<size_t>(ntypes), 0);
    FILE *log = std::tmpfile();
    log_file = log;
    int lastsub = read_first_rec(ksub, nullptr), lastloc = read_first_rec(kloc, nullptr);
    std::vector<char> locb(100000), qualb(100000);
    auto mk = [&](const std::string &name, int length, const std::vector<std::string> &accs, int64_t off) {
        int sub = ++lastsub, loc = ++lastloc;
        std::memset(psub, 0, LEN_SUBSEQ);
        char padded[SUB_NAMELEN + 1];
        padtosize(padded, name.c_str(), SUB_NAMELEN);
        std::memcpy(psub, padded, SUB_NAMELEN);
        put_int(psub, SUB_LENGTH, length);
        put_int(psub, SUB_PLOC, loc);
        dir_write(ksub, sub, 1, psub);
        std::memset(ploc, 0, LEN_LOCUS);
        put_int(ploc, LOC_SUB, sub);
        put_int(ploc, LOC_ANNOT_ADDR, static_cast<int>(poffset(0, static_cast<uint32_t>(off))));
        dir_write(kloc, loc, 1, ploc);
        write_first_rec(ksub, lastsub + SUBSEQ_HEADROOM, 0);
        write_first_rec(kloc, lastloc, 0);
        addhsh(sub, ksub);
        for (const std::string &a : accs) {
            int rec = find_cre_acc(a.c_str(), 1);
            if (rec == 0) continue;
            mdshrt(kacc, rec, 1, sub, nullptr);
            mdshrt(kloc, loc, 10, rec, nullptr);
        }
        return sub;
    };
    FILE *f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    tally t = load_division(f, is_embl, lastsub, lastloc, mk, locb, qualb, ntypes, nums, names, abbrevs,
                            counters);
    std::fclose(f);

    // Every line of the log is a message the rules explain.
    std::fflush(log);
    std::rewind(log);
    char buf[4096];
    std::string last_warning;
    while (std::fgets(buf, sizeof buf, log)) {
        std::string l(buf);
        if (l.rfind("Warning: cannot process feature: ", 0) == 0) {
            std::string reason = l.substr(33);
            reason.pop_back();
            ++t.skipped[reason];
            if (!std::fgets(buf, sizeof buf, log)) break;   // the location line
        } else if (l.rfind("Warning: subsequence name too long: ", 0) == 0) {
            ++t.skipped["name too long"];
        } else {
            ADD_FAILURE() << "unexplained log line: " << l;
        }
    }
    std::fclose(log);
    log_file = stdout;
    std::printf("%s/%s: entries=%d subsequences=%d entries typed by a whole-sequence feature=%d pending requests=%d\n",
                kind, division, t.entries, t.made, t.whole, tot_request);
    for (auto &[reason, n] : t.skipped) std::printf("    skipped %d: %s\n", n, reason.c_str());
    EXPECT_GT(t.entries, 0);
    reset_all();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Divisions, RealDivisions,
                         ::testing::Values(std::make_tuple("genbank", "gbbct1"), std::make_tuple("genbank", "gbinv1"),
                                           std::make_tuple("genbank", "gbpri1"), std::make_tuple("genbank", "gbrod1"),
                                           std::make_tuple("genbank", "gbvrt"), std::make_tuple("genbank", "gbpln2"),
                                           std::make_tuple("embl", "hum1"), std::make_tuple("embl", "pro"),
                                           std::make_tuple("embl", "inv"), std::make_tuple("embl", "vrt")));

}  // namespace
