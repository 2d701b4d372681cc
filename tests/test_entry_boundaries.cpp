// Entries loaded whole or not at all: a second feature table, entries cut short before their "//" line, and CRLF files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idxcheck_run.h"
#include "load_support.h"
#include "real_data.h"
#include "test_db.h"

namespace {

// A small entry of either format: name, accession, 24 bases, one CDS.
std::string entry_text(bool embl, const std::string &name, const std::string &acc, const std::string &features = "")
{
    if (embl) {
        return "ID   " + name + "; SV 1; linear; genomic DNA; STD; INV; 24 BP.\nAC   " + acc +
               ";\nDE   Entry " + name + ".\nFH   Key             Location/Qualifiers\nFH\n" +
               (features.empty() ? "FT   CDS             1..12\n" : features) +
               "SQ   Sequence 24 BP; 6 A; 6 C; 6 G; 6 T; 0 other;\n"
               "     acgtacgtac ccccgggggt tttt                                        24\n//\n";
    }
    char locus[100];
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name.c_str(), 24);
    return std::string(locus) + "DEFINITION  Entry " + name + ".\nACCESSION   " + acc +
           "\nFEATURES             Location/Qualifiers\n" + (features.empty() ? "     CDS             1..12\n" : features) +
           "ORIGIN\n        1 acgtacgtac ccccgggggt tttt\n//\n";
}

// A database of one division INV of the format, its file holding text.
class EntryFile {
public:
    explicit EntryFile(bool embl) : embl_(embl)
    {
        dbcreate_options opt = db.default_options();
        opt.divisions = {"INV"};
        opt.embl = embl;
        opt.long_acc = true;
        EXPECT_EQ(db.create(opt), 0);
    }
    // Loads text in address mode ('a', an address file of every first line) or division mode ('d').
    program_result load(const std::string &text, char mode)
    {
        std::string path = db.write_division_file(embl_ ? "INV.dat" : "INV.seq", text);
        if (mode == 'd') return run_program("idxload", {"d", "INV"}, {}, db.root());
        write_whole_file(db.root() + "/run.adr", address_file_for({{"INV", path}}, embl_ ? "ID   " : "LOCUS"));
        return run_program("idxload", {"a", "run.adr"}, {}, db.root());
    }
    std::string sound()
    {
        program_result c = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
        return c.status == 0 ? "" : c.out + c.err;
    }
    test_db db;

private:
    bool embl_;
};

struct table_case {
    const char *what;
    bool embl;
    std::string second_table;   // lines of a second feature table
};

void PrintTo(const table_case &c, std::ostream *os) { *os << c.what; }

class SecondFeatureTable : public ::testing::TestWithParam<table_case> {};

// A second table once numbered its subsequences from the entry again, over
// those of the first: hash chains and lists then named records never written.
TEST_P(SecondFeatureTable, OnlyTheFirstTableIsLoaded)
{
    const table_case &c = GetParam();
    for (char mode : {'a', 'd'}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        EntryFile f(c.embl);
        std::string text = entry_text(c.embl, "TWOFT", "ZA000001");
        size_t at = text.find(c.embl ? "SQ   " : "ORIGIN");
        text.insert(at, c.second_table);
        program_result r = f.load(entry_text(c.embl, "BEFORE", "ZA000002") + text, mode);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Warning: entry TWOFT has a second feature table: only the first one is loaded\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "lues=2  chargees=2")) << r.out;
        EXPECT_TRUE(contains(r.out, "created subsequences=2")) << r.out;
        EXPECT_EQ(f.sound(), "");
        program_result s = run_program("idxread", {"subseqs", "TWOFT"});
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(count_line_starts(s.out, "TWOFT."), 1) << s.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SecondFeatureTable,
    ::testing::Values(
        table_case{"GenBankTwice", false, "FEATURES             Location/Qualifiers\n     CDS             2..20\n"},
        table_case{"GenBankThrice", false,
                   "FEATURES             Location/Qualifiers\n     CDS             2..20\n"
                   "FEATURES             Location/Qualifiers\n     CDS             3..21\n     CDS             4..9\n"},
        table_case{"EmblTwice", true, "FH   Key             Location/Qualifiers\nFH\nFT   CDS             2..20\n"},
        table_case{"EmblHeaderAlone", true, "FH   Key             Location/Qualifiers\n"}),
    [](const auto &info) { return std::string(info.param.what); });

struct cut_case {
    const char *what;
    bool embl;
    bool at_end;       // the cut entry is the last of the file (else BEFORE and AFTER surround it)
    bool keep_origin;  // the cut falls after the sequence line (else before it)
};

void PrintTo(const cut_case &c, std::ostream *os) { *os << c.what; }

class EntryWithoutEnd : public ::testing::TestWithParam<cut_case> {};

// An entry cut short once took the next entry's lines for its sequence.
TEST_P(EntryWithoutEnd, IsRejectedAndItsNeighboursLoad)
{
    const cut_case &c = GetParam();
    std::string cut = entry_text(c.embl, "CUT", "ZA000003");
    cut.resize(cut.size() - 3);   // without "//\n"
    if (!c.keep_origin) cut.resize(cut.find(c.embl ? "SQ   " : "ORIGIN"));
    std::string text = entry_text(c.embl, "BEFORE", "ZA000002") + cut;
    if (!c.at_end) text += entry_text(c.embl, "AFTER", "ZA000004");
    std::vector<std::string> loaded = {"BEFORE"};
    if (!c.at_end) loaded.push_back("AFTER");
    for (char mode : {'a', 'd'}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        EntryFile f(c.embl);
        program_result r = f.load(text, mode);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Warning: entry CUT has no // line\n")) << r.out;
        EXPECT_EQ(f.sound(), "");
        EXPECT_EQ(run_program("idxread", {"entry", "CUT"}).status, 1);
        EXPECT_EQ(run_program("idxread", {"fasta", "ZA000003"}).status, 1);
        for (const std::string &name : loaded) {
            program_result fa = run_program("idxread", {"fasta", name});
            EXPECT_EQ(fa.status, 0) << name << fa.err;
            EXPECT_EQ(fasta_residues(fa.out), "acgtacgtacccccgggggttttt") << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, EntryWithoutEnd,
                         ::testing::Values(cut_case{"GenBankBeforeNext", false, false, true},
                                           cut_case{"GenBankAtEnd", false, true, true},
                                           cut_case{"GenBankNoSequenceLineBeforeNext", false, false, false},
                                           cut_case{"EmblBeforeNext", true, false, true},
                                           cut_case{"EmblAtEnd", true, true, true},
                                           cut_case{"EmblNoSequenceLineAtEnd", true, true, false}),
                         [](const auto &info) { return std::string(info.param.what); });

// The same file with CRLF line ends answers as with LF ends: every accession
// (the last one of a line kept its carriage return), every sequence.
std::string crlf(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// Every accession of the file's ACCESSION / AC lines, and every entry name,
// of the entries with a sequence (a constructed entry has none and is rejected).
void names_of(const std::string &text, bool embl, std::vector<std::string> *accessions, std::vector<std::string> *names)
{
    std::vector<std::string> accs, name;
    for (const std::string &line : lines_of(text)) {
        bool first = embl ? line.compare(0, 5, "ID   ") == 0 : line.compare(0, 6, "LOCUS ") == 0;
        if (first) {
            accs.clear();
            size_t b = line.find_first_not_of(' ', embl ? 5 : 6);
            size_t e = line.find_first_of("; ", b);
            name = {line.substr(b, e - b)};
        }
        bool acc = embl ? line.compare(0, 5, "AC   ") == 0 : line.compare(0, 12, "ACCESSION   ") == 0;
        for (size_t i = embl ? 5 : 12; acc && i < line.size();) {
            size_t b = line.find_first_not_of("; ", i);
            if (b == std::string::npos) break;
            size_t e = line.find_first_of("; ", b);
            std::string w = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
            if (w.find('-') == std::string::npos) accs.push_back(w);
            i = e == std::string::npos ? line.size() : e;
        }
        if (line.compare(0, embl ? 5 : 6, embl ? "SQ   " : "ORIGIN") == 0) {
            accessions->insert(accessions->end(), accs.begin(), accs.end());
            names->insert(names->end(), name.begin(), name.end());
        }
    }
}

std::vector<std::string> fasta_of(const std::vector<std::string> &names)
{
    std::vector<std::string> args{"fasta"};
    args.insert(args.end(), names.begin(), names.end());
    return args;
}

struct crlf_case {
    const char *what;
    bool embl;
    std::string path;   // empty: the real file is absent
};

void PrintTo(const crlf_case &c, std::ostream *os) { *os << c.what; }

class CrlfFile : public ::testing::TestWithParam<crlf_case> {};

TEST_P(CrlfFile, AnswersAsTheLfFile)
{
    const crlf_case &c = GetParam();
    std::string text = c.path.rfind("sample/", 0) == 0 ? source_file(c.path) : read_whole_file(c.path);
    if (text.empty()) GTEST_SKIP() << c.path << " is not there";
    std::vector<std::string> accessions, names;
    names_of(text, c.embl, &accessions, &names);
    ASSERT_FALSE(accessions.empty());
    std::vector<std::string> answers;
    for (const std::string &version : {text, crlf(text)}) {
        EntryFile f(c.embl);
        program_result r = f.load(version, 'a');
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(f.sound(), "");
        program_result by_acc = run_program("idxread", fasta_of(accessions));
        EXPECT_EQ(by_acc.status, 0) << by_acc.err;
        program_result by_name = run_program("idxread", fasta_of(names));
        EXPECT_EQ(by_name.status, 0) << by_name.err;
        answers.push_back(by_acc.out + by_name.out);
    }
    EXPECT_EQ(answers[0], answers[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CrlfFile,
    ::testing::Values(crlf_case{"SampleGenBank", false, "sample/ZVGB.seq"},
                      crlf_case{"SampleEmbl", true, "sample/ZVEMBL.dat"},
                      crlf_case{"RealGenBank", false, real_data_file(real_genbank, "gbrod1.seq")},
                      crlf_case{"RealEmbl", true, real_data_file(real_embl, "rod.dat")}),
    [](const auto &info) { return std::string(info.param.what); });

// Found by fuzzing: subsequences of an entry "IOL." were named "IOL..PE1", whose
// entry reads as "IOL", which does not exist.  The neighbours load.
TEST(EntryName, WithAFullStopIsRejected)
{
    for (bool embl : {false, true}) {
        SCOPED_TRACE(embl ? "EMBL" : "GenBank");
        EntryFile f(embl);
        program_result r = f.load(entry_text(embl, "ONE", "ZA000001") + entry_text(embl, "IOL.", "ZA000002") +
                                      entry_text(embl, "TWO", "ZA000003"),
                                  'a');
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Warning: entry name IOL. holds a full stop\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "lues=3  chargees=2")) << r.out;
        EXPECT_EQ(f.sound(), "");
    }
}

// Found by fuzzing: the newer EMBL ID line "ID   ODD NAME; SV 1; ..." gave the
// entry the name "ODD NAME", which reload planning and idxcheck read as "ODD".
// It is the first word now, as in the older layout.
TEST(EntryName, OfTheNewerIdLineIsItsFirstWord)
{
    EntryFile f(true);
    std::string text = entry_text(true, "ODD", "ZA000001");
    text.replace(0, text.find(';'), "ID   ODD NAME");
    program_result r = f.load(text, 'a');
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "---->ODD\n")) << r.out;
    EXPECT_EQ(f.sound(), "");
    EXPECT_EQ(run_program("idxread", {"entry", "ODD"}).status, 0);
}

}   // namespace
