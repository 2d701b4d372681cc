// Opening division files, plain or BGZF-compressed, as one stdio stream over their text.
//
// A division file may be kept compressed with bgzip (blocked gzip: a series of
// gzip members of at most 64 KB of text each).  Its ".gzi" index maps an offset
// in the text to the block that holds it, so the offsets the index files store
// (offsets in the text, 32 bits) stay what they are for the plain file, and no
// index file changes.  Every reader of division files opens them here and gets
// a stdio stream whatever the file is: fseeko, ftello, fread, div_fgets and
// fclose then work on offsets of the text, and no reader knows which kind it
// reads.
//
// Invariants:
//   1. A name stands for its plain file when there is one, else for NAME.gz.
//      A file is BGZF by its contents, not its name.
//   2. A BGZF file is read only with an index that is current: present, not
//      older than the file, and agreeing with the file's blocks where it is
//      checked.  A missing or stale index is rebuilt only where the caller
//      allowed it (div_index_writes), written under a temporary name and
//      renamed, so that a reader never sees half an index.
//   3. Any fault of a BGZF file (plain gzip, truncation, a damaged block, an
//      index that does not fit, text beyond 4 GB) ends the program with a
//      message naming the file and, where it applies, the offset; it is never
//      read as a short file or as an end of file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// div_open options.
constexpr int DIVOPEN_SEQUENTIAL = 1;   // read front to back: BGZF blocks are inflated ahead on threads

// Opens the division file path for reading: path itself when it exists, else
// path + ".gz".  The stream reads the text (decompressed for a BGZF file) and
// its offsets are offsets in the text.  Null, with errno set, when neither file
// can be opened.  A gzip file that is not BGZF, a damaged or truncated BGZF
// file, or one whose index is missing and may not be made, ends the program
// (exit 1) with a message naming the file.  Other compressions are not
// recognised here: the stream then reads the raw file, for the caller's own
// checks of what it reads.
FILE *div_open(const std::string &path, int options = 0);

// The file div_open reads for path: path, path + ".gz", or "" when neither exists.
std::string div_file_for(const std::string &path);

// Bytes of text of a stream from div_open (or of any stream on a regular
// file); -1 when they cannot be known.
int64_t div_text_size(FILE *f);

// Bytes of text of the division file path as div_open finds it; -1 when there
// is none or it is not a regular file.
int64_t div_path_text_size(const std::string &path);

// Whether a missing or stale ".gzi" may be written beside its BGZF file.  Off
// by default: readers never write; the loader and idxaddr allow it.
void div_index_writes(bool allowed);

// Path of the index of a BGZF file.
std::string div_index_path(const std::string &bgzf_path);

// Asks for the BGZF blocks holding text [from, to) of stream f to be inflated
// ahead of need, on worker threads, for a reader that knows where it will read
// next.  Returns how many of them are queued or being inflated (0 for a plain
// stream, or when they are inflated already).  Never reads and never fails: a
// block that cannot be inflated ahead is inflated, or its fault reported, when
// it is read.  The blocks are kept in a cache of bounded size shared by every
// stream: asking for far more than it holds only wastes work.
int div_prefetch(FILE *f, int64_t from, int64_t to);

// How many BGZF streams the process has opened: while none, reading ahead has
// nothing to do.
int div_bgzf_opened();

// Stops the inflating threads and empties the cache of inflated blocks.
void div_streams_reset();
