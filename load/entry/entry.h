// Loading one flat-file entry: its first line, dates, accession numbers, ORIGIN line, completion, and the undoing of a rejected entry.
//
// The entry's SUBSEQ and LOCUS records exist from its first line on, and every
// line processor links them into descriptor lists at once.  An entry that any
// processor marks not loadable (non_chargee) is undone record by record before
// the next entry is read, and its two record numbers go to the next entry.
//
// Line processors are called with the line that triggers them in the line
// buffer and return with the first line they did not consume there; at the end
// of the division file the buffer is left empty.  A physical line longer than
// the buffer is read as its first piece only: the rest is read away, so no piece
// of a long line is ever taken for the start of another line.
//
// Invariants:
//  1. After a rejection no list, hash chain or record field names the entry's
//     SUBSEQ record or its subsequences; its LOCUS slot is all zero and its
//     SUBSEQ slot holds the deleted-name mark.
//  2. The header records of SUBSEQ and LOCUS change only when an entry has been
//     loaded whole.
//  3. The line loop of an entry always ends: at the line that starts its
//     sequence, at its "//" line, at the next entry's first line, or at the end
//     of the file (the last three reject the entry).
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/dir_io.h"
#include "store/record_access.h"
#include "db/records.h"

// ---- the entry in progress -------------------------------------------------
extern int seq_num;       // SUBSEQ record of the entry; 0 when already in the database
extern int loc_num;       // LOCUS record of the entry
extern int non_chargee;   // 1 once the entry must not be loaded

// Message of an entry whose sequence line ("ORIGIN" or "SQ") never comes.
constexpr const char *NO_SEQUENCE_MESSAGE = "Warning: no sequence line before the end of this entry\n";

// Loads one entry whose first line is in line; returns the new last SUBSEQ
// record in use.  *stop is set to 1 only when the entry's addresses cannot be
// encoded (the entry is then undone like a rejected one).  The type tables are
// those of loadtypes, type_num_words one word per type.
int process_1_sequence(int *stop, int lastsub, int *lastloc, char *line, int size, int address_mode, int *lues_count,
                       int64_t entry_pos, int64_t seq_pos, int division, int type_count, int *type_nums,
                       char **type_names, char **type_abbrevs, int *type_num_words, char *location_buf,
                       char *qualifiers_buf, int entry_code, int *entry_code_extra, int release_keyword,
                       int *chargees_count, int *created_count, FILE *seq_file, const char *err_name);

// First lines.  Return the new entry's SUBSEQ record (and *lastsub moves on to
// it), or 0 when an entry of that name exists.  name_out receives the name (17
// bytes).  The EMBL ID line is read in both its older layout
// ("NAME status; [circular] molecule; division; length BP.") and its newer one
// ("NAME; SV n; topology; molecule; class; division; length BP.").
int process_locus(char *line, int *lastsub, int *lastloc, char *name_out);
int process_id(char *line, int *lastsub, int *lastloc, char *name_out);

// EMBL DT lines: called with the first, uses the second (or the first again
// when no second DT line follows) for both dates and the release keyword.
void process_dt(char *line, int size);

// Position just after the entry's "ORIGIN" (GenBank) or "SQ" (EMBL) line, read
// on from the current position of in_flat, which is restored; -1 when its "//"
// line comes first; NO_END_LINE when the next entry's first line or the end of
// the file comes before its "//" line.  line is not changed.
constexpr int64_t NO_END_LINE = -2;
int64_t calc_addr_seq(char *line, int size);
// Message of an entry that reaches the next entry or the end of the file before its "//" line (name).
constexpr const char *NO_END_LINE_MESSAGE = "Warning: entry %s has no // line\n";

// Accession lines: 1 when one of the numbers is awaited by a pending request.
int process_accession(char *line, int size);

// GenBank ORIGIN line (upper-cased in place): its chromosome keyword.
void process_origin(char *line);

// Links sequence seq to the keyword "CHROMOSOME name" under "CHROMOSOMES"
// when text names a chromosome.
void prep_chromosome(const char *text, int seq);

// Copies the first word of text (delimiters skipped) into out, whole when
// shorter than max characters (then *truncated = 0), else cut to max - 1
// (*truncated = 1); truncated may be null.  Returns the position in text of the
// next word, or null; out is empty when text holds no word.
char *next_word(char *text, char *out, const char *delimiters, int max, int *truncated);

// Length of a flat-file date, DD-MMM-YYYY.
constexpr int FLAT_DATE_LEN = 11;
// Converts a date DD-MMM-YYYY (missing characters read as blanks) to MM/DD/YY
// in out (LOC_DATE_LEN + 1 bytes).  A month that is not one of the twelve abbreviations gives
// month 00.  Returns out.
char *entry_date(const char *text, char *out);

// Links seq to keyword (SUBSEQ keyword list and the keyword's long list).
void link_seq_keyword(int seq, int keyword);

// ---- undoing a rejected entry ----------------------------------------------
// Unlinks the entry (SUBSEQ seq, LOCUS loc) and its subsequences from
// everything, zeroes the LOCUS slot and marks the SUBSEQ slot deleted.
// Returns seq.
int remove_current_seq(int seq, int loc);
// Unlinks one sequence from every list that names it and marks its record
// deleted.  A record already deleted, never written (all zero) or beyond the
// file is passed over; a live record of length 0 is removed like any other.
// Returns seq.
int remove_subseq_record(int seq);

// ---- the genetic code of an accepted entry ---------------------------------
// Sets the code of the CDS sequences of entry num from its organism.
void process_genetic_code(int num);
// Forgets the remembered feature-type record of coding sequences.
void genetic_code_reset(void);
// The feature that made seq named its translation table: the organism's code
// does not replace it.  Remembered until the next entry starts.
void note_explicit_code(int seq);
// Forgets the sequences of the previous entry.
void genetic_code_entry_start(void);

// Closes the file of rejected entries and restores this module's state.
void entry_reset(void);

// ---- the length of a sequence ----------------------------------------------
// Letters of the sequence lines of a flat file from byte seq_pos (the line after
// "ORIGIN" or "SQ") up to "//" or the next entry's first line; the stream's
// position is kept.  -1 when the position cannot be read.
int64_t count_flat_residues(FILE *stream, int64_t seq_pos);
// Forgets the count that the last search for the entry's sequence made
// (calc_addr_seq), which answers the next count_flat_residues of the same
// position without a second pass over the lines, and releases its buffer.
void entry_scan_reset(void);
// Gives in_flat, just opened on a plain division file, a buffer large enough
// that the seek from one entry to the next (past a sequence that the line
// reader never reads) usually lands in what is already read, and forgets what
// the search for sequences read before.  One stream at a time: the loader
// closes in_flat before it opens the next.
void flat_stream_buffer(FILE *stream);
// False when the last search for the entry's sequence saw that the line at
// seq_pos, where it found the sequence lines to start, cannot be a CONTIG or CO
// line; contig_at need not read it again.  True otherwise.
bool sequence_may_start_with_contig(int64_t seq_pos);
// Sets the length of the entry in progress from residues counted in its file
// when its first line gave none or another (and says so in the log); an entry
// without sequence lines keeps its first line's length.
void settle_entry_length(int64_t residues, const char *name);

// ---- assembled entries (contig.cpp) ------------------------------------------
// True when the line at seq_pos of division is a CONTIG or CO line.
bool contig_at(int64_t seq_pos, int division);
// The entry in progress takes the length its join makes, when its first line
// gives none or another (said in the log, as a join that cannot be read).
void settle_contig_length(int64_t seq_pos, int division, const char *name);
// Makes the subsequence that links the entry in progress to the pieces of its
// join (or files the requests for those not loaded yet).  Returns the last
// SUBSEQ record in use.
int process_contig(int lastsub, int64_t seq_pos, int division, const char *name);
