// The commands of idxread, our reading program, and the lookups and list walks they share.
//
// Every command writes its answer to `out` and returns the program's exit status:
//   READ_OK          the answer was given in full
//   READ_NOT_FOUND   a name, accession or value is not in the database, or the
//                    data asked for could not be read (message on stderr)
//   READ_CANNOT_OPEN the database could not be opened (message on stderr)
// The database must have been opened with read_open_database first.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

constexpr int READ_OK = 0;
constexpr int READ_NOT_FOUND = 1;
constexpr int READ_CANNOT_OPEN = 2;

// ---- opening ---------------------------------------------------------------
// Opens the index file set named by zelvo, read-only or for update.  Every
// failure (variable unset, directory or index file missing or not accessible,
// any fatal error of the library while opening) prints its message and ends
// the program with READ_CANNOT_OPEN.  With need_divisions, gcgzelvo must be set
// and name a directory.
void read_open_database(bool update, bool need_divisions);
void read_close_database();

// ---- lookups (0 = not found) -------------------------------------------------
// SUBSEQ record called name (at most 16 characters, any case).
int read_find_sequence(const std::string &name);
// ACCESS record of accession acc (exact, at most acc_length_on_disk characters);
// pacc then holds it.
int read_find_accession(const std::string &acc);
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
// Reads a record into buf; fatal when it cannot be read.
void read_record(struct dir_file *dir, int rec, char *buf);
// Children of a KEYWORDS (dir == kkey) or SPECIES node, in order.
std::vector<int> read_children(struct dir_file *dir, int node);
// Annotation address of SUBSEQ record seq as (offset, rank); rank -1 when none.
void read_annot_address(int seq, long long *offset, int *rank);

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
