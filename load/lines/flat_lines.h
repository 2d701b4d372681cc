// Loader: the reading of flat-file lines from in_flat for every line processor, whole or in pieces, and multi-line fields.
//
// Lines come from in_flat through the caller's fixed buffer (100 bytes in the
// loader), so a physical line longer than the buffer arrives in several
// pieces.  Where a processor needs the text of a line (organism names, a
// multi-line field) it joins those pieces back into the whole line; elsewhere
// the rest of a long line is read away before the next line is read
// (entry_next_line), so that no piece of a long line is ever taken for the
// start of another line.
//
// Invariants:
//  1. No function writes beyond the buffer it is given: size counts the
//     terminator, and a line longer than the buffer is read in pieces.
//  2. At the end of the file (or with no file) the buffer is left empty.
//  3. A joined line is cut at MAX_JOINED_LINE characters, so that a file
//     without newlines cannot grow a string without bound.
#pragma once

#include <cstddef>
#include <string>

// Longest physical line kept whole; nothing in a flat file needs more.
constexpr size_t MAX_JOINED_LINE = 20000;

// Reads the next line of in_flat into line (fgets); a CRLF line end reads as
// LF.  At the end of the file (or with no file) line becomes empty and the
// result is 0; otherwise 1.
int read_flat_line(char *line, int size);

// Reads the next physical line of in_flat into line: first the rest of the
// line now in line is read away when it did not fit.  0 (line empty) at the end
// of the file.
int entry_next_line(char *line, int size);

// The whole physical line whose first piece is in line: while the piece filled
// the buffer without reaching a newline, the following pieces are read and
// appended (cut at MAX_JOINED_LINE characters); line then holds the last piece.
std::string join_physical_line(char *line, int size);

// Removes the newline (and a carriage return before it) and trailing blanks.
void strip_line_end(std::string &s);

// Text from column `column` on (counted from 0) of the whole physical line whose
// first piece is in line, its line end and trailing blanks removed.
std::string line_text_from(char *line, int size, size_t column);

// Joins the field whose first line is in line: from each line (newline and
// trailing blanks removed) the text from `column` (counted from 0), one blank
// between lines, or with comma_break: nothing after a ",", " ," after a "." or
// ";" (the end of a name), one blank otherwise (a name wrapped over two lines).
// Continuation lines: GenBank, first and third characters blank; EMBL, the same
// two-letter type as the first line.  out holds at most limit characters; a
// field that would exceed them writes "Warning: increase parameter
// MEM_ONE_REC_TYPE\n", marks the entry not loadable and returns 1 with the
// text gathered so far; otherwise 0.  Returns with the first line after the
// field in line.
int gather_text_lines(char *line, int size, int column, char *out, int limit, int comma_break);
