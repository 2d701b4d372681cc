// Accession hash: chained hash table over ACCESS record numbers, finding and creating accession numbers.
//
// Buckets hold the number of the newest record entered; chains are threaded
// through a next-array indexed by record number.  Names are not kept in memory:
// every comparison reads the ACCESS record back (into pacc), so memory stays at a
// few bytes per accession number.  There are a quarter as many buckets as
// records (at least a million), and the next-array grows by about 30 % when a
// new record does not fit.
//
// Invariants:
//  1. every live ACCESS record entered is on exactly one chain, that of the hash
//     of its name (trailing blanks removed);
//  2. a chain lists its records newest first; 0 ends it;
//  3. every record number on a chain is at most the next-array's capacity.
#pragma once

// Builds the table from the ACCESS file (kacc, pacc and acc_length_on_disk set
// up by the index set) and returns the bucket array, or null when memory runs
// out.  A previous table is released first.
int *init_acchash(void);

// Record number of accession name (without trailing blanks), creating the
// record when absent and create is non-zero.  0 when absent and create is 0, or
// when the record cannot be made: the table cannot grow, the table is not built,
// or the name is empty or longer than the accessions of this database
// (acc_length_on_disk characters).
int find_cre_acc(const char *name, int create);

// Enters the existing ACCESS record recnum into the table (once per record).
void accaddhash(int recnum);

// Record number of name, or 0.  A name longer than the database's accession
// numbers is never found.
int acchashfind(const char *name);

// Bucket of text among modulo buckets: h = 37 h + c over its bytes as signed
// values, reduced modulo m whenever it leaves +-58040090; |h| mod m at the end.
int acchash(const char *text, int modulo);

// Number of buckets and highest record number the next-array holds (0 before
// the table is built); for diagnostics and tests.
int acchash_buckets(void);
int acchash_capacity(void);

// Releases the table and restores the initial state, so that a test starts clean.
void hashacc_reset(void);
