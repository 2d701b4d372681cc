// Name indexes: every name of SMJYT, BIBLIO or AUTHOR by its record, creating new records on demand.
//
// An index mirrors one record file whose records begin with a blank-padded
// name.  It is loaded once (every live name of the file), and every name
// created through it is written at once to the file (record and header
// record), so the file is always complete.
//
// The names themselves stay in the file: the index holds, per name, only its
// record number and 32 bits of its hash, in one open-addressing table (linear
// probing, at most 7 slots in 10 taken); a slot whose hash bits match is
// confirmed against the record's name.  With the file mapped, as in a load, that
// is a comparison in the file's own pages, which the kernel may drop and read
// again.  The index needs 11 to 23 bytes a name (8-byte slots, from 7 in 10 to
// 7 in 20 of them taken), and 4 a record for the extra words, where trees of
// copies of the names needed about 200.
//
// Invariants:
//  1. a name occurs once in the index, and once in the file (a damaged file
//     that repeats a name keeps its lowest record, with a warning);
//  2. names compare byte by byte; a record's name is its first key_len
//     characters up to a NUL, less trailing blanks;
//  3. deleted records (all "x" over min(key_len, 60) characters) are not indexed;
//  4. the address of a name's extra word never changes while its index lives;
//  5. the name part of an indexed record never changes while the index lives
//     (the loader rewrites records only around their names).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "store/dir_io.h"

struct index_bt {
    dir_file *dir;            // the record file mirrored
    int32_t last_rec;         // number of the file's last record, as in its header
    int32_t name_count;       // names in the index
    int32_t last_sorted;      // sorted-part boundary read from the header (0: none); never changed here
    int key_len;              // leading characters of a record that form its name (1..100)
    std::vector<char> rec_buf;   // one record of the file
    int with_extra;           // whether callers use the extra word
    // Slot: the upper 32 bits of the name's hash above its record number; 0 is empty.
    std::vector<uint64_t> slots;
    // The extra word of every record by its number (with_extra), in blocks that never move.
    std::deque<int> extra;
};

// Loads every live name of file (an open record file whose header record is
// record 1) into a new index.  key_len is at most 100; a key longer than the
// record is cut to the record.  Null when key_len is out of range or memory runs
// out (what was built is released).  A read error ends the program (dir_readerr).
index_bt *load_index_bt(dir_file *file, int key_len, int with_extra);

// Record number of name (its first key_len characters, trailing blanks ignored)
// in the index's file.  When the name is new and create is non-zero, appends a
// record holding the blank-padded name and zeros, and rewrites the header record
// (a write error ends the program through dir_writeerr).  0 when the name is
// absent and create is 0, or when memory or record numbers run out.  When
// extra_out is not null it receives the address of the name's extra word (null
// for an index loaded without extra words), valid as long as the index lives.
int find_key(const char *name, index_bt *tree, int create, int **extra_out);

// Sets every extra word of the index to 0.
void zero_extra_words(index_bt *tree);

// Flushes the index's file (a failure ends the program through dir_writeerr)
// and frees the index.  Null is accepted.
void free_index_bt(index_bt *tree);

// Frees every index still alive without touching their files (which may already
// be closed), so that a test starts clean.  Pointers to those indexes become invalid.
void arbrebin_reset(void);
