// Division reload: planning against the division file, batch removal of changed entries, and batch rewriting of lists.
//
// A reload runs in three steps before any entry is loaded:
//   1. planning reads the division file once and lists, by entry name, what is
//      to be loaded (new entries, changed entries) and what is to be removed
//      (changed entries, and entries of the division that the file no longer
//      holds); nothing in the database changes, so any failure leaves it as it was;
//   2. the removal blanks the records of every entry to remove and of its
//      subsequences, and only collects, per descriptor record and per list, the
//      set of SUBSEQ numbers that leave that list;
//   3. every list named in the collected sets is rewritten once, in place.
// Between the end of step 2 and the end of step 3 the lists still name blanked
// records; only the completion of step 3 makes the database consistent again.
//
// Invariants:
//  1. Every number stored in a value set is a SUBSEQ record number 2..count of
//     SUBSEQ at the time of the removal; record numbers read from disk are
//     checked against their file before they index a table.
//  2. A rewritten list keeps its first cell or block; only an emptied list
//     changes its owner's field (to 0), and an emptied KEYWORDS or SPECIES list
//     also turns the owner's descendant head cell back to "no sequences".
//  3. A value set may hold a number twice; it is only read as a whole, through a
//     bit window, so a duplicate acts once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "db/records.h"
#include "store/dir_io.h"
#include "names/dynlist.h"

// ---- planning ---------------------------------------------------------------

// What planning decided for one entry name (the extra of its node in the plan).
struct to_do {
    int64_t fpos;       // first line of the entry in the division file (".ref" of a GCG division)
    int64_t gcg_fpos;   // GCG: its ">>>>" header line in the ".seq" file
    int32_t in_base;    // TODO_NEW, TODO_IN_BASE or TODO_GONE
    char date[LOC_DATE_LEN + 1];   // MM/DD/YY and a zero byte
};
constexpr int32_t TODO_NEW = 0;       // not in the database: load it
constexpr int32_t TODO_IN_BASE = 1;   // in the database: remove it, then load it again
// In the database under this division, but no longer in the division file:
// remove it and do not load it (fpos and gcg_fpos mean nothing).
constexpr int32_t TODO_GONE = 2;

// Reads the division file (positioned at its start) and, for a GCG division,
// seq_file, and returns the plan: a dynamic list of entry names, each node's
// extra a to_do record owned by this module (released by free_to_do_list or
// reload_reset).  division is the division's number.  Ends the program with
// status 1 on a ".ref"/".seq" mismatch (messages in log, database unchanged);
// an entry without its "//" line is left out with a warning (a stored entry of
// its name is then removed as one the file no longer holds); null when memory
// runs out.
dynlist *calc_meres_to_do(FILE *division_file, int division, FILE *seq_file, FILE *log);

// Positions recorded for the entry of a plan node.
int64_t fpos_from_to_do(dynlist_node *node);
int64_t gcg_fpos_from_to_do(dynlist_node *node);

// Decides for one entry whose first line is first_line (read at entry_pos of
// division_file; EMBL entries are read on to their dates).  seq_pos is the
// entry's ".seq" header position (GCG).  name (17 bytes) receives the entry
// name in upper case, *seq its SUBSEQ record (0 when absent), date (9 bytes)
// the date to record.  1 when the entry is to be loaded again, 0 otherwise
// (always 0 for an entry not in the database).
int compare_date_and_length(const char *first_line, FILE *division_file, int division, int64_t entry_pos,
                            int64_t seq_pos, char *name, int *seq, char *date, FILE *log);

// Finds, from the current position of seq_file, the header line ">>>>NAME " or
// ">>>>NAME_0..." of entry name.  Returns its position and clears *error; at the
// end of the file sets *error to 1 and returns 0.  Each sequence passed over,
// the one found included, is skipped by the length its header gives (its data
// may hold any byte), so the file is left at the header after the one found.
int64_t find_in_seq_file(FILE *seq_file, const char *name, int *error);

// Compares two MM/DD/YY dates: <0, 0, >0 as a is earlier, the same, later.
// Years below 50 are 20xx.
int compare_dates(const char *a, const char *b);

// Converts DD-MMM-YYYY to MM/DD/YY in out (9 bytes).  Returns 0, or 1 when the
// text is not such a date (out is still written, month 00 for unknown letters).
int calc_gbk_date(const char *text, char *out);

// True when the plan loads no entry (each is unchanged, moved or gone) and no
// daughter request waits: the run then looks up no reference and no author.
bool plan_loads_nothing(dynlist *plan, dynlist *requests);

// Releases a plan and its to_do records.
void free_to_do_list(dynlist *list);

// A flat entry of the database found in the division file with the date,
// division and length it has in the database, and as much room before its
// sequence, but at another position: the plan leaves it out (it is neither
// removed nor loaded) and only its addresses follow it (moved_entries.cpp).
// A name the file holds twice is never taken for moved.
struct moved_entry {
    int seq;                  // its SUBSEQ record
    int64_t old_pos, new_pos;   // its first line, as stored and in the file
    int64_t old_seq, new_seq;   // its sequence, likewise
    char date[LOC_DATE_LEN + 1];
};
// The entries the last plan found moved, by name.
const std::map<std::string, moved_entry> &planned_moves(void);
// Releases the planned moves once they are made (planned_moves is then empty).
void forget_planned_moves(void);
// Gives every planned move its new addresses: the entry's LOCUS record, the
// feature addresses of its subsequences and the fragments taken from its
// sequence, and the features of the daughter requests (requests, may be null)
// that the removals left for them, then releases the plan's moves (the rest
// of the reload does not need them).  Returns the number of entries moved.
int move_planned_entries(int division, dynlist *requests, FILE *log);

// ---- value sets ---------------------------------------------------------------

constexpr int VAL_BLOCK_SLOTS = 5;
struct val_block {
    int32_t vals[VAL_BLOCK_SLOTS];   // 0 marks a free slot
    val_block *next;
};

// Adds n to the set whose first block is set (null: empty set) and returns the
// new first block; null when memory runs out (the set is then unchanged and
// still owned by the caller).
val_block *addval(val_block *set, int n);
void free_lvals(val_block *set);
// Frees sets 0..count of table, then the table.
void free_lval_tab(val_block **table, int count);

// Test seam: when reload_fault_alloc_countdown is N > 0, the N-th following
// allocation of a value set block or table fails; -1 (default) disables it.
extern int reload_fault_alloc_countdown;

// ---- removal of modified entries ---------------------------------------------

// Removes every entry the plan marks as in the database, collecting and then
// applying the list changes.  *requests_out receives the daughter requests to
// replay after loading.  Ends the program on memory failure (status 1) and after
// a SIGTERM (status 0, database consistent).
void remove_modified_seqs(dynlist *to_do_list, dynlist **requests_out, FILE *log);

// Blanks entry seq and its subsequences and collects their list removals.
// 0 on success (also for seq 0), 1 when memory ran out.
int fast_remove(int seq, dynlist **requests, val_block **smj_table, val_block **species_table,
                val_block **host_table, val_block **keywords_table, val_block **subseq_table,
                val_block **access_table, val_block **biblio_table, val_block **loci_set,
                val_block **invalid_set);

// Blanks one sequence and collects its removals; removed_entry is the entry
// being removed (0 when seq is that entry).  0, or 1 when memory ran out.
int delsubseq(int seq, int removed_entry, val_block **smj_table, val_block **keywords_table,
              val_block **subseq_table, val_block **invalid_set);

// The pending tables of one removal, with the record count each was made for.
struct removal_tables {
    val_block **smj = nullptr, **species = nullptr, **host = nullptr, **keywords = nullptr;
    val_block **subseq = nullptr, **access = nullptr, **biblio = nullptr;
    int n_smj = 0, n_species = 0, n_keywords = 0, n_subseq = 0, n_access = 0, n_biblio = 0;
    val_block *loci = nullptr, *invalid = nullptr;
};
// Allocates the seven tables (one head per record of each file, plus one) and
// the two single sets; 0, or 1 when memory runs out (nothing left allocated).
int alloc_removal_tables(removal_tables *t);
// Frees the seven tables and both sets; each table's size is its file's record
// count read again, which cannot have grown since the removal allocated it.
void free_after_fast_remove(removal_tables *t);

// ---- batch rewriting of lists ----------------------------------------------

// Applies the BIBLIO and ACCESS tables to the records' plsub lists.
void updatekshrt(int n_access, int n_biblio, val_block **biblio_table, val_block **access_table, uint32_t *bits);
// Applies the long-list tables, then the loci set to LONGL list 2 and the
// invalid set to LONGL list 3.
void updateklng(int n_smj, int n_species, int n_keywords, int n_subseq, val_block **smj_table,
                val_block **species_table, val_block **host_table, val_block **keywords_table,
                val_block **subseq_table, val_block *loci_set, val_block *invalid_set, uint32_t *bits);
// One BIBLIO or ACCESS record's plsub list.  Returns 1 when it became empty.
int process_shrt(dir_file *file, int record, val_block *set, uint32_t *bits);
// One long list: SMJYT f1, SPECIES f2 or f6, KEYWORDS f2, SUBSEQ f3 (negated
// pext), or for klng the list whose first block is field.  1 when it became empty.
int processlng(dir_file *file, int record, int field, val_block *set, uint32_t *bits);
// Rewrite one list in place; 1 when it became empty.
int proc_shrt_list(int first_cell, val_block *set, uint32_t *bits);
int proc_lng_list(int first_block, val_block *set, uint32_t *bits);
// Clears and sets only the words of bits (lenw words) that the set touches;
// *low and *high receive the numbers the window covers (low > high: empty set).
void lvals_to_blist(val_block *set, uint32_t *bits, int *low, int *high);
// Merges the set into LONGL list 3 (invalid sequence records), rewritten in
// increasing order.  bits must hold lenw words.
void update_invalid_list(val_block *invalid_set, uint32_t *bits);

// ---- division mode of the driver -----------------------------------------------

// After the division's files are open: plans the reload (reading only, so that
// a file it refuses leaves the database untouched), then finds or creates the
// division, brings sizes up to date, flushes and removes what the plan marks.
// found is the division's number (-1 when not in the database).  Returns the
// division's number.
int division_mode_start(const char *name, int found, FILE *flat, FILE *seq_file, FILE *log);
// Next entry of the plan, in name order: 1 with its first line in line (at most
// size - 1 characters) and its positions; its daughter requests are withdrawn.
// 0 at the end of the plan.
int division_next_entry(char *line, int size, int64_t *entry_pos, int64_t *seq_pos);
// Makes again the daughters still requested (end of run).
void division_replay_requests(char *loc, char *qual, int buf_size, int *lastsub, int *created, FILE *log);
// The plan and request list of the current run (null outside division mode).
dynlist *division_plan(void);
dynlist *division_requests(void);

// Forgets the plan and the request list of the run (the lists are released by
// dynlist_reset, the requests by features_reset, in either order), releases
// the to_do records and restores the fault seam, so that a test starts clean.
void reload_reset(void);
// The planning part of it: releases every to_do record.
void reload_plan_reset(void);
// The removal part of it: forgets the table sizes of the last removal and
// restores the fault seam.
void entry_removal_reset(void);
