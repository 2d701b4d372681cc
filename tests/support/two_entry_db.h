// Test helper: a GenBank division of two entries and every index record of them, written as the loader would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/dir_io.h"
#include "test_db.h"

// Reverse complement of a sequence.
std::string revcomp(const std::string &s);

// One piece of a subsequence: positions first..last of sequence mere (first > last: reverse strand).
struct piece {
    int mere, first, last;
};

// Entry A (122 bases: a spliced complemented CDS, a CDS ending in entry B, a tRNA) and entry B (76 bases),
// with their accessions, species, keyword and references.  build() leaves the set open read-write.
class two_entry_db {
public:
    // A coding sequence of 21 bases (M K P G F A stop) cut in two exons.
    static const std::string cds1, exon1, exon2;
    static const std::string seq_a, seq_b;

    test_db db;
    int a = 0, b = 0, pe1 = 0, pe2 = 0, tr1 = 0;
    bool b_feature_table = false;              // give entry B a FEATURES line (even with no extra feature)
    std::vector<std::string> extra_features;   // feature texts placed in entry B
    std::vector<int64_t> extra_offsets;        // where each of them starts in the division file

    void build();

    // Appends rec at the end of d and counts it in the first record.
    static int append(dir_file *d, const char *rec);
    // The SMJYT record of name (two-digit prefix and value), made when missing.
    static int smjyt(const std::string &name);
    // The record of d named name, made when missing.
    static int named(dir_file *d, int reclen, int namelen, const std::string &name);

    int add_entry(const std::string &name, int64_t annot, int64_t seq, int length,
                  const std::vector<std::string> &accs, const std::vector<std::string> &taxa,
                  const std::vector<std::string> &keywords, const char *date);
    void add_reference(int seq, const std::string &key, const std::string &journal, const std::string &year,
                       const std::vector<std::string> &authors);
    int add_subseq(const std::string &name, const std::string &type, int64_t feature, const std::vector<piece> &pieces,
                   int frame_gc);

    static void read_rec_into(dir_file *d, int n, char *buf);
};
