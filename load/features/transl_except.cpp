// Loader: the /transl_except qualifiers of a feature, turned into translation exceptions of its subsequence.
//
// A qualifier gives the codon in the entry's coordinates, "(pos:A..B,aa:Xxx)" or
// "(pos:complement(A..B),aa:Xxx)"; what the reader needs is the codon's place
// in the subsequence, so it is found here once, through the pieces of the
// feature just made (fille_frags, in the subsequence's own order).  A qualifier
// that cannot be placed is reported and left out; the feature stays.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "features/features.h"
#include "seq/translation_exceptions.h"
#include "driver/idxload.h"
#include "store/record_access.h"
#include "zelvo.h"

namespace {

// More than this in one feature is taken for a damaged file: the rest is left out.
constexpr int MAX_TRANSL_EXCEPT = 64;
constexpr const char *QUALIFIER = "/TRANSL_EXCEPT=";

bool read_position(std::string_view text, long long *out)
{
    while (!text.empty() && (text.front() == '<' || text.front() == '>')) text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && *out >= 1 && *out <= INT32_MAX;
}

// The value of one qualifier from its "(": up to the ")" that closes it, blanks removed.
std::string qualifier_text(const char *open, const char *end)
{
    std::string out;
    int depth = 0;
    for (const char *p = open; p < end; ++p) {
        if (*p == ' ') continue;
        if (*p == '/' && depth == 0) break;
        out.push_back(*p);
        if (*p == '(') depth++;
        else if (*p == ')' && --depth == 0) break;
    }
    return out;
}

// Places one exception (its text without blanks, "(POS:...,AA:...)") in the
// subsequence whose reading frame is frame; on failure why says what is wrong.
bool place_exception(const std::string &text, int entry, int frame, transl_exception *out, const char **why)
{
    std::string_view t(text);
    if (t.size() < 2 || t.front() != '(' || t.back() != ')' || t.compare(1, 4, "POS:") != 0) {
        *why = "not of the form (pos:location,aa:amino acid)";
        return false;
    }
    t = t.substr(5, t.size() - 6);
    size_t comma = t.rfind(",AA:");
    if (comma == std::string_view::npos) {
        *why = "no amino acid";
        return false;
    }
    std::string_view loc = t.substr(0, comma);
    char aa = amino_acid_letter(std::string(t.substr(comma + 4)));
    if (aa == 0) {
        *why = "unknown amino acid";
        return false;
    }
    bool minus = false;
    if (loc.compare(0, 11, "COMPLEMENT(") == 0 && loc.back() == ')') {
        minus = true;
        loc = loc.substr(11, loc.size() - 12);
    }
    if (loc.find(':') != std::string_view::npos) {
        *why = "a codon in another entry";
        return false;
    }
    long long a = 0, b = 0;
    size_t dots = loc.find("..");
    bool ok = dots == std::string_view::npos ? read_position(loc, &a) && (b = a, true)
                                             : read_position(loc.substr(0, dots), &a) &&
                                                   read_position(loc.substr(dots + 2), &b);
    if (!ok) {
        *why = "a location that does not read";
        return false;
    }
    if (a > b) {
        *why = "a reversed range";
        return false;
    }
    // A codon of three bases; fewer only for a stop that the poly(A) tail completes.
    if (b - a + 1 > 3 || (b - a + 1 < 3 && aa != '*')) {
        *why = "not one codon";
        return false;
    }
    // The codon's first base: A on the given strand, B on the other.
    long long first_base = minus ? b : a;
    long long before = 0;
    bool other_strand = false;
    for (int i = 0; i < fille_frags.count; ++i) {
        const fille_frag &f = fille_frags.frags[i];
        bool reverse = f.last < f.first;
        long long lo = reverse ? f.last : f.first, hi = reverse ? f.first : f.last;
        if (f.mere == entry && first_base >= lo && first_base <= hi) {
            if (reverse != minus) {
                other_strand = true;
            } else {
                long long offset = before + (reverse ? f.first - first_base : first_base - f.first);
                if ((offset - frame) % 3 != 0 || offset < frame) {
                    *why = "not a codon of the reading frame";
                    return false;
                }
                out->position = offset + 1;
                out->aa = aa;
                return true;
            }
        }
        before += hi - lo + 1;
    }
    *why = other_strand ? "on the other strand" : "outside the feature";
    return false;
}

}   // namespace

void store_transl_exceptions(int target, int entry, const char *key, const char *qual)
{
    if (qual == nullptr || std::strstr(qual, QUALIFIER) == nullptr) return;
    record_read(ksub, target, psub);
    int frame = get_int(psub, SUB_FRAME_GC) % 100;
    const char *end = qual + std::strlen(qual);
    int stored = 0;
    for (const char *p = std::strstr(qual, QUALIFIER); p != nullptr; p = std::strstr(p + 1, QUALIFIER)) {
        const char *open = p + std::strlen(QUALIFIER);
        std::string text = qualifier_text(open, end);
        if (stored == MAX_TRANSL_EXCEPT) {
            std::fprintf(log_file, "Warning: more than %d /transl_except in one %s feature: the others are left out\n",
                         MAX_TRANSL_EXCEPT, key);
            break;
        }
        transl_exception e{};
        const char *why = "";
        if (!place_exception(text, entry, frame, &e, &why)) {
            std::fprintf(log_file, "Warning: /transl_except=%s of a %s feature left out: %s\n", text.c_str(), key, why);
            continue;
        }
        int kw = crekeyword(TRANSL_EXCEPT_PARENT, transl_exception_keyword(e).c_str());
        link_seq_keyword(target, kw);
        ++stored;
    }
}
