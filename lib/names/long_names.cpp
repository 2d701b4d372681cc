// Stored names of entries whose own names do not fit the 16 characters of SUBSEQ, and finding them again.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/annots.h"
#include "db/index_set.h"
#include "lists/lists.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"

namespace {

constexpr int LONG_NAME_PREFIX = 6;     // characters of the full name kept in front
constexpr int LONG_NAME_DIGITS = 5;     // base-36 digits of the hash behind the "~"
constexpr int LONG_NAME_ATTEMPTS = 100;
// Characters of a name that count: every reader of first lines sees at least
// this many whatever its line buffer (the loader's holds 99 characters).
constexpr size_t LONG_NAME_MAX = 64;

std::string upper(const std::string &s)
{
    std::string u = s.substr(0, LONG_NAME_MAX);
    for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// FNV-1a over the bytes of text, 32 bits.
uint32_t fnv1a(const std::string &text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Name of the entry whose first line is line, as long as the file has it.
std::string first_line_name(const char *line)
{
    if (line == nullptr) return "";
    if (genbank) {
        if (std::strncmp(line, "LOCUS ", 6) != 0) return "";
        char *name = nullptr;
        decode_locus_rec(line, &name, nullptr, nullptr, nullptr, nullptr);
        return upper(name != nullptr ? name : "");
    }
    if (std::strncmp(line, "ID", 2) != 0) return "";
    const char *p = line + 2;
    while (*p == ' ' || *p == '\t') ++p;
    std::string w;
    while (*p != 0 && *p != ';' && !std::isspace(static_cast<unsigned char>(*p))) w.push_back(*p++);
    return upper(w);
}

// Is SUBSEQ record s, an entry's own sequence, the entry called full?  Either
// one of its accession numbers is that name (RefSeq and WGS files name their
// entries by their accession), or the first line of its annotations names it.
bool is_entry_named(int s, const std::string &full)
{
    if (!record_in_file(ksub, s)) return false;
    char sub[LEN_SUBSEQ];
    record_read(ksub, s, sub);
    if (get_int(sub, SUB_PEXT) > 0) return false;
    int loc = get_int(sub, SUB_PLOC);
    if (kacc != nullptr && full.size() <= static_cast<size_t>(acc_length_on_disk) && loc >= 2 &&
        loc <= dir_record_count(kloc)) {
        char rec[LEN_LOCUS];
        record_read(kloc, loc, rec);
        int placc = get_int(rec, LOC_PLACC);
        if (record_in_file(kshrt, placc)) {
            for (int a : short_list_to_vector(placc)) {
                if (!record_in_file(kacc, a)) continue;
                readacc(a);
                char acc[ACC_NAMELEN + 1];
                name_from_record(acc, pacc + ACC_ACC, ACC_NAMELEN);
                if (full == acc) return true;
            }
        }
    }
    uint32_t offset = 0;
    int rank = -1;
    seq_to_annots(s, &offset, &rank);
    if (rank < 0) return false;
    const char *line = read_annots(static_cast<int64_t>(offset), rank);
    return line != nullptr && first_line_name(line) == full;
}

}   // namespace

std::string long_name_candidate(const std::string &full, int attempt)
{
    std::string u = upper(full);
    std::string key = attempt == 0 ? u : u + "#" + std::to_string(attempt);
    uint32_t h = fnv1a(key);
    uint32_t range = 36u * 36u * 36u * 36u * 36u;
    h %= range;
    std::string digits(LONG_NAME_DIGITS, '0');
    for (int i = LONG_NAME_DIGITS - 1; i >= 0; --i) {
        digits[static_cast<size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[h % 36];
        h /= 36;
    }
    return u.substr(0, LONG_NAME_PREFIX) + "~" + digits;
}

int find_long_name_entry(const char *full, char *stored)
{
    stored[0] = 0;
    if (full == nullptr) return -1;
    std::string u = upper(full);
    for (int attempt = 0; attempt < LONG_NAME_ATTEMPTS; ++attempt) {
        std::string c = long_name_candidate(u, attempt);
        int s = isenum(c.c_str());
        if (s == 0 || is_entry_named(s, u)) {
            std::snprintf(stored, SUB_NAMELEN + 1, "%s", c.c_str());
            return s;
        }
    }
    return -1;
}

bool long_name_form(const std::string &text)
{
    if (text.size() != static_cast<size_t>(LONG_NAME_STORED) || text[LONG_NAME_PREFIX] != '~') return false;
    for (size_t i = LONG_NAME_PREFIX + 1; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])) && !std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

namespace {

std::string trimmed_name(const char *name, size_t max)
{
    std::string s(name, strnlen(name, max));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}   // namespace

bool name_needs_stem(const char *entry_name)
{
    if (entry_name == nullptr) return false;
    size_t n = trimmed_name(entry_name, SUB_NAMELEN).size();
    return n + 1 >= static_cast<size_t>(SUB_NAMELEN) && n <= static_cast<size_t>(SUB_NAMELEN);
}

std::string subseq_stem(const char *entry_name)
{
    std::string name = trimmed_name(entry_name != nullptr ? entry_name : "", SUB_NAMELEN);
    if (!name_needs_stem(name.c_str())) return name;
    for (int attempt = 0; attempt < LONG_NAME_ATTEMPTS; ++attempt) {
        std::string c = long_name_candidate(name, attempt);
        // A candidate that is already some long-named entry's own name would
        // send every reader of the subsequence's name to that entry.
        if (isenum(c.c_str()) == 0) return c;
    }
    return name;
}

bool stem_of_entry(const std::string &stem, const char *entry_name)
{
    std::string name = trimmed_name(entry_name, SUB_NAMELEN);
    if (stem == name) return true;
    if (!name_needs_stem(name.c_str()) || !long_name_form(stem)) return false;
    for (int attempt = 0; attempt < LONG_NAME_ATTEMPTS; ++attempt)
        if (long_name_candidate(name, attempt) == stem) return true;
    return false;
}

int defining_entry(int seq)
{
    if (!record_in_file(ksub, seq)) return 0;
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    int pext = get_int(rec, SUB_PEXT);
    if (pext <= 0) return seq;
    const char *dot = static_cast<const char *>(std::memchr(rec + SUB_NAME, '.', SUB_NAMELEN));
    if (dot == nullptr || dot == rec + SUB_NAME) return 0;
    std::string stem(rec + SUB_NAME, static_cast<size_t>(dot - (rec + SUB_NAME)));
    int entry = isenum(stem.c_str());
    if (entry != 0 && get_int(psub, SUB_PEXT) <= 0) return entry;
    if (!long_name_form(stem) || kext == nullptr) return 0;
    // The entry of a 15- or 16-character name is found among the sequences its
    // subsequence takes pieces from (the loader names such a subsequence after
    // its entry only when one of its pieces lies in it).
    int count = dir_record_count(kext);
    char frag[LEN_EXTRACT], mere[LEN_SUBSEQ];
    int previous = 0;
    for (int e = pext, steps = 0; e >= 2 && e <= count && steps < count; ++steps) {
        record_read(kext, e, frag);
        int m = get_int(frag, EXT_MERE);
        if (m != previous && record_in_file(ksub, m)) {
            record_read(ksub, m, mere);
            char name[SUB_NAMELEN + 1];
            name_from_record(name, mere + SUB_NAME, SUB_NAMELEN);
            if (get_int(mere, SUB_PEXT) <= 0 && stem_of_entry(stem, name)) return m;
        }
        previous = m;
        e = get_int(frag, EXT_NEXT);
    }
    return 0;
}
