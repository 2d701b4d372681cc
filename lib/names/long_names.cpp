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
