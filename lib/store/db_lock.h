// The database lock: one lock file per database directory, shared by readers, exclusive for a writer.
//
// The lock is an flock on the file "LOCK" in the database directory, so it dies
// with the process that holds it (a lock file left by a dead process is free).
// A writer writes one line into the file, "PID PROGRAM TIME", which a process
// that finds the lock taken quotes in its message (readers write nothing):
//   database DIR is in use by PID (PROGRAM since TIME)
// A process holds at most one lock, on one directory, at a time.
#pragma once

// Exclusive locks are taken by every program that changes the database,
// shared ones by the programs that only read it.
enum db_lock_kind : int { db_lock_none = 0, db_lock_shared = 1, db_lock_exclusive = 2 };

// 1 once a program asked (--wait) to wait for a busy database instead of stopping.
extern int db_lock_wait;

// Takes the lock of the database in dir (with or without a trailing slash) for
// program (null: this process's name).  A lock already held on dir is kept when
// it is at least as strong, else converted; a lock on another directory is
// released first.  A pinned lock stays held until db_lock_release or the end of
// the process; an unpinned one is released by db_lock_release_unpinned (the
// close of the index file set).  Returns 0 on success; exit_busy when another
// process holds a conflicting lock and db_lock_wait is 0 (message printed);
// exit_failure when the lock file cannot be opened for a writer (message).  A
// reader in a directory where the lock file cannot be created goes on unlocked
// (nobody can write such a database either) and gets 0.
int db_lock_acquire(const char *dir, int kind, int pinned, const char *program);

// Why the last db_lock_acquire refused the lock ("" when it did not), the text
// it printed; with fatal_throws set it prints nothing and this is the one copy.
const char *db_lock_last_refusal(void);

// Same, but ends the process with the status on failure (throws fatal_error
// with the refusal when fatal_throws is set).
void db_lock_or_exit(const char *dir, int kind, int pinned, const char *program);

// The kind of lock this process holds on dir (db_lock_none when dir is another directory).
int db_lock_held(const char *dir);

// Releases the lock (and forgets the pin).
void db_lock_release(void);
void db_lock_release_unpinned(void);

// The text "PID (PROGRAM since TIME)" from the lock file of dir, or "another
// process" when it holds none; for messages.
void db_lock_holder(const char *dir, char *out, int out_size);
