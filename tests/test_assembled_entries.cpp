// Assembled entries: CONTIG and CO joins read through their pieces, features across pieces, pieces missing or loaded later.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load_support.h"
#include "real_data.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

std::string revcomp(const std::string &s)
{
    std::string out(s.rbegin(), s.rend());
    for (char &c : out) c = c == 'a' ? 't' : c == 't' ? 'a' : c == 'c' ? 'g' : c == 'g' ? 'c' : c;
    return out;
}

std::string locus_line(const std::string &name, long long length)
{
    std::string head = "LOCUS       " + name;
    std::string len = std::to_string(length);
    head += std::string(head.size() + 1 < 40 - len.size() ? 40 - len.size() - head.size() : 1, ' ');
    return head + len + " bp    DNA     linear   CON 12-MAR-2021\n";
}

// An entry with its bases.
std::string plain_entry(const std::string &name, const std::string &bases, const std::string &date = "12-MAR-2021")
{
    std::string head = locus_line(name, static_cast<long long>(bases.size()));
    head.replace(head.size() - 12, 11, date);
    return head + "ACCESSION   " + name + "\nFEATURES             Location/Qualifiers\n     source          1.." +
           std::to_string(bases.size()) + "\nORIGIN\n" + sequence_lines_of(bases) + "//\n";
}

// An assembled entry: its join written over CONTIG lines of at most 70 characters.
std::string contig_entry(const std::string &name, long long length, const std::string &join,
                         const std::vector<std::string> &features = {})
{
    std::string out = locus_line(name, length) + "ACCESSION   " + name +
                      "\nFEATURES             Location/Qualifiers\n     source          1.." + std::to_string(length) +
                      "\n";
    for (const std::string &f : features) out += (f[0] == '/' ? std::string(21, ' ') : std::string(5, ' ')) + f + "\n";
    for (size_t i = 0; i < join.size(); i += 68) out += (i == 0 ? "CONTIG      " : "            ") + join.substr(i, 68) + "\n";
    return out + "//\n";
}

// The residues of a FASTA answer, in lower case as the fixtures write them
// (idxread prints upper case unless asked for the file's case).
std::string residues(const program_result &fasta) { return fasta_residues(fasta.out); }

class AssembledEntries : public ::testing::Test {
protected:
    program_result load(const std::string &text)
    {
        files = {{"CON", db.write_division_file("CON.seq", text)}};
        program_result init = run_program("idxinit", {"CON"});
        EXPECT_EQ(init.status, 0) << init.err;
        write_whole_file(db.root() + "/run.adr", address_file_for(files, "LOCUS"));
        return run_program("idxload", {"a", "run.adr"}, {}, db.root());
    }
    void expect_sound()
    {
        program_result check = run_program("idxcheck", {});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    test_db db;
    std::vector<std::pair<std::string, std::string>> files;
};

// Three pieces, the second on the minus strand, the third loaded after the
// assembly; a CDS across the first two; a gap of unknown length.
TEST_F(AssembledEntries, JoinOfThreePiecesReadsThroughThem)
{
    std::string p1 = bases_of("PA000001", 100), p2 = bases_of("PA000002", 80), p3 = bases_of("PA000003", 60);
    p1.replace(94, 6, "atgaaa");                  // the CDS starts at base 95 of the assembly...
    p2.replace(74, 6, revcomp("ccctaa"));         // ...and ends in the second piece, read on the minus strand
    std::string join = "join(PA000001.1:1..100,complement(PA000002.1:1..80),gap(10),gap(unk100),PA000003.2:1..60)";
    std::string text = plain_entry("PA000001", p1) + plain_entry("PA000002", p2) +
                       contig_entry("SCAFF1", 350, join,
                                    {"CDS             95..106", "/translation=\"MKP\""}) +
                       contig_entry("SCAFF2", 110, "join(PA000001.1:1..100,PA000009.1:1..10)") +
                       plain_entry("PA000003", p3);
    program_result r = load(text);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "lues=5  chargees=5")) << r.out;
    EXPECT_TRUE(contains(r.out, "1 accession # requests remain unsatisfied")) << r.out;   // PA000009 only

    std::string whole = p1 + revcomp(p2) + std::string(110, 'n') + p3;
    program_result f = run_program("idxread", {"fasta", "SCAFF1"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(residues(f), whole);
    program_result range = run_program("idxread", {"fasta", "SCAFF1", "--range", "95..200"});
    EXPECT_EQ(residues(range), whole.substr(94, 106));
    program_result minus = run_program("idxread", {"fasta", "SCAFF1", "--range", "95..106", "--strand", "-"});
    EXPECT_EQ(residues(minus), revcomp("atgaaaccctaa"));
    program_result prot = run_program("idxread", {"translate", "SCAFF1.PE1"});
    EXPECT_EQ(residues(prot), "mkp*") << prot.err;
    program_result subs = run_program("idxread", {"subseqs", "SCAFF1"});
    EXPECT_TRUE(contains(subs.out, "SCAFF1.CON1\tCONTIG\t350\t")) << subs.out;   // made when PA000003 arrived
    EXPECT_TRUE(contains(run_program("idxread", {"subseqs", "PA000003"}).out, "SCAFF1.CON1")) << subs.out;
    program_result record = run_program("idxread", {"record", "SCAFF1"});
    EXPECT_TRUE(contains(record.out, "CONTIG      join(PA000001.1")) << record.out;

    // A piece that is not in the database: said, and exit status 1.
    program_result missing = run_program("idxread", {"fasta", "SCAFF2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "SCAFF2 is assembled from pieces that are not in the database: PA000009"))
        << missing.err;
    expect_sound();

    // A changed piece is reloaded: the assembly goes with it and comes back.
    std::string changed = text;
    std::string old_p2 = plain_entry("PA000002", p2);
    changed.replace(changed.find(old_p2), old_p2.size(), plain_entry("PA000002", p2, "13-MAR-2021"));
    db.write_division_file("CON.seq", changed);
    program_result again = run_program("idxload", {"d", "CON"}, {}, db.root());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(contains(again.out, "Created SCAFF1.CON1")) << again.out;
    EXPECT_EQ(residues(run_program("idxread", {"fasta", "SCAFF1"})), whole);
    expect_sound();
}

// Joins that cannot be assembled as they stand: a warning when loading, a
// defined answer when reading, the entry loaded.
TEST_F(AssembledEntries, BadJoins)
{
    std::string p1 = bases_of("PA000001", 100);
    std::string many;
    for (int i = 0; i < 100000; i++) many += (i ? "," : "") + std::string("PA000001.1:7..7");
    struct row {
        std::string name, join;
        long long length;
        std::string warning;   // in the log
        bool readable;         // idxread fasta gives its residues
    };
    const std::vector<row> rows = {
        {"SELFREF", "join(PA000001.1:1..10,SELFREF.1:1..5)", 15, "SELFREF: its join names the entry itself", false},
        {"LONGPIECE", "join(PA000001.1:1..500)", 500, "cannot process feature: CONTIG Endpoints go beyond", false},
        {"HUGEGAP", "join(PA000001.1:1..10,gap(4000000000))", 10,
         "HUGEGAP: its join cannot be assembled: a gap of no length or longer than a sequence can be", false},
        {"NOLENGTH", "join(PA000001.1:1..10,gap(5))", 0, "NOLENGTH: no length on the first line; its join makes 15",
         true},
        {"MANYPIECES", "join(" + many + ")", 100000, "MANYPIECES: a join of 100000 pieces, more than 500", true},
    };
    std::string text = plain_entry("PA000001", p1);
    for (const row &w : rows) text += contig_entry(w.name, w.length, w.join);
    program_result r = load(text);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "chargees=" + std::to_string(rows.size() + 1))) << r.out;
    for (const row &w : rows) {
        EXPECT_TRUE(contains(r.out, w.warning)) << w.name << "\n" << r.out.substr(0, 3000);
        program_result f = run_program("idxread", {"fasta", w.name});
        EXPECT_EQ(f.status, w.readable ? 0 : 1) << w.name << f.err;
        if (!w.readable) {
            EXPECT_FALSE(f.err.empty()) << w.name;
        }
    }
    EXPECT_EQ(residues(run_program("idxread", {"fasta", "NOLENGTH"})), p1.substr(0, 10) + "nnnnn");
    EXPECT_EQ(residues(run_program("idxread", {"fasta", "MANYPIECES"})), std::string(100000, p1[6]));
    expect_sound();
}

// The shared EMBL entry EM498477: its two WGS pieces and the gap between them.
TEST(AssembledRealEntry, Em498477AssemblesTo1791Bases)
{
    SKIP_UNLESS_REAL_DATA(real_embl);
    std::string data = real_data_dir(real_embl);
    test_db db;
    std::vector<std::pair<std::string, std::string>> files{{"condiv", data + "/condiv.dat"}, {"wgs", data + "/wgs.dat"}};
    std::vector<env_change> env{{"gcgzelvo", data}};
    ASSERT_EQ(run_program("idxinit", {"--embl", "condiv", "wgs"}, env).status, 0);
    write_whole_file(db.root() + "/run.adr", address_file_for(files, "ID   "));
    program_result r = run_program("idxload", {"a", "run.adr"}, env, db.root());
    ASSERT_EQ(r.status, 0) << r.out;
    std::string whole = residues(run_program("idxread", {"fasta", "EM498477"}, env));
    std::string p1 = residues(run_program("idxread", {"fasta", "AACY021843949"}, env));
    std::string p2 = residues(run_program("idxread", {"fasta", "AACY020702065", "--range", "1..843", "--strand", "-"}, env));
    EXPECT_EQ(whole.size(), 1791u);
    EXPECT_EQ(whole, p1 + std::string(51, 'n') + p2);
    program_result check = run_program("idxcheck", {}, env);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}   // namespace
