// Annotation access: annotation lines, feature locations and qualifiers, LOCUS lines, string helpers.
//
// All readers put the line they read in pinfo (256 bytes, allocated by the open of
// the database): at most 255 characters, trailing white space removed.  A reader
// that finds nothing (bad rank, closed file, failed seek, end of file) returns null
// and leaves pinfo as it was.  Strings returned by these functions live in static
// buffers that the next call overwrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Size of the buffer a caller gives for the feature key of read_addr_loc_qualif:
// at most FEATURE_KEY_SIZE - 1 characters and a terminator are written there.
constexpr int FEATURE_KEY_SIZE = 20;

// Index from 0 of the column where a feature table line's location or qualifier
// text starts (column 22 counted from 1).  A qualifier goes on over lines blank
// (or "FT" and blanks) up to it; a location over lines blank one column less.
constexpr size_t FEATURE_COLUMN = 21;

// Rank of the division whose annotation file read_annots positioned last; -1 at start.
extern int current_div_annots;

// Reads SUBSEQ `num` and gives the annotation address of that sequence as a file
// offset and a division rank: for an entry's own sequence the entry's first line,
// for a subsequence the first line of the feature that created it.  On return psub
// holds record `num`.  A record that points nowhere gives offset 0 and rank -1
// (which read_annots rejects).  Returns num.
int seq_to_annots(int num, uint32_t *addr, int *rank);

// Reads the line at `offset` of the annotation file of division `rank` (opened
// through the pool when closed; fatal if it cannot be).  Returns pinfo, or null for
// a rank outside 0..divisions, a failed seek or the end of the file.
char *read_annots(int64_t offset, int rank);

// Reads the next line of the annotation file of current_div_annots; when pos is
// not null it first receives the offset of that line.  Null when that rank is not
// valid, its file is closed, or at the end of the file.
char *next_annots(int64_t *pos);

// Reads the feature whose first line is at (offset, rank).  loc receives its
// location, blanks removed, upper case, at most loc_size - 1 characters; key (if
// not null; FEATURE_KEY_SIZE bytes) its key in upper case; qual (if not null) its
// qualifier text in upper case, each line's piece followed by one blank, at most
// qual_size - 1 characters.  Lines are read whole, however long.  Returns 1 when
// some text had to be cut to fit a buffer, else 0.  A feature that cannot be read
// at all gives empty outputs.
int read_addr_loc_qualif(int64_t offset, int rank, char *loc, int loc_size, char *key, char *qual,
                         int qual_size);

// Appends one qualifier piece and its blank to qual (used characters in *len, room
// for cap characters); sets *cut when the piece had to be shortened.  A piece left
// with fewer than 2 characters is not appended.
void append_qualifier_piece(char *qual, int cap, int *len, std::string_view piece, bool *cut);

// p points at a qualifier such as "/GENE=" inside qualifier text; returns its value
// (quotes removed, at most 99 characters) in a static 100-byte buffer, or null
// when there is no "=" or the value is empty.
char *get_qualif_value(const char *p);

// Splits a GenBank LOCUS line by its fixed columns (newer layout when position 70
// holds "-", older otherwise).  Each output is optional; the strings point to
// static buffers (name at most 19 characters, molecule 6 or 5, division 3, date 11;
// columns beyond the end of the line read as blanks); *circular is 1 or 0.  The line
// ends at its first NUL or newline.  Returns the length, 0 when the line holds none
// or it does not fit in an int.
int decode_locus_rec(const char *line, char **name, char **molecule, int *circular, char **division,
                     char **date);

// Compares s1 (at most len1 characters, fewer if a NUL comes first) with s2 (same)
// as if the shorter were padded with blanks: <0, 0, >0.  A null pointer stands for
// the empty string.
int strcmptrail(const char *s1, int len1, const char *s2, int len2);

// Removes every blank from s; returns s.
char *compact(char *s);

// Removes trailing blanks from s; returns the new length.
int trim_key(char *s);

// Upper-cases s in place.
void majuscules(char *s);

// Forgets the current annotation file and clears the static buffers.
void annots_reset(void);
