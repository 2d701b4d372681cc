// Feature extraction: feature tables, locations and subsequences, and the requests that wait for other entries.
//
// A feature whose key is one of the database's feature types becomes a
// subsequence: a SUBSEQ record named ENTRY.PE1, ENTRY.RR1, ... (or after its
// gene), its EXTRACT pieces, and links from every entry whose sequence it uses.
// A location that names an accession number not yet in the database waits in
// the accession request table until an entry carrying that number is loaded.
//
// Invariants:
//  1. Nothing is written to the index for a feature until its whole location
//     has been parsed and checked; a rejected feature leaves no trace.
//  2. A new subsequence always takes the record after *lastsub, and its
//     EXTRACT pieces the records after the last one in use, consecutively.
//  3. A feature (annotation offset, rank) has at most one request per
//     accession number, and none once it has been resolved.
//  4. Location text is never read past its end and never overflows a buffer:
//     labels, accession numbers and numbers that do not fit give a result code.
#pragma once

#include <string>

#include <cstdint>
#include <cstdio>

#include "db/records.h"
#include "names/dynlist.h"

// ---- what this module needs from the entry processor and the keyword lists --
// (declared here with the names of the loader; defined by their modules)
extern int seq_num;       // SUBSEQ record of the entry being loaded
extern int non_chargee;   // set to 1 to have the entry rejected
extern FILE *log_file;    // the loader's log
void prep_chromosome(const char *text, int seq);
int *get_smj_extra(int code);
void add_to_smjlng(int code, int seq, int *extra);
int fast_add_seq_to_keyw(int keyword, int seq);
int remove_subseq_record(int seq);

// ---- feature table reading --------------------------------------------------

// Size of the feature key buffer: 19 characters and a terminator.
constexpr int FEAT_NAME_SIZE = 20;

// Reads the feature table whose first line ("FEATURES", or the first "FH" line)
// is in line, feature by feature from stream, and makes the subsequences of
// the features whose key is one of the n types.  Returns with line holding the
// first line after the table (empty at the end of the input).  Returns the
// last SUBSEQ record in use, which starts at seq_num.
int process_features(FILE *stream, char *line, int line_size, int n, int *type_smj, char **type_name,
                     char **type_abbrev, int *counters, int rank, char *loc, char *qual, int buf_size);

// Reads one feature whose first line is in line: key (FEAT_NAME_SIZE bytes, upper
// case), location (blanks removed, upper case) and qualifiers (upper case, each
// line's piece followed by a blank).  On return line holds the line after the
// feature (empty at the end of the input) and *nextpos its offset.  Returns 1
// when some text had to be cut to fit, else 0.
int read_flat_loc_qualif(FILE *stream, char *line, int line_size, int64_t *nextpos, char *loc, int loc_size,
                         char *key, char *qual, int qual_size);

// Subsequence name prefix + abbrev + number (prefix is the entry's name and
// "."), shortened to fit 16 characters: the abbreviation cut to its first
// letter, then left out; "" when even prefix + number does not fit.
std::string fit_subseq_name(const std::string &prefix, const char *abbrev, int number);

// Names (nmere "." abbreviation and the type's next number, shortened as
// fit_subseq_name does) and creates the subsequence of a feature of type i.
void process_ft_key(int *type_smj, char **type_name, char **type_abbrev, int *counters, int i, char *loc,
                    int buf_size, const char *nmere, int *lastsub, const char *key, int64_t feature_offset,
                    int rank, const char *qual);

// Makes, for every "/USEDIN=ACC:LABEL" of an exon, the labelled feature of the
// other entry into a subsequence when it has none yet.  usedin_qual is a copy of
// the exon's qualifiers (loc and qual are reused as work space).
void process_exon(const char *usedin_qual, char *loc, char *qual, int buf_size, int n, char **type_name,
                  char **type_abbrev, int *type_smj, int *lastsub);

// ---- locations and subsequences ---------------------------------------------

constexpr int MAX_FILLE_FRAGS = 500;

// One piece of a subsequence, in the field order of its EXTRACT record.
struct fille_frag {
    int first;       // first base, from 1
    int last;        // last base; last < first on the complementary strand
    int mere_addr;   // LOCUS seq_addr of the entry holding the piece
    int mere;        // SUBSEQ record of that entry
};
struct fille_frag_table {
    int capacity;
    int count;
    fille_frag frags[MAX_FILLE_FRAGS];
};
extern fille_frag_table fille_frags;

// Result codes of the fragment parser; each indexes its message in err_text
// (the gaps are codes no longer given).
enum location_result : int {
    LOCATION_PARSED = 0,
    LOCATION_SYNTAX = 2,              // "Syntax error" (also: more pieces than fille_frags holds)
    LOCATION_OTHER_DATABASE = 3,      // "::" names another database
    LOCATION_NO_LABEL = 4,            // label not found, too long, or labels naming each other
    LOCATION_NO_ACCESSION = 5,        // accession number not (yet) in the database
    LOCATION_BEYOND_SEQUENCE = 7,     // an end outside the sequence it names
    LOCATION_LABELLED_TOO_LONG = 8,   // the labelled feature's location does not fit
};
constexpr int ERR_TEXT_COUNT = LOCATION_LABELLED_TOO_LONG + 1;
extern const char err_text[ERR_TEXT_COUNT][40];

// Accession buffer of the fragment parser: an accession number has at most 24
// characters; a longer one is kept as its first 25 so that it shows as too long.
constexpr int FEAT_ACC_SIZE = 26;

// Turns one feature into a subsequence of entry (SUBSEQ record).  loc is the
// location without blanks in upper case; name the proposed name; type the
// SMJYT record of the feature type; key the feature key for messages;
// (feature_offset, rank) the address of the feature's first line; qual its
// qualifiers in upper case.  Returns 1 when a SUBSEQ record was created (then
// *lastsub has moved on by one), else 0.
int mkextr(const char *loc, int entry, int *lastsub, const char *name, int type, const char *key,
           int64_t feature_offset, int rank, const char *qual);

// Parses the fragment start..end (end inclusive) of a location of entry and
// appends its piece to fille_frags.  Returns a location_result;
// acc (FEAT_ACC_SIZE bytes) receives the fragment's accession number, or "".
int proc_locat_fragment(const char *start, const char *end, int entry, int *partial5, int *partial3,
                        int *own_piece, char *acc);

// Results of find_label.
enum label_result : int {
    LABEL_FOUND = 0,
    LABEL_NO_ACCESSION = 1,   // no entry carries the accession number
    LABEL_NOT_FOUND = 2,
};

// Finds the feature carrying "/LABEL=" with label, in the entries carrying
// accession acc, or in *entry when acc is null.  LABEL_FOUND (*offset, *rank: its
// first line, *entry: its entry), LABEL_NO_ACCESSION or LABEL_NOT_FOUND.
int find_label(const char *label, const char *acc, int64_t *offset, int *rank, int *entry);

// The ")" matching the "(" at p (a NUL-terminated text), or null.
const char *nextpar(const char *p);

// A name not yet in SUBSEQ made by counting on from the number after the
// first "." (static buffer), or name itself when it has no such number.
const char *make_unique_seq_name(const char *name);

// Renames subsequence num to the part of its name up to its first "." followed
// by gene; returns the new name (static buffer), or null when nothing changed.
const char *add_gene_extension(int num, const char *gene);

// ---- cross-entry requests ---------------------------------------------------

struct acc_request_entry {
    int64_t annot_offset;   // offset of the feature's first line in its annotation file
    int annot_rank;         // that division's rank
    int entry;              // SUBSEQ record of the entry owning the feature
    int type;               // SMJYT record of the feature type
    char acc[FEAT_ACC_SIZE];   // the accession number that was not found
    char name[SUB_NAMELEN + 1];   // the proposed subsequence name
};
// The table: tot_request requests at acc_request[0 .. tot_request - 1], room
// for max_request.  The entry processor may lower tot_request to withdraw the
// requests filed since a point (a rejected entry).
extern acc_request_entry *acc_request;
extern int tot_request;
extern int max_request;

// Makes room for one more request: 0, or 1 when memory runs out.
int extend_acc_requests(void);
// Files a request for feature (offset, rank) of entry waiting for acc, unless
// one exists for that feature and accession.  0, or 1 when memory ran out
// (message in the log, nothing filed).
int file_acc_request(int64_t annot_offset, int annot_rank, int entry, int type, const char *acc,
                     const char *name);
// Withdraws every request of feature (offset, rank), keeping the others' order.
void drop_acc_requests(int64_t annot_offset, int annot_rank);
// 1 when a request waits for accession number acc, 0 otherwise.
int pending_acc_request(const char *acc);
// Index of the first request of feature (offset, rank), or -1.
int find_feature_request(int64_t annot_offset, int annot_rank);

// Retries the requests that the accession numbers of the newly accepted entry
// (LOCUS record locus) can satisfy.
void complete_acc_request(int locus, int *lastsub, char *loc, char *qual, int buf_size);

// End-of-run listing of the requests still waiting: nothing when there is none.
void list_unsatisfied_requests(FILE *log, char *loc, int buf_size);

// Appends SUBSEQ record num to the list of entries' own sequences (LONGL list 2).
int add_liste_meres(int num);

// A subsequence of another entry, to make again after a division reload.
struct fille_request {
    char name[SUB_NAMELEN + 1];   // its name, trailing blanks removed
    char mother[SUB_NAMELEN + 1]; // name of the entry that defines it
    int64_t annot_offset;    // annotation address of its feature
    int annot_rank;
    int type;                // its SUBSEQ type
    fille_request *next;     // next request of the same mother
};

// Remembers subsequence num under its mother (its name up to the first ".") in
// *list (created when null).  0, or 1 when memory runs out.
int add_fille_request(int num, dynlist **list);
// Forgets the requests of mother name; returns name.
const char *sup_fille_request_from_mere(const char *name, dynlist *list);
// Makes the daughters of one mother again; *created counts the subsequences made.
void process_fille_request(fille_request *chain, char *loc, char *qual, int buf_size, int *lastsub, int *created,
                           FILE *log);
// Releases a chain and everything it holds (the node's extra of a mother).
void free_fille_chain(fille_request *chain);

// ---- rejection of an entry --------------------------------------------------

// Undoes every subsequence still live among SUBSEQ records seq + 1 .. lastsub:
// after remove_current_seq, these are the ones an exon of the rejected entry made
// for other entries' features, which no list of the rejected entry leads to.
// Called by the entry processor on rejection, before it hands the record numbers
// on to the next entry.
void undo_rejected_entry_subseqs(int seq, int lastsub);

// Releases the request tables and forgets the partial keywords and the end of
// the mother list, so that a test starts clean.
void features_reset(void);

// ---- feature keys as keywords (feature_keywords.cpp) --------------------------
// The keyword of feature key key: "MISC_FEATURE" itself, else the keyword key
// under "MISC_FEATURE", found or made as crekeyword does (its record left in
// pkey), remembered for the rest of the run.
int feature_keyword(const char *key);
// Forgets the remembered keywords (called by features_reset).
void feature_keywords_reset(void);

// ---- translation exceptions (transl_except.cpp) -----------------------------
// Stores the /transl_except qualifiers of qual as translation exceptions of
// subsequence target, placed through the pieces of fille_frags (those of the
// feature's own entry, entry); each one that cannot be placed is a warning.
void store_transl_exceptions(int target, int entry, const char *key, const char *qual);
