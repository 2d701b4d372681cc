// The rollback journal of the index file set: before-images of changed pages, commit, recovery, failures.
//
// One writer session at a time per process, opened by the update open of the
// index file set (the database lock held exclusively) and closed by its close.
// The record-file layer calls the hooks below for every handle opened for
// update in the database directory during a session; nothing else writes an
// index file.  The journal lies below that layer and never calls it: the
// write-back of a handle, which a commit needs, is passed in with the handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/dir_handle.h"

// ---- sessions (the file set's open and close) ----------------------------
// Restores the database in dir from a journal left by a run that died (one log
// line on stderr when something was restored); then opens a writer session.
// Fatal (message, exit 1) when the journal belongs to another database or the
// restore fails.
void journal_open_session(const char *dir);
// Commits and ends the session; fatal as journal_fail on a failed write-back.
void journal_close_session(void);
// Ends the session without committing: every change since the last commit is
// rolled back (one line saying so when there was one).  For exit paths.
void journal_abandon(void);
int journal_session_active(void);

// A reader's check: when dir holds the journal of an interrupted update, says
// so and which command restores the database, and exits with exit_needs_recovery;
// a journal of another database: message, exit 1.
void journal_check_reader(const char *dir);

// Restores dir from its journal (caller holds the exclusive lock).  Returns the
// number of pages restored (0: nothing to do), or -1 after a message.
int journal_recover(const char *dir);

// ---- commit points -------------------------------------------------------
// Writes back and syncs every changed index file, then empties the journal.
void journal_commit(void);
// 1 when the writer should commit at its next clean point: enough entries
// (counted by journal_note_entry) or journal bytes or seconds since the last one.
int journal_commit_due(void);
void journal_note_entry(void);

// A hook run by every commit once every changed file is written back and
// before anything is synced (the page checksums); it may change journaled
// files, which the commit then writes back too.  0, or -1 with errno (the
// commit fails as a failed write).  Null: none.
using journal_commit_hook = int (*)(void);
void journal_set_commit_hook(journal_commit_hook hook);

// For the hook: every file of the directory changed since the last commit
// (also one closed since), with its size then and, by page (4096 bytes) below
// that size, whether the page was changed; pages from that size on are new or
// grown.  A file closed and opened again appears once per opening.
struct journal_changed_file {
    std::string name;                // in the database directory
    int64_t committed;
    std::vector<uint64_t> saved;     // bit p: page p changed (p < committed / 4096 rounded up)
};
void journal_changed_files(std::vector<journal_changed_file> &out);
// The directory of the open session, with its trailing slash ("" without one).
const char *journal_session_dir(void);

// ---- failures -------------------------------------------------------------
// Rolls the database back to its last commit and ends the process with status 1
// after "Error while OP in PATH at record # N: REASON" (recnum <= 0: without the
// record) and a line saying where the database stands.
[[noreturn]] void journal_fail(const char *path, const char *op, int recnum, int err);

// ---- hooks of the record-file layer ----------------------------------------
// Writes back what a handle holds in memory (the record-file layer's flush); 0 or 1.
using journal_flush_fn = int (*)(dir_file *);
void journal_track(dir_file *d, journal_flush_fn flush);   // at open for update (nothing outside a session)
void journal_untrack(dir_file *d);   // at close
// Before bytes [off, off + len) of d change in memory: their committed
// before-image goes to the journal.  0, or -1 with errno.
int journal_before_change(dir_file *d, int64_t off, int64_t len);
// Before bytes [off, off + len) of d are written to the file: what protects them
// is made durable first.  0, or -1 with errno.
int journal_before_writeback(dir_file *d, int64_t off, int64_t len);

// ---- other files of the database directory --------------------------------
// Replaces final_path by tmp_path so that a crash leaves one or the other whole:
// tmp_path synced, renamed, the directory synced.  0, or -1 with errno.
int journal_durable_replace(const char *tmp_path, const char *final_path);
// A writer session put a fresh MERES in place: the next change must remove it again.
void journal_note_meres_written(void);
// Syncs the directory that holds path.  0, or -1 with errno.
int journal_sync_parent(const char *path);
