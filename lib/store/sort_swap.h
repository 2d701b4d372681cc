// The crash-safe swap of a re-sorted index file set: intent file, roll-forward renames, recovery at open.
//
// idxsort writes every new index file as "NAME.NEW" beside the old one.  The
// swap publishes them in this order, each step durable before the next:
//   1. every "NAME.NEW" is complete and synced (the caller's part);
//   2. the intent "SORT.SWAP" is written as "SORT.SWAP.TMP", synced, renamed
//      to "SORT.SWAP" and the directory synced: from here on the swap is
//      committed and only goes forward;
//   3. "MERES" (a cache of the old numbering) is removed;
//   4. each "NAME.NEW" is renamed over "NAME" (rename replaces atomically, so
//      there is never a moment without a "NAME"); the directory is synced;
//   5. "SORT.SWAP" is removed and the directory synced.
// Intent file, text:
//   "zelvo sort swap 1\n", one line per file name, "end %08x\n" with the
//   FNV-1a checksum of every byte before the "end" line.
// Invariant: a directory holds either the old set (no intent, perhaps stray
// ".NEW" files that nothing reads) or a committed intent whose remaining
// ".NEW" files are exactly those still to rename; finishing the renames gives
// the new set.  A crash at any point therefore leaves old or new, never a
// mixture once finish_interrupted_swap has run.
#pragma once

#include <string>
#include <vector>

// Name of the intent file in the database directory.
constexpr const char *SORT_SWAP_FILE = "SORT.SWAP";

// Step 2: checks that the ".NEW" file of every name exists, then writes
// and syncs the intent naming them (in that order) and removes "MERES".  0
// once committed; 1 when the intent could not be committed (message on
// stderr; the old set is intact and nothing was renamed).
int sort_swap_begin(const char *dir, const std::vector<std::string> &names);

// One rename of step 4 (the test seam applies); 0, or -1 with errno.
int sort_swap_rename(const char *from, const char *to);

// Step 5: syncs the directory, removes the intent, syncs again.  0, or -1
// with a message on stderr (the renames are done; the next open only has the
// intent left to remove).
int sort_swap_end(const char *dir);

// Called by every program before it opens the database in dir.  With a
// committed intent, finishes the renames and removes the intent (roll
// forward).  Without one, and when remove_strays is non-zero (writers),
// removes the ".NEW" files and "SORT.SWAP.TMP" a failed run left behind;
// readers leave them alone.  Either work is done under the exclusive lock of
// the database (taken for the time of the work unless the caller holds it):
// a running idxsort holds it, so its files are never touched.  Returns 0 when
// there was nothing to do, 1 when a swap was finished or strays were removed,
// -1 when a committed swap could not be finished (message on stderr: the
// database must not be used until it is), -2 when another process holds the
// lock (message on stderr).
int finish_interrupted_swap(const char *dir, int remove_strays);

// Ends the process after finish_interrupted_swap returned r < 0: exit_busy for
// -2, exit_needs_recovery otherwise (what went wrong is printed by then; with
// fatal_throws set, fatal_error carries it instead).
[[noreturn]] void swap_unfinished(int r, const char *dir);

// Test seam: when sort_swap_fault_countdown is N > 0, the N-th following step
// of a swap (writing the intent, each rename, each directory sync, removing
// the intent) does not happen: with sort_swap_fault_crash set the process
// ends at once (_exit 137, as if killed), otherwise the step fails with EIO.
// -1 (the default) disables it.
extern int sort_swap_fault_countdown;
extern int sort_swap_fault_crash;
