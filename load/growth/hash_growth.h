// Growing the hash tables of a database while it is loaded, so that its chains stay short at any size.
//
// The bucket counts are kept in SHORTL record 2 and the bucket areas lie before
// every list cell, so a larger count means SHORTL rewritten with every cell
// renumbered, and every file that names a cell rewritten with it: the work of
// the re-sorter, which also chooses the counts (names/hash_sizes.h).  The
// loader therefore grows the tables by a re-sort, run in its own process at a
// point where nothing it holds in memory names a record:
//  - before the first entry, from the names the run is expected to bring
//    (the entries of the address file, or the new entries of the division's
//    plan, which is then made again over the renumbered files);
//  - after the last commit of a run that ended normally, from the names the
//    database then holds, when the estimate fell short.
// Each growth chooses the prime above twice the names, so the buckets at least
// double and the re-sorts of a database grown to N names cost O(N) in all.
// The re-sort is crash-safe as it is on its own: its new files replace the old
// ones in one journaled swap; killed before the swap, it leaves the database
// as the last commit left it.  A database whose chains stay within
// HASH_MAX_LOAD names a bucket is never re-sorted, and stays byte for byte as
// a load without growth leaves it.
#pragma once

#include <cstdio>

#include "names/dynlist.h"

// SUBSEQ names the open database will hold once `incoming` more entries are
// loaded: the names it holds plus, for every new entry, the names its entries
// have on average (at least one).
long long hash_growth_expected_names(long long incoming);

// 1 when expected_subseq SUBSEQ names, or the keywords or species the open
// database holds, would average more than HASH_MAX_LOAD names a bucket.
int hash_growth_due(long long expected_subseq);

// Commits and closes the index file set (when open), re-sorts the database with
// SUBSEQ buckets for at least expected_subseq names, writes one line to log,
// then calls reopen (when not null) to open the set for update again.  Failures
// end the run as the re-sort's do, the database as the last commit left it.
void hash_growth_run(long long expected_subseq, FILE *log, void (*reopen)(void));

// Entries a division's plan loads that the database does not hold yet.
long long hash_growth_new_entries(dynlist *plan);
