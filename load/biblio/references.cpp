// Loader: reference blocks, creation of a reference with its links to the entry, its code, its year and its authors.
//
// A reference's list of citing sequences is a short list that a popular
// reference makes long; its extra word in the BIBLIO name tree caches the last
// cell so that a new citation is appended without walking the list.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "zelvo.h"
#include "store/record_access.h"
#include "text/starts_with.h"
#include "lines/flat_lines.h"

namespace {

bool block_ended(const char *line)
{
    if (line[0] == 0) return true;
    if (genbank) return line[0] != ' ';
    return line[0] != 'R' || starts_with(line, "RN");
}

// Last cell of the short list that goes on from cell `from` (checked walk).
int last_cell_from(int from) { return chain_last(kshrt, from, pshrt, SHRT_NEXT); }

}   // namespace

void process_reference(char *line, int size, int refno)
{
    const char *authors = nullptr;
    entry_next_line(line, size);   // the block's first line names only its number
    // The block is read to its end even once the entry is marked not
    // loadable: the entry processor takes the line after the block.
    while (!block_ended(line)) {
        if (starts_with(line, genbank ? "  AUTHORS" : "RA")) authors = read_author_lines(line, size);
        else if (starts_with(line, genbank ? "  JOURNAL" : "RL")) process_journal(line, size, authors, refno);
        else entry_next_line(line, size);
    }
}

int process_year_bib(const char *year, int **year_extra)
{
    char code[SMJ_NAMELEN + 1];
    std::snprintf(code, sizeof code, "03%s", year);
    majuscules(code);
    int *extra = nullptr;
    int rec = find_key_or_reject(code, smj_binary_tree, &extra);
    if (year_extra != nullptr) *year_extra = extra;
    if (rec == 0) return 0;
    record_read(ksmj, rec, psmj);
    if (get_int(psmj, SMJ_TEXT) == 0) {
        int text = read_first_rec(ktxt, nullptr) + 1;
        char line[80];
        std::snprintf(line, sizeof line, "published in %s", code + 2);
        char padded[LEN_TEXT + 1];
        padtosize(padded, line, LEN_TEXT);
        record_write(ktxt, text, padded);
        write_first_rec(ktxt, text, 0);
        put_int(psmj, SMJ_TEXT, text);
        record_write(ksmj, rec, psmj);
    }
    return rec;
}

void connect_locus_bib(int loc, int seq, int bib, int *bib_extra)
{
    mdshrt(kloc, loc, LOCUS_REFERENCES, bib, nullptr);
    if (bib_extra == nullptr) {
        mdshrt(kbib, bib, BIBLIO_SEQS, seq, nullptr);
        return;
    }
    int cells = list_record_count(kshrt);
    if (*bib_extra != 0 && (*bib_extra < 2 || *bib_extra > cells)) *bib_extra = 0;
    int from = *bib_extra;
    if (from == 0) {
        record_read(kbib, bib, pbib);
        from = get_int(pbib, BIB_PLSUB);
        if (from == 0) {
            int first = cells + 1;
            put_int(pbib, BIB_PLSUB, first);
            record_write(kbib, bib, pbib);
            addshrt(first, seq);
            *bib_extra = first;
            return;
        }
    }
    int last = last_cell_from(from);
    int count_before = list_record_count(kshrt);
    *bib_extra = addshrt(last, seq) == LIST_CHANGED ? count_before + 1 : last;
}

void set_reference(const char *refname, const char *smj_name, int code, int *code_extra, const char *year,
                   const char *authors, int single)
{
    char name[BIB_NAMELEN + 1];
    size_t n = 0;
    for (const char *p = refname; *p && n < BIB_NAMELEN; ++p)
        if (*p != ' ') name[n++] = *p;
    name[n] = 0;
    if (n == 0) return;

    int *bib_extra = nullptr;
    int bib = find_key_or_reject(name, bib_binary_tree, &bib_extra);
    if (bib == 0) return;
    if (code == 0) {
        code = find_key_or_reject(smj_name, smj_binary_tree, &code_extra);
        if (code == 0) return;
    }
    int *year_extra = nullptr;
    int year_code = process_year_bib(year, &year_extra);

    record_read(kbib, bib, pbib);
    bool is_new = get_int(pbib, BIB_PLSUB) == 0;
    connect_locus_bib(loc_num, seq_num, bib, bib_extra);

    // No second read: connect_locus_bib either leaves the reference's record
    // alone or reads and writes it through pbib (as the short-list insertion
    // does), so pbib holds the record as stored.
    put_int(pbib, BIB_JOURNAL, code);
    int stored_year = get_int(pbib, BIB_YEAR);
    if (stored_year == 0 || is_new) {
        put_int(pbib, BIB_YEAR, year_code);
    } else {
        // The year of a known reference is the one it was first given.
        year_code = stored_year;
        year_extra = get_smj_extra(stored_year);
    }
    record_write(kbib, bib, pbib);

    add_to_smjlng(code, seq_num, code_extra);
    if (year_code != 0) add_to_smjlng(year_code, seq_num, year_extra);
    if (is_new) process_authors(authors, bib, single);
}

int *get_bib_extra(int bib)
{
    if (bib_binary_tree == nullptr || !record_counted(kbib, bib)) return nullptr;
    record_read(kbib, bib, pbib);
    char name[BIB_NAMELEN + 1];
    name_from_record(name, pbib, BIB_NAMELEN);
    int *extra = nullptr;
    if (find_key(name, bib_binary_tree, 0, &extra) == 0) return nullptr;
    return extra;
}

void reset_bib_extra(int bib)
{
    if (int *w = get_bib_extra(bib)) *w = 0;
}
