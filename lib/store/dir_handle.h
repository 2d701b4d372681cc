// The handle of an open record file: the plain structure the record-file layer and the journal share.
//
// The record-file layer (dir_io) owns every handle and changes its fields; the
// journal, which lies below it, reads the descriptor and path of the handles it
// tracks, sets their journal fields and, when a session is abandoned, makes them
// forget their unwritten changes.  It never calls the record-file layer: what it
// needs from it (the write-back of a handle) is passed in when a handle is tracked.
#pragma once

#include <cstdint>

struct dir_file {
    int64_t cur_pos;      // offset the descriptor stands at (saves seeks)
    int fd;               // open file descriptor
    int reclen;           // record length in bytes
    int buff_count;       // buffered: records held from buff_first; mapped: records covered by the mapping
    int buff_capacity;    // buffered: window size in records; -1 marks mapped mode
    int buff_first;       // buffered: record number held in the window's first slot
    char *buff;           // buffered: the window (buff_capacity * reclen bytes); mapped: base of the mapping
    int dirty_start;      // byte offset in the window of the first modified record
    int dirty_count;      // modified records from dirty_start on; 0 = window clean
    char *first_rec;      // buffered: private copy of record 1 (reclen bytes); null in mapped mode
    int first_rec_dirty;  // 1 when first_rec holds changes not yet written
    int64_t file_size;    // logical size in bytes (file contents plus what was written through the handle)
    char *path;           // full path as opened, for messages
    int writable;         // 0 when opened read-only or mapped for reading only: writes are refused
    int journal_id;       // 1 + slot in the journal's table of tracked files; 0 = not journaled
    int64_t journal_floor; // journaled: size at the last commit once recorded (changes past it need no
                           // before-image), -1 until then
    uint64_t *map_dirty;  // mapped: one bit per page of the mapping changed since its last write-back
    int64_t map_pages;    // mapped: pages the mapping (and map_dirty) covers
    int64_t map_file_bytes; // mapped: bytes from offset 0 mapped from the file (whole pages); the rest is
                            // the anonymous growth reserve
    int64_t map_dirty_count; // mapped: pages set in map_dirty
};
