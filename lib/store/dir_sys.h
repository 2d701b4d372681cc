// The system calls that change files of a database, shared by the record-file layer and the journal, with the crash seam.
//
// Every write, sync, truncate, rename and unlink of an index file, of the
// journal, of MERES or of the files of a sort's swap passes here, and so does
// every sync of the database directory.  In test builds (ZELVO_CRASH_SEAM) a
// countdown kills the process at the N-th of them; in power-cut mode it first
// undoes a random part of what each file was written since its last sync, and
// keeps or drops each change of the directory (a file created, renamed or
// removed) made since the directory's last sync, each independently, as a power
// failure on a file system that may reorder directory changes would; the test
// then checks what recovery makes of it.
#pragma once

#include <cstdint>
#include <cstddef>

// Writes exactly n bytes at off (loops on EINTR and short writes; a write that
// makes no progress is a full disk).  0, or -1 with errno.
int dir_sys_pwrite(int fd, const void *buf, size_t n, int64_t off);
int dir_sys_sync(int fd);                        // fdatasync; 0 or -1
int dir_sys_truncate(int fd, int64_t size);      // 0 or -1
int dir_sys_rename(const char *from, const char *to);
int dir_sys_unlink(const char *path);            // a missing file is no failure
// Syncs the directory dir itself (its entries: creations, renames, removals).  0 or -1.
int dir_sys_sync_dir(const char *dir);
// Syncs the directory that holds path.  0 or -1.
int dir_sys_sync_parent(const char *path);

// Opens a file of the database directory (flags as for open(2); close-on-exec
// is added, and a created file gets mode 0666 less the user's umask).  An open
// that may create or change the file (O_WRONLY, O_RDWR, O_CREAT or O_TRUNC)
// never follows a symbolic link: whoever can write the directory could
// otherwise make the next writer, or root, truncate or create any file.  Every
// file opened must be a regular one (a FIFO or device would hang or mislead the
// reader; the open itself never blocks).  Returns the descriptor, or -1 with
// errno: ELOOP for a symbolic link, EINVAL for a file that is not regular (for
// these two a message on stderr first, unless quiet is set), else open's own.
int dir_sys_open(const char *path, int flags, int quiet = 0);

// The operation of the last failure of this layer ("writing", "syncing",
// "truncating", "renaming", "reading"), its file and errno, so that a caller
// reporting it later names what really failed.
struct dir_failure {
    const char *op;
    char path[256];
    int err;
};
extern dir_failure dir_last_failure;
void dir_note_failure(const char *op, const char *path, int err);

#ifdef ZELVO_CRASH_SEAM
// Countdown of the seam: N > 0 kills the process (_exit(DIR_CRASH_STATUS)) at
// the N-th following write, sync, truncate or rename; -1 disables it.
// Mode 0: a plain kill; mode 1: a power cut (see above), seeded by dir_crash_seed.
extern int dir_crash_countdown;
extern int dir_crash_mode;
extern unsigned dir_crash_seed;
extern long dir_crash_points;   // points passed since the start of the process
constexpr int DIR_CRASH_STATUS = 86;
void dir_crash_now(void);
void dir_crash_note_write(int fd, int64_t off, size_t n);
void dir_crash_note_sync(int fd);
// The directory model of power-cut mode: changes noted before (rename, unlink)
// or after (create) they are made, and the directory's syncs.
void dir_crash_note_create(const char *path);
void dir_crash_note_rename(const char *from, const char *to);
void dir_crash_note_unlink(const char *path);
void dir_crash_note_dir_sync(const char *dir);
#define DIR_CRASH_POINT()                                                              \
    do {                                                                               \
        ++dir_crash_points;                                                            \
        if (dir_crash_countdown > 0 && --dir_crash_countdown == 0) dir_crash_now();    \
    } while (0)
#define DIR_CRASH_NOTE_WRITE(fd, off, n) dir_crash_note_write(fd, off, n)
#define DIR_CRASH_NOTE_SYNC(fd) dir_crash_note_sync(fd)
#else
#define DIR_CRASH_POINT() do {} while (0)
#define DIR_CRASH_NOTE_WRITE(fd, off, n) do {} while (0)
#define DIR_CRASH_NOTE_SYNC(fd) do {} while (0)
#endif
