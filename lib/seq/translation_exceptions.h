// Translation exceptions of a coding sequence: amino acids that replace what the genetic code gives at given codons.
//
// The loader stores each exception of a feature (its /transl_except qualifiers)
// as a keyword of the subsequence, under TRANSL_EXCEPT_PARENT, named
// "TRANSL_EXCEPT <position> <letter>": the position is that of the codon's
// first base in the subsequence itself (counted from 1, whatever the strand or
// the pieces of the feature), the letter the amino acid's.  The keyword list
// is what translate_cds reads anyway; nothing else changes in the records, and
// a subsequence without such keywords translates as before.
#pragma once

#include <string>
#include <vector>

constexpr const char *TRANSL_EXCEPT_PARENT = "TRANSLATION EXCEPTIONS";
constexpr const char *TRANSL_EXCEPT_PREFIX = "TRANSL_EXCEPT ";

struct transl_exception {
    long long position;   // in the subsequence, from 1: the codon's first base
    char aa;              // the amino acid's letter ('*' for a stop)
};

// The keyword name of an exception.
std::string transl_exception_keyword(const transl_exception &e);
// Decodes a keyword name (blank-padded or not); false when it is no exception.
bool transl_exception_of_keyword(const char *name, int len, transl_exception *out);
// The exceptions of SUBSEQ record num, read from its keyword list.  Leaves psub
// undefined.
std::vector<transl_exception> transl_exceptions_of(int num);
// The letter of an amino acid by its three-letter name (any case: Met, Sec, Pyl,
// TERM, OTHER...), 0 when unknown.
char amino_acid_letter(const std::string &name);
