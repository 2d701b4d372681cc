// The loader's one pass over an entry's sequence lines: where they start, whether a "//" line ends them, how many residues they hold.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idxcheck_run.h"
#include "load_support.h"
#include "test_db.h"

namespace {

// n residues in lines of 60, numbered as GenBank and EMBL write them, or
// (bare) the residues alone from the first column.
std::string residue_lines(bool embl, int n, bool bare = false)
{
    static const char bases[] = "acgt";
    std::string out;
    for (int done = 0; done < n;) {
        std::string line = bare ? "" : (embl ? "     " : std::string(9 - std::to_string(done + 1).size(), ' ') +
                                                              std::to_string(done + 1) + " ");
        for (int k = 0; k < 60 && done < n; ++k, ++done) {
            if (!bare && k > 0 && k % 10 == 0) line += ' ';
            line += bases[done % 4];
        }
        if (embl && !bare) line += "  " + std::to_string(done);
        out += line + "\n";
    }
    return out;
}

// An entry whose first line says 1 residue, with the given sequence block
// (from the ORIGIN or SQ line to the "//" line).
std::string entry_with(bool embl, const std::string &name, const std::string &acc, const std::string &sequence)
{
    if (embl)
        return "ID   " + name + "; SV 1; linear; genomic DNA; STD; INV; 1 BP.\nAC   " + acc + ";\nDE   Entry " + name +
               ".\nFH   Key             Location/Qualifiers\nFH\nFT   CDS             1..12\n" + sequence;
    char locus[100];
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name.c_str(), 1);
    return std::string(locus) + "DEFINITION  Entry " + name + ".\nACCESSION   " + acc +
           "\nFEATURES             Location/Qualifiers\n     CDS             1..12\n" + sequence;
}

struct scan_case {
    const char *what;
    bool embl;
    std::string sequence;   // from the ORIGIN or SQ line on, "//" line included
    int residues;           // what the sequence lines hold
    bool last;              // the entry ends the file (else NEXT follows it)
};

void PrintTo(const scan_case &c, std::ostream *os) { *os << c.what; }

class SequenceScan : public ::testing::TestWithParam<scan_case> {};

// Each row once went wrong in a rewrite of the pass: the count, the start of
// the sequence, or the entry after it.
TEST_P(SequenceScan, CountsTheResiduesAndLeavesTheNextEntryWhole)
{
    const scan_case &c = GetParam();
    const std::string origin = c.embl ? "SQ   Sequence 1 BP;\n" : "ORIGIN\n";
    std::string next = entry_with(c.embl, "NEXT", "ZA000009", origin + residue_lines(c.embl, 24) + "//\n");
    std::string text = entry_with(c.embl, "FIRST", "ZA000001", origin + residue_lines(c.embl, 24) + "//\n");
    text += c.last ? next + entry_with(c.embl, "SCAN", "ZA000005", c.sequence)
                   : entry_with(c.embl, "SCAN", "ZA000005", c.sequence) + next;
    const std::string message =
        "Warning: SCAN: the first line gives 1 residues, the sequence lines hold " + std::to_string(c.residues) + "\n";
    for (char mode : {'a', 'd'}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        test_db db;
        dbcreate_options opt = db.default_options();
        opt.divisions = {"INV"};
        opt.embl = c.embl;
        opt.long_acc = true;
        ASSERT_EQ(db.create(opt), 0);
        std::string path = db.write_division_file(c.embl ? "INV.dat" : "INV.seq", text);
        program_result r;
        if (mode == 'd') {
            r = run_program("idxload", {"d", "INV"}, {}, db.root());
        } else {
            write_whole_file(db.root() + "/run.adr", address_file_for({{"INV", path}}, c.embl ? "ID   " : "LOCUS"));
            r = run_program("idxload", {"a", "run.adr"}, {}, db.root());
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "lues=3  chargees=3")) << r.out;
        EXPECT_TRUE(contains(r.out, message)) << r.out;
        EXPECT_FALSE(contains(r.out, "has no // line")) << r.out;
        program_result scan = run_program("idxread", {"fasta", "SCAN"});
        EXPECT_EQ(scan.status, 0) << scan.err;
        EXPECT_EQ(fasta_residues(scan.out).size(), static_cast<size_t>(c.residues));
        for (const char *name : {"FIRST", "NEXT"}) {
            program_result fa = run_program("idxread", {"fasta", name});
            EXPECT_EQ(fa.status, 0) << name << fa.err;
            EXPECT_EQ(fasta_residues(fa.out), "acgtacgtacgtacgtacgtacgt") << name;
        }
        program_result check = run_idxcheck(db.db_dir(), db.divisions_dir(), true);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
}

std::vector<scan_case> scan_cases()
{
    std::string nul_line = "        1 acgtac";
    nul_line += '\0';
    nul_line += "gtac acgt\n";
    return {
        // Far longer than the blocks the pass reads, which grow from 16 KB to 64 KB.
        {"GenBankLongSequence", false, "ORIGIN\n" + residue_lines(false, 100000) + "//\n", 100000, false},
        {"EmblLongSequence", true, "SQ   Sequence 1 BP;\n" + residue_lines(true, 100000) + "//\n", 100000, false},
        // Residues from the first column: the bytes held back to look for "//" count too.
        {"ResiduesFromTheFirstColumn", false, "ORIGIN\n" + residue_lines(false, 130, true) + "//\n", 130, false},
        // A NUL byte is no residue (the line reader turns it into a blank).
        {"NulByteInASequenceLine", false, "ORIGIN\n" + nul_line + "//\n", 14, false},
        // The sequence starts after the whole ORIGIN line, however long.
        {"LongOriginLine", false, "ORIGIN" + std::string(300, ' ') + "x\n" + residue_lines(false, 70) + "//\n", 70,
         false},
        // A first sequence line starting "CO" is still read for its residues.
        {"FirstLineStartingWithCo", false, "ORIGIN\nCOACGTACGT\n" + residue_lines(false, 20) + "//\n", 30, false},
        // The file ends on the "//" line without a newline.
        {"EndLineWithoutNewline", false, "ORIGIN\n" + residue_lines(false, 61) + "//", 61, true},
        {"EmblEndLineWithoutNewline", true, "SQ   Sequence 1 BP;\n" + residue_lines(true, 61) + "//", 61, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Rows, SequenceScan, ::testing::ValuesIn(scan_cases()),
                         [](const auto &info) { return std::string(info.param.what); });

}   // namespace
