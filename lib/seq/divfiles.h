// Sequence addresses and the pool of open division files.
//
// An address is an unsigned 32-bit number.  In packed mode (use_div_sizes) division
// r owns the addresses from div_offset[r] up to, not including, div_offset[r + 1],
// and the address of byte o of one of its files is div_offset[r] + o.  In
// big-annotations mode an address is the plain byte offset and the rank is kept in
// LOCUS `division` instead.
//
// Division files are named gcgname[rank] plus an extension, in the directory held
// by the environment variable gcgzelvo:
//
//   format  database kind                         annotations   sequences
//   flat    GenBank-style                         ".seq"        same file
//   flat    EMBL-style, NBRF or SwissProt         ".dat"        same file
//   GCG     any                                   ".ref"        ".seq"
//
// Invariants of the pool (divannot/annotopened, divseq/seqopened, orderopen, all
// declared with the division table in index_set.h):
//   1. A slot is open exactly when its stamp (annotopened / seqopened) is non-zero;
//      the stamp is the value orderopen took when the file was opened.
//   2. At most maxgcgfiles files are open at once; an annotation file and a
//      sequence file of one GCG division count as two.
//   3. When room is needed the file with the smallest stamp is closed first: the
//      oldest opened, however recently it was read.
#pragma once

#include <cstdint>

// Decodes a packed address: *rank receives the highest rank r (scanning down from
// `divisions`, stopping at 0) with div_offset[r] <= address, *offset the address
// minus that entry; the offset is also returned.  Either pointer may be null.
uint32_t goffset(uint32_t address, int *rank, uint32_t *offset);

// Encodes byte `offset` of division `rank`: div_offset[rank] + offset (the offset
// unchanged in big-annotations mode, where every div_offset is 0).  A rank outside
// 0..divisions also gives the offset unchanged.
uint32_t poffset(int rank, uint32_t offset);

// Opens one file of division `rank` into its pool slot.  kind "inf": annotations,
// "nuc": sequences.  Flat format: both kinds open the flat file into the annotation
// slot.  GCG format: "inf" opens ".ref" into the annotation slot, "nuc" ".seq" into
// the sequence slot; any other kind is fatal ("Erreur dans gcgors \n").
// Failure to open is fatal when must_open is non-zero ("Cannot open the necessary
// file %s\n" with the bare file name); otherwise the slot simply stays closed and
// the caller tests annotopened / seqopened.  An unset gcgzelvo, or a rank with no
// division, is always fatal: no file name can be built.  A slot that is already
// open is left as it is.
void gcgors(const char *kind, int rank, int must_open);

// Null when both zelvo and gcgzelvo are set (and not empty); otherwise the text
// "Environment variables zelvo and gcgzelvo should be defined".  Prints nothing.
const char *check_zelvo_gcgzelvo(void);

// Reduced read-only open for clients that only read sequences and annotations:
// SUBSEQ, LOCUS, EXTRACT (nucleic-acid databases), SHORTL and LONGL stay open, SMJYT
// and TEXT are opened only to build the division table.  Returns arg.
int simpleopen(int arg);

// Closes every open division file, marks all pool slots closed and sets orderopen
// back to 0.
void divfiles_reset(void);
