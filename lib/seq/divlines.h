// Line reading of division files: the one reader of flat, ".ref" and ".seq" lines, safe for any byte.
//
// Division files are text, but not always clean text: a damaged flat file may
// hold a NUL, and the ".seq" file of a GCG division holds 2BIT data, where any
// byte (NUL and newline included) is a residue.  Readers that measure what
// fgets stored with strlen take a NUL for the end of the line: they then read
// away the real rest of the line, and with it the next line when the NUL stood
// just before a newline.  Every line of a division file is therefore read here,
// byte by byte, and a NUL is an ordinary byte of its line:
//   1. A line ends at its newline, at the end of the file, or (in pieces) when
//      the room given is full; never at a NUL.
//   2. In the text handed back every NUL byte reads as a blank, so that a C
//      string reaches the last byte read, strlen tells a full piece from the
//      end of a line, and the columns after the NUL stay where they were.
//   3. Nothing is read beyond the newline of the line asked for.
// 2BIT data is not made of lines: the fragment reader and reload planning skip
// or read it by the length its header gives, never through here.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>

// What div_fgets does with the rest of a line longer than its room.
constexpr int DIVLINE_PIECE = 0;   // left for the next call, as fgets does
constexpr int DIVLINE_WHOLE = 1;   // read and dropped: the next call reads the next line

// Reads the next line of f into buf as fgets does: its bytes up to and
// including the newline, at most size - 1 of them, then a terminating NUL; a
// NUL byte of the file is stored as a blank.  rest is DIVLINE_PIECE or
// DIVLINE_WHOLE.  Returns the number of bytes stored, 0 at the end of the file
// with nothing read (buf then empty) or when size < 2.
int div_fgets(FILE *f, char *buf, int size, int rest);

// Reads the next line of f whole into line, without its newline; NUL bytes read
// as blanks.  At most cap bytes are kept, the rest of a longer line is read and
// dropped, and *cut (when given) tells whether that happened.  False at the end
// of the file with nothing read, line then empty.
bool div_getline(FILE *f, std::string &line, size_t cap, bool *cut = nullptr);
// The same, adding to *consumed the number of bytes read from f (the newline
// and any dropped rest included): the stream's offset moved by that much.
bool div_getline_counted(FILE *f, std::string &line, size_t cap, bool *cut, int64_t *consumed);
