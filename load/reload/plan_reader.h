// Reading a division file for reload planning: large blocks, lines found with memchr, positions kept here.
//
// Planning reads every line of the division once, only to find where entries,
// their sequences and their "//" lines begin; through stdio a line at a time
// that costs several times the scan of the file.  The reader fetches blocks of
// the stream (a plain file or a BGZF stream alike, through fread) and keeps the
// logical position itself:
//   1. tell() is the offset of the next byte to read; seek() within the block
//      costs nothing, elsewhere it drops the block.
//   2. Lines read as read_whole_line reads them: at most size - 1 bytes with
//      the newline, NUL bytes as blanks, the rest of a longer line dropped.
//   3. Before each fetch the stream is put where the block ends if something
//      else moved it, and finish() leaves the stream at tell().
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class plan_reader {
public:
    explicit plan_reader(FILE *f);
    int64_t tell() const { return base_ + static_cast<int64_t>(pos_); }
    void seek(int64_t at);
    // The next line into buf, as read_whole_line; false at the end of the file.
    bool line(char *buf, int size);
    // The next line without copying it: its first bytes (up to `want`, fewer
    // when the line is shorter, the newline included) at *start, NUL bytes
    // still NUL; the rest of the line is passed over.  False at the end.
    bool peek_line(const char **start, size_t *n, size_t want);
    // Leaves the stream at tell().
    void finish();

private:
    bool fill();   // more bytes after the block's end; false at the end of the file
    FILE *f_;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;   // next byte and bytes held in buf_
    int64_t base_ = 0;           // file offset of buf_[0]
};

// Does the line of n bytes at p start with prefix, a NUL byte of the line
// counting as a blank (as the copied lines read)?
bool line_starts(const char *p, size_t n, const char *prefix);
