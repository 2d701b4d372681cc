// Feature locations: the location grammar, fragments, labels, and the writing of a subsequence with its pieces.
//
// A location is parsed completely into fille_frags before anything is written,
// so that a feature that fails (syntax, missing accession, bad label, ends
// beyond the sequence) leaves the index as it was.  Parsing works on a copy of
// the location held in a std::string: the nested JOIN( of a join are blanked in
// the copy, and a warning shows the location as parsed, with those blanks.
//
// Accepted forms (upper case, no blanks):
//   COMPLEMENT(JOIN(f,f,...))   JOIN(f,f,...)   f
//   f := [ACC[.VERSION]:] (range | position | label) | COMPLEMENT(f)
// Locations with ORDER(, GROUP(, ONE-OF(, ONE_OF(, REPLACE(, "^", a double
// quote, or a "." that is neither ".." nor an accession version are skipped
// without a message: they name no single sequence.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry.h"
#include "features/features.h"
#include "names/accession_hash.h"
#include "zelvo.h"
#include "store/record_access.h"
#include "text/starts_with.h"

fille_frag_table fille_frags;

const char err_text[ERR_TEXT_COUNT][40] = {
    "",
    "",
    "Syntax error",
    "Reference to other database",
    "Label not found",
    "Primary accession # not found",
    "",
    "Endpoints go beyond parent sequence",
    "Increase parameter MAX_LOC_QUAL",
};

// Shared with the feature-table reader and the requests: the keyword records of
// the two partial ends, created once per process (0 = not yet).
int feat_kw_partial5 = 0;
int feat_kw_partial3 = 0;

namespace {

// A label names the value of a "/LABEL=" qualifier; longer ones cannot be held.
constexpr size_t LABEL_MAX = 31;
// Labels may name features whose location is itself a label; a chain this long
// can only be a cycle (a label naming itself, or two naming each other).
constexpr int MAX_LABEL_DEPTH = 16;
// Room for the location of a labelled feature.
constexpr int LABEL_LOC_SIZE = 100000;
// Longest accession number a location may name and still wait for: what the
// database's ACCESS records hold (never less than 8, as requests always took).
size_t acc_max(void) { return static_cast<size_t>(std::max(acc_length_on_disk, 8)); }

// A decimal as a C reader of "%d" takes it: blanks skipped, an optional sign,
// at least one digit, anything after the digits ignored.  False when no digit
// comes or the number does not fit in an int.
bool read_decimal(std::string_view s, int *out)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i) return false;
    long long v = 0;
    auto res = std::from_chars(s.data() + i, s.data() + j, v);
    if (res.ec != std::errc() || res.ptr != s.data() + j) return false;
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *out = static_cast<int>(v);
    return true;
}

// Index of the ")" matching the "(" at open, or npos.
size_t match_paren(std::string_view s, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

bool silently_rejected(std::string_view loc)
{
    static const char *const forms[] = {"ORDER(", "GROUP(", "ONE-OF(", "ONE_OF(", "REPLACE(", "^", "\""};
    for (const char *f : forms)
        if (loc.find(f) != std::string_view::npos) return true;
    for (size_t i = 0; i < loc.size(); ++i) {
        if (loc[i] != '.') continue;
        if ((i + 1 < loc.size() && loc[i + 1] == '.') || (i > 0 && loc[i - 1] == '.')) continue;
        size_t j = i + 1;
        while (j < loc.size() && loc[j] >= '0' && loc[j] <= '9') ++j;
        if (j > i + 1 && j < loc.size() && loc[j] == ':') continue;
        return true;
    }
    return false;
}

// The entries that carry ACCESS record acc (its plsub list).
std::vector<int> entries_of_accession(int acc)
{
    readacc(acc);
    return short_list_to_vector(get_int(pacc, ACC_PLSUB));
}

// Entry e is a live entry whose first accession number is acc (psub, ploc and
// pshrt then hold its records).
bool entry_has_first_accession(int e, int acc)
{
    if (!record_in_file(ksub, e)) return false;
    record_read(ksub, e, psub);
    if (get_int(psub, SUB_PEXT) > 0) return false;
    int locus = get_int(psub, SUB_PLOC);
    if (!record_in_file(kloc, locus)) return false;
    record_read(kloc, locus, ploc);
    int placc = get_int(ploc, LOC_PLACC);
    if (!record_in_file(kshrt, placc)) return false;
    record_read(kshrt, placc, pshrt);
    return get_int(pshrt, SHRT_VAL) == acc;
}

// The entry that holds the pieces named by accession acc: the only entry that
// carries it, or among several the one whose first accession it is; 0 if none.
// The list is walked only as far as that entry: when thousands of entries carry
// an accession number that their joins name, reading its whole list for each
// of them made loading them quadratic.
int entry_of_accession(int acc)
{
    readacc(acc);
    int first = get_int(pacc, ACC_PLSUB);
    if (first == 0) return 0;
    chain_walk walk(kshrt, list_record_count(kshrt), first);
    int cell = walk.follow(0, first);
    char buf[LEN_SHORTL];
    record_read(kshrt, cell, buf);
    if (get_int(buf, SHRT_NEXT) == 0) return get_int(buf, SHRT_VAL);
    for (;;) {
        int e = get_int(buf, SHRT_VAL);
        if (entry_has_first_accession(e, acc)) return e;
        int next = get_int(buf, SHRT_NEXT);
        if (next == 0) return 0;
        cell = walk.follow(cell, next);
        record_read(kshrt, cell, buf);
    }
}

void set_acc(char *acc, std::string_view text)
{
    size_t n = std::min(text.size(), size_t(FEAT_ACC_SIZE - 1));
    std::memcpy(acc, text.data(), n);
    acc[n] = 0;
}

int parse_fragment(std::string_view frag, int entry, int piece_entry, int *partial5, int *partial3, int *own_piece,
                   char *acc, int depth);

int add_piece(int first, int last, bool complemented, int entry, int piece_entry, int *own_piece)
{
    if (fille_frags.count >= fille_frags.capacity) return LOCATION_SYNTAX;
    if (!record_in_file(ksub, piece_entry)) return LOCATION_BEYOND_SEQUENCE;
    record_read(ksub, piece_entry, psub);
    int length = get_int(psub, SUB_LENGTH);
    int locus = get_int(psub, SUB_PLOC);
    if (first < 1 || last < 1 || first > length || last > length) return LOCATION_BEYOND_SEQUENCE;
    int mere_addr = 0;
    if (get_int(psub, SUB_PEXT) <= 0 && record_in_file(kloc, locus)) {
        record_read(kloc, locus, ploc);
        mere_addr = get_int(ploc, LOC_SEQ_ADDR);
    }
    int lo = std::min(first, last), hi = std::max(first, last);
    fille_frag &f = fille_frags.frags[fille_frags.count++];
    f.first = complemented ? hi : lo;
    f.last = complemented ? lo : hi;
    f.mere_addr = mere_addr;
    f.mere = piece_entry;
    if (piece_entry == entry) *own_piece = 1;
    return LOCATION_PARSED;
}

// One end of a range: the number right there, or just after a "(" when a ")"
// follows within the part.
bool read_range_end(std::string_view part, int *value)
{
    if (!part.empty() && part[0] == '(' && part.find(')') != std::string_view::npos) part.remove_prefix(1);
    return read_decimal(part, value);
}

int parse_label(std::string_view frag, int entry, int piece_entry, int *partial5, int *partial3, int *own_piece,
                char *acc, int depth)
{
    std::string label(frag);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    if (label.empty()) return LOCATION_SYNTAX;
    if (label.size() > LABEL_MAX || depth >= MAX_LABEL_DEPTH) return LOCATION_NO_LABEL;
    int64_t offset = 0;
    int rank = 0;
    int label_entry = piece_entry;
    int r = find_label(label.c_str(), acc[0] ? acc : nullptr, &offset, &rank, &label_entry);
    if (r == LABEL_NO_ACCESSION) return LOCATION_NO_ACCESSION;
    if (r != LABEL_FOUND) return LOCATION_NO_LABEL;
    std::string labelled(LABEL_LOC_SIZE, '\0');
    if (read_addr_loc_qualif(offset, rank, labelled.data(), LABEL_LOC_SIZE, nullptr, nullptr, 0) != 0)
        return LOCATION_LABELLED_TOO_LONG;
    labelled.resize(std::strlen(labelled.c_str()));
    // The labelled location alone decides: the COMPLEMENT( and accession of
    // the fragment it replaces do not apply to it.
    return parse_fragment(labelled, entry, label_entry, partial5, partial3, own_piece, acc, depth + 1);
}

int parse_fragment(std::string_view frag, int entry, int piece_entry, int *partial5, int *partial3, int *own_piece,
                   char *acc, int depth)
{
    while (!frag.empty() && frag[0] == ' ') frag.remove_prefix(1);
    if (frag.empty()) return LOCATION_SYNTAX;

    bool complemented = false;
    if (starts_with(frag, "COMPLEMENT(")) {
        size_t close = match_paren(frag, 10);
        if (close == std::string_view::npos) return LOCATION_SYNTAX;
        frag = frag.substr(11, close - 11);
        complemented = true;
        while (!frag.empty() && frag[0] == ' ') frag.remove_prefix(1);
        if (frag.empty()) return LOCATION_SYNTAX;
    }

    if (frag.find("::") != std::string_view::npos) return LOCATION_OTHER_DATABASE;

    acc[0] = 0;
    size_t colon = frag.find(':');
    if (colon != std::string_view::npos && colon + 1 < frag.size()) {
        std::string_view number = frag.substr(0, colon);
        size_t dot = number.find('.');
        if (dot != std::string_view::npos) number = number.substr(0, dot);
        while (!number.empty() && number[0] == ' ') number.remove_prefix(1);
        if (number.empty()) return LOCATION_SYNTAX;
        set_acc(acc, number);
        frag = frag.substr(colon + 1);
        // A number longer than ACCESS can hold is in no entry.
        if (number.size() > acc_max()) return LOCATION_NO_ACCESSION;
        int rec = find_cre_acc(acc, 0);
        if (rec == 0) return LOCATION_NO_ACCESSION;
        piece_entry = entry_of_accession(rec);
        if (piece_entry == 0) return LOCATION_NO_ACCESSION;
    }

    size_t dots = frag.find("..");
    if (dots != std::string_view::npos) {
        std::string_view from = frag.substr(0, dots);
        std::string_view to = frag.substr(dots + 2);
        if (!from.empty() && (from[0] == '<' || from[0] == '>')) {
            *(complemented ? partial3 : partial5) = 1;
            from.remove_prefix(1);
        }
        if (!to.empty() && (to[0] == '<' || to[0] == '>')) {
            *(complemented ? partial5 : partial3) = 1;
            to.remove_prefix(1);
        }
        int first = 0, last = 0;
        if (!read_range_end(from, &first) || !read_range_end(to, &last)) return LOCATION_SYNTAX;
        return add_piece(first, last, complemented, entry, piece_entry, own_piece);
    }

    std::string copy(frag);
    size_t lt = copy.find('<');
    if (lt != std::string::npos) copy[lt] = ' ';
    size_t gt = copy.find('>');
    if (gt != std::string::npos) copy[gt] = ' ';
    int base = 0;
    if (read_decimal(copy, &base)) {
        *partial5 = 0;
        *partial3 = 0;
        return add_piece(base, base, complemented, entry, piece_entry, own_piece);
    }
    return parse_label(copy, entry, piece_entry, partial5, partial3, own_piece, acc, depth);
}

// Fragments of a location, as [begin, end) ranges of text.  For a join the
// nested JOIN( and their ")" are blanked in text.
std::vector<std::pair<size_t, size_t>> split_location(std::string &text, bool *complement_join)
{
    std::vector<std::pair<size_t, size_t>> frags;
    *complement_join = starts_with(text, "COMPLEMENT(JOIN(");
    size_t base = *complement_join ? 11 : 0;
    if (!starts_with(std::string_view(text).substr(base), "JOIN(")) {
        frags.emplace_back(0, text.size());
        return frags;
    }
    // Matching parentheses, found once: blanking a JOIN( together with its ")"
    // leaves every other pair matched as before.
    std::vector<size_t> match(text.size(), std::string::npos);
    std::vector<size_t> open;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') {
            open.push_back(i);
        } else if (text[i] == ')' && !open.empty()) {
            match[open.back()] = i;
            open.pop_back();
        }
    }
    size_t start = base + 5;
    size_t close = match[base + 4] == std::string::npos ? text.size() : match[base + 4];
    for (size_t p = text.find("JOIN(", start); p != std::string::npos && p < close; p = text.find("JOIN(", p + 5)) {
        size_t m = match[p + 4];
        text.replace(p, 5, 5, ' ');
        if (m != std::string::npos) text[m] = ' ';
    }
    int depth = 0;
    size_t begin = start;
    size_t i = start;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) {
            frags.emplace_back(begin, i);
            begin = i + 1;
        }
    }
    frags.emplace_back(begin, i);
    return frags;
}

void ensure_partial_keywords()
{
    if (feat_kw_partial5 == 0) feat_kw_partial5 = crekeyword("PARTIAL", "5'-PARTIAL");
    if (feat_kw_partial3 == 0) feat_kw_partial3 = crekeyword("PARTIAL", "3'-PARTIAL");
}

void link_keyword(int target, int keyword)
{
    if (keyword == 0) return;
    if (mdshrt(ksub, target, SUBSEQ_KEYWORDS, keyword, nullptr) == LIST_CHANGED) fast_add_seq_to_keyw(keyword, target);
}

// The value of the first occurrence of qualifier q ("/GENE=" ...), copied, or "".
std::string qualifier_value(const char *qual, const char *q)
{
    const char *p = std::strstr(qual, q);
    if (p == nullptr) return {};
    const char *v = get_qualif_value(p);
    return v ? std::string(v) : std::string();
}

// The decimal right after qualifier q, or fallback when absent or unreadable.
int qualifier_number(const char *qual, const char *q, int fallback)
{
    const char *p = std::strstr(qual, q);
    if (p == nullptr) return fallback;
    int v = 0;
    return read_decimal(p + std::strlen(q), &v) ? v : fallback;
}

void set_frame_gc(int target, int value)
{
    record_read(ksub, target, psub);
    put_int(psub, SUB_FRAME_GC, value);
    record_write(ksub, target, psub);
}

// Type, keywords, frame, gene name and genetic code of the target sequence.
void annotate_target(int target, int type, int partial5, int partial3, const char *qual)
{
    record_read(ksub, target, psub);
    if (get_int(psub, SUB_TYPE) == 0 && type != 0) {
        put_int(psub, SUB_TYPE, type);
        record_write(ksub, target, psub);
        add_to_smjlng(type, target, get_smj_extra(type));
    }
    if (partial5) link_keyword(target, feat_kw_partial5);
    if (partial3) link_keyword(target, feat_kw_partial3);
    if (qual == nullptr) qual = "";
    std::string v = qualifier_value(qual, "/EC_NUMBER=");
    if (!v.empty()) link_keyword(target, crekeyword("EC_NUMBERS", v.c_str()));
    v = qualifier_value(qual, "/EVIDENCE=");
    if (!v.empty()) link_keyword(target, crekeyword(nullptr, v.c_str()));
    if (std::strstr(qual, "/PARTIAL") && !partial5 && !partial3) link_keyword(target, crekeyword(nullptr, "PARTIAL"));
    if (std::strstr(qual, "/PSEUDO")) link_keyword(target, crekeyword(nullptr, "PSEUDO"));
    v = qualifier_value(qual, "/PRODUCT=");
    if (!v.empty()) link_keyword(target, crekeyword("PRODUCTS", v.c_str()));

    int codon_start = qualifier_number(qual, "/CODON_START=", 0);
    if (codon_start >= 1 && codon_start <= 3) set_frame_gc(target, codon_start - 1);

    static const char *const gene_qualifiers[] = {"/GENE=", "/STANDARD_NAME=", "/NOMGEN="};
    for (const char *q : gene_qualifiers) {
        if (std::strstr(qual, q) == nullptr) continue;
        std::string gene = qualifier_value(qual, q);
        if (!gene.empty()) {
            link_keyword(target, crekeyword("GENETIC NAMES", gene.c_str()));
            add_gene_extension(target, gene.c_str());
        }
        break;
    }

    if (std::strstr(qual, "/TRANSL_TABLE=")) {
        int code = get_zelvo_gc_number(qualifier_number(qual, "/TRANSL_TABLE=", 1));
        record_read(ksub, target, psub);
        int frame = get_int(psub, SUB_FRAME_GC) % 100;
        put_int(psub, SUB_FRAME_GC, code * 100 + frame);
        record_write(ksub, target, psub);
        note_explicit_code(target);
    }
}

bool name_in_use(const std::string &name)
{
    return isenum(name.c_str()) != 0;
}

// A name whose stem is the stored form of a 15- or 16-character entry name
// (no entry is called by it): its entry is found only through its pieces.
bool stem_needs_own_piece(const std::string &sub_name)
{
    size_t dot = sub_name.find('.');
    if (dot == std::string::npos || !long_name_form(sub_name.substr(0, dot))) return false;
    return isenum(sub_name.substr(0, dot).c_str()) == 0;
}

}  // namespace

const char *nextpar(const char *p)
{
    if (p == nullptr || *p != '(') return nullptr;
    int depth = 0;
    for (; *p; ++p) {
        if (*p == '(')
            ++depth;
        else if (*p == ')' && --depth == 0)
            return p;
    }
    return nullptr;
}

int proc_locat_fragment(const char *start, const char *end, int entry, int *partial5, int *partial3,
                        int *own_piece, char *acc)
{
    acc[0] = 0;
    std::string_view frag;
    if (start != nullptr && end != nullptr && end >= start) frag = std::string_view(start, size_t(end - start) + 1);
    return parse_fragment(frag, entry, entry, partial5, partial3, own_piece, acc, 0);
}

int mkextr(const char *loc, int entry, int *lastsub, const char *name, int type, const char *key,
           int64_t feature_offset, int rank, const char *qual)
{
    ensure_partial_keywords();
    if (loc == nullptr || silently_rejected(loc)) return 0;
    if (key == nullptr) key = "";

    int partial5 = 0, partial3 = 0, own_piece = 0;
    char acc[FEAT_ACC_SIZE] = "";
    fille_frags.capacity = MAX_FILLE_FRAGS;
    fille_frags.count = 0;

    std::string text(loc);
    bool complement_join = false;
    for (auto [b, e] : split_location(text, &complement_join)) {
        std::string_view frag(text.data() + b, e - b);
        int code = parse_fragment(frag, entry, entry, &partial5, &partial3, &own_piece, acc, 0);
        if (code == LOCATION_PARSED) continue;
        if (code == LOCATION_NO_ACCESSION && std::strlen(acc) <= acc_max()) {
            file_acc_request(feature_offset, rank, entry, type, acc, name);
            return 0;
        }
        // Also an accession number too long to be carried by any entry: a
        // request for it could never be satisfied, so it is reported now.
        std::fprintf(log_file, "Warning: cannot process feature: %s %s\n%s\n", key, err_text[code], text.c_str());
        return 0;
    }
    drop_acc_requests(feature_offset, rank);

    int count = fille_frags.count;
    fille_frag *frags = fille_frags.frags;
    if (count == 0) return 0;
    record_read(ksub, entry, psub);
    int entry_length = get_int(psub, SUB_LENGTH);
    // The whole of the entry's own sequence, read on its own strand: the
    // feature describes the entry itself.
    if (count == 1 && frags[0].first == 1 && frags[0].last == entry_length && frags[0].mere == entry &&
        !complement_join) {
        annotate_target(entry, type, partial5, partial3, qual);
        store_transl_exceptions(entry, entry, key, qual);
        return 0;
    }
    if (count == 1 && std::abs(static_cast<long long>(frags[0].last) - frags[0].first) <= 3) return 0;

    std::string sub_name(name ? name : "");
    if (sub_name.size() > size_t(SUB_NAMELEN)) sub_name.resize(SUB_NAMELEN);
    if (!own_piece && stem_needs_own_piece(sub_name)) {
        // Its entry could not be found again from its name: nothing of it would
        // lead back to the entry whose stored stem it carries.
        std::fprintf(log_file, "Warning: subsequence name too long: %s%s\n", sub_name.c_str(), "");
        return 0;
    }
    if (name_in_use(sub_name)) {
        sub_name = make_unique_seq_name(sub_name.c_str());
        if (sub_name.size() > size_t(SUB_NAMELEN)) {
            std::fprintf(log_file, "Warning: subsequence name too long: %s%s\n", sub_name.c_str(), "");
            return 0;
        }
        if (name_in_use(sub_name)) {
            std::fprintf(log_file, "Warning: subsequence name already in use: %s\n", sub_name.c_str());
            return 0;
        }
    }

    int newrec = *lastsub + 1;
    *lastsub = newrec;
    long long length = 0;
    for (int i = 0; i < count; ++i) {
        if (i == 0 || frags[i].mere != frags[i - 1].mere) mdlng(ksub, frags[i].mere, SUBSEQ_SUBSEQS, newrec, nullptr);
        length += std::abs(static_cast<long long>(frags[i].last) - frags[i].first) + 1;
    }
    if (!own_piece) mdlng(ksub, entry, SUBSEQ_SUBSEQS, newrec, nullptr);
    if (length > INT_MAX) length = INT_MAX;

    if (complement_join) {
        if (partial5 != partial3) std::swap(partial5, partial3);
        std::reverse(frags, frags + count);
        for (int i = 0; i < count; ++i) std::swap(frags[i].first, frags[i].last);
    }

    int ext_last = read_first_rec(kext, nullptr);
    std::memset(psub, 0, LEN_SUBSEQ);
    char padded[SUB_NAMELEN + 1];
    padtosize(padded, sub_name.c_str(), SUB_NAMELEN);
    std::memcpy(psub + SUB_NAME, padded, SUB_NAMELEN);
    put_int(psub, SUB_LENGTH, static_cast<int>(length));
    put_int(psub, SUB_PEXT, ext_last + 1);
    record_write(ksub, newrec, psub);
    uint32_t addr = static_cast<uint32_t>(feature_offset);
    if (!big_annots) addr = poffset(rank, addr);
    mdshrt(ksub, newrec, SUBSEQ_FEATURES, static_cast<int>(addr), nullptr);

    for (int i = 0; i < count; ++i) {
        std::memset(pext, 0, LEN_EXTRACT);
        put_int(pext, EXT_MERE, frags[i].mere);
        put_int(pext, EXT_FIRST, frags[i].first);
        put_int(pext, EXT_LAST, frags[i].last);
        put_int(pext, EXT_MERE_ADDR, frags[i].mere_addr);
        put_int(pext, EXT_NEXT, i + 1 < count ? ext_last + 2 + i : 0);
        record_write(kext, ext_last + 1 + i, pext);
    }
    write_first_rec(kext, ext_last + count, 0);
    addhsh(newrec, ksub);

    annotate_target(newrec, type, partial5, partial3, qual);
    store_transl_exceptions(newrec, entry, key, qual);
    return 1;
}

const char *make_unique_seq_name(const char *name)
{
    static char unique[26];
    const char *dot = std::strchr(name, '.');
    if (dot == nullptr) return name;
    const char *digit = dot + 1;
    while (*digit && (*digit < '0' || *digit > '9')) ++digit;
    if (*digit == 0) return name;
    size_t prefix = size_t(digit - name);
    if (prefix >= sizeof unique - 1) return name;
    const char *digits_end = digit;
    while (*digits_end >= '0' && *digits_end <= '9') ++digits_end;
    int n = 0;
    auto res = std::from_chars(digit, digits_end, n);
    if (res.ec != std::errc()) return name;
    std::memcpy(unique, name, prefix);
    while (n < INT_MAX) {
        ++n;
        std::snprintf(unique + prefix, sizeof unique - prefix, "%d", n);
        // A longer name would be cut to 16 characters on disk; the caller
        // reports it instead of writing it.
        if (std::strlen(unique) > size_t(SUB_NAMELEN)) return unique;
        if (isenum(unique) == 0) return unique;
    }
    return name;
}

const char *add_gene_extension(int num, const char *gene)
{
    static char renamed[32];
    if (gene == nullptr || !record_in_file(ksub, num)) return nullptr;
    record_read(ksub, num, psub);
    if (get_int(psub, SUB_LENGTH) == 0 || get_int(psub, SUB_PEXT) <= 0) return nullptr;
    std::string_view stored(psub + SUB_NAME, SUB_NAMELEN);
    size_t dot = stored.find('.');
    if (dot == std::string_view::npos) return nullptr;
    std::string prefix(stored.substr(0, dot + 1));
    if (prefix.size() + std::strlen(gene) > sizeof renamed - 1) return nullptr;
    std::string fresh = prefix;
    for (const char *g = gene; *g; ++g) {
        if (static_cast<unsigned char>(*g) < 32 || static_cast<unsigned char>(*g) > 126) return nullptr;   // no name for a damaged gene
        if (*g == '@' || *g == '[' || *g == ']') continue;
        fresh.push_back(*g == ' ' ? '-' : *g);
    }
    std::replace(fresh.begin(), fresh.end(), ' ', '-');
    if (fresh.size() > size_t(SUB_NAMELEN)) return nullptr;
    if (isenum(fresh.c_str()) != 0) return nullptr;
    suphsh(num, ksub);
    record_read(ksub, num, psub);
    char padded[SUB_NAMELEN + 1];
    padtosize(padded, fresh.c_str(), SUB_NAMELEN);
    std::memcpy(psub + SUB_NAME, padded, SUB_NAMELEN);
    record_write(ksub, num, psub);
    addhsh(num, ksub);
    std::snprintf(renamed, sizeof renamed, "%s", fresh.c_str());
    return renamed;
}

namespace {

// Columns 1 to 10 blank, or "FT" then blanks: a line inside the feature above.
bool label_continuation(std::string_view line)
{
    std::string_view head = line.substr(0, std::min(line.size(), size_t(10)));
    size_t from = starts_with(head, "FT") ? 2 : 0;
    for (size_t i = from; i < head.size(); ++i)
        if (head[i] != ' ') return false;
    return true;
}

std::string upper_line(const char *l)
{
    std::string s(l);
    for (char &c : s) c = upper_ascii(c);
    return s;
}

// What the search of one entry's feature table gave.
enum class label_search { found, table_ended, no_table };

// Looks for the label in the feature table of one entry.
label_search label_in_entry(int candidate, const std::string &label, int64_t *offset, int *rank)
{
    uint32_t addr = 0;
    int rk = -1;
    seq_to_annots(candidate, &addr, &rk);
    if (read_annots(addr, rk) == nullptr) return label_search::no_table;
    // To the table's header.  The end of the entry's annotations, or of the
    // file, before any table means there is none: the search ends there, the
    // label is not found.  ORIGIN and "//" count too, since current GenBank
    // entries have no BASE COUNT line and reading on would search the next
    // entry of the file.
    for (;;) {
        const char *l = next_annots(nullptr);
        if (l == nullptr) return label_search::no_table;
        std::string_view s(l);
        if (embl) {
            if (starts_with(s, "FH")) break;
            if (starts_with(s, "SQ ") || starts_with(s, "//")) return label_search::no_table;
        } else {
            if (starts_with(s, "FEATURES")) break;
            if (starts_with(s, "BASE COUNT") || starts_with(s, "ORIGIN") || starts_with(s, "//"))
                return label_search::no_table;
        }
    }
    int64_t pos = 0;
    const char *l = next_annots(&pos);
    while (l != nullptr && embl && starts_with(l, "FH")) l = next_annots(&pos);
    int64_t feature_start = -1;
    while (l != nullptr) {
        std::string line = upper_line(l);
        if (!starts_with(line, embl ? "FT" : "  ")) return label_search::table_ended;
        if (!label_continuation(line)) feature_start = pos;
        size_t k = line.find("/LABEL=");
        bool have_next = false;
        int64_t next_pos = 0;
        if (k != std::string::npos) {
            std::string value = line.substr(k + 7);
            if (value.empty()) {
                l = next_annots(&next_pos);
                if (l == nullptr) return label_search::table_ended;
                std::string following = upper_line(l);
                value = following.size() > FEATURE_COLUMN ? following.substr(FEATURE_COLUMN) : std::string();
                have_next = true;
            }
            if (feature_start >= 0 && value.compare(0, label.size(), label) == 0) {
                *offset = feature_start;
                *rank = rk;
                return label_search::found;
            }
        }
        if (have_next) {
            pos = next_pos;
            continue;
        }
        l = next_annots(&pos);
    }
    return label_search::table_ended;
}

}  // namespace

int find_label(const char *label, const char *acc, int64_t *offset, int *rank, int *entry)
{
    std::vector<int> candidates;
    if (acc != nullptr) {
        int rec = find_cre_acc(acc, 0);
        if (rec == 0) return LABEL_NO_ACCESSION;
        candidates = entries_of_accession(rec);
        if (candidates.empty()) return LABEL_NO_ACCESSION;
    } else {
        candidates.push_back(*entry);
    }
    std::string wanted(label ? label : "");
    for (int candidate : candidates) {
        if (!record_in_file(ksub, candidate)) continue;
        label_search got = label_in_entry(candidate, wanted, offset, rank);
        if (got == label_search::no_table) return LABEL_NOT_FOUND;
        if (got == label_search::found) {
            *entry = candidate;
            return LABEL_FOUND;
        }
    }
    return LABEL_NOT_FOUND;
}
