// Divisions (adding one, keeping its size record current), the feature-type table, and the "MERES" cache file.
//
// A division is one SMJYT record with a TEXT record:
//   SMJYT name  "06FLT" (flat files) or "06GCG" (GCG pairs) + the name in 15
//               characters ("%-15.15s": blank-padded, or cut)
//   TEXT        "rank:%d size:%u" (packed addresses), "rank:%d" (with
//               "07BIG_ANNOTS"), blank-padded to 60 characters
// Division r + 1 starts its address range at the start of division r plus r's
// size rounded down to a multiple of 1024, plus 1024.  The size of a division is
// the size of its flat file, or the larger of its ".ref" and ".seq" files.
//
// The "MERES" file, in the index directory, holds exactly lenw 32-bit
// big-endian words: the bit list of LONGL list 2 (bit n set: SUBSEQ record n is
// an entry's own sequence).  It is only a cache; a reader that finds fewer than
// lenw words falls back on LONGL list 2.
#pragma once

#include <cstdint>

#include "db/index_set.h"

// Number of division slots (ranks 0 .. max_divisions - 1).
constexpr int max_divisions = MAX_DIVISIONS;

// Adds division `name` after the last one: refreshes the last division's size
// record, then appends the new SMJYT and TEXT records and sets gcgname,
// div_offset and the open markers of the new rank.  Names longer than 15
// characters are cut to 15 (with a warning on stderr): callers should pass at
// most 15.  Fatal: "too many divisions\n"; a packed address range that would
// pass 2^32 ("ERROR: no address range left for division %s ...").  Returns name.
const char *cre_new_division(const char *name);

// Rewrites the TEXT record of division `rank` with its current size (nothing
// with "07BIG_ANNOTS").  Fatal "Last div not found.\n" when no SMJYT record
// names the division.
void update_div_size(int rank);

// Current size in bytes of division `rank`: its flat file, or the larger of its
// ".ref" and ".seq" files; 0 with "07BIG_ANNOTS" or when the annotation file
// cannot be opened.  Sizes of 4 GiB and more are reported as 0xFFFFFFFF.  A
// file this opens is closed again; a file already open in the pool stays open.
uint32_t get_current_div_size(int rank);

// Loads the feature types described in SMJYT (category "04" other than
// "04LOCUS" and "04ID", TEXT beginning with "." and a two-letter
// abbreviation), in SMJYT order; when one such record is not described, the
// six built-in types (CDS PE, RRNA RR, TRNA TR, SCRNA SC, SNRNA SN, MISC_RNA
// RN) with their SMJYT records (0 when absent) instead.  *nums receives the
// SMJYT records, *names the type names (NUL-terminated, without the "04"),
// *abbrevs the abbreviations (two upper-case characters and a NUL).  The
// arrays belong to this module and stay valid until the next loadtypes or
// divisions_reset.  Returns the number of types (possibly 0), or -1 when
// memory runs out.
int loadtypes(int **nums, char ***names, char ***abbrevs);

// Writes the "MERES" file from LONGL list 2.  Opens the index file set
// read-only for the purpose and closes it again; when the set is already open
// it is used as it is and left open.  Failures are silent, but never leave an
// out-of-date "MERES" behind: a file that could not be written completely is
// removed, so that readers fall back on LONGL.
void write_quick_meres(void);

// Fills bits (lenw words) from "MERES", or from LONGL list 2 when the file is
// missing or shorter than lenw words.  The set must be open.  Returns bits.
uint32_t *quick_list_meres(uint32_t *bits);

// Releases the feature-type table.
void divisions_reset(void);
