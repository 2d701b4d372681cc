// Reading ahead the division blocks of the sequences a request will print (see read_ahead.h).
//
// Where the printing reads, from the index records alone:
//   header     the annotation address of the sequence: an entry's first line,
//              or the first line of the feature that made a subsequence, and
//              the lines after it (annotation_bytes of them at most);
//   residues   for each piece (the entry itself, or each EXTRACT record of a
//              subsequence), the stretch of its parent's sequence lines:
//              parent start + line * line bytes, the line bytes as the
//              fragment reader measured them, else between the shortest and
//              the longest full line of the flat formats; in a GCG ".seq"
//              file the header at the parent's start and the residues after it.
#include "seq/read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "db/index_set.h"
#include "db/records.h"
#include "seq/divfiles.h"
#include "seq/divstream.h"
#include "seq/fragments.h"
#include "store/dir_io.h"
#include "store/record_access.h"

namespace {

// Header lines read from a feature's or an entry's first line, at most, mostly.
constexpr int64_t annotation_bytes = 2048;
// A GCG sequence's header before its residues.
constexpr int64_t gcg_header_bytes = 1024;
// Full sequence lines of the flat formats: 60 residues in 76 bytes (GenBank)
// to 82 (EMBL with a carriage return).
constexpr int64_t line_residues = 60;
constexpr int64_t shortest_line = 76, longest_line = 82;
// The fragment reader reads a parent in blocks of residues, each from its
// first line on, however far into it the residues asked for begin: 1666 lines
// of 60 in a flat file, 100000 residues in a GCG file.
constexpr int64_t flat_block_residues = 60 * 1666;
constexpr int64_t gcg_block_residues = 100000;
// Pieces of one subsequence followed, at most (a chain is never longer than
// the records, but a damaged one could loop).
constexpr int max_pieces = 256;
// Text of a block at most: the budget in bytes of one stretch.
constexpr int64_t block_text = 65536;

// Reads a record whose number came from disk; false for a number outside the file.
bool read_rec(dir_file *d, int rec, char *buf)
{
    return d != nullptr && record_in_file(d, rec) && dir_read(d, rec, 1, buf) == 1;
}

bool valid_rank(int r)
{
    return r >= 0 && r <= divisions && r < MAX_DIVISIONS;
}

// Streams already open: planning opens nothing (an open may evict a file of
// the pool or stop on a fault before the sequences ahead of it are printed).
FILE *annotation_stream(int rank)
{
    return valid_rank(rank) && annotopened[rank] != 0 ? divannot[rank] : nullptr;
}

FILE *residue_stream(int rank)
{
    if (flat_format) return annotation_stream(rank);
    return valid_rank(rank) && seqopened[rank] != 0 ? divseq[rank] : nullptr;
}

struct place {
    int rank;
    int64_t offset;
};

// A stored address; locus_division: the division of big-annotations mode.
place decode(uint32_t addr, int locus_division)
{
    if (big_annots) return {locus_division, static_cast<int64_t>(addr)};
    int rank = 0;
    uint32_t offset = 0;
    goffset(addr, &rank, &offset);
    return {rank, static_cast<int64_t>(offset)};
}

struct planner {
    int budget;
    int queued = 0;

    void hint(FILE *f, int64_t from, int64_t to)
    {
        if (f == nullptr || queued >= budget || to <= from) return;
        to = std::min(to, from + (budget - queued) * block_text);
        queued += div_prefetch(f, from, to);
    }
};

// Residues lo..hi (1-based) of the parent whose sequence starts at p.
void hint_piece(planner &pl, place p, int64_t lo, int64_t hi)
{
    if (nbrf) return;   // protein lines of another layout: read when printed
    FILE *f = residue_stream(p.rank);
    if (f == nullptr) return;
    if (!flat_format) {
        int64_t from = (lo - 1) / gcg_block_residues * gcg_block_residues;
        pl.hint(f, p.offset, p.offset + gcg_header_bytes);
        pl.hint(f, p.offset + from / 4, p.offset + gcg_header_bytes + hi);
        return;
    }
    int64_t measured = recoff > 0 && lnucbuf >= line_residues ? recoff / (lnucbuf / line_residues) : 0;
    int64_t first_line = (lo - 1) / flat_block_residues * flat_block_residues / line_residues;
    int64_t end_line = (hi - 1) / line_residues + 1;
    pl.hint(f, p.offset + first_line * (measured > 0 ? measured : shortest_line),
            p.offset + end_line * (measured > 0 ? measured : longest_line));
}

}   // namespace

int seq_read_ahead(int seq, int budget)
{
    planner pl{budget};
    char sub[LEN_SUBSEQ], loc[LEN_LOCUS];
    if (budget <= 0 || !read_rec(ksub, seq, sub)) return 0;
    const int pe = get_int(sub, SUB_PEXT), link = get_int(sub, SUB_PLOC);
    const int64_t length = get_int(sub, SUB_LENGTH);
    if (pe <= 0) {
        if (!read_rec(kloc, link, loc)) return 0;
        int division = get_int(loc, LOC_DIVISION);
        place a = decode(get_uint(loc, LOC_ANNOT_ADDR), division);
        pl.hint(annotation_stream(a.rank), a.offset, a.offset + annotation_bytes);
        if (length > 0) hint_piece(pl, decode(get_uint(loc, LOC_SEQ_ADDR), division), 1, length);
        return pl.queued;
    }
    char shrt[LEN_SHORTL], ext[LEN_EXTRACT], mere[LEN_SUBSEQ];
    // A subsequence's feature: its division is its entry's, by name, in
    // big-annotations mode; not worth the lookup here.
    if (!big_annots && read_rec(kshrt, link, shrt)) {
        place a = decode(get_uint(shrt, SHRT_VAL), 0);
        pl.hint(annotation_stream(a.rank), a.offset, a.offset + annotation_bytes);
    }
    int e = pe;
    for (int n = 0; n < max_pieces && e > 0 && pl.queued < budget; ++n) {
        if (!read_rec(kext, e, ext)) break;
        int first = get_int(ext, EXT_FIRST), last = get_int(ext, EXT_LAST);
        int division = 0;
        if (big_annots) {
            if (!read_rec(ksub, get_int(ext, EXT_MERE), mere) || !read_rec(kloc, get_int(mere, SUB_PLOC), loc)) break;
            division = get_int(loc, LOC_DIVISION);
        }
        if (first >= 1 && last >= 1)
            hint_piece(pl, decode(get_uint(ext, EXT_MERE_ADDR), division), std::min(first, last), std::max(first, last));
        e = get_int(ext, EXT_NEXT);
    }
    return pl.queued;
}

void read_ahead_before(read_ahead_window &w, size_t i, size_t count, const std::function<int(size_t, int)> &plan)
{
    // The items before i are printed: their blocks are the cache's to keep or drop.
    while (!w.blocks.empty() && w.planned - w.blocks.size() < i) {
        w.queued -= w.blocks.front();
        w.blocks.pop_front();
    }
    if (w.planned < i) w.planned = i;
    if (div_bgzf_opened() == 0) return;
    while (w.planned < count && w.planned < i + READ_AHEAD_ITEMS && w.queued < READ_AHEAD_BLOCKS) {
        int n = plan(w.planned, READ_AHEAD_BLOCKS - w.queued);
        w.blocks.push_back(n);
        w.queued += n;
        ++w.planned;
    }
}
