// Loader: an assembled entry's CONTIG or CO join, its length and the subsequence that links it to its pieces.
//
// The entry's sequence address is its first join line; the reader assembles
// the sequence from there (lib/seq/assembly.h).  What the loader adds is a
// subsequence NAME.CON1 of type "04CONTIG" made from the join as from a feature
// location, gaps as stretches of the entry itself: it puts the entry in the
// subsequence lists of its pieces, so that a piece not loaded yet waits as an
// accession request, and reloading or removing a piece's entry treats the
// assembly as any subsequence of another entry that uses it.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/idxload.h"
#include "entry/entry.h"
#include "features/features.h"
#include "organisms/organisms.h"
#include "seq/assembly.h"
#include "zelvo.h"

namespace {

// The accession numbers of the entry in progress.
std::vector<std::string> own_accessions()
{
    std::vector<std::string> out;
    record_read(kloc, loc_num, ploc);
    for (int a : short_list_to_vector(get_int(ploc, LOC_PLACC))) {
        if (!record_in_file(kacc, a)) continue;
        readacc(a);
        char acc[ACC_NAMELEN + 1];
        name_from_record(acc, pacc + ACC_ACC, ACC_NAMELEN);
        out.push_back(acc);
    }
    return out;
}

}   // namespace

bool contig_at(int64_t seq_pos, int division)
{
    return seq_pos >= 0 && is_contig_line(read_annots(seq_pos, division));
}

void settle_contig_length(int64_t seq_pos, int division, const char *name)
{
    std::string text;
    std::vector<contig_piece> pieces;
    long long total = 0;
    if (!read_contig_text(seq_pos, division, text, nullptr)) return;
    const char *why = parse_contig(text, pieces, &total);
    if (why != nullptr) {
        std::fprintf(log_file, "Warning: %s: its join cannot be assembled: %s\n", name, why);
        return;
    }
    record_read(ksub, seq_num, psub);
    long long stated = get_int(psub, SUB_LENGTH);
    if (stated == total) return;
    if (stated == 0)
        std::fprintf(log_file, "Warning: %s: no length on the first line; its join makes %lld bases\n", name, total);
    else
        std::fprintf(log_file, "Warning: %s: the first line gives %lld residues, its join makes %lld\n", name, stated,
                     total);
    put_int(psub, SUB_LENGTH, static_cast<int>(total));
    record_write(ksub, seq_num, psub);
}

int process_contig(int lastsub, int64_t seq_pos, int division, const char *name)
{
    std::string text;
    std::vector<contig_piece> pieces;
    long long total = 0;
    if (!read_contig_text(seq_pos, division, text, nullptr) || parse_contig(text, pieces, &total) != nullptr)
        return lastsub;   // said when the length was settled
    std::vector<std::string> own = own_accessions();
    for (const contig_piece &p : pieces) {
        for (const std::string &a : own) {
            if (p.acc == a) {
                std::fprintf(log_file, "Warning: %s: its join names the entry itself (%s); not assembled\n", name,
                             a.c_str());
                return lastsub;
            }
        }
    }
    if (pieces.size() > static_cast<size_t>(MAX_FILLE_FRAGS)) {
        // The reader still assembles it from its join; only the links wait.
        std::fprintf(log_file,
                     "Warning: %s: a join of %zu pieces, more than %d: its pieces are not linked to it\n", name,
                     pieces.size(), MAX_FILLE_FRAGS);
        return lastsub;
    }
    int *extra = nullptr;
    int type = find_key_or_reject("04CONTIG", smj_binary_tree, &extra);
    if (type == 0) return lastsub;
    record_read(ksub, seq_num, psub);
    char own_name[SUB_NAMELEN + 1];
    name_from_record(own_name, psub + SUB_NAME, SUB_NAMELEN);
    std::string sub_name = fit_subseq_name(subseq_stem(own_name) + ".", "CON", 1);
    std::string loc = contig_location(pieces);
    mkextr(loc.c_str(), seq_num, &lastsub, sub_name.c_str(), type, "CONTIG", seq_pos, division, "");
    return lastsub;
}
