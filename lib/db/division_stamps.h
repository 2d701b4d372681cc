// Stamps of division files: what idxload saw of each file it loaded from, so that a reader can tell a file changed since.
//
// The index holds byte addresses into the division files.  A file replaced or
// edited after its load (and before its reload) would make a reader answer
// with bytes of other entries.  Each run of idxload that ends normally records,
// for every division file it read, the file's size, modification time and a
// checksum of its first and last 64 KB, taken when it opened the file, in the
// side file DIVSTAMPS of the database directory (the twelve index files keep
// their layouts).  A reader (division_stamps_enforced) refuses a file that no
// longer matches its stamp; idxcheck --files reports it.  A database without
// the side file, or a file without a stamp, reads as before.
//
// DIVSTAMPS is text: the line "zelvo division stamps 1", then one line a file:
//   FILE SIZE MTIME_SECONDS MTIME_NANOSECONDS ENDS_CHECKSUM(16 hex digits) LOADED(seconds since 1970)
// FILE is the file's name in the division directory ("INV.seq", "ba.ref").  It
// is replaced whole (written aside, synced, renamed, directory synced).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

constexpr const char DIVISION_STAMPS_NAME[] = "DIVSTAMPS";
// Bytes read at either end of a file for its checksum.
constexpr int64_t DIVISION_STAMP_ENDS = 65536;

struct division_stamp {
    int64_t size = -1;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    uint64_t ends = 0;     // checksum of the first and last DIVISION_STAMP_ENDS bytes
    int64_t loaded = 0;    // when the run that recorded it ended
};

// The stamp of the open file fd as it is now.  False (errno set) when it cannot be read.
bool division_stamp_take(int fd, division_stamp *out);

// The stamps recorded in the database directory db_dir, by file name.  True
// with an empty map when there is no DIVSTAMPS; false, with *why, when it
// cannot be read or is damaged (a line that is not a stamp).
bool division_stamps_read(const std::string &db_dir, std::map<std::string, division_stamp> *out, std::string *why);

// Records the stamps (file name, stamp; loaded is set here) in db_dir, over
// those of the same names, the others kept.  0, or -1 with *why.
int division_stamps_record(const std::string &db_dir, const std::vector<std::pair<std::string, division_stamp>> &files,
                           std::string *why);

// The stamp of the division file behind stream f, opened from path: through
// its descriptor, or, for a stream without one (a decompressed BGZF file), of
// the file path or path + ".gz" opened again.  False when it cannot be read.
bool division_stamp_of(FILE *f, const std::string &path, division_stamp *out);

// "" when now (null: the file could not be read), the stamp of the file named
// file in the division directory (shown as path), matches its recorded stamp
// or has none; else the reader's message (no newline) naming division:
// division file PATH changed since it was loaded (on DATE): run `idxload d DIV`
std::string division_stamp_mismatch(const std::map<std::string, division_stamp> &stamps, const std::string &file,
                                    const std::string &path, const division_stamp *now, const std::string &division);

// Set by the readers: every division file the library opens is compared with
// its stamp first, and a mismatch is fatal (the message above, exit status 1).
extern bool division_stamps_enforced;
// Called by the division-file pool after each open: does the comparison when enforced.
void division_stamp_require(FILE *f, const char *file, const char *path, const char *division);
// Forgets the stamps read (they are read once per process and database
// directory) and clears division_stamps_enforced.
void division_stamps_reset(void);
