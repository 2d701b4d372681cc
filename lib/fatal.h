// The one way the programs fail: a fixed message, then exit status 1; and the texts that several places write.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

// Writes the message to standard error and ends the program with exit_failure.
// Exit routines still run: a journaled update rolls back, a sort removes its
// ".NEW" files.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The same to out (the loader's log, for the messages it writes there), flushed
// before the end.
[[noreturn]] void fatal_to(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void vfatal_to(FILE *out, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// When out is not standard error, fatal_to also writes the message there after
// the program's name, unless standard output and standard error are one file.

// A message that does not end the program, written to out and, like fatal_to's,
// also to standard error after the program's name.
void error_to(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The same with another exit status than exit_failure (a busy database, one to
// recover first...), for the library's stops that scripts tell apart.
[[noreturn]] void fatal_status(int status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- embedding: the fatal path as an exception ------------------------------
// A program ends where the library stops; a host that embeds the library (the
// Python module) must not.  With fatal_throws set, every stop of the library
// throws fatal_error instead: the message is not written to standard error (a
// log file given to fatal_to still receives it), exit routines do not run, and
// the catcher must call zelvo_reset() before using the library again, since the
// stop may come from the middle of any operation.  This is the one exception
// that leaves the library; nothing inside it catches one.
extern int fatal_throws;

struct fatal_error : std::runtime_error {
    int status;   // the exit status the program would have ended with
    fatal_error(int s, const std::string &message) : std::runtime_error(message), status(s) {}
};

// ---- fixed message texts written in more than one place -------------------

// A record that cannot be read or written: operation ("reading", "writing"),
// file, record, system error text.  Without a record: operation, file, error.
inline constexpr char FATAL_RECORD_IO[] = "Error while %s in %s at record # %d: %s\n";
inline constexpr char FATAL_FILE_IO[] = "Error while %s %s: %s\n";

// An index file that cannot be opened (file name).
inline constexpr char FATAL_TROUBLE_OPENING[] = "Trouble opening file %s\n";

// A chain of list cells or blocks that leaves its file: file, (record,) link, last record.
inline constexpr char FATAL_CHAIN_START[] =
    "ERROR: damaged chain in %s: chain starts at record %d, outside records 2..%d\n";
inline constexpr char FATAL_CHAIN_LINK[] =
    "ERROR: damaged chain in %s: record %d links to record %d, outside records 2..%d\n";
// A chain that comes back on itself: file, first record.
inline constexpr char FATAL_CHAIN_LOOP[] = "ERROR: damaged chain in %s: the chain from record %d loops\n";

// The division table: no size record for the last division; a division record without its rank.
inline constexpr char FATAL_LAST_DIV[] = "Last div not found.\n";
inline constexpr char FATAL_MISSING_RANK[] = "ERROR: missing rank of division %.20s\n";

// A GCG file with more slices than its table holds.
inline constexpr char FATAL_GCG_SLICES[] = "Error: too many gcg slices\n";

// The loader's flat file (path) that cannot be opened.
inline constexpr char FATAL_FLAT_FILE[] = "ERROR: cannot open flat file %s\n";

// The batch removal of a division reload out of memory: the state the database is left in.
inline constexpr char FATAL_REMOVAL_MEMORY[] = "Not enough memory to delete modified seqs\n%s\n";
inline constexpr char FATAL_BASE_CLEAN[] = "Base is left clean";
// A division reload that stops before it changed anything (what was wrong comes first).
inline constexpr char FATAL_BANK_UNCHANGED[] = "Bank is left unchanged\n";

// The re-sorter: a new file that cannot be written (path; the system error follows); memory.
inline constexpr char FATAL_SORT_WRITE[] = "Error writing to file %s (probably disk space)";
inline constexpr char FATAL_SORT_MEMORY[] = "Not enough memory";
