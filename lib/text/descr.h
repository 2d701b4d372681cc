// One-line descriptions of sequences, built from their annotation lines in the division files.
#pragma once

// Writes into dest (at most n characters and a terminator: dest holds n + 1)
// the name of SUBSEQ record num (trailing blanks removed) followed by a short
// description read from the division files: for an entry's own sequence the
// text of its definition lines (GenBank "DEFINITION", EMBL "DE", NBRF title),
// for a subsequence the key of its feature followed by its qualifiers.  The
// description stops growing at about 76 characters.  Returns dest.
char *short_descr(int num, char *dest, int n);

// As short_descr, but a subsequence is described by the entry it belongs to
// (the sequence named by its name up to the first "."); when that entry is not
// in the database the subsequence itself is described.  Returns dest.
char *short_descr_p(int num, char *dest, int n);
