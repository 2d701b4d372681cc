// idxread gff3: the subsequences of entries as GFF3 features, one line per piece of each, from the EXTRACT records.
//
// Column 1 is the sequence a piece lies on (the entry itself, or the other
// entry a piece of a join names), 2 "zelvo", 3 the feature type in GFF's
// spelling (CDS, rRNA, tRNA...), 4-5 the piece (from 1, start <= end), 7 its
// strand, 8 the phase (CDS: bases to skip before the next codon starts, the
// reading frame of the first piece carried over the following ones), 9
// ID=subsequence name and Parent=entry.  A subsequence of several pieces has
// one line per piece, all with the same ID, as GFF3 writes a spliced feature.
#include "read/read.h"

#include <algorithm>
#include <set>

#include "zelvo.h"

namespace {

std::string gff_type(const std::string &type)
{
    static const char *const names[][2] = {{"CDS", "CDS"},     {"RRNA", "rRNA"},   {"TRNA", "tRNA"},
                                           {"SCRNA", "scRNA"}, {"SNRNA", "snRNA"}, {"MISC_RNA", "misc_RNA"}};
    for (const auto &n : names)
        if (type == n[0]) return n[1];
    return type.empty() ? "region" : type;
}

// Column 9 values: ";", "=", "&", "," and control bytes are escaped.
std::string gff_escape(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == ';' || c == '=' || c == '&' || c == ',' || c == '%' || c == 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string name_of(int seq)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    return read_name(rec + SUB_NAME, SUB_NAMELEN);
}

void write_subsequence(FILE *out, int sub, const std::string &entry)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, sub, rec);
    std::string name = read_name(rec + SUB_NAME, SUB_NAMELEN);
    std::string type = gff_type(read_smjyt_value(get_int(rec, SUB_TYPE)));
    int frame = get_int(rec, SUB_FRAME_GC) % 100;
    long long before = 0;   // bases of the pieces already written
    std::set<int> seen;
    int last_ext = kext != nullptr ? dir_record_count(kext) : 0;
    for (int e = get_int(rec, SUB_PEXT); e >= 2 && e <= last_ext && seen.insert(e).second;) {
        char ext[LEN_EXTRACT];
        record_read(kext, e, ext);
        int mere = get_int(ext, EXT_MERE), first = get_int(ext, EXT_FIRST), last = get_int(ext, EXT_LAST);
        e = get_int(ext, EXT_NEXT);
        if (!record_in_file(ksub, mere) || first < 1 || last < 1) continue;
        std::string phase = ".";
        if (type == "CDS") phase = std::to_string(((frame - before) % 3 + 3) % 3);
        std::fprintf(out, "%s\tzelvo\t%s\t%d\t%d\t.\t%c\t%s\tID=%s;Parent=%s\n", gff_escape(name_of(mere)).c_str(),
                     type.c_str(), std::min(first, last), std::max(first, last), first <= last ? '+' : '-',
                     phase.c_str(), gff_escape(name).c_str(), gff_escape(entry).c_str());
        before += std::abs(last - first) + 1;
    }
}

}   // namespace

int idxread_gff3(FILE *out, const std::vector<std::string> &names)
{
    int status = READ_OK;
    std::fputs("##gff-version 3\n", out);
    for (const std::string &n : names) {
        std::vector<int> entries = read_resolve_entries(n);
        if (entries.empty()) {
            read_report_unknown("entry", n);
            status = READ_NOT_FOUND;
            continue;
        }
        for (int entry : entries) {
            char rec[LEN_SUBSEQ];
            record_read(ksub, entry, rec);
            std::string name = read_name(rec + SUB_NAME, SUB_NAMELEN);
            std::fprintf(out, "##sequence-region %s 1 %d\n", gff_escape(name).c_str(), get_int(rec, SUB_LENGTH));
            std::vector<int> subs = read_long_list(-get_int(rec, SUB_PEXT));
            std::sort(subs.begin(), subs.end());
            for (int s : subs)
                if (record_in_file(ksub, s)) write_subsequence(out, s, name);
        }
    }
    return status;
}
