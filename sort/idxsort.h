// The re-sorter's shared state and functions: checked I/O on new files, sorting, list rebuilding, hierarchies.
//
// idxsort reads the old index files only, and writes every replacement as
// "NAME.NEW" beside the old one.  Invariants of a run:
//  1. No old file is ever opened for writing; until every ".NEW" file is
//     complete, synced and named in the swap intent (lib/sort_swap.h), a
//     failure of any kind leaves the old set as it was, and the ".NEW" files
//     made so far are removed at exit.
//  2. Every record number read from an old file is checked against the count
//     of the file it designates before it is used, and every chain walk is
//     bounded by the number of records of its file: a damaged database stops
//     the run with a message naming the file and the record, never a crash or
//     an endless loop.
//  3. The renumbering tables map old record numbers to new ones; entry 0 is 0
//     (a null reference stays null), a dropped record maps to 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/dir_io.h"

// ---- fatal reports and checked I/O on the new files -------------------------
// "Error: %s\n" on stderr, exit status 1.
[[noreturn]] void mem_message(const char *text);
// malloc that ends the run with "Not enough memory" when it fails.
void *myalloc(size_t size);
// Checked operations on a new file: on failure perror of
// "Error writing to file %s (probably disk space)" (reading: "Error
// writing/reading to file %s ..."; closing: "Error closing file %s ..."), exit 1.
void write_and_check(dir_file *file, int record, int count, const void *data);
void flush_and_check(dir_file *file);
void read_and_check(dir_file *file, int record, int count, void *data);
// Flushes, syncs to disk and closes; the handle is gone afterwards.
void close_and_check(dir_file *file);

// Creates "NAME.NEW" in the database directory (any stale one is removed
// first) with the given record length and window; remembers it for removal
// should the run fail before the swap.  Null when it cannot be created.
dir_file *create_new_file(const char *new_name, int reclen, int window);
// Window for a file of `records` records: the whole file, at most 1024000 bytes.
int whole_file_window(int reclen, long long records);
// Forgets the ".NEW" files made so far (the swap owns them now), or removes them.
void sort_forget_new_files(void);
void sort_remove_new_files(void);
// Removes the unfinished ".NEW" files at exit (unless forgotten by then).
void sort_remove_new_files_at_exit(void);
// Puts "NAME.NEW" in the place of NAME, in the directory named by env_var, in
// one atomic rename; "Error while renaming file %s to %s\n" and exit 1 on failure.
void install_new_file(const char *name, const char *env_var);
// Closes an old file of the set once its last reader is done.
void close_old(dir_file *&file);

// "ERROR: damaged database: ..." on stderr, exit 1 (the old files untouched).
[[noreturn]] void damaged_database(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Checks that value, read from record `rec` of file `from`, designates a
// record 2..count of file `to` (0 allowed when zero_ok).
int checked_ref(const dir_file *from, int rec, const char *field, int value, const char *to, int count,
                bool zero_ok = true);
// Translates an old record number through table (whose size is the old
// file's count + 1), checking it first.
int translate(const std::vector<int32_t> &table, const dir_file *from, int rec, const char *field, int value,
              const char *to);

// ---- sorting (idxsort_sort.cpp) -----------------------------------------------
// Key length of the file being sorted, for the comparisons.
extern int compsize;
// Byte position in a SUBSEQ record where the sort keeps a subsequence's first
// annotation address (hash_next, recomputed by the rewrite).
constexpr int to_h_in_rsub = 40;

int sort_record_pointers(const char *a, const char *b);
int sort_subseq_pointers(const char *a, const char *b);
// Merges the two ordered runs list[0..n) and list[n..count); ties take the
// first run first, so a key present in both runs cannot stop the merge.
void merge_table(std::vector<const char *> &list, int count, int n);

// Sorts old_file into new_name ("SUBSEQ.NEW", ...), dropping deleted records,
// and fills table (old record number -> new).  Returns the last record number
// of the new file; *new_file receives its handle.
int sortfile(dir_file *old_file, int record_length, int key_length, const char *new_name, const char *env_var,
             dir_file **new_file, std::vector<int32_t> &table);

struct loc_pair {
    int old_num, new_num;
};
// Orders LOCUS pairs by new number.
bool comp_paires(const loc_pair &a, const loc_pair &b);

// ---- run state ------------------------------------------------------------
extern std::vector<int32_t> seqtable, smjtable, acctable, bibtable, autable, loctable;
extern int lastlng2, lastshrt2;
extern dir_file *new_longl, *new_shortl;
extern int old_nseq;   // record count of the old SUBSEQ (bounds of seqtable)

// ---- lists (idxsort_lists.cpp) ---------------------------------------------
// Long-list rebuilds: each writes at lastlng2 + 1 and on, at least one block.
void make_lng(int old_first);
void make_lng_sort(int old_first);
// Short-list copies: each writes at lastshrt2 + 1 and on, one cell per old cell.
// The owner's field must designate lastshrt2 + 1, read before the call.
void copy_shrt(int old_first);
void conv_shrt(int old_first);
void copy_shrt_through(int old_first, const std::vector<int32_t> &table, const char *target);
// Records 2 and 3 of LONGL.NEW and the continuation of the list of loci.
void write_loci_and_invalid(void);
// SHORTL.NEW record 2 and the hash heads; htable holds the SUBSEQ heads by bucket.
void write_hash_heads(const std::vector<int32_t> &htable);
// Frees the list buffers.
void lists_release(void);

// ---- hash sizes (idxsort_hash.cpp) ------------------------------------------
// Bucket counts of SHORTL.NEW: the old ones, or larger ones when the names
// the sorted database holds would make the chains long.
extern int sort_hsub, sort_hkwsp;
void plan_hash_sizes(long long subseq_names, long long keywords, long long species);
// Bucket of a SUBSEQ record's name among sort_hsub buckets.
int sort_subseq_bucket(const char *rec);
// KEYWORDS and SPECIES chains are rebuilt (their bucket count changes).
bool sort_rechains_kwsp(void);
// Around the rewrite of KEYWORDS or SPECIES (old): notes which records are on
// the old chains, then links each such record into its new chain.
void rechain_begin(dir_file *old, bool species);
void rechain_record(char *rec, int r, bool species);
// The rebuilt KEYWORDS and SPECIES heads, from SHORTL.NEW record new_base + 1.
void write_rechained_heads(int new_base);

// ---- a sort run by the loader to grow the hash tables ------------------------
// Names the coming load is expected to bring SUBSEQ to: the next sort sizes
// the SUBSEQ buckets for the larger of this and the names it holds, by the
// same rule (the hint is used once, then forgotten).
void sort_expect_names(long long subseq);
// 1: the run prints no progress lines (the loader logs one line of its own).
extern int sort_quiet;

// ---- hierarchies (idxsort_hier.cpp) ------------------------------------------
// Copies the tree of KEYWORDS.NEW or SPECIES.NEW (reopened here) with its
// descendant lists into SHORTL.NEW, then checks that every node was reached.
void copy_hierarchy(const char *new_name, int reclen, const char *label);
void check_desc_pointers(dir_file *file, const char *label);

// The whole run (main without arguments); returns 0 after "Normal end".
int idxsort_main(void);
