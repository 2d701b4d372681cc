// The exit statuses shared by every program of the system, so that scripts can tell the outcomes apart.
#pragma once

// 1 stays the status of every fatal error of the library and of bad use, as it
// always was; the others are outcomes a script may want to act on differently.
enum exit_status : int {
    exit_ok = 0,            // the work asked for is done (idxcheck: the database is sound)
    exit_failure = 1,       // a fatal error, bad use, or an unknown name (idxcheck: violations found)
    exit_no_database = 2,   // no database in the directory, or one that cannot be read
    exit_busy = 3,          // another process holds the database's lock (see --wait)
    exit_interrupted = 4,   // stopped by SIGTERM at a clean point: run the same command again to finish
    exit_input_missing = 5, // an unknown division or a division file that cannot be opened: input left unread
    exit_needs_recovery = 6 // a read-only program found the journal of an interrupted update
};
