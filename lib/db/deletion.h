// Record-by-record deletion of an entry or a subsequence with every link to it, and renaming a subsequence after its gene.
//
// Record forms left by a deletion:
//   SUBSEQ  name = sixteen "x", every other field 0; the record number is added
//           to LONGL list 3 (invalid sequence records) and leaves its hash chain
//   LOCUS   every field 0, date1 and date2 = sixteen "x"
// Every list that named the deleted sequence (descriptor lists, accession and
// reference lists, subsequence lists of the entries a subsequence takes pieces
// from, LONGL list 2 of entry sequences) no longer names it.  The deleted
// records' own lists, EXTRACT records and annotation-address lists are left in
// place, unreferenced, for the re-sorter to drop.
#pragma once

// Deletes SUBSEQ record seq; when it is an entry's own sequence, the entry's
// LOCUS record and every subsequence in its subsequence list go too.  A record
// already deleted, or beyond the file, is left alone.  Returns seq.
int delseq(int seq);

// Deletes the one SUBSEQ record seq.  parent is the entry sequence the caller is
// deleting (0 if none): its own lists are not maintained.  Returns seq.
int delsubseq(int seq, int parent);

// Renames subsequence seq ENTRY.SUFFIX to ENTRY.VALUE after the first of the
// qualifiers /GENE=, /NOMGEN=, /STANDARD_NAME= of its feature (blanks become
// "-", at signs are dropped).  qual, a buffer of size characters, receives the
// feature's qualifiers.  1 when renamed; 0 when seq is not a subsequence, has no
// such qualifier, the new name would pass 16 characters or is already taken.
int chgnam(int seq, char *qual, int size);

// The module holds no state between calls; kept for the common reset call.
void deletion_reset(void);
