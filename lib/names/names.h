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

#include <string>

#include "store/dir_io.h"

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

// ---- names longer than a SUBSEQ name -----------------------------------------
// An entry whose name has more than 16 characters is stored under its first 6
// characters (upper case), "~" and 5 base-36 digits of a 32-bit FNV-1a hash of
// the upper-cased name (its first 64 characters: what every reader of first
// lines holds): 12 characters, leaving room for the ".PEn" names
// of its subsequences.  Should that name belong to another entry, the hash is
// taken again over the name followed by "#1", "#2", ... (at most 100 tries).
// Entries are told apart by their full name: one of their accession numbers,
// or the name on the first line of their annotations.
constexpr int LONG_NAME_STORED = 12;

// The stored name of attempt n for the entry called full.
std::string long_name_candidate(const std::string &full, int attempt);
// Stored name of the entry called full (more than 16 characters) into stored
// (17 bytes): SUBSEQ record of the entry when it is in the database, 0 when not
// (stored then holds the name to create it under), -1 when no name is free.
int find_long_name_entry(const char *full, char *stored);

// ---- subsequences of 15- and 16-character entries ----------------------------
// ENTRY.PE1 of an entry whose name has 15 or 16 characters does not fit SUBSEQ;
// its subsequences are named after the entry's stem instead: the stored form of
// long names above (first try whose name no entry holds), followed by "." and
// the usual suffix.  The entry itself keeps its own name.  Such a subsequence
// always takes a piece of its entry, where readers find it again.

// True when text has the form of a stored long name: 6 characters, "~", 5 digits.
bool long_name_form(const std::string &text);
// True for a name (blank-padded or not) of 15 or 16 characters.
bool name_needs_stem(const char *entry_name);
// The stem of the names of entry_name's subsequences: the name itself, or its
// stored long form.  Leaves psub undefined.
std::string subseq_stem(const char *entry_name);
// True when stem (a subsequence's name before its ".") designates entry_name.
bool stem_of_entry(const std::string &stem, const char *entry_name);
// The entry's own sequence that defines subsequence seq (seq itself for an
// entry's sequence), or 0 when there is none.  Leaves psub undefined.
int defining_entry(int seq);
