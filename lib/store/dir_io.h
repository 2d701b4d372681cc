// Direct-access files of fixed-length records: buffered window or private mapping.
//
// Records are numbered from 1; record n lies at byte (n - 1) * reclen.  Record 1
// (the header record) is kept apart from the window in buffered mode.  A handle is
// a plain C-style structure created by dir_open and destroyed by dir_close; every
// operation reports its outcome in its result and none throws.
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
};

// Opens (mode containing '+' or 'w': read/write, created when missing, never
// truncated; otherwise read-only) the file name, prefixed by the directory held in
// env_var when env_var is not null.  bufsize / reclen must be at least 1.  Returns
// null when the variable is unset or empty, the full path exceeds 199 characters
// (message on stderr), the open fails or memory runs out.
dir_file *dir_open(const char *name, const char *env_var, const char *mode, int reclen, int bufsize);

// Copies up to n records from recnum into dest; returns the number copied (0 at or
// past the end of the file) or -1 on a read error.
int dir_read(dir_file *dir, int recnum, int n, void *dest);

// Pointer to record recnum inside the handle's memory, valid until the next
// operation on the handle; *count receives how many consecutive records may be
// read there.  Error: null with *count = -1.  Past the end: buffered mode returns
// the window with *count = 0, mapped mode null with *count = -1.
char *dir_read_buff(dir_file *dir, int recnum, int *count);

// Number of records the file holds, counting those written through the handle
// and not yet written back; record 1 always counts.  Callers check record numbers
// read from disk against it.
int dir_record_count(const dir_file *dir);

// Writes n records from src starting at recnum (the file grows as needed); 0 or 1.
int dir_write(dir_file *dir, int recnum, int n, const void *src);

// Writes back the modified window range and record 1 if changed (mapped mode:
// the changed pages of the mapping); 0 or 1.
int dir_flush(dir_file *dir);

// Flushes and releases the handle; on a flush failure returns 1 and keeps it open.
int dir_close(dir_file *dir);

// Switches to mapped access (0 if already mapped); 0 or 1.
int dir_set_mmap(dir_file *dir);

// Switches a mapped file back to buffered access (0 if not mapped); 0 or 1.
int dir_set_normal(dir_file *dir);

// Buffered mode: writes back the modified range, frees the window and adopts
// buffer as the new empty window of size / reclen records.  The handle takes
// ownership: buffer must come from malloc (it is released with free at close or at
// the next resize, and also on failure).  size / reclen must be at least 1, else
// the buffer is freed and 1 returned.  Mapped mode: does nothing, returns 0 and
// leaves buffer to the caller.
int dir_resize_buff(dir_file *dir, char *buffer, int size);

// Value of env_var followed by "/" (unless it already ends with one), in a static
// 200-byte buffer that each call overwrites.  Null when env_var is null, unset or
// set to the empty string, or when the value does not fit (message on stderr).
char *prepare_env_var(const char *env_var);

// Fatal reporters: "Error while reading in %s at record # %d" (writing, resp.)
// through perror, then exit status 1.
[[noreturn]] void dir_readerr(dir_file *dir, int recnum);
[[noreturn]] void dir_writeerr(dir_file *dir, int recnum);

// Test seam: when dir_fault_write_countdown is N > 0, the N-th following write
// system call made by this layer fails (EIO) and the countdown goes inert
// again; -1 (the default) disables it.  Same for reads.
extern int dir_fault_write_countdown;
extern int dir_fault_read_countdown;
// The errno a faulted write fails with (EIO unless a test asks for ENOSPC or EFBIG).
extern int dir_fault_errno;
