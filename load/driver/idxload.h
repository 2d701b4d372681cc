// The loader idxload: driver state shared by the entry processors, the driver's own steps, and the entry processor's interface.
//
// The driver checks the command line, opens the index file set for update, finds
// the entries to load (address mode: from an address file; division mode: by
// comparing one division with the database), hands each to the entry processor
// and ends with the run's statistics.  All progress goes to log_file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "names/name_trees.h"
#include "names/dynlist.h"

// ---- driver state --------------------------------------------------------
extern FILE *log_file;   // the log: standard output
extern FILE *in_flat;    // open division file (".ref" of a GCG division); null between divisions
extern index_bt *smj_binary_tree, *bib_binary_tree, *aut_binary_tree;   // name trees of SMJYT, BIBLIO, AUTHOR
extern index_bt *acc_binary_tree;   // null until the accession hash is built
extern dynlist *dynlist_journals;   // known journals

constexpr int LIGNE_SIZE = 100;
extern char ligne[LIGNE_SIZE];      // current flat-file line; holds an entry's first line before processing
constexpr int WORK_BUFFER_SIZE = 100000;
extern char location[WORK_BUFFER_SIZE];     // work space lent to feature processing and requests
extern char qualifiers[WORK_BUFFER_SIZE];
// Division mode: path of the division file.  Sized for the longest division
// directory (199 characters), division name and extension.
constexpr int FLAT_NAME_SIZE = 256;
extern char flat_name[FLAT_NAME_SIZE];
constexpr int DIVISION_NAME_SIZE = 21;
extern char division_name[DIVISION_NAME_SIZE];   // division mode: the division named on the command line
extern int *type_num;                            // one word per feature type, lent to feature processing

// Run counters.
extern int lues;               // entries the entry processor began to load
extern int chargees;           // entries loaded
extern int created_subseqs;    // subsequences created (not counting entries' own sequences)

// Longest path held for the address file, the file of rejected entries and the
// division directory.
constexpr int LOADER_PATH_SIZE = 200;

// ---- driver steps --------------------------------------------------------
// The whole program: returns the exit status (fatal conditions exit directly).
int idxload_main(int argc, char **argv);

// Applies every "-mmap NAME" pair of the command line to the open index file set
// (unknown names are ignored), then maps every other handle too unless an
// argument after the mode's own is "-nommap" (windows for the unnamed handles).
void proc_mmap_options(int argc, char **argv);

// Exit routine: closes the index file set if SUBSEQ is open.
void close_if_open(void);

// Opens the index file set for update again, with the run's mappings, after a
// growth of the hash tables closed it (growth/hash_growth.h).
void idxload_reopen(void);

// Reads the address file up to the next entry.  Returns 1 with the entry's first
// line in line (at most size - 1 characters), its offset in *position and the
// division number in *division; 0 at the end of the file or when a division
// line cannot be used (message in the log).  Uses in_flat for the open division.
int next_start_seq(FILE *address_file, const char *division_dir, char *line, int size, int64_t *position,
                   int *division);

// Name of the file of rejected entries for an address file: the name cut at the
// first "." of its last path component, followed by ".err".  Returns 0, or 1 when it does not fit in out_size.
int rejected_file_name(const char *address_name, char *out, int out_size);

// Reads one whole line (div_fgets): at most size - 1 characters of it are kept in
// buf (newline included when it fits, NUL bytes as blanks), the rest of a longer
// line is skipped.  False at the end of the file.
bool read_whole_line(FILE *f, char *buf, int size);

// Closes the driver's files and restores its globals and counters.
void idxload_reset(void);
// Every module of the loader (the driver, reloads, requests, organisms,
// references, the in-memory indexes) and then the shared library (zelvo_reset)
// back to its initial state, as in a fresh process.
void load_reset(void);

// ---- entry processing: entry.h ---------------------------------------
#include "entry/entry.h"
