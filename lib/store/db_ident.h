// The database identifier: a random 128-bit value made when a database is created, kept in the file "IDENT".
//
// It says which database a journal belongs to.  Unlike the directory's device
// and inode, it travels with the files: a copy of an interrupted database (a
// backup restored, cp -a, a move to another file system) keeps the identifier of
// its journal and can still be recovered, while a journal copied into another
// database is refused.  The twelve index files keep their layouts.
//
// Layout of "IDENT" (32 bytes, integers big-endian):
//   OFFSET SIZE DESCRIPTION
//        0    8 magic "ZLVDBID1"
//        8   16 the identifier (random bytes)
//       24    8 FNV-1a 64 checksum of bytes 0..23
#pragma once

#include <string>

constexpr const char *DB_IDENT_FILE = "IDENT";
constexpr int DB_IDENT_LEN = 16;

// Reads the identifier of the database in dir (with or without a trailing
// slash) into id.  1 when read; 0 when there is no identifier file; -1 when the
// file cannot be read or is not one (short, damaged, a link or no regular file).
int db_ident_read(const std::string &dir, unsigned char id[DB_IDENT_LEN]);

// Makes a new identifier for the database in dir and puts its file in place
// durably (written aside, synced, renamed, the directory synced).  0 with id
// set, or -1 with errno.
int db_ident_make(const std::string &dir, unsigned char id[DB_IDENT_LEN]);

// The identifier of dir, made first when the database has none yet (a database
// of an older version gets one at its first write).  0, or -1 after a message.
int db_ident_ensure(const std::string &dir, unsigned char id[DB_IDENT_LEN]);
