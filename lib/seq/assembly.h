// Assembled entries: sequences given as a join of pieces of other entries and gaps (GenBank CONTIG, EMBL CO lines).
//
// An assembled entry holds no sequence lines: its LOCUS seq_addr is the address
// of its first "CONTIG" or "CO" line, and the join there is its sequence.  The
// reader assembles it on demand, each piece read from the entry that carries
// its accession number as primary (the version is not compared), a gap as that
// many "n"; pieces that are themselves assembled are assembled in turn (at
// most MAX_ASSEMBLY_DEPTH deep).  Subsequences with pieces in assembled
// entries read through them.  Nothing of this is stored in the index records
// but what the loader makes of the join for its links: a subsequence of type
// "04CONTIG" with the pieces as its fragments, gaps as stretches of the entry
// itself.
//
// Invariants:
//  1. A database without assembled entries reads as before: a sequence is
//     taken for assembled only when the line at its sequence address is a
//     CONTIG or CO line.
//  2. An assembly that names itself, directly or through its pieces, or that
//     is nested more than MAX_ASSEMBLY_DEPTH deep, reads as missing pieces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int MAX_ASSEMBLY_DEPTH = 8;
// Longest assembly, as SUBSEQ lengths go.
constexpr long long MAX_ASSEMBLY_LENGTH = 2147483647LL;

struct contig_piece {
    std::string acc;           // accession number without its version; empty for a gap
    long long first = 0;       // bases first..last of that entry
    long long last = 0;
    bool minus = false;        // read on the other strand
    long long gap = 0;         // length of a gap
};

// True for the first line of a join: "CONTIG" (GenBank) or "CO   " (EMBL).
bool is_contig_line(const char *line);

// Splits join text (upper case, blanks removed: "JOIN(A.1:1..10,GAP(5),...)")
// into pieces; *total gets the assembled length.  nullptr, or what is wrong.
const char *parse_contig(const std::string &text, std::vector<contig_piece> &out, long long *total);

// The join of the CONTIG or CO lines starting at offset of division rank,
// upper case, blanks removed; false when there is no such line there.  *end
// (if given) receives the offset of the line after them.
bool read_contig_text(int64_t offset, int rank, std::string &text, int64_t *end);

// The join as a feature location for the loader: "JOIN(A:1..10,COMPLEMENT(B:5..9),11..15)",
// a gap written as the stretch of the entry that it covers.
std::string contig_location(const std::vector<contig_piece> &pieces);

// SUBSEQ record of the entry that carries accession acc (as primary when
// several do), or 0.
int entry_of_accession(const std::string &acc);

// For SUBSEQ record seq: 1 when it is, or reads through, an assembled entry.
bool reads_through_assembly(int seq);
// The accession numbers of the pieces of seq's assemblies that are not in the
// database (with the reasons for other failures, such as a join naming itself).
std::vector<std::string> assembly_missing_pieces(int seq);

// gfrag for a sequence that reads through an assembly: the number of residues
// written (0 when pieces are missing), or -1 when seq does not read through one.
int assembled_gfrag(int nsub, int from, int count, char *dest);

// Forgets what the reader knows of assemblies (called by fragments_reset).
void assembly_reset(void);
