// idxread delete: deletes entries with their subsequences, or single subsequences, in a database opened for update.
#include "read/read.h"

#include "zelvo.h"
#include "store/db_journal.h"
#include "store/dir_io.h"

namespace {

// Deletes one sequence; false (message on stderr) when name is none.  *entry
// tells whether it was an entry, whose removal changes the cache of entries.
bool delete_one(FILE *out, const std::string &name, bool *entry)
{
    *entry = false;
    int seq = read_find_sequence(name);
    if (!seq) {
        read_report_unknown("sequence", name);
        return false;
    }
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    std::string own = read_name(rec + SUB_NAME, SUB_NAMELEN);
    int pext = get_int(rec, SUB_PEXT);
    size_t subs = pext <= 0 ? read_long_list(-pext).size() : 0;
    delseq(seq);
    *entry = pext <= 0;
    if (pext <= 0)
        std::fprintf(out, "deleted entry %s and the %zu subsequence%s of its list\n", own.c_str(), subs,
                     subs == 1 ? "" : "s");
    else
        std::fprintf(out, "deleted subsequence %s\n", own.c_str());
    return true;
}

}   // namespace

int idxread_delete(FILE *out, const std::string &name) { return idxread_delete_names(out, {name}); }

int idxread_delete_names(FILE *out, const std::vector<std::string> &names)
{
    // Other commands read NAME* as every name so beginning; a deletion is not
    // undone, so it takes the names themselves, and nothing is deleted when one
    // of them is a prefix.
    for (const std::string &name : names)
        if (!name.empty() && name.back() == '*') {
            std::fprintf(stderr,
                         "idxread: delete takes whole names, not %s: list them first (idxread query or list) and "
                         "give them with @FILE or -; nothing was deleted\n",
                         name.c_str());
            return READ_NOT_FOUND;
        }
    // Each deletion walks whole lists (the entries, a species, a molecule type),
    // record by record: through mapped files that is memory, not a system call a
    // record.  The loader maps them for the same reason; both ways write the same files.
    for (dir_file *d : {kshrt, klng, ksub, kloc, kspec, kkey, kacc, kaut, kbib, ksmj, kext, ktxt})
        if (d != nullptr) dir_set_mmap(d);
    int status = READ_OK;
    bool entries_changed = false;
    for (const std::string &name : names) {
        bool entry = false;
        if (!delete_one(out, name, &entry)) status = READ_NOT_FOUND;
        entries_changed = entries_changed || entry;
        // Between deletions the files are whole: a commit point now and then,
        // so that a long list costs neither an unbounded journal nor, after a
        // crash, more than the last few seconds of work.
        journal_note_entry();
        if (journal_commit_due()) {
            dir_zelvoflush(0);
            if (entries_changed) write_quick_meres();
            entries_changed = false;
        }
    }
    // The cache of entry sequences would otherwise still list the deleted
    // entries.  It is written once the deletions are committed, never before:
    // through mapped files the journal may not exist yet, and a crash would
    // leave the old files with a cache of the new ones.
    dir_zelvoflush(0);
    if (entries_changed) write_quick_meres();
    return status;
}
