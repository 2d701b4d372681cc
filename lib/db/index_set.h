// The open index file set: handles, record buffers, derived sizes, division table and database flags.
//
// All of this is process-wide state, set up by dir_zelvoopen and valid until
// dir_zelvoclose.  A record buffer holds whatever the last operation on its file
// put there; callers copy what they must keep.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "db/records.h"
#include "store/dir_io.h"

// ---- handles, one per index file (kext is null in a protein database) ----
extern dir_file *ksub, *kloc, *kkey, *kspec, *kbib, *ktxt, *ksmj, *kacc, *kext, *kaut, *kshrt, *klng;

// ---- record buffers, allocated at open (lengths as the records) ----------
// pacc is 14 bytes, holding the memory form (8-character accession, pointer at 8).
// pinfo is the INFO_LINE_SIZE-byte annotation line buffer.
constexpr size_t INFO_LINE_SIZE = 256;
extern char *psub, *ploc, *pkey, *pspec, *pbib, *psmj, *pacc, *pext, *paut, *pshrt, *plng, *pinfo;
// TEXT buffer: 60 characters of record; ptxt[60] is always 0 so that the record
// can also be read as a terminated string.  Only 60 bytes go to or come from disk.
extern char ptxt[LEN_TEXT + 1];

// ---- sizes derived at open -----------------------------------------------
extern int nseq;     // SUBSEQ record count
extern int maxa;     // max(KEYWORDS count, SPECIES count)
extern int lmot;     // bits per list word: 32
extern int longa;    // (maxa - 1) / lmot + 1
extern int lenbit;   // max(maxa, nseq)
extern int lenw;     // (lenbit - 1) / lmot + 1
extern int hoffst, hsub, hkwsp;   // hash layout in SHORTL
extern int nbrf, swissprot;       // protein database kinds ("01PROTEIN ", "01PRT ")
extern int acc_length_on_disk;    // 6 or 8
extern int lracc_on_disk;         // 14
extern int unixos;                // 1
extern volatile sig_atomic_t stop_next_point;   // 1 once SIGTERM arrived

// ---- division table (indexed by division rank 0..1999) -------------------
constexpr int MAX_DIVISIONS = 2000;
// Base names, at most 15 characters, trailing blanks removed, NUL-terminated;
// fixed 16-byte slots (never null).
extern char gcgname[MAX_DIVISIONS][SMJ_DIV_NAMELEN + 1];
extern uint32_t div_offset[MAX_DIVISIONS];
extern FILE *divannot[MAX_DIVISIONS];
extern int annotopened[MAX_DIVISIONS];   // 0 = closed, else open-order stamp
extern FILE *divseq[MAX_DIVISIONS];
extern int seqopened[MAX_DIVISIONS];
extern int divisions;                    // highest rank in use; -1 = none

// ---- database flags (set by gcgini) --------------------------------------
extern int flat_format;
extern int big_annots;
extern int use_div_sizes;
extern int embl, genbank;
extern int (*is_residue)(int c);   // letter test, or is_rdp_residue with "07ALLOW_PUNCTUATION "
// Non-zero when c is an upper- or lower-case letter or a punctuation character.
int is_rdp_residue(int c);
extern int maxgcgfiles;            // 199
extern int orderopen;              // open-order stamp counter

// ---- open, flush, close --------------------------------------------------
// mode "RO" opens every file read-only; anything else for update (missing files
// are created empty).  Fatal on any failure.
void dir_zelvoopen(const char *mode);
int zelvoopen(int value);          // dir_zelvoopen("RO"); returns value
int dir_zelvoflush(int value);     // flushes every open file; returns value
void dir_zelvoclose(void);         // closes every index file and division file

// dir_open(name, "zelvo", mode, reclen, 8192), or "Trouble opening file %s\n" and exit 1.
dir_file *myopen(const char *name, const char *mode, int reclen);
// Sets acc_length_on_disk (from SMJYT, which must be open) and lracc_on_disk, opens ACCESS.
dir_file *open_access_file(const char *name, const char *mode);

// Pieces of the open shared with the reduced read-only open of the access layer:
// scan SMJYT for the protein kinds (sets nbrf, swissprot; ksmj must be open) and
// read SHORTL record 2 into hoffst, hsub, hkwsp (kshrt must be open; fatal if absent).
void find_database_kind(void);
void read_hash_layout(void);

// ---- header records ------------------------------------------------------
// Record count of the file; *nsorted (if not null) receives the sorted count:
// count for "SORTED", the stored number for "1/2SOR", else 0.  Fatal when record 1
// cannot be read, or when the header is not consistent with the file (message
// naming the file).
int read_first_rec(dir_file *dir, int *nsorted);
// Writes record 1: count, and "SORTED" (count == nsorted), "1/2SOR"+nsorted
// (nsorted != 0) or no tag.  Exit 1 without message if the write fails.
void write_first_rec(dir_file *dir, int count, int nsorted);

// ---- ACCESS records ------------------------------------------------------
void readacc(int recnum);    // ACCESS record -> pacc (memory form)
void writeacc(int recnum);   // pacc -> ACCESS record (disk form)

// ---- small helpers -------------------------------------------------------
// Copies at most len characters of src, blank-fills to len, NUL at dest[len];
// dest must hold len + 1 bytes.  Returns dest.
char *padtosize(char *dest, const char *src, int len);
// First call installs the SIGTERM handler and returns 0; later calls return stop_next_point.
int check_term(void);
// Raises the soft limit on open files to the hard limit; returns 200.
int rfquot(void);
// Builds the division table and database flags from SMJYT and TEXT (both open).
void gcgini(void);

// ---- caches of what was read through the set -----------------------------
// Modules above the set keep memos of its files (sorted prefixes, fragment
// blocks); the set drops them through the function each registers, so that it
// needs to know none of them.  A module registers when its object is linked
// (a static initialiser), once for the life of the process: a reset never
// unregisters.  The hooks of one moment run in registration order.
using index_set_hook = void (*)(void);
// At every full open (dir_zelvoopen), after the lock and the journal, before
// any index file is opened: memos that belong to the files of one database.
void on_index_set_open(index_set_hook drop);
// Whenever gcgini builds the division table again (full and reduced open):
// memos of record numbers and division files.
void on_division_table(index_set_hook drop);

// Owners of the record buffers, shared by the full and the reduced open: the
// char* buffers above point into them.  They stay allocated after a close (a
// buffer keeps the last record read) and are released by zelvo_reset_state.
struct record_buffers {
    std::vector<char> sub, loc, key, species, bib, smj, acc, ext, aut, shrt, lng, info;
};
record_buffers &record_buffer_store();
// Gives v n zero bytes and returns its data.
char *fresh_record_buffer(std::vector<char> &v, size_t n);

// Closes the set if it is open and restores every global above (and the
// termination-handler state) to its initial value, so that a test starts clean.
void zelvo_reset_state(void);
// Restores the SIGTERM handler check_term installed and clears stop_next_point
// (part of zelvo_reset_state).
void check_term_reset(void);
inline void index_set_reset(void) { zelvo_reset_state(); }
