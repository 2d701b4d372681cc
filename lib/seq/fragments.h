// Reading any stretch of any sequence or subsequence from the division files.
//
// Residues are read block by block into the one process-wide buffer nucbuf;
// the reader remembers the subsequence, the piece and the block it stopped at,
// so that neighbouring requests (a CDS translated codon after codon) touch the
// division file once per block and the index records once per piece.  The cache
// is keyed on the SUBSEQ record number alone: a caller that rewrites the
// records of a subsequence it has read must call fragments_reset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// One block of one parent sequence (plus a terminator).
constexpr int NUCBUF_SIZE = 100001;
extern char nucbuf[NUCBUF_SIZE];

// Block parameters, set at the first gfrag after each database open:
// residues per block, buffer characters per block, file bytes per block.
extern int maxseq;
extern int lnucbuf;
extern int64_t recoff;

// GCG sequence header last read by prepsq: 1 when the residues are 2BIT
// packed, index of the last slice (0 = not sliced), file offset of the data of
// each slice.
constexpr int MAX_GCG_SLICES = 50;
extern int gcgcod;
extern int slice_number;
extern int64_t slice_start[MAX_GCG_SLICES];

// Copies residues from .. from + count - 1 (1-based, clipped to the sequence's
// length) of SUBSEQ record nsub into dest, NUL-terminated, each piece in its
// own reading direction (reverse-strand pieces complemented).  Returns the
// number of residues written; 0 with dest empty when from < 1, from is beyond
// the end, count < 1, or the division file ends early (the cache is then
// dropped).  dest must hold count + 1 characters.
int gfrag(int nsub, int from, int count, char *dest);

// Reads n residues of a parent sequence into nucbuf starting at the file
// offset of a block, from the division file of rank (opened when closed).
// 0, or 1 when the file ends first or rank is not a division.
int rdnuc(int64_t offset, int rank, int n);

// Reads the GCG header of the sequence at *addr in division rank, moves *addr
// to the sequence data and sets gcgcod, slice_number and slice_start.  0, or 1
// when no header can be read there (the state is then that of an unsliced
// sequence starting at *addr).
int prepsq(int64_t *addr, int rank);

// Moves the stream past len residues (ceil(len / 4) bytes when packed is 1)
// and the newline after them.
void skipseq(FILE *stream, int len, int packed);

// Of a GCG ".seq" header line (">>>>NAME ... Len: N ..."): the residue count
// after " Len: " (0 when there is none; at most 10^9), and 1 when it holds
// " 2BIT ", else 0.
int gcg_header_length(const std::string &header);
int gcg_header_packed(const std::string &header);

// Expands in place the ceil(len / 4) 2BIT bytes at the start of buf into
// 4 * ceil(len / 4) residues of "ctag"; buf must have room for them.
void gcgbinseq(char *buf, int len);

// Complementary base in lower case; "n" for anything but A, C, G, T, U, R, Y.
char complementer_base(char c);

// Reverses the n characters of s in place and complements each; returns s.
char *complementer_seq(char *s, int n);

// SUBSEQ record of the sequence called name, or 0.  When found, *length gets
// its length and, when the pointers are given, *frame its reading frame and
// *code its genetic code; nothing is stored when it is not found.
int gsnuml(const char *name, int *length, int *frame, int *code);

// Forgets everything the reader holds: the block parameters (measured again
// at the next read), the cached subsequence, piece and block.  Every database
// open calls it, since record numbers and files then mean something else.
void fragments_reset(void);
