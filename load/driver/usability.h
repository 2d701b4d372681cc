// What idxload tells its user beyond the log: help, why the database or an input cannot be used, and a progress line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// True when the command line asks for help (first argument --help or -h); the
// text has then been written to standard output.
bool idxload_help(int argc, char **argv);

// Looks at the database directory before it is opened for update.  When it
// cannot be used, writes the open's own message ("Trouble opening file NAME") and
// then what is wrong and what to do ("no database in DIR: create one with
// idxinit") to standard error, and ends the program with exit_no_database.  A
// directory without index files is never written to.
void idxload_check_database(void);
// Around the open: a fatal condition of the library while the set is opened is
// followed by a line naming the directory, and the status becomes exit_no_database.
void idxload_opening(bool on);

// Why a division or address file cannot be the text it must be ("" when it can):
// compressed (gzip, bzip2, xz, zstd, zip) or binary (NUL or control bytes for
// more than one in fifty of its first 64 KB).  The file is read from its start and left at its start.
std::string idxload_not_text(FILE *f);

// The progress line on standard error, drawn only when standard error is a
// terminal and redrawn at most a few times a second.  fraction is the share of
// the input done (negative when unknown).
void progress_begin(void);
// Before an entry is processed: takes the line away when the log shares the terminal.
void progress_hide(void);
void progress_entry_done(int entries, double fraction);
// Clears the line at the end of the run.
void progress_end(void);
// The state as if no run had started (tests).
void progress_reset(void);
