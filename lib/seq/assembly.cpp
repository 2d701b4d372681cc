// Assembled entries: their join read from the division file, resolved to the entries of its pieces, and read through.
#include "seq/assembly.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "db/index_set.h"
#include "db/records.h"
#include "lists/lists.h"
#include "names/names.h"
#include "seq/divfiles.h"
#include "seq/fragments.h"
#include "store/record_access.h"
#include "text/annots.h"

namespace {

// A stretch of a sequence an assembly is made of: bases first..last of the
// entry's own sequence mere (last < first: read on the other strand), or, with
// mere 0, a gap of last bases.
struct stretch {
    int mere = 0;
    long long first = 1;
    long long last = 0;
    // A gap keeps its size in last, so {0, 1, 250} is 250 long; for a piece the two ends count
    // whichever way it is read, so {7, 300, 201} is 100 long.
    long long length() const { return mere == 0 ? last : (first <= last ? last - first + 1 : first - last + 1); }
};

// An assembled entry resolved: its stretches, or why it cannot be read.
struct resolved {
    // May be partly filled when missing is not empty, so missing has to be looked at first.
    std::vector<stretch> stretches;
    std::vector<std::string> missing;
};

// Answers kept between calls, keyed by SUBSEQ record number. They hold only for the database they
// were read from, and assembly_reset drops them together.
struct assembly_state {
    std::unordered_map<int, char> assembled;        // entry -> 1 assembled, 0 not
    std::unordered_map<int, char> through;          // any sequence -> reads through an assembly
    std::unordered_map<int, resolved> entries;      // assembled entry -> its own join resolved
    int flat_nsub = 0;                              // the sequence flattened last
    std::vector<stretch> flat;
    // Has one element more than flat, the position just past the end: stretches of 100 and 50
    // bases give 1, 101, 151.
    std::vector<long long> flat_start;              // position of each stretch in it, from 1
    std::vector<std::string> flat_missing;
};
assembly_state st;

// The number must fill the whole text once leading "<" and ">" are dropped: "<12" gives 12, while
// "12A", an empty text or a value too big for long long gives false. A minus sign is accepted
// here, so callers check the range.
bool read_number(std::string_view text, long long *out)
{
    while (!text.empty() && (text.front() == '<' || text.front() == '>')) text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads one element of a join, in upper case and without blanks, and returns nullptr or the reason
// it was refused. p is written only on success. A gap leaves p->acc empty, which is how the other
// functions tell it from a piece.
const char *parse_piece(std::string_view t, bool minus, contig_piece *p)
{
    if (t.compare(0, 11, "COMPLEMENT(") == 0) {
        if (t.back() != ')') return "an unclosed complement(";
        // Drops the 11 characters of "COMPLEMENT(" and the closing parenthesis. Each level flips
        // the strand, so a complement within a complement reads forward again.
        return parse_piece(t.substr(11, t.size() - 12), !minus, p);
    }
    if (t.compare(0, 4, "GAP(") == 0) {
        if (t.back() != ')') return "an unclosed gap(";
        std::string_view n = t.substr(4, t.size() - 5);
        // GAP(), GAP(UNK) and GAP(UNK100) all come to 100, GAP(UNK50) to 50.
        if (n.compare(0, 3, "UNK") == 0) n.remove_prefix(3);
        long long len = 100;   // a gap of unknown length counts as 100, as "gap(unk100)" writes it
        if (!n.empty() && !read_number(n, &len)) return "a gap whose length does not read";
        if (len < 1 || len > MAX_ASSEMBLY_LENGTH) return "a gap of no length or longer than a sequence can be";
        p->gap = len;
        return nullptr;
    }
    size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon == 0) return "a piece without an accession number";
    std::string_view acc = t.substr(0, colon), range = t.substr(colon + 1);
    // The version is cut off, "AB000001.2" becoming "AB000001", before entry_of_accession looks
    // the number up.
    size_t dot = acc.find('.');
    if (dot != std::string_view::npos) acc = acc.substr(0, dot);
    if (acc.empty()) return "a piece without an accession number";
    size_t dots = range.find("..");
    long long a = 0, b = 0;
    // A single position is a piece of one base: "AB000001:7" gives first and last 7.
    bool ok = dots == std::string_view::npos
                  ? read_number(range, &a) && (b = a, true)
                  : read_number(range.substr(0, dots), &a) && read_number(range.substr(dots + 2), &b);
    if (!ok) return "a piece whose positions do not read";
    // Positions must ascend here, since the strand is carried by minus alone; resolve turns it
    // into first > last later.
    if (a < 1 || b < a || b > MAX_ASSEMBLY_LENGTH) return "a piece whose positions are reversed or out of range";
    p->acc = std::string(acc);
    p->first = a;
    p->last = b;
    p->minus = minus;
    return nullptr;
}

// Copies the LOCUS record of an entry's own sequence into locus (LEN_LOCUS bytes) and returns its
// number. A subsequence, or a record number outside its file, gives 0 and leaves locus untouched.
int locus_of_entry(int entry, char *locus)
{
    if (!record_in_file(ksub, entry)) return 0;
    char sub[LEN_SUBSEQ];
    record_read(ksub, entry, sub);
    if (get_int(sub, SUB_PEXT) > 0) return 0;
    int loc = get_int(sub, SUB_PLOC);
    if (!record_in_file(kloc, loc)) return 0;
    record_read(kloc, loc, locus);
    return loc;
}

// Where the sequence of entry begins in the division files.
bool sequence_position(int entry, int64_t *offset, int *rank)
{
    char locus[LEN_LOCUS];
    if (locus_of_entry(entry, locus) == 0) return false;
    // The address has two forms: with big_annots it is the offset itself and the division has its
    // own field, otherwise goffset splits one number into both.
    uint32_t addr = get_uint(locus, LOC_SEQ_ADDR);
    if (big_annots) {
        *offset = addr;
        *rank = get_int(locus, LOC_DIVISION);
    } else {
        uint32_t off = 0;
        goffset(addr, rank, &off);
        *offset = off;
    }
    return true;
}

// An entry is assembled when the line at its sequence address is a join line. The answer is
// remembered either way, so an address that could not be read also stays "not assembled" until the
// reset.
bool is_assembled(int entry)
{
    if (flat_format == 0) return false;
    auto it = st.assembled.find(entry);
    if (it != st.assembled.end()) return it->second != 0;
    int64_t offset = 0;
    int rank = -1;
    bool yes = false;
    if (sequence_position(entry, &offset, &rank)) {
        const char *line = read_annots(offset, rank);
        yes = line != nullptr && is_contig_line(line);
    }
    st.assembled[entry] = yes ? 1 : 0;
    return yes;
}

// Does no check of its own: entry must be an existing SUBSEQ record, as entry_of_accession ensures
// for resolve.
long long entry_length(int entry)
{
    char sub[LEN_SUBSEQ];
    record_read(ksub, entry, sub);
    return get_int(sub, SUB_LENGTH);
}

// The join of assembled entry e, its pieces resolved to entries.
const resolved &resolve(int e)
{
    auto it = st.entries.find(e);
    if (it != st.entries.end()) return it->second;
    resolved r;
    int64_t offset = 0;
    int rank = -1;
    std::string text;
    std::vector<contig_piece> pieces;
    long long total = 0;
    const char *why = nullptr;
    if (!sequence_position(e, &offset, &rank) || !read_contig_text(offset, rank, text, nullptr))
        why = "its join cannot be read";
    else
        why = parse_contig(text, pieces, &total);
    // parse_contig leaves the pieces read before an error in place; the loop below stops at once
    // in that case, so the reason is the only thing reported.
    if (why != nullptr) r.missing.push_back(why);
    for (const contig_piece &p : pieces) {
        if (why != nullptr) break;
        if (p.acc.empty()) {
            r.stretches.push_back({0, 1, p.gap});
            continue;
        }
        int c = entry_of_accession(p.acc);
        // A bad piece does not end the loop, so that missing names every piece that cannot be
        // used.
        if (c == 0) {
            r.missing.push_back(p.acc);
        } else if (c == e) {
            r.missing.push_back(p.acc + " (the entry itself)");
        } else if (p.last > entry_length(c)) {
            r.missing.push_back(p.acc + " (shorter than the piece)");
        } else {
            // The reverse strand is written by swapping the ends: bases 101..200 complemented
            // become {c, 200, 101}.
            r.stretches.push_back(p.minus ? stretch{c, p.last, p.first} : stretch{c, p.first, p.last});
        }
    }
    // The reference stays valid while expand recurses and adds further entries, because
    // unordered_map does not move its elements when it grows.
    return st.entries.emplace(e, std::move(r)).first->second;
}

// Appends to out the stretches that make bases lo..hi of assembled entry e, in
// order; chain holds the assemblies being expanded (a join through itself is
// missing, not endless).
void expand(int e, long long lo, long long hi, std::vector<int> &chain, std::vector<stretch> &out,
            std::vector<std::string> &missing)
{
    // chain holds the entries from the outermost assembly down to this one, so finding e in it
    // means a loop. Both early returns come before e is pushed and leave chain as it was.
    if (static_cast<int>(chain.size()) >= MAX_ASSEMBLY_DEPTH ||
        std::find(chain.begin(), chain.end(), e) != chain.end()) {
        missing.push_back("an assembly that contains itself or is nested too deep");
        return;
    }
    const resolved &r = resolve(e);
    if (!r.missing.empty()) {
        missing.insert(missing.end(), r.missing.begin(), r.missing.end());
        return;
    }
    chain.push_back(e);
    long long pos = 1;
    for (const stretch &s : r.stretches) {
        long long len = s.length();
        // Part of lo..hi that falls in this stretch, in positions of e. With stretches of 100 and
        // 50 bases and 81..120 wanted, the first gives 81..100 and the second 101..120. If the
        // second is {m, 300, 251}, oa is 0 and ob 19, which makes {m, 300, 281}.
        long long a = std::max(lo, pos), b = std::min(hi, pos + len - 1);
        if (a <= b) {
            long long oa = a - pos, ob = b - pos;
            if (s.mere == 0) {
                out.push_back({0, 1, ob - oa + 1});
            } else {
                bool forward = s.first <= s.last;
                stretch part = forward ? stretch{s.mere, s.first + oa, s.first + ob}
                                       : stretch{s.mere, s.first - oa, s.first - ob};
                if (!is_assembled(part.mere)) {
                    out.push_back(part);
                } else {
                    // Only what the nested call appends may be turned round below; the stretches
                    // before this index are already in their final order.
                    size_t from = out.size();
                    expand(part.mere, std::min(part.first, part.last), std::max(part.first, part.last), chain, out,
                           missing);
                    // The nested assembly was expanded in ascending order, so reading it on the
                    // other strand reverses both the order and each stretch: {A, 1, 100}, gap of
                    // 10, {B, 50, 20} becomes {B, 20, 50}, gap of 10, {A, 100, 1}. Gaps are not
                    // swapped because their last is a length.
                    if (!forward) {
                        std::reverse(out.begin() + static_cast<long>(from), out.end());
                        for (size_t i = from; i < out.size(); i++)
                            if (out[i].mere != 0) std::swap(out[i].first, out[i].last);
                    }
                }
            }
        }
        pos += len;
        if (pos > hi) break;
    }
    // Taking e off again lets the same assembly be used twice side by side; only containing itself
    // is refused.
    chain.pop_back();
}

// The stretches of sequence seq, assemblies expanded, into st.flat.
void flatten(int seq)
{
    // The last result is kept, so reading one sequence in successive blocks expands it once. seq
    // must be a valid SUBSEQ record, which reads_through_assembly has checked for both callers.
    if (st.flat_nsub == seq) return;
    st.flat.clear();
    st.flat_start.clear();
    st.flat_missing.clear();
    st.flat_nsub = seq;
    std::vector<int> chain;
    char sub[LEN_SUBSEQ];
    record_read(ksub, seq, sub);
    int pext = get_int(sub, SUB_PEXT);
    if (pext <= 0) {
        // The upper limit stands for the whole entry, as parse_contig refuses longer joins.
        if (is_assembled(seq)) expand(seq, 1, MAX_ASSEMBLY_LENGTH, chain, st.flat, st.flat_missing);
    } else if (kext != nullptr) {
        int count = dir_record_count(kext);
        char ext[LEN_EXTRACT];
        // The step count ends a chain of EXTRACT records that loops back on itself.
        for (int e = pext, steps = 0; e >= 2 && e <= count && steps < count; ++steps) {
            record_read(kext, e, ext);
            stretch s{get_int(ext, EXT_MERE), get_int(ext, EXT_FIRST), get_int(ext, EXT_LAST)};
            if (s.mere > 0 && is_assembled(s.mere)) {
                size_t from = st.flat.size();
                expand(s.mere, std::min(s.first, s.last), std::max(s.first, s.last), chain, st.flat, st.flat_missing);
                if (s.first > s.last) {
                    std::reverse(st.flat.begin() + static_cast<long>(from), st.flat.end());
                    for (size_t i = from; i < st.flat.size(); i++)
                        if (st.flat[i].mere != 0) std::swap(st.flat[i].first, st.flat[i].last);
                }
            } else {
                // Pieces of ordinary entries go in unchanged, so a subsequence may mix them with
                // assembled ones.
                st.flat.push_back(s);
            }
            e = get_int(ext, EXT_NEXT);
        }
    }
    long long pos = 1;
    for (const stretch &s : st.flat) {
        st.flat_start.push_back(pos);
        pos += s.length();
    }
    // The end position lets assembled_gfrag take flat_start[i + 1] for the last stretch too.
    st.flat_start.push_back(pos);
}

}   // namespace

// GenBank files write the join on CONTIG lines, EMBL files on CO lines.
bool is_contig_line(const char *line)
{
    if (line == nullptr) return false;
    return std::strncmp(line, "CONTIG ", 7) == 0 || std::strncmp(line, "CO   ", 5) == 0;
}

// Expects upper case without blanks, as read_contig_text delivers it, and returns nullptr or the
// reason for refusal. The outer JOIN( ) may be absent, as for a single piece.
const char *parse_contig(const std::string &text, std::vector<contig_piece> &out, long long *total)
{
    out.clear();
    *total = 0;
    std::string_view t(text);
    if (t.compare(0, 5, "JOIN(") == 0) {
        if (t.back() != ')') return "an unclosed join(";
        t = t.substr(5, t.size() - 6);
    }
    if (t.empty()) return "an empty join";
    size_t start = 0;
    int depth = 0;
    // i goes one past the end so that the last piece is closed like one followed by a comma. In
    // "A:1..10,GAP(5)" pieces end at index 7 and at the end, and total is 15. Commas inside
    // parentheses do not split.
    for (size_t i = 0; i <= t.size(); i++) {
        if (i < t.size() && t[i] == '(') depth++;
        else if (i < t.size() && t[i] == ')') depth--;
        if (depth < 0) return "an unmatched \")\"";
        if (i < t.size() && (t[i] != ',' || depth > 0)) continue;
        contig_piece p;
        if (const char *why = parse_piece(t.substr(start, i - start), false, &p)) return why;
        *total += p.acc.empty() ? p.gap : p.last - p.first + 1;
        // Checked after each piece, itself no longer than the limit, so the sum cannot overflow.
        if (*total > MAX_ASSEMBLY_LENGTH) return "an assembly longer than a sequence can be";
        out.push_back(std::move(p));
        start = i + 1;
    }
    return depth == 0 ? nullptr : "an unclosed \"(\"";
}

bool read_contig_text(int64_t offset, int rank, std::string &text, int64_t *end)
{
    text.clear();
    const char *line = read_annots(offset, rank);
    if (line == nullptr || !is_contig_line(line)) return false;
    bool embl_lines = std::strncmp(line, "CO   ", 5) == 0;
    // Text starts at column 6 in EMBL files and at column 13 in GenBank files, where continuation
    // lines begin with 12 blanks.
    size_t column = embl_lines ? 5 : 12;
    int64_t pos = offset;
    for (;;) {
        size_t n = std::strlen(line);
        // Dropping blanks and line ends joins a piece that was broken across two lines.
        for (size_t i = column; i < n; i++)
            if (line[i] != ' ' && line[i] != '\n' && line[i] != '\r')
                text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
        line = next_annots(&pos);
        if (line == nullptr) break;
        bool more = embl_lines ? std::strncmp(line, "CO   ", 5) == 0
                               : std::strlen(line) > 12 && std::strncmp(line, "            ", 12) == 0;
        if (!more) break;
    }
    if (end != nullptr) *end = pos;
    return true;
}

// Writes pieces back as a location. A gap has no accession and appears as the positions it fills
// in the assembly: A:1..100, a gap of 50 and B:11..30 complemented give
// JOIN(A:1..100,101..150,COMPLEMENT(B:11..30)).
std::string contig_location(const std::vector<contig_piece> &pieces)
{
    std::string out;
    long long pos = 1;
    for (const contig_piece &p : pieces) {
        if (!out.empty()) out += ",";
        if (p.acc.empty()) {
            out += std::to_string(pos) + ".." + std::to_string(pos + p.gap - 1);
            pos += p.gap;
            continue;
        }
        std::string piece = p.acc + ":" + std::to_string(p.first) + ".." + std::to_string(p.last);
        out += p.minus ? "COMPLEMENT(" + piece + ")" : piece;
        pos += p.last - p.first + 1;
    }
    return pieces.size() > 1 ? "JOIN(" + out + ")" : out;
}

int entry_of_accession(const std::string &acc)
{
    if (kacc == nullptr || acc.empty() || acc.size() > static_cast<size_t>(acc_length_on_disk)) return 0;
    int len = std::min(acc_length_on_disk, ACC_NAMELEN);
    char padded[ACC_NAMELEN + 1];
    padtosize(padded, acc.c_str(), len);
    // Comparing over the full width of the field keeps AB1 from matching AB12.
    int a = fcode(kacc, padded, len);
    if (a == 0) return 0;
    readacc(a);
    std::vector<int> entries = short_list_to_vector(get_int(pacc, ACC_PLSUB));
    // A sole entry is taken wherever the number stands in its list. Among several, the one that
    // has it as its first accession number wins, and if none does the result is 0.
    if (entries.size() == 1) return record_in_file(ksub, entries[0]) ? entries[0] : 0;
    for (int s : entries) {
        char locus[LEN_LOCUS];
        if (locus_of_entry(s, locus) == 0) continue;
        std::vector<int> accs = short_list_to_vector(get_int(locus, LOC_PLACC));
        if (!accs.empty() && accs[0] == a) return s;
    }
    return 0;
}

// For a subsequence one assembled parent is enough. Both answers are remembered, so later calls
// skip the walk along its EXTRACT chain.
bool reads_through_assembly(int seq)
{
    if (flat_format == 0 || !record_in_file(ksub, seq)) return false;
    auto it = st.through.find(seq);
    if (it != st.through.end()) return it->second != 0;
    char sub[LEN_SUBSEQ];
    record_read(ksub, seq, sub);
    int pext = get_int(sub, SUB_PEXT);
    bool yes = false;
    if (pext <= 0) {
        yes = is_assembled(seq);
    } else if (kext != nullptr) {
        int count = dir_record_count(kext);
        char ext[LEN_EXTRACT];
        int previous = 0;
        for (int e = pext, steps = 0; e >= 2 && e <= count && steps < count && !yes; ++steps) {
            record_read(kext, e, ext);
            int mere = get_int(ext, EXT_MERE);
            // Neighbouring pieces often share a parent, which need not be asked about twice.
            if (mere != previous && mere > 0) yes = is_assembled(mere);
            previous = mere;
            e = get_int(ext, EXT_NEXT);
        }
    }
    st.through[seq] = yes ? 1 : 0;
    return yes;
}

std::vector<std::string> assembly_missing_pieces(int seq)
{
    if (!reads_through_assembly(seq)) return {};
    flatten(seq);
    std::vector<std::string> out;
    // The same piece can be reached by several paths; it is reported once, in the order first met.
    for (const std::string &m : st.flat_missing)
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    return out;
}

// Returns -1, with dest untouched, when nsub does not read through an assembly; 0 with an empty
// dest when a piece is missing or the range lies outside; otherwise the number of bases, fewer
// than count near the end. dest needs count + 1 bytes.
int assembled_gfrag(int nsub, int from, int count, char *dest)
{
    if (!reads_through_assembly(nsub)) return -1;
    dest[0] = 0;
    flatten(nsub);
    if (!st.flat_missing.empty() || from < 1 || count < 1) return 0;
    long long total = st.flat_start.back() - 1;
    if (from > total) return 0;
    long long want_last = std::min<long long>(total, static_cast<long long>(from) + count - 1);
    int got = 0;
    std::string piece;
    // Stretch that holds from: with starts 1, 101, 151, position 100 gives index 0 and 101 gives
    // index 1. from <= total keeps the index below flat.size().
    size_t i = static_cast<size_t>(std::upper_bound(st.flat_start.begin(), st.flat_start.end(), from) -
                                   st.flat_start.begin()) - 1;
    for (long long x = from; x <= want_last && i < st.flat.size(); ++i) {
        const stretch &s = st.flat[i];
        long long y = std::min(want_last, st.flat_start[i + 1] - 1);
        long long ox = x - st.flat_start[i], oy = y - st.flat_start[i];
        int n = static_cast<int>(y - x + 1);
        if (s.mere == 0) {
            std::memset(dest + got, 'n', static_cast<size_t>(n));
        } else {
            bool forward = s.first <= s.last;
            // gfrag is given the lowest base wanted. For {m, 300, 201} and its first 10 bases, oy
            // is 9, so 291..300 are read and then turned to the other strand.
            long long c = forward ? s.first + ox : s.first - oy;
            piece.assign(static_cast<size_t>(n) + 1, '\0');
            // s.mere is an ordinary entry here, since flatten has expanded the assembled ones. A
            // short read gives up the whole request, so no partial text is returned.
            if (gfrag(s.mere, static_cast<int>(c), n, piece.data()) != n) {
                dest[0] = 0;
                return 0;
            }
            if (!forward) complementer_seq(piece.data(), n);
            std::memcpy(dest + got, piece.data(), static_cast<size_t>(n));
        }
        got += n;
        x = y + 1;
    }
    dest[got] = 0;
    return got;
}

// Needed when the database changes, as record numbers kept here would then stand for other
// entries.
void assembly_reset(void) { st = {}; }
