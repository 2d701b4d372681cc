// Loader: organisms, organelles, keywords, classification, multi-line text fields and the cached tails of descriptor lists.
//
// The line processors are called with the triggering line in the line buffer
// (at most size - 1 characters as read by fgets from in_flat) and return with
// the first line they did not consume in that buffer; at the end of the file
// the buffer is left empty.  They link the entry being loaded (seq_num,
// loc_num) at once and set non_chargee when it must not be loaded.
//
// Extra words.  Every descriptor that sequences are appended to has one word
// in memory caching the LONGL block last found at the tail of its long list
// (0 = not known yet): SMJYT codes in their node of the SMJYT name tree,
// KEYWORDS and SPECIES records in tables indexed by record number that grow
// with their files.  Appending starts at the cached block instead of walking
// the list from its head.  Whoever removes a sequence from such a list must
// reset the descriptor's word to 0 (the block chain may have changed).
//
// Invariants:
//  1. A cached block is only a starting point: it is checked against the LONGL
//     record count and the walk to the true last block is bounded and checked.
//  2. No processor writes beyond its fixed buffers, whatever the line holds:
//     over-long text is cut, and a multi-line field that does not fit marks the
//     entry not loadable ("Warning: increase parameter MEM_ONE_REC_TYPE\n").
#pragma once

#include <string>

#include "store/dir_io.h"

struct index_bt;

// ---- lookups shared by the loader's processors ------------------------
// find_key with creation, for the entry being loaded: a name whose record cannot
// be made is logged ("cannot create NAME\n"), marks the entry not loadable and
// gives 0.
int find_key_or_reject(const char *name, index_bt *tree, int **extra_out);

// ---- line processors -----------------------------------------------------
void process_source(char *line, int size);     // GenBank SOURCE ... ORGANISM and its classification
void process_os(char *line, int size);         // EMBL OS, OC, OG lines (hybrids included)
void process_keywords(char *line, int size);   // GenBank KEYWORDS, EMBL KW

// Species name of an organism text (EMBL OS line text, or a hybrid's): text is
// upper-cased in place; a final parenthesised part is dropped unless the text
// names an influenza virus.  out receives at most out_size - 1 characters.
char *extract_spec_name(char *text, char *out, int out_size);

// Organelle code word ("MITOCHONDRION", "PLASTID", ...) of the first word of the
// line from column 13, or null when it is not an organelle word.
const char *organelle_from_line(const char *line);

// Gathers the classification lines starting at line (GenBank lines beginning
// with a blank, EMBL "OC " lines, "XX" lines passed over), creates the taxa
// missing after the deepest existing one and returns the name of the deepest
// taxon, or "UNCLASSIFIED" when there is no usable classification.  The result
// lives in a static buffer until the next call.  *ntaxa (when not null)
// receives the number of taxa read, 0 when the result is "UNCLASSIFIED".
const char *proc_classif(char *line, int size, int *ntaxa);

// Joins a multi-line text field (text from column 13 in a GenBank database,
// column 6 in an EMBL one; continuation: GenBank lines whose first and third
// characters are blanks, EMBL lines with the same two-letter type) into one
// string, one blank between lines.  Static buffer of 10000 bytes.
char *read_one_rec_type(char *line, int size);

// ---- extra words -----------------------------------------------------------
// Address of the extra word of SMJYT record code (found in the SMJYT name tree
// without creating), of KEYWORDS record keyword, of SPECIES record species; null
// when there is none.  An address is valid until the next call of the same getter.
int *get_smj_extra(int code);
int *get_keyw_extra(int keyword);
int *get_spec_extra(int species);

// Appends SUBSEQ number seq to the long list of SMJYT record code; extra is the
// code's extra word or null (then the general long-list insertion is used).
void add_to_smjlng(int code, int seq, int *extra);
// The same for a SPECIES (file == kspec) or KEYWORDS (file == kkey) record; a new
// list also marks the record's descendant head cell negative.
void add_to_spec_kw_lng(dir_file *file, int record, int seq, int *extra);
// add_to_spec_kw_lng with the record's own extra word; return their first argument.
int fast_add_seq_to_spec(int species, int seq);
int fast_add_seq_to_keyw(int keyword, int seq);

// Resets the extra word of one record to "not known yet" (no effect when it has none).
void reset_smj_extra(int code);
void reset_keyw_extra(int keyword);
void reset_spec_extra(int species);
// Resets every extra word: the KEYWORDS and SPECIES tables and the words of
// every node of the SMJYT and BIBLIO name trees.
void reset_all_extra_words(void);

// Capacities of the KEYWORDS and SPECIES extra-word tables (0 until first use).
extern int maxkey;
extern int maxspec;

// Frees the extra-word tables, so that a test starts clean (the other buffers
// of this module are rewritten by every call).  The name trees keep their own
// words (arbrebin_reset).
void organisms_reset(void);
