// Short descriptions of sequences: the sequence's name and the text of its definition or feature lines.
//
// Columns are 1-based in the comments and 0-based in the code.  Every line
// comes from the annotation readers (pinfo, trailing white space removed), so a
// column beyond the end of a line reads as a blank, and the end of the file
// ends the description: the line left in pinfo is never taken twice.
#include "text/descr.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/annots.h"
#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"
#include "text/starts_with.h"
#include "store/record_access.h"

namespace {

// The description under construction: dest holds len characters and a NUL,
// and never more than cap characters.
struct descr_buf {
    char *dest;
    int cap;
    int len = 0;

    void append(std::string_view s)
    {
        int room = cap - len;
        int k = static_cast<int>(s.size()) < room ? static_cast<int>(s.size()) : room;
        if (k <= 0) return;
        std::memcpy(dest + len, s.data(), static_cast<size_t>(k));
        len += k;
        dest[len] = 0;
    }
    void trim()
    {
        while (len > 0 && dest[len - 1] == ' ') dest[--len] = 0;
    }
};

// Text of a line from column `from` (0-based index) on; empty when shorter.
std::string_view from_index(const char *line, size_t from)
{
    size_t n = std::strlen(line);
    if (n <= from) return {};
    return std::string_view(line + from, n - from);
}

bool blank_range(const char *line, size_t from, size_t to)
{
    size_t n = std::strlen(line);
    for (size_t i = from; i < to && i < n; i++)
        if (line[i] != ' ') return false;
    return true;
}

// A line that goes on the feature above it: columns 1 to 20 blank, or "FT"
// followed by blanks up to column 10.
bool feature_continuation(const char *line)
{
    if (blank_range(line, 0, FEATURE_COLUMN - 1)) return true;
    return line[0] == 'F' && line[1] == 'T' && blank_range(line, 2, 10);
}

// Entry: the definition text, from the line after the first line.
void describe_entry(descr_buf &d, uint32_t addr, int rank)
{
    if (!read_annots(addr, rank)) return;
    char *line = next_annots(nullptr);
    if (!line) return;
    size_t column;
    if (nbrf) {
        column = 15;
    } else if (embl || swissprot) {
        column = 4;
        // The description lines follow the identification and accession
        // lines; an entry without any ends at its sequence or its end line.
        while (!starts_with(line, "DE")) {
            if (starts_with(line, "//") || starts_with(line, "SQ")) return;
            line = next_annots(nullptr);
            if (!line) return;
        }
    } else {
        column = 11;
    }
    d.append(from_index(line, column));
    while (d.len <= 76) {
        line = next_annots(nullptr);
        if (!line) break;
        if (!starts_with(line, "  ") && !starts_with(line, "DE")) break;
        d.append(from_index(line, column));
    }
}

// Subsequence: the key of its feature, then its qualifier lines.
void describe_feature(descr_buf &d, uint32_t addr, int rank)
{
    char *line = read_annots(addr, rank);
    if (!line) return;
    std::string_view key = from_index(line, 4);
    d.append(key.substr(0, key.size() < 16 ? key.size() : 16));
    d.trim();
    const char *slash = std::strlen(line) > FEATURE_COLUMN ? std::strchr(line + FEATURE_COLUMN, '/') : nullptr;
    if (slash) {
        d.append(slash);
        if (d.len > 75) return;
    }
    for (;;) {
        line = next_annots(nullptr);
        if (!line || !feature_continuation(line)) return;
        if (std::strlen(line) > FEATURE_COLUMN && line[FEATURE_COLUMN] == '/') break;
    }
    d.append(from_index(line, FEATURE_COLUMN - 1));
    while (d.len <= 75) {
        line = next_annots(nullptr);
        if (!line || !feature_continuation(line)) return;
        d.append(from_index(line, FEATURE_COLUMN - 1));
    }
}

}   // namespace

char *short_descr(int num, char *dest, int n)
{
    if (!dest || n < 0) return dest;
    dest[0] = 0;
    uint32_t addr = 0;
    int rank = -1;
    seq_to_annots(num, &addr, &rank);
    char name[SUB_NAMELEN + 1];
    name_from_record(name, psub + SUB_NAME, SUB_NAMELEN);
    bool entry = get_int(psub, SUB_PEXT) <= 0;
    descr_buf d{dest, n};
    d.append(name);
    if (entry) describe_entry(d, addr, rank);
    else describe_feature(d, addr, rank);
    return dest;
}

char *short_descr_p(int num, char *dest, int n)
{
    if (!dest || n < 0) return dest;
    record_read(ksub, num, psub);
    if (get_int(psub, SUB_PEXT) > 0) {
        int entry = defining_entry(num);
        if (entry != 0) return short_descr(entry, dest, n);
    }
    return short_descr(num, dest, n);
}
