// The commands of idxread, our reading program, and the lookups and list walks they share.
//
// Every command writes its answer to `out` and returns the program's exit status:
//   READ_OK          the answer was given in full
//   READ_NOT_FOUND   a name, accession or value is not in the database, or the
//                    data asked for could not be read (message on stderr)
//   READ_CANNOT_OPEN the database could not be opened (message on stderr)
// The database must have been opened with read_open_database first.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "exit_status.h"
#include "store/record_access.h"

constexpr int READ_OK = exit_ok;
constexpr int READ_NOT_FOUND = exit_failure;
constexpr int READ_CANNOT_OPEN = exit_no_database;

// ---- opening ---------------------------------------------------------------
// Opens the index file set named by zelvo, read-only or for update.  Every
// failure (variable unset, directory or index file missing or not accessible,
// any fatal error of the library while opening) prints its message and ends
// the program with READ_CANNOT_OPEN.  With need_divisions, gcgzelvo must be set
// and name a directory.
// With fatal_throws set (an embedding host), the same failures throw
// fatal_error with the status and message instead.
void read_open_database(bool update, bool need_divisions);
void read_close_database();
// Forgets what the reader noted of the database last opened (for a host that
// opens another one, or the same again after an error).
void read_reset();

// Added to the division ranks that entry shows: over several databases, the
// divisions of the ones before in catalogue order (0 for one database), so
// that ranks read as in one database holding them all.
extern int read_rank_offset;

// ---- lookups (0 = not found) -------------------------------------------------
// SUBSEQ record called name (at most 16 characters, any case).
int read_find_sequence(const std::string &name);
// ACCESS record of accession acc (exact, at most acc_length_on_disk characters);
// pacc then holds it.
int read_find_accession(const std::string &acc);
// Every SUBSEQ record a user's name stands for, the one place where names are
// resolved: a sequence or subsequence name (any case), else an accession (as
// stored, else upper-cased), with or without a version (".2"), giving the
// sequences that carry it.  Empty when none; records in the order found.
std::vector<int> read_resolve(const std::string &name);
// The sequences accession acc is attached to: as typed, then without its
// version, in any case (an accession stored in lower or mixed case included).
std::vector<int> read_accession_sequences(const std::string &acc);
// A name with a version (X12345.2) answers only when the entry is in that
// version, as its VERSION, SV or ID line says (an entry that names no version
// of that accession answers for any).
// Says on stderr that name (a WHAT: "sequence", "entry"...) is not in the
// database, or, when it was only missed by its version, which versions it holds:
// "J01636.7 is not in the database (it holds J01636.1)".
void read_report_unknown(const char *what, const std::string &name);
// As read_resolve, each resolved sequence replaced by its entry (duplicates dropped).
std::vector<int> read_resolve_entries(const std::string &name);
// The entry sequence a SUBSEQ record belongs to: itself for an entry, else the
// entry named by its name up to the first ".".
int read_entry_of(int seq);

// ---- records and lists -----------------------------------------------------
// Name field of a record, trailing blanks removed.
std::string read_name(const char *rec, int width);
// SMJYT name of record smj without its two-digit category; "" for 0.
std::string read_smjyt_value(int smj);
// Values of a short list (in order) and of a long list (non-zero slots).
std::vector<int> read_short_list(int first);
std::vector<int> read_long_list(int first);
// Children of a KEYWORDS (dir == kkey) or SPECIES node, in order.
std::vector<int> read_children(struct dir_file *dir, int node);
// Annotation address of SUBSEQ record seq as (offset, rank); rank -1 when none.
void read_annot_address(int seq, long long *offset, int *rank);

// A date field of LOCUS ("MM/DD/YY", years before 70 in this century) as
// YYYYMMDD, 0 when unreadable; and as "YYYY-MM-DD" (an unreadable one as it stands).
int read_stored_date(const char *p);
std::string read_iso_date(const char *p);

// ---- sets of sequences (bit lists over SUBSEQ records) ---------------------
using read_bits = std::vector<uint32_t>;
// A bit list wide enough for every SUBSEQ record, all bits clear.
read_bits read_empty_set();
// Value of a list as the loader would have filed it: kind is keyword, species,
// accession, type, journal, year or author (see read_list.cpp).
std::string read_normalise(const std::string &kind, const std::string &value);
// The records a reference field names: for kind author the AUTHOR record, for
// journal or year the SMJYT code, of value read as the loader files it; with a
// trailing "*", every such record whose name begins with the rest.  Empty when none.
std::vector<int> read_value_records(const std::string &kind, const std::string &value);
// Sets *set to the sequences of `list kind value [--under]`.  Returns 0 with the
// set; 1 when the value is not in the database (*why says so); 2 when kind is not
// a list kind or --under does not apply (*why says so).  *note receives a remark
// the user should see even though the answer stands (a taxon with no sequences
// of its own).
int read_list_set(const std::string &kind, const std::string &value, bool under, read_bits *set, std::string *why,
                  std::string *note);
// Prints the name of every live sequence of set, in record order.
void read_print_set(FILE *out, const read_bits &set);
// The entry sequences (not their subsequences), every live one.
read_bits read_all_entries();
// Every live sequence.
read_bits read_all_sequences();

// ---- text of an entry in its division file ----------------------------------
// The entry's lines as they stand in its division file (flat: from its first line
// through its "//" line; GCG: its annotation lines), byte for byte.  False, with
// *why set, when the file cannot be read.
bool read_entry_text(int entry, std::string *text, std::string *why);
// Its description (DEFINITION / DE lines joined, one blank between lines) and its
// versions (GenBank VERSION, EMBL SV or the "SV n" of the ID line).
void read_entry_description(int entry, std::string *description, std::vector<std::string> *versions);
// Path of the file holding the annotation lines of division rank.
std::string read_annotation_file(int rank);

// ---- description terms (see read_description_words.cpp) ----------------------
// The entries whose description holds words (with prefix, the last word as the
// beginning of a word), in record order, through the word index DESCWORDS of
// the database, made first when it is missing or stale.  False with *why when
// the query was stopped.
bool read_description_match(const std::string &words, bool prefix, std::vector<int> *records, std::string *why);
// The same answer from a pass over the division files, without the index.
std::vector<int> read_description_scan(const std::string &words, bool prefix);
// The stamp of the database state an index must have been made from.
uint64_t read_description_stamp();
// Forgets the index held in memory.
void read_description_reset();

// ---- FASTA ------------------------------------------------------------------
// ">NAME" + extra + " description" of sequence seq.
void read_fasta_header(FILE *out, int seq, const std::string &name, const std::string &extra);
// Residues are written in upper case, unless read_file_case is set (option
// --file-case): then as the reader gives them, in the case of the division file
// with the pieces read on the complementary strand in lower case.
extern bool read_file_case;
// Residues in lines of 60.
void read_fasta_lines(FILE *out, const char *s, size_t n);
// When seq is assembled from pieces not all in the database: says which on
// standard error and returns true.
bool read_missing_pieces(int seq, const std::string &name);
// The whole of sequence seq in FASTA under name; READ_NOT_FOUND when its
// residues cannot all be read (message on stderr).
int read_print_fasta(FILE *out, int seq, const std::string &name);

// ---- names from files ----------------------------------------------------------
// The names words stand for, in order: a word "@FILE" stands for the names of
// FILE, "-" for those of standard input (once), one a line, blanks around a
// name, CRs and blank lines dropped; any other word for itself.  False with
// *why set when a file cannot be read.
bool read_expand_names(const std::vector<std::string> &words, std::vector<std::string> *names, std::string *why);

// ---- answers as data (what the commands print, for a host that embeds the reader)
struct read_taxon {
    std::string name;
    std::vector<std::string> path;   // the classification, from just below the root down to the parent
};
struct read_reference {
    std::string key, journal, journal_title, year;   // journal_title "" when none is stored
    std::vector<std::string> authors;
};
// What `idxread entry` shows of one entry; fields below length are empty when
// the entry has no LOCUS record (has_locus false).
struct read_entry_fields {
    std::string name, description;
    int length = 0;
    bool has_locus = false;
    std::vector<std::string> accessions, versions;   // accessions: the primary first
    std::string molecule, status, organelle;         // "" when unset
    std::string division;                            // "" when its rank names no division
    int division_rank = -1;
    std::string date1, date2;                        // as stored, MM/DD/YY
    std::vector<read_taxon> species;                 // one (nucleic acids) or several (proteins)
    bool species_unset = false;                      // a nucleic-acid entry without species
    std::vector<read_taxon> host;                    // none or one
    std::vector<std::string> keywords;
    std::vector<read_reference> references;
    std::vector<std::string> subsequences;           // in record order
};
void read_entry_gather(int entry, read_entry_fields *e);
void read_entry_reset();

// One line of `idxread subseqs`: a sequence of the entry's subsequence list.
struct read_subseq_row {
    std::string name, type, location;   // type "" when unset; location of the feature that made it
    int length = 0, frame = 0, genetic_code = 0;
};
std::vector<read_subseq_row> read_subseq_rows(int entry);

// Residues from..to (1-based, inclusive) of seq into *out, reverse-complemented
// with minus.  READ_OK; READ_RANGE_OUTSIDE when the range is not within 1..length
// or runs backwards; READ_NOT_FOUND when the residues cannot be read.
constexpr int READ_RANGE_OUTSIDE = -1;
int read_residues(int seq, int from, int to, bool minus, std::string *out);

// The protein of seq: READ_OK; READ_NOT_CDS when seq is not a CDS; READ_NOT_FOUND
// when it cannot be read from its division file.
constexpr int READ_NOT_CDS = -2;
int read_protein(int seq, std::string *protein);

// The set a query expression selects (see read_query.cpp): false, with *why,
// when the expression cannot be read or the query was stopped; *notes as
// `idxread query` prints them.
bool read_query_set(const std::string &expression, read_bits *answer, std::string *why,
                    std::vector<std::string> *notes);
// Set to non-zero (by a signal handler of a host that embeds the reader) to stop
// a query at its next term or entry: read_query_set then fails with
// "interrupted".  The programs never set it; whoever sets it clears it.
extern volatile sig_atomic_t read_stop_requested;
// The names of the live sequences of set, in record order.
std::vector<std::string> read_set_names(const read_bits &set);

// ---- commands ---------------------------------------------------------------
int idxread_info(FILE *out);
int idxread_entry(FILE *out, const std::string &name_or_accession);
int idxread_subseqs(FILE *out, const std::string &name);
int idxread_fasta(FILE *out, const std::vector<std::string> &names);
int idxread_translate(FILE *out, const std::vector<std::string> &names);
int idxread_annots(FILE *out, const std::string &name);
// kind: keyword, species, accession, type, journal, year or author.
int idxread_list(FILE *out, const std::string &kind, const std::string &value, bool under);
int idxread_delete(FILE *out, const std::string &name);
// Deletes every name in turn (a name that is none is said on stderr, the others
// are deleted): READ_NOT_FOUND when one was none.
int idxread_delete_names(FILE *out, const std::vector<std::string> &names);
int idxread_record(FILE *out, const std::string &name);
// The subsequences of the entries names stand for, as GFF3 features (see read_gff.cpp).
int idxread_gff3(FILE *out, const std::vector<std::string> &names);
// Residues from..to (1-based, inclusive) of sequence name; on the other strand
// (reverse complement) with minus.
int idxread_fasta_range(FILE *out, const std::string &name, const std::string &range, bool minus);
// expression: see read_query.cpp.  fasta: the sequences in FASTA, else one name a line.
int idxread_query(FILE *out, const std::string &expression, bool fasta);
