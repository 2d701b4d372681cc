// Translations as the files give them: genetic codes from the lineage and the organelle, /transl_except, real libraries.
#include <algorithm>
#include <cstdio>
#include <map>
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

// An entry of a GenBank division: bases made of filler with the given pieces
// written in at their positions (from 1).
struct cds_entry {
    std::string name;
    std::string source_line;   // what follows "SOURCE      "
    std::string lineage;       // the classification line, "" for none
    std::vector<std::pair<int, std::string>> pieces;
    std::vector<std::string> features;   // "CDS             ..." and its qualifier lines, without the five blanks
    int length = 120;
    std::string organism = "";   // the ORGANISM line; the SOURCE line's when empty
};

std::string render(const cds_entry &e, int accession)
{
    std::string bases(static_cast<size_t>(e.length), 'c');
    for (const auto &[at, text] : e.pieces) bases.replace(static_cast<size_t>(at - 1), text.size(), text);
    std::string head = "LOCUS       " + e.name;
    std::string length = std::to_string(e.length);
    head += std::string(40 - length.size() - head.size(), ' ') + length + " bp    DNA     linear   BCT 12-MAR-2021\n";
    std::string organism = e.organism.empty() ? e.source_line : e.organism;
    std::string out = head + "DEFINITION  Test entry.\nACCESSION   AB" + std::to_string(100000 + accession) + "\n" +
                      "SOURCE      " + e.source_line + "\n  ORGANISM  " + organism + "\n";
    if (!e.lineage.empty()) out += "            " + e.lineage + "\n";
    out += "FEATURES             Location/Qualifiers\n     source          1.." + length + "\n";
    for (const std::string &f : e.features) out += (f[0] == '/' ? std::string(21, ' ') : std::string(5, ' ')) + f + "\n";
    return out + "ORIGIN\n" + sequence_lines_of(bases) + "//\n";
}

// Protein of each sequence named, from idxread translate.
std::map<std::string, std::string> proteins(const std::vector<std::string> &names)
{
    std::vector<std::string> args{"translate"};
    args.insert(args.end(), names.begin(), names.end());
    program_result r = run_program("idxread", args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> out;
    std::string current;
    for (const std::string &l : lines_of(r.out)) {
        if (!l.empty() && l[0] == '>') current = l.substr(1, l.find(' ') - 1);
        else out[current] += l;
    }
    return out;
}

class CdsTranslation : public ::testing::Test {
protected:
    program_result load(const std::vector<cds_entry> &entries)
    {
        std::string text;
        for (size_t i = 0; i < entries.size(); i++) text += render(entries[i], static_cast<int>(i));
        std::vector<std::pair<std::string, std::string>> files{{"BCT", db.write_division_file("BCT.seq", text)}};
        program_result init = run_program("idxinit", {"BCT"});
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
};

// The code column of idxread subseqs (NCBI numbers) and the protein, by the
// organism's lineage and the entry's compartment.
TEST_F(CdsTranslation, CodeByLineageAndCompartment)
{
    // Each CDS: a first codon that only some codes start with, then codons
    // that some codes read otherwise, then a stop.
    const std::string gtg = "gtgaaatga", att = "attaaataa", mito_v = "atgataagataa", yeast = "atgctataa";
    const std::string insect = "atgagaatataa", myco = "atgtgaaaataa";
    struct row {
        cds_entry entry;
        int ncbi;
        std::string protein;
    };
    std::vector<row> rows = {
        {{"BACTERIUM", "Escherichia coli", "Bacteria; Proteobacteria; Gammaproteobacteria; Escherichia.",
          {{11, gtg}}, {"CDS             11..19"}}, 11, "MK*"},
        {{"ARCHAEON", "Haloferax volcanii", "Archaea; Euryarchaeota; Halobacteria; Haloferax.", {{11, att}},
          {"CDS             11..19"}}, 11, "MK*"},
        {{"MYCOPLASMA", "Mycoplasma genitalium", "Bacteria; Tenericutes; Mollicutes; Mycoplasmatales; Mycoplasma.",
          {{11, myco}}, {"CDS             11..22"}}, 4, "MWK*"},
        {{"CHLOROPLAST", "chloroplast Zea mays", "Eukaryota; Viridiplantae; Streptophyta; Poaceae; Zea.",
          {{11, gtg}}, {"CDS             11..19"}, 120, "Zea mays"}, 11, "MK*"},
        {{"VERTMITO", "mitochondrion Homo sapiens", "Eukaryota; Metazoa; Chordata; Craniata; Vertebrata; Homo.",
          {{11, mito_v}}, {"CDS             11..22"}, 120, "Homo sapiens"}, 2, "MMX*"},
        {{"YEASTMITO", "mitochondrion Saccharomyces cerevisiae",
          "Eukaryota; Fungi; Ascomycota; Saccharomycetales; Saccharomycetaceae; Saccharomyces.", {{11, yeast}},
          {"CDS             11..19"}, 120, "Saccharomyces cerevisiae"}, 3, "MT*"},
        {{"FLYMITO", "mitochondrion Drosophila melanogaster",
          "Eukaryota; Metazoa; Arthropoda; Insecta; Diptera; Drosophila.", {{11, insect}},
          {"CDS             11..22"}, 120, "Drosophila melanogaster"}, 5, "MSM*"},
        {{"PLANTNUC", "Arabidopsis thaliana", "Eukaryota; Viridiplantae; Streptophyta; Brassicaceae; Arabidopsis.",
          {{11, mito_v}, {41, gtg}}, {"CDS             11..22", "CDS             41..49"}}, 1, "MIR*"},
        // The feature's own table wins over the lineage's.
        {{"BACTTABLE1", "Bacillus subtilis", "Bacteria; Firmicutes; Bacillales; Bacillus.", {{11, gtg}},
          {"CDS             11..19", "/transl_table=1"}}, 1, "VK*"},
    };
    std::string deep = "Bacteria";   // a lineage of 200 ranks
    for (int i = 1; i < 200; i++) deep += "; R" + std::to_string(i);
    rows.push_back({{"DEEPBACT", "Deep bacterium", deep + ".", {{11, gtg}}, {"CDS             11..19"}}, 11, "MK*"});
    std::vector<cds_entry> entries;
    for (const row &r : rows) entries.push_back(r.entry);
    program_result r = load(entries);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(contains(r.out, "chargees=" + std::to_string(rows.size()))) << r.out;
    for (const row &w : rows) {
        std::string name = w.entry.name + ".PE1";
        program_result subs = run_program("idxread", {"subseqs", w.entry.name});
        EXPECT_TRUE(contains(subs.out, name + "\tCDS\t")) << subs.out;
        EXPECT_TRUE(contains(subs.out, "\t0\t" + std::to_string(w.ncbi) + "\t")) << w.entry.name << "\n" << subs.out;
        EXPECT_EQ(proteins({name})[name], w.protein) << w.entry.name;
    }
    // The nuclear gene of the plant starts with GTG: valine in the standard code.
    EXPECT_EQ(proteins({"PLANTNUC.PE2"})["PLANTNUC.PE2"], "VK*");
    expect_sound();
}

// /transl_except: placed in the subsequence once at loading, applied by
// every translation; a malformed one is a warning and the feature stays.
TEST_F(CdsTranslation, TranslationExceptions)
{
    const std::string gtt = "gttaaaccctaa";   // V K P *
    const std::string sec = "atgtgaaaataa";   // M * K *: the stop inside reads X without the exception
    struct row {
        std::string name;
        std::vector<std::pair<int, std::string>> pieces;
        std::vector<std::string> features;
        std::string protein;   // of NAME.PE1
        std::string warning;   // in the log, "" for none
    };
    std::vector<std::string> many{"CDS             11..22"};
    for (int i = 0; i < 1000; i++) many.push_back("/transl_except=(pos:11..13,aa:Met)");
    const std::vector<row> rows = {
        {"STARTCODON", {{11, gtt}}, {"CDS             11..22", "/transl_except=(pos:11..13,aa:Met)"}, "MKP*", ""},
        {"SECINSIDE", {{11, sec}}, {"CDS             11..22", "/transl_except=(pos:14..16,aa:Sec)"}, "MUK*", ""},
        // The last codon is TA, completed to TAA by the poly(A) tail.
        {"TERMATEND", {{11, "atgaaata"}}, {"CDS             11..18", "/transl_except=(pos:17..18,aa:TERM)"}, "MK*", ""},
        {"MINUSSTRAND", {{11, revcomp(gtt)}},
         {"CDS             complement(11..22)", "/transl_except=(pos:complement(20..22),aa:Met)"}, "MKP*", ""},
        // atg aa | a tga aaa taa: the Sec codon begins in the second piece.
        {"JOINED", {{11, "atgaa"}, {41, "atgaaaataa"}},
         {"CDS             join(11..15,41..50)", "/transl_except=(pos:42..44,aa:Sec)"}, "MKUK*", ""},
        {"TWOEXCEPT", {{11, gtt}},
         {"CDS             11..22", "/transl_except=(pos:11..13,aa:Met)", "/transl_except=(pos:17..19,aa:Pyl)"},
         "MKO*", ""},
        {"UNKNOWNAA", {{11, gtt}}, {"CDS             11..22", "/transl_except=(pos:11..13,aa:Foo)"}, "VKP*",
         "Warning: /transl_except=(POS:11..13,AA:FOO) of a CDS feature left out: unknown amino acid\n"},
        {"OUTSIDE", {{11, gtt}}, {"CDS             11..22", "/transl_except=(pos:30..32,aa:Met)"}, "VKP*",
         "Warning: /transl_except=(POS:30..32,AA:MET) of a CDS feature left out: outside the feature\n"},
        {"REVERSED", {{11, gtt}}, {"CDS             11..22", "/transl_except=(pos:13..11,aa:Met)"}, "VKP*",
         "left out: a reversed range\n"},
        {"WRONGSTRAND", {{11, gtt}}, {"CDS             11..22", "/transl_except=(pos:complement(11..13),aa:Met)"},
         "VKP*", "left out: on the other strand\n"},
        {"OFFFRAME", {{11, gtt}}, {"CDS             11..22", "/transl_except=(pos:12..14,aa:Met)"}, "VKP*",
         "left out: not a codon of the reading frame\n"},
        {"NOTACODON", {{11, gtt}}, {"CDS             11..22", "/transl_except=(pos:11..16,aa:Met)"}, "VKP*",
         "left out: not one codon\n"},
        {"MANYEXCEPT", {{11, gtt}}, many, "MKP*",
         "Warning: more than 64 /transl_except in one CDS feature: the others are left out\n"},
    };
    std::vector<cds_entry> entries;
    for (const row &w : rows)
        entries.push_back({w.name, "Homo sapiens", "Eukaryota; Metazoa; Chordata; Vertebrata; Homo.", w.pieces,
                           w.features});
    program_result r = load(entries);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(contains(r.out, "chargees=" + std::to_string(rows.size()))) << r.out;
    for (const row &w : rows) {
        std::string name = w.name + ".PE1";
        EXPECT_EQ(proteins({name})[name], w.protein) << w.name;
        if (!w.warning.empty()) {
            EXPECT_TRUE(contains(r.out, w.warning)) << w.name << "\n" << r.out;
        }
    }
    expect_sound();

    // Re-sorted, the exceptions stay with their sequences.
    program_result sorted = run_program("idxsort", {}, {}, db.root());
    ASSERT_EQ(sorted.status, 0) << sorted.out << sorted.err;
    for (const row &w : rows) EXPECT_EQ(proteins({w.name + ".PE1"})[w.name + ".PE1"], w.protein) << w.name;
    expect_sound();
}

// The value of /translation in upper-cased qualifier text (blanks removed), "" when none.
std::string translation_of(const std::string &qual)
{
    size_t at = qual.find("/TRANSLATION=\"");
    if (at == std::string::npos) return "";
    size_t end = qual.find('"', at + 14);
    std::string out;
    for (size_t i = at + 14; i < qual.size() && i < end; i++)
        if (qual[i] != ' ') out += qual[i];
    return out;
}

class RealTranslations : public ::testing::TestWithParam<real_library> {};

// Every CDS of a real library that carries the submitter's /translation and no
// /exception translates to exactly that.
TEST_P(RealTranslations, EveryCdsGivesItsTranslation)
{
    const real_library &lib = GetParam();
    SKIP_UNLESS_REAL_DATA(lib);
    std::string data = real_data_dir(lib);
    test_db db;
    dbcreate_options opt = db.default_options();
    opt.divisions.clear();
    opt.embl = lib.embl;
    opt.acc8 = true;
    opt.divisions_dir = data;
    const std::vector<std::pair<std::string, std::string>> files = real_division_files(lib);
    for (const auto &[stem, path] : files) opt.divisions.push_back(stem);
    opt.db_dir = db.db_dir();
    ASSERT_EQ(create_database(opt), 0);
    ASSERT_TRUE(write_whole_file(db.root() + "/all.adr", address_file_for(files, lib.first_line)));
    std::vector<env_change> env{{"gcgzelvo", data}};
    program_result load = run_program("idxload", {"a", "all.adr"}, env, db.root());
    ASSERT_EQ(load.status, 0) << load.out;

    // The CDS with a translation, read through the library.
    ::setenv("gcgzelvo", data.c_str(), 1);   // test_db puts it back
    db.open("RO");
    std::vector<std::string> names, expected;
    int cds = fcode(ksmj, "04CDS", 20);
    int count = read_first_rec(ksub, nullptr);
    std::vector<char> qual(1 << 20);
    char rec[LEN_SUBSEQ];
    for (int i = 2; i <= count && cds != 0; i++) {
        ASSERT_EQ(dir_read(ksub, i, 1, rec), 1);
        if (get_int(rec, SUB_PEXT) <= 0 || get_int(rec, SUB_TYPE) != cds) continue;
        char name[SUB_NAMELEN + 1];
        name_from_record(name, rec + SUB_NAME, SUB_NAMELEN);
        uint32_t addr = 0;
        int rank = -1;
        seq_to_annots(i, &addr, &rank);
        read_addr_loc_qualif(addr, rank, nullptr, 0, nullptr, qual.data(), static_cast<int>(qual.size()));
        std::string q(qual.data());
        std::string t = translation_of(q);
        if (t.empty() || q.find("/EXCEPTION") != std::string::npos) continue;
        names.push_back(name);
        expected.push_back(t);
    }
    db.close();
    ASSERT_FALSE(names.empty());

    std::map<std::string, std::string> got = proteins(names);
    int same = 0;
    for (size_t i = 0; i < names.size(); i++) {
        std::string ours = got[names[i]];
        if (!ours.empty() && ours.back() == '*') ours.pop_back();   // a final stop is not in /translation
        if (ours == expected[i]) same++;
        else ADD_FAILURE() << names[i] << "\n  ours   " << ours << "\n  theirs " << expected[i];
    }
    std::printf("[ %s ] %zu CDS with a /translation and no /exception: %d translate to it exactly\n", lib.dir,
                names.size(), same);
}

INSTANTIATE_TEST_SUITE_P(Libraries, RealTranslations, ::testing::Values(real_genbank, real_embl), real_library_name);

}   // namespace
