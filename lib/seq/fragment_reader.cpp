// Sequence fragment reader: residues of any subsequence, block by block, with a cache between calls.
//
// A subsequence is a chain of pieces (EXTRACT records), each a stretch of a
// parent sequence read forwards (first <= last) or on the reverse strand; an
// entry's own sequence is one forward piece covering it all.  A parent is read
// in blocks of maxseq residues, block H holding parent positions H * maxseq + 1
// to (H + 1) * maxseq, whose file offset is computed, never searched:
//   flat files   the sequence's first line + H * recoff, where recoff is the
//                byte size of 1666 full lines of 60 residues (every full line
//                of a database has the same length; measured once);
//   GCG files    the data of the slice holding the block + the block's place
//                in that slice * recoff (100000 bytes, 25000 when 2BIT).
//
// Invariants of the reader state:
//   1. oldsub != 0 means that mlong, oldpex, mext and the current piece (deb,
//      fin, compl_dir, df..ff, mnuc, current_div) describe SUBSEQ oldsub;
//      df..ff are the subsequence positions of that piece.
//   2. daf <= faf means that nucbuf holds the residues of subsequence positions
//      daf..faf of the current piece, in block r whose last parent position is
//      fr.
//   3. Any failure to read sets oldsub to 0, so nothing half-read is reused.
#include "seq/fragments.h"
#include "seq/assembly.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "seq/divfiles.h"
#include "seq/divlines.h"
#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"
#include "fatal.h"

char nucbuf[NUCBUF_SIZE];
int maxseq = 0;
int lnucbuf = 0;
int64_t recoff = 0;
int gcgcod = 0;
int slice_number = 0;
int64_t slice_start[MAX_GCG_SLICES];

namespace {

// Residues per line of a flat file and lines per block.
constexpr int FLAT_LINE_RESIDUES = 60;
constexpr int FLAT_BLOCK_LINES = 1666;
// Residues per GCG block and per GCG slice.
constexpr int GCG_BLOCK = 100000;
constexpr int GCG_SLICE = 100000;
constexpr int NBRF_BLOCK = 40000;

// The reader's private state, described by the invariants above.
struct fragment_state {
    bool params_set = false;        // block parameters chosen for the open database
    bool line_length_known = false; // flat nucleotide recoff measured

    int oldsub = 0;
    int64_t mlong = 0;
    int oldpex = 0;
    int mext = 0;
    int64_t deb = 0, fin = 0;
    int compl_dir = 1;
    int64_t df = 0, ff = 0;
    int64_t mnuc = 0;
    int current_div = 0;
    int64_t r = 0, fr = 0;
    int64_t daf = 1, faf = 0;
};
fragment_state st;

bool gcg_db() { return flat_format == 0; }
bool nbrf_db() { return flat_format != 0 && nbrf != 0; }

void set_block_params()
{
    if (gcg_db()) {
        maxseq = GCG_BLOCK;
        lnucbuf = GCG_BLOCK;
        recoff = GCG_BLOCK;
    } else if (nbrf_db()) {
        maxseq = NBRF_BLOCK;
        lnucbuf = 2 * NBRF_BLOCK;
        recoff = 1;
    } else {
        maxseq = FLAT_LINE_RESIDUES * FLAT_BLOCK_LINES;
        lnucbuf = maxseq;
        recoff = 0;
    }
    st.line_length_known = false;
    st.params_set = true;
}

// Reads record rec of dir into buf; false when rec designates no record.
bool read_record(dir_file *dir, int rec, char *buf)
{
    if (dir == nullptr || rec < 1) return false;
    record_read(dir, rec, buf);
    return true;
}

// The division and file offset of a stored sequence address.  In big-annotations
// mode the address is the offset and the rank comes from the LOCUS record.
void decode_address(uint32_t addr, int locus_division)
{
    if (big_annots) {
        st.mnuc = addr;
        st.current_div = locus_division;
    } else {
        int rank = 0;
        uint32_t off = 0;
        goffset(addr, &rank, &off);
        st.mnuc = off;
        st.current_div = rank;
    }
}

bool valid_rank(int rank) { return rank >= 0 && rank <= divisions && rank < MAX_DIVISIONS; }

// Stream of the division file that holds sequences of rank, opened when its
// slot is closed; null when it cannot be had.
FILE *sequence_stream(int rank)
{
    if (!valid_rank(rank)) return nullptr;
    if (gcg_db()) {
        if (seqopened[rank] == 0) gcgors("nuc", rank, 1);
        return seqopened[rank] != 0 ? divseq[rank] : nullptr;
    }
    if (annotopened[rank] == 0) gcgors("inf", rank, 1);
    return annotopened[rank] != 0 ? divannot[rank] : nullptr;
}

// Flat nucleotide files: measures the byte length of a full sequence line on
// the first line of the current parent.  A line without exactly 60 residues
// (a sequence shorter than one line) teaches nothing; the next piece retries.
void measure_flat_line()
{
    FILE *f = sequence_stream(st.current_div);
    if (f == nullptr || fseeko(f, st.mnuc, SEEK_SET) != 0) return;
    std::string line;
    if (!div_getline(f, line, 255)) return;
    while (!line.empty() && std::strchr(" \t\r\v\f", line.back()) != nullptr) line.pop_back();
    int residues = 0;
    for (char ch : line)
        if (ch != ' ' && !std::isdigit(static_cast<unsigned char>(ch))) residues++;
    off_t after = ftello(f);
    if (residues != FLAT_LINE_RESIDUES || after <= st.mnuc) return;
    recoff = (after - st.mnuc) * (lnucbuf / FLAT_LINE_RESIDUES);
    st.line_length_known = true;
}

// Step to the piece that holds subsequence position want.  False when the
// chain ends first or a piece designates no parent.
bool walk_to(int64_t want)
{
    while (st.ff < want) {
        if (st.mext <= 0 || kext == nullptr) return false;
        read_record(kext, st.mext, pext);
        int mere = get_int(pext, EXT_MERE);
        int first = get_int(pext, EXT_FIRST);
        int last = get_int(pext, EXT_LAST);
        uint32_t addr = get_uint(pext, EXT_MERE_ADDR);
        int next = get_int(pext, EXT_NEXT);
        if (first < 1 || last < 1) return false;
        int locus_division = 0;
        if (big_annots) {
            if (!read_record(ksub, mere, psub)) return false;
            if (!read_record(kloc, get_int(psub, SUB_PLOC), ploc)) return false;
            locus_division = get_int(ploc, LOC_DIVISION);
        }
        decode_address(addr, locus_division);
        st.deb = first;
        st.fin = last;
        st.mext = next;
        st.df = st.ff + 1;
        st.ff += (st.fin > st.deb ? st.fin - st.deb : st.deb - st.fin) + 1;
        st.compl_dir = st.deb > st.fin ? -1 : 1;
    }
    return true;
}

// Gets the parent of the current piece ready for block reads.
bool prepare_parent()
{
    if (gcg_db()) {
        if (prepsq(&st.mnuc, st.current_div) != 0) return false;
        lnucbuf = gcgcod == 1 ? maxseq / 4 : maxseq;
        recoff = lnucbuf;
    } else if (!nbrf_db() && !st.line_length_known) {
        measure_flat_line();
    }
    return true;
}

// Reads block r of the current parent into nucbuf (only as far as the piece
// needs).  False when the division file ends first.
bool read_block()
{
    int64_t bs = maxseq;
    int64_t offset;
    if (gcg_db()) {
        int64_t first_pos = st.r * bs;
        int t = 0;
        if (slice_number > 0) {
            int64_t tt = first_pos / GCG_SLICE;
            if (tt > slice_number) fatal("Error: part of sequence not found in gcg file\n");
            t = static_cast<int>(tt);
        }
        offset = slice_start[t] + ((first_pos - int64_t(GCG_SLICE) * t) / bs) * recoff;
    } else {
        if (nbrf_db() && st.r > 0) {
            fatal("Error cannot read prot. seq. longer than %d\n", NBRF_BLOCK);
        }
        // Without a measured line no block but the first can be placed.
        if (!nbrf_db() && !st.line_length_known && st.r > 0) return false;
        offset = st.mnuc + st.r * recoff;
    }
    int64_t n = std::min(st.fr, std::max(st.deb, st.fin)) - st.r * bs;
    if (nbrf_db()) n *= 2;
    if (n < 1 || n > NUCBUF_SIZE - 1) return false;
    return rdnuc(offset, st.current_div, static_cast<int>(n)) == 0;
}

// Appends parent positions lo..hi of block r to dest at got, complemented in
// reverse when the piece is on the reverse strand.
void copy_block(int64_t c, int64_t m, char *dest, int64_t &got)
{
    int64_t bs = maxseq;
    int64_t block_first = st.fr - bs + 1;
    int64_t lo = std::max(std::min(c, m), block_first);
    int64_t hi = std::min(std::max(c, m), st.fr);
    if (hi < lo) return;
    char *out = dest + got;
    for (int64_t p = lo; p <= hi; p++) {
        int64_t k = p - block_first;
        *out++ = nbrf_db() ? nucbuf[2 * k + 1] : nucbuf[k];
    }
    if (st.compl_dir == -1) complementer_seq(dest + got, static_cast<int>(hi - lo + 1));
    got += hi - lo + 1;
}

int letter(int ch) { return std::isalpha(ch); }

int fail(char *dest)
{
    dest[0] = 0;
    st.oldsub = 0;
    st.daf = 1;
    st.faf = 0;
    return 0;
}

// Subsequence positions of the current piece held by the block just read
// (blocks of bs bases): daf..faf, which the next call copies without reading.
void note_block_positions(int64_t bs)
{
    int64_t block_first = st.fr - bs + 1;
    int64_t held_last = std::min(st.fr, std::max(st.deb, st.fin));
    int64_t plo = std::max(block_first, std::min(st.deb, st.fin));
    int64_t phi = held_last;
    if (st.compl_dir == 1) {
        st.daf = st.df + (plo - st.deb);
        st.faf = st.df + (phi - st.deb);
    } else {
        st.daf = st.df + (st.deb - phi);
        st.faf = st.df + (st.deb - plo);
    }
}

}   // namespace

int gfrag(int nsub, int from, int count, char *dest)
{
    if (dest == nullptr) return 0;
    dest[0] = 0;
    if (!st.params_set) set_block_params();
    if (from < 1 || count < 1 || nsub < 1) return 0;
    // An assembled entry, or a subsequence with a piece in one, reads through
    // the entries of its pieces (each of them a plain read below).
    if (nsub != st.oldsub) {
        int assembled = assembled_gfrag(nsub, from, count, dest);
        if (assembled >= 0) return assembled;
    }

    enum class step { walk, prepare, locate, buffer };
    step next;
    if (nsub != st.oldsub) {
        read_record(ksub, nsub, psub);
        int64_t length = get_int(psub, SUB_LENGTH);
        if (length - from + 1 < 1) return 0;
        count = static_cast<int>(std::min<int64_t>(count, length - from + 1));
        int pe = get_int(psub, SUB_PEXT);
        int loc = get_int(psub, SUB_PLOC);
        st.mlong = length;
        st.oldpex = pe;
        st.oldsub = nsub;
        st.daf = 1;
        st.faf = 0;
        if (pe <= 0) {
            if (!read_record(kloc, loc, ploc)) return fail(dest);
            decode_address(get_uint(ploc, LOC_SEQ_ADDR), get_int(ploc, LOC_DIVISION));
            st.deb = 1;
            st.fin = st.mlong;
            st.compl_dir = 1;
            st.df = 1;
            st.ff = st.mlong;
            st.mext = 0;
            next = step::prepare;
        } else {
            st.mext = st.oldpex;
            st.ff = 0;
            next = step::walk;
        }
    } else {
        if (st.mlong - from + 1 < 1) return 0;
        count = static_cast<int>(std::min<int64_t>(count, st.mlong - from + 1));
        if (from >= st.daf && from <= st.faf) {
            next = step::buffer;
        } else if (from >= st.df && from <= st.ff) {
            next = step::locate;
        } else {
            if (from < st.df) {
                st.mext = st.oldpex;
                st.ff = 0;
            }
            next = step::walk;
        }
    }

    int64_t bs = maxseq;
    int64_t got = 0;
    bool block_read = false;
    int64_t c = 0, m = 0;
    for (;;) {
        if (next == step::walk) {
            if (st.oldpex <= 0 || !walk_to(from + got)) return fail(dest);
            next = step::prepare;
        }
        if (next == step::prepare) {
            if (!prepare_parent()) return fail(dest);
            next = step::locate;
        }
        c = st.deb + (std::max<int64_t>(from, st.df) - st.df) * st.compl_dir;
        m = st.deb + (std::min<int64_t>(st.ff, int64_t(from) + count - 1) - st.df) * st.compl_dir;
        if (next == step::locate) {
            st.r = (c - 1) / bs;
            st.fr = (st.r + 1) * bs;
            if (!read_block()) return fail(dest);
            block_read = true;
        }
        for (;;) {
            copy_block(c, m, dest, got);
            bool more = st.compl_dir == 1 ? st.fr < m : st.fr - bs + 1 > m;
            if (!more) break;
            st.r += st.compl_dir;
            st.fr += st.compl_dir * bs;
            if (!read_block()) return fail(dest);
            block_read = true;
        }
        if (got >= count) break;
        next = step::walk;
    }

    if (block_read) note_block_positions(bs);
    dest[got] = 0;
    return count;
}

int rdnuc(int64_t offset, int rank, int n)
{
    if (n < 0 || n > NUCBUF_SIZE - 1) return 1;
    FILE *f = sequence_stream(rank);
    if (f == nullptr || fseeko(f, offset, SEEK_SET) != 0) return 1;
    if (gcg_db()) {
        if (gcgcod == 1) {
            size_t bytes = n == 0 ? 0 : static_cast<size_t>((n - 1) / 4 + 1);
            if (std::fread(nucbuf, 1, bytes, f) != bytes) return 1;
            gcgbinseq(nucbuf, n);
            nucbuf[4 * bytes] = 0;
        } else {
            size_t bytes = static_cast<size_t>(n);
            // A short read means the file is shorter than its headers say: no
            // residues rather than whatever the buffer held before.
            if (std::fread(nucbuf, 1, bytes, f) != bytes) return 1;
            nucbuf[bytes] = 0;
        }
        return 0;
    }
    char line[100];
    int held = 0;
    if (nbrf_db()) {
        // Residues sit at every second character of the 60 from the ninth on;
        // the line is blank-filled first so that a short last line copies
        // blanks, not what the previous line left.
        while (held < n) {
            std::memset(line, ' ', sizeof line);
            if (div_fgets(f, line, sizeof line, DIVLINE_PIECE) == 0) return 1;
            int take = std::min(60, NUCBUF_SIZE - 1 - held);
            std::memcpy(nucbuf + held, line + 8, static_cast<size_t>(take));
            held += take;
        }
        nucbuf[held] = 0;
        return 0;
    }
    int (*keep)(int) = is_residue != nullptr ? is_residue : letter;
    while (held < n) {
        if (div_fgets(f, line, sizeof line, DIVLINE_PIECE) == 0) return 1;
        for (const char *p = line; *p != 0 && held < n; p++)
            if (keep(static_cast<unsigned char>(*p))) nucbuf[held++] = *p;
    }
    nucbuf[held] = 0;
    return 0;
}

namespace {

// Name of a GCG header: the first blank-delimited word after ">>>>".
std::string header_name(const std::string &h)
{
    if (h.compare(0, 4, ">>>>") != 0) return std::string();
    size_t b = 4;
    while (b < h.size() && (h[b] == ' ' || h[b] == '\t')) b++;
    size_t e = b;
    while (e < h.size() && h[e] != ' ' && h[e] != '\t' && h[e] != '\r') e++;
    return h.substr(b, e - b);
}

// Header lines are short; whatever lies beyond this is consumed and ignored.
constexpr size_t HEADER_CAP = 1024;

}   // namespace

int gcg_header_length(const std::string &h)
{
    size_t p = h.find(" Len: ");
    if (p == std::string::npos) return 0;
    const char *s = h.c_str() + p + 6;
    while (*s == ' ') s++;
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)) && v <= 1000000000LL) v = 10 * v + (*s++ - '0');
    return static_cast<int>(std::min<long long>(v, 1000000000LL));
}

int gcg_header_packed(const std::string &h) { return h.find(" 2BIT ") != std::string::npos ? 1 : 0; }

int prepsq(int64_t *addr, int rank)
{
    slice_number = 0;
    gcgcod = 0;
    slice_start[0] = *addr;
    FILE *f = sequence_stream(rank);
    if (f == nullptr || fseeko(f, *addr, SEEK_SET) != 0) return 1;
    std::string header, skipped;
    if (!div_getline(f, header, HEADER_CAP)) return 1;
    div_getline(f, skipped, 0);
    off_t data = ftello(f);
    if (data < 0) return 1;
    *addr = data;
    slice_start[0] = data;
    gcgcod = gcg_header_packed(header);

    std::string name = header_name(header);
    size_t z = name.find("_0");
    if (z == std::string::npos) return 0;
    std::string prefix = name.substr(0, z + 1);
    int len = gcg_header_length(header);
    for (;;) {
        skipseq(f, len, gcgcod);
        if (!div_getline(f, header, HEADER_CAP)) break;
        if (header.compare(0, 4, ">>>>") != 0) break;
        if (header_name(header).compare(0, prefix.size(), prefix) != 0) break;
        div_getline(f, skipped, 0);
        if (++slice_number > MAX_GCG_SLICES - 1) fatal(FATAL_GCG_SLICES);
        slice_start[slice_number] = ftello(f);
        if (gcg_header_packed(header) != gcgcod) fatal("Error: cannot process mixed 2BIT and ASCII slices\n");
        len = gcg_header_length(header);
    }
    if (len > GCG_SLICE) {
        // A last slice longer than a slice goes on in the same data.
        if (++slice_number > MAX_GCG_SLICES - 1) fatal(FATAL_GCG_SLICES);
        slice_start[slice_number] = slice_start[slice_number - 1] + (gcgcod == 1 ? GCG_SLICE / 4 : GCG_SLICE);
    }
    return 0;
}

void skipseq(FILE *stream, int len, int packed)
{
    if (stream == nullptr) return;
    int64_t n = len < 0 ? 0 : len;
    int64_t bytes = packed == 1 ? (n + 3) / 4 : n;
    fseeko(stream, bytes + 1, SEEK_CUR);
}

void gcgbinseq(char *buf, int len)
{
    static const char alphabet[] = "ctag";
    if (buf == nullptr || len <= 0) return;
    int bytes = (len - 1) / 4 + 1;
    // Backwards, so that every byte is read before its residues overwrite it.
    for (int i = bytes - 1; i >= 0; i--) {
        unsigned b = static_cast<unsigned char>(buf[i]);
        buf[4 * i] = alphabet[(b >> 6) & 3];
        buf[4 * i + 1] = alphabet[(b >> 4) & 3];
        buf[4 * i + 2] = alphabet[(b >> 2) & 3];
        buf[4 * i + 3] = alphabet[b & 3];
    }
}

char complementer_base(char c)
{
    switch (c) {
    case 'A': case 'a': return 't';
    case 'C': case 'c': return 'g';
    case 'G': case 'g': return 'c';
    case 'T': case 't': case 'U': case 'u': return 'a';
    case 'R': case 'r': return 'y';
    case 'Y': case 'y': return 'r';
    default: return 'n';
    }
}

char *complementer_seq(char *s, int n)
{
    if (s == nullptr || n <= 0) return s;
    for (int i = 0, j = n - 1; i <= j; i++, j--) {
        char a = complementer_base(s[i]);
        s[i] = complementer_base(s[j]);
        s[j] = a;
    }
    return s;
}

int gsnuml(const char *name, int *length, int *frame, int *code)
{
    if (name == nullptr) return 0;
    int num = isenum(name);
    if (num == 0) return 0;
    int fg = get_int(psub, SUB_FRAME_GC);
    if (length != nullptr) *length = get_int(psub, SUB_LENGTH);
    if (frame != nullptr) *frame = fg % 100;
    if (code != nullptr) *code = fg / 100;
    return num;
}

void fragments_reset(void)
{
    st = {};
    assembly_reset();
    maxseq = 0;
    lnucbuf = 0;
    recoff = 0;
    gcgcod = 0;
    slice_number = 0;
    std::memset(slice_start, 0, sizeof slice_start);
    nucbuf[0] = 0;
}

namespace {

// Record numbers and files mean something else once the division table is
// built again: the reader measures its blocks afresh.
[[maybe_unused]] const bool cache_dropped_with_table = (on_division_table(fragments_reset), true);

}   // namespace
