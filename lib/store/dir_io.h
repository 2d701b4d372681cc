// Direct-access files of fixed-length records: buffered window or private mapping.
//
// Records are numbered from 1; record n lies at byte (n - 1) * reclen.  Record 1
// (the header record) is kept apart from the window in buffered mode.  A handle is
// a plain C-style structure created by dir_open and destroyed by dir_close; every
// operation reports its outcome in its result and none throws.
#pragma once

#include <cstdint>

#include "store/dir_handle.h"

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
