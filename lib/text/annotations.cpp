// Annotation access: annotation addresses, line reading, feature location and qualifiers, LOCUS lines.
//
// Lines are read whole into a module buffer and only their first 255 characters
// are copied to pinfo.  Cutting the stream at 255 characters instead would make
// the tail of a long line look like a line of its own, which a feature reader
// would then take for the end of the feature.  The feature reader works on the
// whole line, so a location or qualifier line longer than pinfo loses nothing.
//
// Invariants:
//   1. pinfo and the module buffer are changed only when a line was read; at the
//      end of the file both keep the previous line, and every reader treats that
//      end as the end of its data instead of looking at them again.
//   2. Columns are 1-based in the comments, 0-based in the code; a column beyond
//      the end of a line (trailing blanks are removed on reading) reads as a blank.
#include "text/annots.h"
#include "seq/assembly.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "seq/divfiles.h"
#include "seq/divlines.h"
#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"

int current_div_annots = -1;

namespace {

// A line longer than this (no real flat-file line comes near it; a binary file
// read by mistake might) keeps only its first MAX_LINE characters.
constexpr size_t MAX_LINE = size_t(1) << 20;
constexpr int PINFO_CHARS = 255;

struct annots_state {
    std::string line_buf;      // the line last read, whole
    bool line_cut = false;     // it was longer than MAX_LINE
    std::string scratch;       // the line being read
    std::string location;      // the location being assembled

    char qualif_value[100] = {};
    char locus_name[128] = {};   // long enough for the names of today's files, which pass 16 characters
    char locus_molecule[10] = {};
    char locus_division[5] = {};
    char locus_date[12] = {};
};
annots_state st;

bool is_trailing_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one line of f into line_buf and pinfo.  False at the end of the file (or
// on a read error), with both left unchanged.
bool read_line(FILE *f)
{
    bool cut = false;
    if (!div_getline(f, st.scratch, MAX_LINE, &cut)) return false;
    while (!st.scratch.empty() && is_trailing_space(st.scratch.back())) st.scratch.pop_back();
    st.line_buf.swap(st.scratch);
    st.line_cut = cut;
    if (pinfo) {
        size_t n = st.line_buf.size() < size_t(PINFO_CHARS) ? st.line_buf.size() : size_t(PINFO_CHARS);
        // A long line cut at the buffer may end in blanks there: they go too.
        while (n > 0 && is_trailing_space(st.line_buf[n - 1])) --n;
        std::memcpy(pinfo, st.line_buf.data(), n);
        pinfo[n] = 0;
    }
    return true;
}

bool valid_rank(int rank)
{
    return rank >= 0 && rank <= divisions && rank < MAX_DIVISIONS;
}

// Opens if needed and positions the annotation file of `rank`.
bool position_annots(int64_t offset, int rank)
{
    if (!valid_rank(rank)) return false;
    if (!annotopened[rank]) gcgors("inf", rank, 1);
    if (!annotopened[rank] || !divannot[rank]) return false;
    if (offset < 0 || fseeko(divannot[rank], static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    current_div_annots = rank;
    return true;
}

bool next_line(int64_t *pos)
{
    int r = current_div_annots;
    if (!valid_rank(r) || !annotopened[r] || !divannot[r]) return false;
    if (pos) *pos = static_cast<int64_t>(ftello(divannot[r]));
    return read_line(divannot[r]);
}

bool all_blank(std::string_view s)
{
    for (char c : s)
        if (c != ' ') return false;
    return true;
}

// Columns 1 to width blank, or "FT" followed by blanks: the line goes on the
// feature (or qualifier) above it.
bool is_continuation(const std::string &line, size_t width)
{
    std::string_view head(line.data(), line.size() < width ? line.size() : width);
    if (all_blank(head)) return true;
    return head.size() >= 2 && head[0] == 'F' && head[1] == 'T' && all_blank(head.substr(2));
}

std::string_view from_column_22(const std::string &line)
{
    if (line.size() <= FEATURE_COLUMN) return {};
    return std::string_view(line).substr(FEATURE_COLUMN);
}

void fixed_field(std::string_view line, size_t pos, size_t width, char *dest)
{
    for (size_t i = 0; i < width; ++i) dest[i] = pos + i < line.size() ? line[pos + i] : ' ';
    dest[width] = 0;
}

}  // namespace

void append_qualifier_piece(char *qual, int cap, int *len, std::string_view piece, bool *cut)
{
    long room = cap - *len;
    long n = static_cast<long>(piece.size());
    if (n + 1 > room) {
        *cut = true;
        n = room - 1;
    }
    if (n < 2) return;
    std::memcpy(qual + *len, piece.data(), static_cast<size_t>(n));
    *len += static_cast<int>(n);
    qual[(*len)++] = ' ';
    qual[*len] = 0;
}

int seq_to_annots(int num, uint32_t *addr, int *rank)
{
    uint32_t stored = 0;
    int r = -1;
    record_read(ksub, num, psub);
    int pext = get_int(psub, SUB_PEXT);
    int link = get_int(psub, SUB_PLOC);
    bool found = false;
    int loc_num = 0;
    if (link >= 2) {
        if (pext <= 0) {
            loc_num = link;
            record_read(kloc, loc_num, ploc);
            stored = get_uint(ploc, LOC_ANNOT_ADDR);
        } else {
            record_read(kshrt, link, pshrt);
            stored = get_uint(pshrt, SHRT_VAL);
        }
        found = true;
    }
    uint32_t offset = stored;
    if (found) {
        if (!big_annots) {
            goffset(stored, &r, &offset);
        } else {
            if (pext > 0) {
                // The division of a subsequence is the one of its entry, named
                // by the subsequence's name up to its first ".".
                int entry = defining_entry(num);
                if (entry != 0) record_read(ksub, entry, psub);
                loc_num = entry ? get_int(psub, SUB_PLOC) : 0;
                if (loc_num >= 2) record_read(kloc, loc_num, ploc);
                record_read(ksub, num, psub);
            }
            if (loc_num >= 2) r = get_int(ploc, LOC_DIVISION);
        }
    }
    if (addr) *addr = found ? offset : 0;
    if (rank) *rank = r;
    return num;
}

char *read_annots(int64_t offset, int rank)
{
    if (!position_annots(offset, rank)) return nullptr;
    if (!read_line(divannot[rank])) return nullptr;
    return pinfo;
}

char *next_annots(int64_t *pos)
{
    if (!next_line(pos)) return nullptr;
    return pinfo;
}

namespace {

// The join of an assembled entry read as the location of a feature "CONTIG"
// without qualifiers (as the loader made its subsequence from it).
int read_contig_as_feature(int64_t offset, int rank, char *loc, int loc_size, char *key)
{
    if (key) std::snprintf(key, FEATURE_KEY_SIZE, "%s", "CONTIG");
    std::string text;
    std::vector<contig_piece> pieces;
    long long total = 0;
    if (!read_contig_text(offset, rank, text, nullptr)) return 0;
    std::string location = parse_contig(text, pieces, &total) == nullptr ? contig_location(pieces) : text;
    if (loc == nullptr || loc_size < 1) return 0;
    bool cut = location.size() > static_cast<size_t>(loc_size - 1);
    if (cut) location.resize(static_cast<size_t>(loc_size - 1));
    std::memcpy(loc, location.data(), location.size());
    loc[location.size()] = 0;
    return cut ? 1 : 0;
}

}   // namespace

int read_addr_loc_qualif(int64_t offset, int rank, char *loc, int loc_size, char *key, char *qual,
                         int qual_size)
{
    bool cut = false;
    if (loc && loc_size > 0) loc[0] = 0;
    if (key) key[0] = 0;
    bool want_qual = qual && qual_size > 0;
    if (want_qual) qual[0] = 0;
    if (!position_annots(offset, rank) || !read_line(divannot[rank])) return 0;
    cut = cut || st.line_cut;
    if (is_contig_line(st.line_buf.c_str())) return read_contig_as_feature(offset, rank, loc, loc_size, key);

    if (key) {
        int n = 0;
        for (size_t i = 5; i < st.line_buf.size() && st.line_buf[i] != ' '; ++i) {
            if (n < FEATURE_KEY_SIZE - 1)
                key[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(st.line_buf[i])));
            else
                cut = true;
        }
        key[n] = 0;
    }

    // The capacity counts the location text as it stands on the lines, before
    // its blanks are removed.
    st.location.clear();
    const size_t loc_room = loc && loc_size > 0 ? size_t(loc_size - 1) : std::string::npos;
    auto add_location = [&](std::string_view piece) {
        size_t room = loc_room - st.location.size();
        if (piece.size() > room) {
            piece = piece.substr(0, room);
            cut = true;
        }
        st.location.append(piece);
    };
    size_t slash = std::string::npos;
    for (;;) {
        slash = st.line_buf.find('/');
        if (slash != std::string::npos) break;
        add_location(from_column_22(st.line_buf));
        if (!next_line(nullptr)) break;
        cut = cut || st.line_cut;
        if (!is_continuation(st.line_buf, FEATURE_COLUMN - 1)) break;
    }
    bool has_qualifiers = slash != std::string::npos;
    if (has_qualifiers && slash > FEATURE_COLUMN && !all_blank(std::string_view(st.line_buf).substr(2, slash - 2)))
        add_location(std::string_view(st.line_buf).substr(FEATURE_COLUMN, slash - FEATURE_COLUMN));

    size_t kept = 0;
    for (char c : st.location)
        if (c != ' ') st.location[kept++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    st.location.resize(kept);
    if (loc && loc_size > 0) {
        std::memcpy(loc, st.location.data(), st.location.size());
        loc[st.location.size()] = 0;
    }

    if (want_qual && has_qualifiers) {
        int len = 0;
        append_qualifier_piece(qual, qual_size - 1, &len, std::string_view(st.line_buf).substr(slash), &cut);
        while (next_line(nullptr)) {
            cut = cut || st.line_cut;
            if (!is_continuation(st.line_buf, FEATURE_COLUMN)) break;
            append_qualifier_piece(qual, qual_size - 1, &len, from_column_22(st.line_buf), &cut);
        }
        majuscules(qual);
    }
    return cut ? 1 : 0;
}

char *get_qualif_value(const char *p)
{
    if (!p) return nullptr;
    const char *eq = std::strchr(p, '=');
    if (!eq) return nullptr;
    const char *start = eq + 1;
    char quote = 0;
    if (*start == '"' || *start == '\'') quote = *start++;
    const char *end = std::strchr(start, '/');
    if (!end) end = start + std::strlen(start);
    while (end > start && end[-1] == ' ') --end;
    if (quote && end > start && end[-1] == quote) --end;
    long n = static_cast<long>(end - start);
    if (n <= 0) return nullptr;
    if (n > long(sizeof st.qualif_value) - 1) n = long(sizeof st.qualif_value) - 1;
    std::memcpy(st.qualif_value, start, static_cast<size_t>(n));
    st.qualif_value[n] = 0;
    return st.qualif_value;
}

int decode_locus_rec(const char *line, char **name, char **molecule, int *circular, char **division,
                     char **date)
{
    if (!line) line = "";
    std::string_view l(line, std::strcspn(line, "\r\n"));
    bool newer = l.size() > 70 && l[70] == '-';

    size_t i = 12;
    int n = 0;
    for (; i < l.size() && l[i] != ' '; ++i)
        if (n < int(sizeof st.locus_name) - 1) st.locus_name[n++] = l[i];
    st.locus_name[n] = 0;
    while (i < l.size() && l[i] == ' ') ++i;
    int length = 0;
    if (i < l.size() && l[i] >= '0' && l[i] <= '9') {
        // An overflowing number is no length at all.
        if (std::from_chars(l.data() + i, l.data() + l.size(), length).ec != std::errc()) length = 0;
    }

    fixed_field(l, newer ? 47 : 36, newer ? 6 : 5, st.locus_molecule);
    fixed_field(l, newer ? 64 : 52, 3, st.locus_division);
    fixed_field(l, newer ? 68 : 62, 11, st.locus_date);
    size_t circ = newer ? 55 : 42;
    if (name) *name = st.locus_name;
    if (molecule) *molecule = st.locus_molecule;
    if (circular) *circular = l.size() >= circ + 8 && l.substr(circ, 8) == "circular" ? 1 : 0;
    if (division) *division = st.locus_division;
    if (date) *date = st.locus_date;
    return length;
}

void annots_reset(void)
{
    current_div_annots = -1;
    st = {};
}
