// Name lookup: hash chains over SUBSEQ, KEYWORDS and SPECIES, bisection over the sorted files.
//
// Bucket area in SHORTL.  Each SHORTL record holds two bucket heads: bucket h
// (from 1) is in record base + (h + 1) / 2, first int when h is odd, second when
// even.  A head is the first record of the chain, 0 for an empty bucket; the chain
// goes on through the records' hash_next fields, and new records go to the head.
//
//   names of   buckets   base
//   SUBSEQ     hsub      hoffst
//   KEYWORDS   hkwsp     hoffst + (hsub + 1) / 2
//   SPECIES    hkwsp     hoffst + (hsub + 1) / 2 + (hkwsp + 1) / 2
//
// AUTHOR, BIBLIO, ACCESS and SMJYT (and SUBSEQ, by fcode) are searched by
// bisection over their sorted prefix, then by a scan of the records appended since.
#pragma once

#include "dir_io.h"

// Bucket 1..hsub of a 16-character SUBSEQ name (blank-padded, upper case).
int hashmn(const char *name16);
// Bucket 1..hkwsp of a 40-character KEYWORDS or SPECIES name.
int hasnum(const char *name40);

// SUBSEQ record named `name` (cut to 16, upper-cased), or 0; psub then holds it.
int isenum(const char *name);
// Record named `name` (cut to 40, upper-cased) in SPECIES when dir is kspec, in
// KEYWORDS otherwise, or 0; pspec (resp. pkey) then holds it.
int iknum(const char *name, dir_file *dir);
// Puts record recnum of SUBSEQ (ksub), SPECIES (kspec) or KEYWORDS (any other
// handle) at the head of the chain of the name it holds now.
void addhsh(int recnum, dir_file *dir);
// Takes record recnum off the chain of the name it holds now (call it before the
// name changes).  A record that is not on that chain changes nothing.
void suphsh(int recnum, dir_file *dir);

// Record of kaut, kbib, kacc, ksmj or ksub whose first len characters equal those
// of name (len 0: the length of name; at most 40, and never more than the name
// field; for ACCESS at most acc_length_on_disk), upper-cased; 0 if none.  The
// file's buffer then holds the record (pacc in memory form).  Any other file is a
// fatal error.
int fcode(dir_file *dir, const char *name, int len);
// For kaut, kbib, kacc, ksmj: rewrites the header with the record count and, as
// last sorted record, fcode_nsortd of the file.  Returns dir.
dir_file *write_sorted_part(dir_file *dir);

// fcode memo, slots AUTHOR 0, BIBLIO 1, ACCESS 2, SMJYT 3, SUBSEQ 4: the last
// sorted record as last determined, and whether the sorted prefix of a file whose
// header has no sort state is still to be measured (once per run).
constexpr int FCODE_SLOTS = 5;
extern int fcode_nsortd[FCODE_SLOTS];
extern int fcode_measure[FCODE_SLOTS];

// Restores the fcode memo to its initial state.
void names_reset(void);
