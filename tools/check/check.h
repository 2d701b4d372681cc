// Consistency checker of a whole database: shared state, record access and reporting of idxcheck.
//
// The checker only ever reads.  Every index file is opened read-only with
// dir_open (never through dir_zelvoopen, which ends the program on a damaged
// file), every record number read from disk is validated before it is
// followed, and every walk over a chain marks what it visits, so that a cycle
// or a cell shared by two lists is reported instead of followed forever.  The
// cost is linear in the size of the database: one pass per file, one mark per
// list cell, block and fragment, and sorted runs of pairs for the relations
// that must hold both ways.  Memory stays within a fixed budget plus a few bytes
// an entry: bits per record and per cell, fingerprints of names, and pairs
// spilled to temporary files (check_marks.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "check/check_marks.h"
#include "store/dir_io.h"

struct check_options {
    std::string db_dir;          // directory of the index files
    std::string divisions_dir;   // directory of the division files (may be empty)
    bool files = false;          // also read the division files at every address
};

// The index files, in the order they are opened.
enum check_fileid {
    F_SMJYT, F_TEXT, F_SUBSEQ, F_LOCUS, F_KEYWORDS, F_SPECIES, F_BIBLIO, F_ACCESS,
    F_EXTRACT, F_AUTHOR, F_SHORTL, F_LONGL, F_COUNT
};

// One index file opened read-only.
struct check_file {
    const char *name = "";
    int reclen = 0;
    dir_file *d = nullptr;
    int count = 0;       // number of the last record in use, from the header
    int held = 0;        // whole records the file holds
    int nsorted = 0;     // sorted prefix the header claims (count for "SORTED")
    int tag = 0;         // 0 none, 1 "SORTED", 2 "1/2SOR", -1 something else
    std::vector<char> buf;
    // Copy of record n (1 <= n <= held) in buf; zeros if it cannot be read.
    const char *rec(int n);
    bool valid(int n) const { return n >= 2 && n <= count; }
};

// State of a sequence record, as the first pass over SUBSEQ found it.
enum sub_kind : char { SK_BAD = 0, SK_ENTRY = 1, SK_SUBSEQ = 2, SK_DELETED = 3 };

// What the values of a list designate.
enum list_target { T_RAW = -1, T_ADDR = -2 };   // otherwise a check_fileid

// Division as recorded in SMJYT and TEXT.
struct check_division {
    std::string name;
    int smjyt = 0;           // its SMJYT record
    uint32_t size = 0;       // recorded size
    bool has_size = false;
    bool present = false;    // a record gave this rank
    int64_t annot_size = -1; // size of its annotation file, -1 when unknown
    int64_t seq_size = -1;   // size of its sequence file, -1 when unknown
    FILE *annot = nullptr;   // open with --files
    FILE *seq = nullptr;
    bool warned = false;
};

// Names of the records of one file, as 32-bit fingerprints sorted with the
// record numbers (8 bytes a record in place of a string table): records whose
// fingerprints agree are told apart by reading their names again.
struct name_index {
    int file = 0;
    int namelen = 0;
    std::vector<std::pair<uint32_t, int32_t>> by_hash;   // (fingerprint, record), sorted
};

struct check_db {
    check_options opt;
    FILE *out = stdout;
    check_file f[F_COUNT];
    long long records_checked = 0;
    long long violations = 0;
    // Warnings are printed after the violations: they wait in a temporary
    // file (in memory when none can be made), as there may be one a record.
    warning_spool warnings;

    // database kind and layout
    bool protein = false;      // "01PROTEIN " or "01PRT ": no EXTRACT, species lists in LOCUS
    bool genbank_kind = false, embl_kind = false;
    bool big = false;          // "07BIG_ANNOTS"
    bool flat = true;
    int acc_len = 6;
    int hoffst = 1, hsub = 9973, hkwsp = 1999;
    int hash_end = 1;          // last SHORTL record of the bucket area
    std::vector<check_division> divs;

    // first-pass facts about SUBSEQ records
    std::vector<char> sub_kind;          // sub_kind per record, SK_BAD beyond count
    std::vector<char> in_list2, in_list3;
    // list cells and list blocks reached by some walk (a walk keeps its own
    // cells to tell a loop from a cell shared with another list), fragments used
    bit_marks cell_used, block_used;
    std::vector<char> ext_used;
    stamp_set dedup[F_COUNT];

    // relations gathered while the records are read
    pair_pool pairs;
    pair_spool acc_expected, acc_actual;     // (ACCESS, SUBSEQ)
    pair_spool bib_expected, bib_actual;     // (BIBLIO, SUBSEQ)
    pair_spool aut_expected, aut_actual;     // (AUTHOR, BIBLIO)
    pair_spool key_expected, key_actual;     // (KEYWORDS, SUBSEQ)
    pair_spool spec_expected, spec_actual;   // (SPECIES, SUBSEQ)
    pair_spool host_expected, host_actual;   // (SPECIES, SUBSEQ)
    pair_spool smj_expected, smj_actual;     // (SMJYT, SUBSEQ)
    pair_spool sub_expected, sub_actual;     // (entry SUBSEQ, subsequence)
    std::vector<char> key_has_seqs, spec_has_seqs;       // non-empty plong / plhost
    name_index sub_names;                                // live SUBSEQ names
};

// ---- reporting ----------------------------------------------------------
// "FILE record N: what" (rec < 0: "FILE: what"); counted as a violation.
void violation(check_db &db, int file, long rec, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// The same with "warning: " in front, printed after the violations.
void warning(check_db &db, int file, long rec, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Same, for the "MERES" file or a division file, named by text.
void violation_named(check_db &db, const char *what, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void warning_named(check_db &db, const char *what, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// ---- record helpers -------------------------------------------------------
// Name of record rec of file, trailing blanks removed, for messages.
std::string rec_name(check_db &db, int file, int rec);
bool all_bytes(const char *p, int n, char c);
// Copy of the 8-character accession and the list pointer of ACCESS record n.
int32_t access_plsub(check_db &db, int n);
// SMJYT record n belongs to category cat ("00" .. "07").
bool smjyt_category(check_db &db, int n, const char *cat);

// ---- names (check_hash.cpp) ---------------------------------------------
// The first record (lowest number) of the index whose name is the namelen
// bytes at name, or 0.
int name_index_find(check_db &db, const name_index &ix, const char *name);

// ---- list walks (check_lists.cpp) -----------------------------------------
// Walks the short list whose first cell is first, owned by field `field` of
// record rec of file owner; checks every link and value (values designate
// records of file `target`, addresses for T_ADDR, anything for T_RAW), and
// returns the values (zeros left out) in list order.
std::vector<int32_t> walk_short(check_db &db, int first, int owner, int rec, const char *field, int target);
// Walks the long list whose first block is first (values are SUBSEQ records).
// gaps_allowed: the first block may hold zero slots and be short (list 2 after
// a re-sort).  list3: the list of invalid sequence records (values 1 or deleted).
std::vector<int32_t> walk_long(check_db &db, int first, int owner, int rec, const char *field,
                               bool gaps_allowed = false, bool list3 = false);
// LONGL lists 2 and 3, and the "MERES" file against list 2.
void check_fixed_lists(check_db &db);
void check_meres(check_db &db);

// ---- the checks -----------------------------------------------------------
// Opens every file and checks the headers; false when the database cannot be read.
bool check_open(check_db &db);
void check_close(check_db &db);
void check_sort_states(check_db &db);
void check_divisions(check_db &db);                  // check_addresses.cpp
void check_hash_chains(check_db &db);                // check_hash.cpp
void check_subseq_records(check_db &db);             // check_relations.cpp: first pass over SUBSEQ
void check_records(check_db &db);                    // every other record and its lists
void check_relations(check_db &db);                  // the pair relations, both ways or one way
void check_hierarchies(check_db &db);                // check_hierarchy.cpp
// Address of an entry's annotations (kind 'a'), its sequence ('s'), or a feature ('f').
void check_address(check_db &db, int file, int rec, const char *field, uint32_t addr, int big_rank, char kind);
void close_division_files(check_db &db);
// check_stamps.cpp: each division file against the stamp of its last load (with --files).
void check_division_stamps(check_db &db);
// check_description_words.cpp: the word index of descriptions, when there is one.
void check_description_words(check_db &db);

// Runs every check and prints the report to db.out; 0 sound, 1 not, 2 unreadable.
int run_idxcheck_checks(const check_options &opt, FILE *out);
