// Reading and writing one record or ending the program, and the two checks of a record number.
//
// Every index file is read through these when a failure can only be fatal: the
// message is the record layer's own (dir_readerr / dir_writeerr).  A record
// number taken from disk is checked before use, against one of two limits:
//   - record_in_file: the records the file holds (2 .. dir_record_count), what
//     can be read at all;
//   - record_counted: the records its header counts (2 .. the count in record 1),
//     the ones in use; a record past the count is left over from an earlier run.
#pragma once

#include "store/dir_io.h"

// Reads record recnum of dir into dest (dir->reclen bytes); a failure is fatal.
inline void record_read(dir_file *dir, int recnum, void *dest)
{
    if (dir_read(dir, recnum, 1, dest) != 1) dir_readerr(dir, recnum);
}

// Writes record recnum of dir from src; a failure is fatal.
inline void record_write(dir_file *dir, int recnum, const void *src)
{
    if (dir_write(dir, recnum, 1, src) != 0) dir_writeerr(dir, recnum);
}

// recnum is a record (not the header) that the file holds.
inline bool record_in_file(const dir_file *dir, int recnum)
{
    return recnum >= 2 && recnum <= dir_record_count(dir);
}

// The number of the last record in use, as record 1 of dir holds it; a failure
// to read record 1 is fatal.
int record_header_count(dir_file *dir);

// recnum is a record (not the header) that the header of dir counts; false
// when dir is not open.
bool record_counted(dir_file *dir, int recnum);
