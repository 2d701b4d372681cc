// Loader: reference blocks, journal citations and their reference names, year codes, the journal list, and author names.
//
// A reference is one BIBLIO record named after the publication (journal code,
// volume and first page; kind, year and first author; patent number), so that
// every entry citing it shares it.  It is linked to its journal or kind code
// ("02...") and year code ("03..."), and, when first met, to its authors
// (AUTHOR records holding surnames only, at most 20 characters).
//
// Invariants:
//  1. A reference's authors and, once set, its year are those of the first
//     entry that cites it; later citations only add links and set the journal.
//  2. A BIBLIO record is in an AUTHOR record's plref exactly when the AUTHOR
//     record is in the BIBLIO record's plaut.
//  3. No citation text, however long or malformed, writes beyond the fixed
//     buffers: volumes, pages and years that do not fit make no reference or
//     the value "0", as documented at each function.
#pragma once

#include "db/records.h"
#include "names/dynlist.h"
#include "text/author_names.h"

// Journal known to the run: the node extra of dynlist_journals.
struct j_code {
    char code[SMJ_NAMELEN - 2 + 1];   // the SMJYT name without "02" and trailing blanks (at most 18 characters)
    int smj;         // SMJYT record of "02" + code
};

// ---- reference blocks and journal texts ----------------------------------
// Reference block processor: line holds the block's first line ("REFERENCE" or
// "RN"); refno is 1 for the entry's first reference.  Returns with the first
// line after the block in line.
void process_reference(char *line, int size, int refno);
// The journal line(s) now in line, with the block's author text (from
// read_author_lines) or null.
void process_journal(char *line, int size, const char *authors, int refno);
// The non-journal kinds; text is the upper-cased journal text.
void process_book(const char *text, const char *authors);
void process_thesis(const char *text, const char *authors);
void process_unpublished(const char *text, const char *authors, int refno);
void process_patent(const char *text, const char *authors);

// Finds or creates the reference refname (blanks removed, cut to 40) and links
// it to the entry (seq_num, loc_num), to its code (SMJYT record code, or when
// code is 0 the code named smj_name, found or created) and to the year code of
// year; a new reference is linked to authors (one formatted surname when
// single is 1).  code_extra is the code's extra word or null.
void set_reference(const char *refname, const char *smj_name, int code, int *code_extra, const char *year,
                   const char *authors, int single);

// Adds bib to LOCUS loc's plref and seq to the reference's plsub, starting at
// the cell cached in *bib_extra (null: the general short-list insertion).
void connect_locus_bib(int loc, int seq, int bib, int *bib_extra);

// SMJYT record of "03" + year (found or created with its TEXT "published in
// YEAR"), 0 on failure ("cannot create %s\n", entry not loadable).  *year_extra
// (when not null) receives the address of the code's extra word.
int process_year_bib(const char *year, int **year_extra);

// Address of reference bib's extra word in the BIBLIO name tree, or null.
int *get_bib_extra(int bib);
// Resets the extra word of reference bib (no effect when it has none).
void reset_bib_extra(int bib);

// The journal list of the database: every "02" code but the four kinds, keyed by
// its normalised title (TEXT record).  Exits with "ERROR: not enough memory for
// load_j_code_libel\n" when memory runs out.
dynlist *load_j_code_libel(void);

// ---- author names --------------------------------------------------------
// Joins the block's author lines (GenBank "  AUTHORS" from column 12, EMBL "RA"
// from column 5), a line break always separating two names, upper case.
// Static buffer of 10000 bytes.
char *read_author_lines(char *line, int size);
// Links reference bib to the authors of text (one formatted surname when single
// is 1): authors already linked stay, those no longer named are unlinked.
void process_authors(const char *authors, int bib, int single);

// Frees the journal descriptors (journals_reset) and the old-author array
// (authors_reset); references_reset does both, so that a test starts clean.
// dynlist_journals itself belongs to the driver (dynlist_reset frees it).
void journals_reset(void);
void authors_reset(void);
void references_reset(void);
