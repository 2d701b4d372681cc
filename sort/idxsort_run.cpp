// The re-sorter's run: every phase in order, from the read-only open to the swap of the new files and "Normal end".
//
// Order matters twice.  The renumbering tables are made by the sorts and used
// by the files written after them (SUBSEQ first: every list of sequences
// needs seqtable).  And the old files are only read: the swap at the end is
// the first change to the database, and it only begins once every ".NEW"
// file is complete and on disk.
#include "idxsort.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "store/db_journal.h"
#include "store/page_sums.h"
#include "store/db_lock.h"
#include "db/divisions.h"
#include "exit_status.h"
#include "db/index_set.h"
#include "lists/lists.h"
#include "names/names.h"
#include "db/records.h"
#include "store/sort_swap.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

// The TEXT file being written; one sort per process, so never reset.
struct text_copy_state {
    dir_file *new_text = nullptr;
    int textcount = 0;       // last record of TEXT.NEW
    int old_text_count = 0;  // records of the old TEXT
};
text_copy_state st;

void say(const char *line)
{
    if (sort_quiet != 0) return;
    std::fputs(line, stdout);
    std::fflush(stdout);
}

dir_file *create_or_die(const char *name, int reclen, int window)
{
    dir_file *d = create_new_file(name, reclen, window);
    if (d == nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, "Pb creating file %s", name);
        mem_message(text);
    }
    return d;
}

// Copies the old TEXT record `text` to the end of TEXT.NEW; returns its new number.
int copy_text(const dir_file *from, int rec, int text)
{
    checked_ref(from, rec, "text", text, "TEXT", st.old_text_count, false);
    char t[LEN_TEXT];
    record_read(ktxt, text, t);
    write_and_check(st.new_text, ++st.textcount, 1, t);
    return st.textcount;
}

// Rebuilds the long list held at offset `at` of rec (a list of sequences).
void rebuild_long(char *rec, int at)
{
    int old = get_int(rec, at);
    if (old == 0) return;
    put_int(rec, at, lastlng2 + 1);
    make_lng_sort(old);
}

// Step 4: SMJYT sorted, with its TEXT records and lists.
int write_smjyt(void)
{
    dir_file *nsmj = nullptr;
    int n = sortfile(ksmj, LEN_SMJYT, SMJ_NAMELEN, "SMJYT.NEW", "zelvo", &nsmj, smjtable);
    st.new_text = create_or_die("TEXT.NEW", LEN_TEXT, 30720);
    st.textcount = 1;
    char rec[LEN_SMJYT];
    for (int k = 2; k <= n; ++k) {
        read_and_check(nsmj, k, 1, rec);
        if (get_int(rec, SMJ_TEXT) != 0) put_int(rec, SMJ_TEXT, copy_text(nsmj, k, get_int(rec, SMJ_TEXT)));
        rebuild_long(rec, SMJ_PLONG);
        write_and_check(nsmj, k, 1, rec);
    }
    close_and_check(nsmj);
    close_old(ksmj);
    return n;
}

// Step 6: hash chains, fragments, LOCUS numbers and subsequence lists.
void rewrite_subseq(dir_file *nsub, int nsub_count, int nloc, std::vector<int32_t> &htable, int &loccount)
{
    const bool nucleic = kext != nullptr;
    dir_file *new_ext = nullptr;
    int extcount = 1, old_ext = 0;
    if (nucleic) {
        new_ext = create_or_die("EXTRACT.NEW", LEN_EXTRACT, 102400);
        dir_set_mmap(kext);
        old_ext = read_first_rec(kext, nullptr);
    }
    loccount = 1;
    char rec[LEN_SUBSEQ], frag[LEN_EXTRACT];
    for (int k = 2; k <= nsub_count; ++k) {
        read_and_check(nsub, k, 1, rec);
        int bucket = sort_subseq_bucket(rec);
        put_int(rec, SUB_HASH_NEXT, htable[static_cast<size_t>(bucket)]);
        htable[static_cast<size_t>(bucket)] = k;
        int pext = get_int(rec, SUB_PEXT);
        if (pext > 0) {
            if (!nucleic)
                damaged_database("%s record %d: a protein database holds no fragments, yet pext is %d", nsub->path,
                                 k, pext);
            put_int(rec, SUB_PEXT, extcount + 1);
            chain_walk walk(kext, old_ext, pext);
            for (int e = walk.follow(0, pext); e != 0;) {
                record_read(kext, e, frag);
                put_int(frag, EXT_MERE, translate(seqtable, kext, e, "mere", get_int(frag, EXT_MERE), "SUBSEQ"));
                int next = get_int(frag, EXT_NEXT);
                put_int(frag, EXT_NEXT, next == 0 ? 0 : extcount + 2);
                write_and_check(new_ext, ++extcount, 1, frag);
                e = next == 0 ? 0 : walk.follow(e, next);
            }
        } else {
            int old_loc = checked_ref(nsub, k, "LOCUS record", get_int(rec, SUB_PLOC), "LOCUS", nloc, false);
            loctable[static_cast<size_t>(old_loc)] = ++loccount;
            put_int(rec, SUB_PLOC, loccount);
            if (pext < 0) {
                if (pext == INT_MIN) damaged_database("%s record %d: bad subsequence list %d", nsub->path, k, pext);
                put_int(rec, SUB_PEXT, -(lastlng2 + 1));
                make_lng_sort(-pext);
            }
        }
        put_int(rec, SUB_TYPE, translate(smjtable, nsub, k, "type", get_int(rec, SUB_TYPE), "SMJYT"));
        write_and_check(nsub, k, 1, rec);
    }
    if (nucleic) {
        write_first_rec(new_ext, extcount, 0);
        close_and_check(new_ext);
        close_old(kext);
    }
}

// Steps 7 and 8: SPECIES and KEYWORDS keep their numbering.
void rewrite_tree_file(dir_file *&old, const char *new_name, int reclen, bool host)
{
    dir_file *d = create_or_die(new_name, reclen, 102400);
    int count = read_first_rec(old, nullptr);
    std::vector<char> rec(static_cast<size_t>(reclen));
    rechain_begin(old, host);
    for (int r = 2; r <= count; ++r) {
        record_read(old, r, rec.data());
        char *p = rec.data();
        rechain_record(p, r, host);
        if (get_int(p, KEY_TEXT) != 0) put_int(p, KEY_TEXT, copy_text(old, r, get_int(p, KEY_TEXT)));
        rebuild_long(p, KEY_PLONG);
        if (host) rebuild_long(p, SPEC_PLHOST);
        // Marked "not yet copied" until the tree copy reaches it.
        int desc = get_int(p, KEY_DESC);
        if (desc == INT_MIN) damaged_database("%s record %d: bad descendant cell %d", old->path, r, desc);
        put_int(p, KEY_DESC, -desc);
        write_and_check(d, r, 1, p);
    }
    write_first_rec(d, count, 0);
    close_and_check(d);
    close_old(old);
}

// Step 10: keyword lists and annotation lists of SUBSEQ.NEW.
void copy_subseq_short_lists(dir_file *nsub, int nsub_count)
{
    char rec[LEN_SUBSEQ];
    for (int k = 2; k <= nsub_count; ++k) {
        read_and_check(nsub, k, 1, rec);
        int plkey = get_int(rec, SUB_PLKEY);
        if (plkey != 0) {
            put_int(rec, SUB_PLKEY, lastshrt2 + 1);
            copy_shrt(plkey);
        }
        int annots = get_int(rec, SUB_PLOC);
        if (get_int(rec, SUB_PEXT) > 0 && annots != 0) {
            put_int(rec, SUB_PLOC, lastshrt2 + 1);
            copy_shrt(annots);
        }
        write_and_check(nsub, k, 1, rec);
    }
    close_and_check(nsub);
}

// Step 11: ACCESS, whose record and accession lengths are the database's own.
void write_access(void)
{
    const int reclen = lracc_on_disk, acclen = acc_length_on_disk;
    dir_file *nacc = nullptr;
    int n = sortfile(kacc, reclen, acclen, "ACCESS.NEW", "zelvo", &nacc, acctable);
    close_old(kacc);
    std::vector<char> rec(static_cast<size_t>(reclen));
    for (int k = 2; k <= n; ++k) {
        read_and_check(nacc, k, 1, rec.data());
        int plsub = get_int(rec.data(), acclen);
        if (plsub > 0) {
            put_int(rec.data(), acclen, lastshrt2 + 1);
            conv_shrt(plsub);
        }
        write_and_check(nacc, k, 1, rec.data());
    }
    close_and_check(nacc);
}

// A short list of the record at offset `at`, copied through table.
void copy_through(char *rec, int at, const std::vector<int32_t> &table, const char *target)
{
    int old = get_int(rec, at);
    if (old == 0) return;
    put_int(rec, at, lastshrt2 + 1);
    copy_shrt_through(old, table, target);
}

void translate_field(char *rec, int at, const std::vector<int32_t> &table, const dir_file *from, int r,
                     const char *field, const char *target)
{
    put_int(rec, at, translate(table, from, r, field, get_int(rec, at), target));
}

// Step 13: LOCUS.NEW in the order of the new SUBSEQ file.
void write_locus(int nloc, int loccount)
{
    say("Writing LOCUS.NEW and lists of access#s and refers\n");
    dir_file *d = create_or_die("LOCUS.NEW", LEN_LOCUS, 102400);
    std::vector<loc_pair> tabpairloc;
    for (int old = 2; old <= nloc; ++old)
        if (loctable[static_cast<size_t>(old)] != 0) tabpairloc.push_back({old, loctable[static_cast<size_t>(old)]});
    if (static_cast<int>(tabpairloc.size()) != loccount - 1) mem_message("erreur logique tabpairloc");
    std::sort(tabpairloc.begin(), tabpairloc.end(), comp_paires);
    const bool protein = nbrf || swissprot;
    char rec[LEN_LOCUS];
    for (const loc_pair &p : tabpairloc) {
        record_read(kloc, p.old_num, rec);
        translate_field(rec, LOC_SUB, seqtable, kloc, p.old_num, "sub", "SUBSEQ");
        translate_field(rec, LOC_NEXT_LOCUS, loctable, kloc, p.old_num, "next_locus", "LOCUS");
        translate_field(rec, LOC_PREV_LOCUS, loctable, kloc, p.old_num, "prev_locus", "LOCUS");
        translate_field(rec, LOC_MOLECULE, smjtable, kloc, p.old_num, "molecule", "SMJYT");
        translate_field(rec, LOC_STATUS, smjtable, kloc, p.old_num, "status", "SMJYT");
        translate_field(rec, LOC_ORGANELLE, smjtable, kloc, p.old_num, "organelle", "SMJYT");
        copy_through(rec, LOC_PLACC, acctable, "ACCESS");
        copy_through(rec, LOC_PLREF, bibtable, "BIBLIO");
        if (protein && get_int(rec, LOC_SPECIES) != 0) {
            int old = get_int(rec, LOC_SPECIES);
            put_int(rec, LOC_SPECIES, lastshrt2 + 1);
            copy_shrt(old);
        }
        write_and_check(d, p.new_num, 1, rec);
    }
    write_first_rec(d, loccount, 0);
    close_and_check(d);
    close_old(kloc);
}

// Steps 15 and 16: references and authors, whose lists point at each other.
void write_refs_and_authors(dir_file *nbib, int nbib_count, dir_file *naut, int naut_count)
{
    say("Writing lists of seqs and authors for refers\n");
    char rec[LEN_BIBLIO];
    for (int k = 2; k <= nbib_count; ++k) {
        read_and_check(nbib, k, 1, rec);
        int plsub = get_int(rec, BIB_PLSUB);
        if (plsub != 0) {
            put_int(rec, BIB_PLSUB, lastshrt2 + 1);
            conv_shrt(plsub);
        }
        copy_through(rec, BIB_PLAUT, autable, "AUTHOR");
        translate_field(rec, BIB_JOURNAL, smjtable, nbib, k, "journal", "SMJYT");
        translate_field(rec, BIB_YEAR, smjtable, nbib, k, "year", "SMJYT");
        write_and_check(nbib, k, 1, rec);
    }
    close_and_check(nbib);
    say("Writing lists of refers for authors\n");
    char aut[LEN_AUTHOR];
    for (int k = 2; k <= naut_count; ++k) {
        read_and_check(naut, k, 1, aut);
        copy_through(aut, AUT_PLREF, bibtable, "BIBLIO");
        write_and_check(naut, k, 1, aut);
    }
    close_and_check(naut);
}

void release_tables(void)
{
    for (std::vector<int32_t> *t : {&seqtable, &smjtable, &acctable, &bibtable, &autable, &loctable})
        std::vector<int32_t>().swap(*t);
    lists_release();
}

// End of step 8: LONGL.NEW and TEXT.NEW complete, their old files done with.
void close_longl_and_text(void)
{
    write_first_rec(new_longl, lastlng2, 0);
    write_first_rec(st.new_text, st.textcount, 0);
    close_and_check(new_longl);
    new_longl = nullptr;
    close_and_check(st.new_text);
    st.new_text = nullptr;
    close_old(klng);
    close_old(ktxt);
}

// Before step 1: the database in dir taken for the sort alone, in its last
// committed state.
void take_database(const std::string &dir)
{
    // The sort rewrites every file: no other program may use the database
    // until the swap is done.
    if (!dir.empty()) db_lock_or_exit(dir.c_str(), db_lock_exclusive, 1, "idxsort");
    // An update that died is undone before anything is read: the sort must
    // start from the last committed state, never from half of an entry.
    if (!dir.empty() && journal_recover(dir.c_str()) < 0) std::exit(exit_failure);
    // A sort that was interrupted after committing its swap is finished first;
    // the ".NEW" files of one that was not are stale.
    if (!dir.empty()) {
        int r = finish_interrupted_swap(dir.c_str(), 1);
        if (r < 0) std::exit(r == -2 ? exit_busy : exit_failure);
    }
    sort_remove_new_files_at_exit();
}

// Step 19: every ".NEW" file put in place of the old one, as one swap.
void swap_in_new_files(const std::string &dir, bool nucleic)
{
    say("Replacing old index files by new ones\n");
    std::vector<std::string> names = {"ACCESS", "AUTHOR", "BIBLIO"};
    if (nucleic) names.push_back("EXTRACT");
    for (const char *n : {"KEYWORDS", "LOCUS", "LONGL", "SHORTL", "SMJYT", "SPECIES", "SUBSEQ", "TEXT"})
        names.push_back(n);
    if (sort_swap_begin(dir.c_str(), names) != 0) std::exit(exit_failure);
    // Committed: from here the new files are the database, whatever happens.
    sort_forget_new_files();
    for (const std::string &n : names) install_new_file(n.c_str(), "zelvo");
    sort_swap_end(dir.c_str());
    // Checksums of the new files; without them the next write makes them.
    if (page_sums_make(dir.c_str()) != 0)
        std::fprintf(stderr, "note: the page checksums of %s are made again by the next program that changes it\n",
                     dir.c_str());
}

int run(void)
{
    const char *prefix = prepare_env_var("zelvo");
    std::string dir = prefix != nullptr ? prefix : "";
    take_database(dir);

    // 1
    dir_zelvoopen("RO");
    const int nloc = read_first_rec(kloc, nullptr);
    st.old_text_count = read_first_rec(ktxt, nullptr);
    const bool nucleic = kext != nullptr;
    old_nseq = nseq;

    // 2
    dir_file *nsub = nullptr;
    const int nsub_count = sortfile(ksub, LEN_SUBSEQ, SUB_NAMELEN, "SUBSEQ.NEW", "zelvo", &nsub, seqtable);
    close_old(ksub);

    // 3
    say("Writing list of loci and unvalid seqs\n");
    dir_set_mmap(klng);
    new_longl = create_or_die("LONGL.NEW", LEN_LONGL, 1024000);
    write_loci_and_invalid();

    // 4
    write_smjyt();

    // 5, 6
    if (nucleic) say("Writing lists of sub-sequences and EXTRACT.NEW ");
    say("Computing sequence hashing\n");
    plan_hash_sizes(nsub_count - 1, read_first_rec(kkey, nullptr) - 1, read_first_rec(kspec, nullptr) - 1);
    std::vector<int32_t> htable(static_cast<size_t>(sort_hsub) + 2, 0);
    loctable.assign(static_cast<size_t>(nloc) + 1, 0);
    int loccount = 1;
    rewrite_subseq(nsub, nsub_count, nloc, htable, loccount);

    // 7, 8
    say("Writing SPECIES.NEW\n");
    rewrite_tree_file(kspec, "SPECIES.NEW", LEN_SPECIES, true);
    say("Writing KEYWORDS.NEW\n");
    rewrite_tree_file(kkey, "KEYWORDS.NEW", LEN_KEYWORDS, false);
    close_longl_and_text();

    // 9
    say("Writing hashing data\n");
    new_shortl = create_or_die("SHORTL.NEW", LEN_SHORTL, 102400);
    dir_set_mmap(kshrt);
    write_hash_heads(htable);
    std::vector<int32_t>().swap(htable);

    // 10
    say("Short lists of keywords and info records\n");
    copy_subseq_short_lists(nsub, nsub_count);

    // 11
    write_access();

    // 12
    dir_file *nbib = nullptr;
    const int nbib_count = sortfile(kbib, LEN_BIBLIO, BIB_NAMELEN, "BIBLIO.NEW", "zelvo", &nbib, bibtable);
    close_old(kbib);

    // 13
    write_locus(nloc, loccount);
    std::vector<int32_t>().swap(loctable);
    std::vector<int32_t>().swap(acctable);

    // 14
    dir_file *naut = nullptr;
    const int naut_count = sortfile(kaut, LEN_AUTHOR, AUT_NAMELEN, "AUTHOR.NEW", "zelvo", &naut, autable);
    close_old(kaut);

    // 15, 16
    write_refs_and_authors(nbib, nbib_count, naut, naut_count);
    release_tables();

    // 17
    say("Writing tree structure of keywords\n");
    copy_hierarchy("KEYWORDS.NEW", LEN_KEYWORDS, "keyword");
    say("Writing tree structure of species\n");
    copy_hierarchy("SPECIES.NEW", LEN_SPECIES, "species");

    // 18
    write_first_rec(new_shortl, lastshrt2, 0);
    close_and_check(new_shortl);
    new_shortl = nullptr;
    close_old(kshrt);
    dir_zelvoclose();

    // 19
    swap_in_new_files(dir, nucleic);

    // 20
    write_quick_meres();

    // 21
    say("Normal end\n");
    return 0;
}

}   // namespace

void install_new_file(const char *name, const char *env_var)
{
    const char *prefix = prepare_env_var(env_var);
    std::string old_path = std::string(prefix != nullptr ? prefix : "") + name;
    std::string new_path = old_path + ".NEW";
    // One rename replaces the old file atomically: there is never a moment
    // without a file of that name, and a crash leaves the intent to finish it.
    if (sort_swap_rename(new_path.c_str(), old_path.c_str()) != 0) {
        std::fprintf(stderr, "Error while renaming file %s to %s\n", new_path.c_str(), old_path.c_str());
        fatal("The new files are complete: the next program that opens the database finishes the "
              "replacement.\n");
    }
}

int idxsort_main(void)
{
    try {
        return run();
    } catch (const std::bad_alloc &) {
        mem_message(FATAL_SORT_MEMORY);
    }
}
