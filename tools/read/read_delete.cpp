// idxread delete: deletes an entry with its subsequences, or one subsequence, in a database opened for update.
#include "read/read.h"

#include "zelvo.h"

int idxread_delete(FILE *out, const std::string &name)
{
    int seq = read_find_sequence(name);
    if (!seq) {
        read_report_unknown("sequence", name);
        return READ_NOT_FOUND;
    }
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    std::string own = read_name(rec + SUB_NAME, SUB_NAMELEN);
    int pext = get_int(rec, SUB_PEXT);
    size_t subs = pext <= 0 ? read_long_list(-pext).size() : 0;
    delseq(seq);
    // The cache of entry sequences would otherwise still list the deleted entry.
    if (pext <= 0) write_quick_meres();
    dir_zelvoflush(0);
    if (pext <= 0)
        std::fprintf(out, "deleted entry %s and the %zu subsequence%s of its list\n", own.c_str(), subs,
                     subs == 1 ? "" : "s");
    else
        std::fprintf(out, "deleted subsequence %s\n", own.c_str());
    return READ_OK;
}
