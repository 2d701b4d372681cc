// Test helpers for loading runs: address files, text lines, GCG sequence files decoded, runs interrupted by a signal, index snapshots.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_db.h"

// Address file text loading every entry of the given divisions: for each
// (division name, path of its file), the name, the offset of every line that
// begins with first_line_prefix ("LOCUS" or "ID   "), and "//".  Entries whose
// name (the line's second word, without ";") is in skip are left out.
std::string address_file_for(const std::vector<std::pair<std::string, std::string>> &divisions,
                             const std::string &first_line_prefix, const std::vector<std::string> &skip = {});

// True when part stands somewhere in s.
bool contains(const std::string &s, const std::string &part);
// The lines of text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);

// The sequence lines of a GenBank entry holding bases: the position of the
// first base in 9 columns, then up to six groups of 10 bases, 60 a line.
std::string sequence_lines_of(const std::string &bases);

// length deterministic bases (acgt), different for every name.
std::string bases_of(const std::string &name, int length);

// Residues of a FASTA text, lower case, without header and line breaks.
std::string fasta_residues(const std::string &fasta);

// Number of lines of text that begin with prefix.
int count_line_starts(const std::string &text, const std::string &prefix);

// Runs program like run_program, and sends it signal_number as soon as its
// standard output contains trigger (never when it does not).
program_result run_program_signalled(const std::string &program, const std::vector<std::string> &args,
                                     const std::vector<env_change> &env, const std::string &cwd,
                                     const std::string &trigger, int signal_number);

// Bases of every entry of a GCG ".seq" file, decoded here: header ">>>>NAME ... Len: N",
// one line, then N bytes, or (N + 3) / 4 bytes of four bases each ("ctag", first
// base in the top bits) when the header says 2BIT.  By entry name.
std::map<std::string, std::string> gcg_bases(const std::string &data);

// Contents of the twelve index files of a directory, by file name.
std::map<std::string, std::string> index_snapshot(const std::string &db_dir);
// Names of the index files.
const std::vector<std::string> &index_file_names();

// A created database of one GenBank division "INV" (8-character accessions)
// and the address files that load it.
class inv_division_test : public ::testing::Test {
protected:
    void SetUp() override;
    // Writes INV.seq with text and adr_name, an address file of every entry in it.
    void write_division(const std::string &text, const std::string &adr_name = "run.adr");

    test_db db;
};
