// Feature table reading: features gathered across their lines, subsequence names, exons used by other entries.
//
// The table is read from the division file being loaded, whole lines at a time
// (a line longer than the caller's line buffer is never split into two), and
// ends at the first line that is neither a feature line nor a continuation, or
// at the end of the input: the last line read is never taken again.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "text/annots.h"
#include "features/features.h"
#include "zelvo.h"
#include "store/record_access.h"
#include "text/starts_with.h"

namespace {

// A line longer than this (a binary file read by mistake) keeps its first part.
constexpr size_t MAX_LINE = size_t(1) << 20;

void trim_trailing(std::string &s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
}

// The input stream and its current line, whole.
struct flat_reader {
    FILE *stream = nullptr;
    std::string cur;
    bool at_end = false;
    // The stream's offset, kept up by counting the bytes each line takes
    // rather than asked of the stream at every line (a BGZF stream answers
    // through its seek function); -1: not known, asked at the next line.
    int64_t offset = -1;

    // Offset of the next line, then that line; at the end of the input the
    // current line becomes empty and at_end is set.
    void next(int64_t *pos)
    {
        if (offset < 0) offset = static_cast<int64_t>(ftello(stream));
        if (pos) *pos = offset;
        int64_t consumed = 0;
        if (!div_getline_counted(stream, cur, MAX_LINE, nullptr, &consumed)) at_end = true;
        if (offset >= 0) offset += consumed;
        trim_trailing(cur);
    }
};

bool all_blank(std::string_view s)
{
    for (char c : s)
        if (c != ' ') return false;
    return true;
}

// Columns 1 to width blank, or "FT" and blanks: the line goes on the feature above.
bool is_continuation(std::string_view line, size_t width)
{
    std::string_view head = line.substr(0, std::min(line.size(), width));
    if (all_blank(head)) return true;
    return starts_with(head, "FT") && all_blank(head.substr(2));
}

std::string_view from_column_22(std::string_view line)
{
    return line.size() > FEATURE_COLUMN ? line.substr(FEATURE_COLUMN) : std::string_view();
}

void upper(char *s)
{
    for (; *s; ++s) *s = upper_ascii(*s);
}

// Key of a feature's first line: column 6 up to the next blank, upper case, at
// most FEAT_NAME_SIZE - 1 characters; *too_long when the key had more.
void feature_key(std::string_view line, char *key, bool *too_long)
{
    int n = 0;
    *too_long = false;
    for (size_t i = 5; i < line.size() && line[i] != ' '; ++i) {
        if (n < FEAT_NAME_SIZE - 1)
            key[n++] = upper_ascii(line[i]);
        else
            *too_long = true;
    }
    key[n] = 0;
}

int read_feature(flat_reader &r, int64_t *nextpos, char *loc, int loc_size, char *key, bool *key_too_long,
                 char *qual, int qual_size)
{
    bool cut = false;
    bool long_key = false;
    if (key) feature_key(r.cur, key, &long_key);
    if (key_too_long) *key_too_long = long_key;
    if (qual && qual_size > 0) qual[0] = 0;

    std::string location;
    size_t slash = std::string::npos;
    bool ended = false;
    for (;;) {
        slash = r.cur.find('/');
        if (slash != std::string::npos) break;
        location.append(from_column_22(r.cur));
        r.next(nextpos);
        if (r.at_end || !is_continuation(r.cur, FEATURE_COLUMN - 1)) {
            ended = true;
            break;
        }
    }
    if (!ended && slash > FEATURE_COLUMN && !all_blank(std::string_view(r.cur).substr(2, slash - 2)))
        location.append(r.cur, FEATURE_COLUMN, slash - FEATURE_COLUMN);
    size_t kept = 0;
    for (char c : location)
        if (c != ' ') location[kept++] = upper_ascii(c);
    location.resize(kept);
    if (loc && loc_size > 0) {
        size_t n = location.size();
        if (n > size_t(loc_size - 1)) {
            n = size_t(loc_size - 1);
            cut = true;
        }
        std::memcpy(loc, location.data(), n);
        loc[n] = 0;
    }

    if (!ended) {
        int len = 0;
        bool want = qual && qual_size > 0;
        if (want) append_qualifier_piece(qual, qual_size - 1, &len, std::string_view(r.cur).substr(slash), &cut);
        for (;;) {
            r.next(nextpos);
            if (r.at_end) break;
            if (r.cur.empty()) continue;
            if (!is_continuation(r.cur, FEATURE_COLUMN)) break;
            if (want) append_qualifier_piece(qual, qual_size - 1, &len, from_column_22(r.cur), &cut);
        }
        if (want) upper(qual);
    }
    return cut ? 1 : 0;
}

// Hands the line after the table back to the loader's line buffer.  That line
// has been read whole: a copy that filled the buffer would look like the first
// piece of a longer line, and the loader would read away the real next line as
// its rest.  Such a copy is cut one character shorter and ends with a newline.
void copy_line_out(const flat_reader &r, char *line, int line_size)
{
    if (line_size <= 0) return;
    size_t n = std::min(r.cur.size(), size_t(line_size - 1));
    if (line_size >= 2 && n == size_t(line_size - 1)) {
        std::memcpy(line, r.cur.data(), n - 1);
        line[n - 1] = '\n';
    } else {
        std::memcpy(line, r.cur.data(), n);
    }
    line[n] = 0;
}

void link_keyword(int seq, int keyword)
{
    if (keyword == 0) return;
    if (mdshrt(ksub, seq, SUBSEQ_KEYWORDS, keyword, nullptr) == LIST_CHANGED) fast_add_seq_to_keyw(keyword, seq);
}

// Largest number N of the subsequences named ENTRY.<abbrev>N among subs; sets
// *exists when one of them was made from the feature at (offset, rank).
int highest_number(const std::vector<int> &subs, const char *abbrev, int64_t offset, int rank, bool *exists)
{
    int j = 0;
    size_t alen = std::strlen(abbrev);
    for (int sub : subs) {
        if (!record_in_file(ksub, sub)) continue;
        uint32_t addr = 0;
        int rk = -1;
        seq_to_annots(sub, &addr, &rk);
        if (int64_t(addr) == offset && rk == rank) {
            *exists = true;
            return j;
        }
        record_read(ksub, sub, psub);
        std::string_view name(psub + SUB_NAME, SUB_NAMELEN);
        size_t dot = name.find('.');
        if (dot == std::string_view::npos) continue;
        std::string_view rest = name.substr(dot + 1);
        if (rest.size() <= alen || rest.compare(0, alen, abbrev) != 0) continue;
        int v = 0;
        size_t i = alen;
        bool digits = false;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && v < 100000000) {
            v = v * 10 + (rest[i++] - '0');
            digits = true;
        }
        if (digits && v > j) j = v;
    }
    return j;
}

// Subsequences of entry (its negated pext); psub is left holding the entry.
std::vector<int> subsequence_list(int entry)
{
    record_read(ksub, entry, psub);
    int first = -get_int(psub, SUB_PEXT);
    if (first <= 0) return {};
    return long_list_to_vector(first);
}

}  // namespace

int read_flat_loc_qualif(FILE *stream, char *line, int line_size, int64_t *nextpos, char *loc, int loc_size,
                         char *key, char *qual, int qual_size)
{
    flat_reader r;
    r.stream = stream;
    r.cur = line ? line : "";
    trim_trailing(r.cur);
    int64_t pos = 0;
    int cut = read_feature(r, &pos, loc, loc_size, key, nullptr, qual, qual_size);
    if (nextpos) *nextpos = pos;
    copy_line_out(r, line, line_size);
    return cut;
}

std::string fit_subseq_name(const std::string &prefix, const char *abbrev, int number)
{
    // ENTRY.PE10 of a 12-character entry would need 17 characters: the
    // abbreviation gives way first (ENTRY.P10), then entirely (ENTRY.10); the
    // entry's name and its "." stay, as every reader of a subsequence finds its
    // entry by them.  A name already in use is counted on by mkextr.
    std::string digits = std::to_string(number);
    std::string a = abbrev != nullptr ? abbrev : "";
    for (const std::string &tail : {a + digits, a.substr(0, 1) + digits, digits}) {
        std::string name = prefix + tail;
        if (name.size() <= static_cast<size_t>(SUB_NAMELEN)) return name;
    }
    return "";
}

void process_ft_key(int *type_smj, char **type_name, char **type_abbrev, int *counters, int i, char *loc,
                    int buf_size, const char *nmere, int *lastsub, const char *key, int64_t feature_offset,
                    int rank, const char *qual)
{
    (void)buf_size;
    if (type_smj[i] == 0) {
        non_chargee = 1;
        std::fprintf(log_file, "Error, type missing in file SMJYT: %s\n", type_name[i]);
        return;
    }
    std::string name = std::string(nmere) + "." + type_abbrev[i];
    std::string compacted;
    for (char c : name)
        if (c != ' ') compacted.push_back(c);
    ++counters[i];
    std::string fitted = fit_subseq_name(compacted.substr(0, compacted.size() - std::strlen(type_abbrev[i])),
                                         type_abbrev[i], counters[i]);
    if (fitted.empty()) {
        std::fprintf(log_file, "Warning: subsequence name too long: %s%d\n", compacted.c_str(), counters[i]);
        return;
    }
    mkextr(loc, seq_num, lastsub, fitted.c_str(), type_smj[i], key, feature_offset, rank, qual);
}

void process_exon(const char *usedin_qual, char *loc, char *qual, int buf_size, int n, char **type_name,
                  char **type_abbrev, int *type_smj, int *lastsub)
{
    for (const char *p = std::strstr(usedin_qual, "/USEDIN="); p != nullptr; p = std::strstr(p + 8, "/USEDIN=")) {
        const char *v = get_qualif_value(p);
        if (v == nullptr) continue;
        std::string value(v);
        size_t colon = value.find(':');
        if (colon == std::string::npos) continue;
        std::string acc = value.substr(0, colon);
        std::string label = value.substr(colon + 1);
        // An empty label would match the first labelled feature of the entry.
        if (acc.empty() || label.empty()) continue;

        int other = 0;
        int64_t offset = 0;
        int rank = -1;
        if (find_label(label.c_str(), acc.c_str(), &offset, &rank, &other) != LABEL_FOUND) continue;
        if (other == seq_num) continue;
        if (find_feature_request(offset, rank) >= 0) continue;

        const char *first = read_annots(offset, rank);
        if (first == nullptr) continue;
        char key[FEAT_NAME_SIZE];
        bool long_key = false;
        feature_key(first, key, &long_key);
        if (long_key) continue;
        int t = -1;
        for (int i = 0; i < n; ++i) {
            if (std::strcmp(type_name[i], key) == 0) {
                t = i;
                break;
            }
        }
        if (t < 0 || type_smj[t] == 0) continue;

        bool exists = false;
        int j = highest_number(subsequence_list(other), type_abbrev[t], offset, rank, &exists);
        if (exists) continue;
        record_read(ksub, other, psub);
        char other_name[SUB_NAMELEN + 1];
        name_from_record(other_name, psub + SUB_NAME, SUB_NAMELEN);
        std::string name(other_name);
        if (name_needs_stem(other_name)) name = subseq_stem(other_name);
        size_t odot = name.find('.');
        if (odot == std::string::npos)
            name += ".";
        else
            name.resize(odot + 1);
        std::string fitted = fit_subseq_name(name, type_abbrev[t], j + 1);
        if (fitted.empty()) {
            std::fprintf(log_file, "Warning: subsequence name too long: %s%s%d\n", name.c_str(), type_abbrev[t], j + 1);
            continue;
        }
        name = fitted;

        if (read_addr_loc_qualif(offset, rank, loc, buf_size, nullptr, qual, buf_size) != 0) {
            std::fprintf(log_file, "Warning: increase parameter MAX_LOC_QUAL\n");
            std::fprintf(log_file, "%s %s\n", type_name[t], loc);
            continue;
        }
        mkextr(loc, other, lastsub, name.c_str(), type_smj[t], type_name[t], offset, rank, qual);
    }
}

int process_features(FILE *stream, char *line, int line_size, int n, int *type_smj, char **type_name,
                     char **type_abbrev, int *counters, int rank, char *loc, char *qual, int buf_size)
{
    record_read(ksub, seq_num, psub);
    char nmere[SUB_NAMELEN + 1];
    std::memcpy(nmere, psub + SUB_NAME, SUB_NAMELEN);
    nmere[SUB_NAMELEN] = 0;
    if (name_needs_stem(nmere)) std::snprintf(nmere, sizeof nmere, "%s", subseq_stem(nmere).c_str());
    for (int i = 0; i < n; ++i) counters[i] = 0;
    int lastsub = seq_num;

    flat_reader r;
    r.stream = stream;
    r.cur = line ? line : "";
    trim_trailing(r.cur);
    int64_t feature_offset = 0;
    if (embl) {
        while (!r.at_end && starts_with(r.cur, "FH")) r.next(&feature_offset);
    } else {
        r.next(&feature_offset);
    }

    while (!r.at_end && (starts_with(r.cur, " ") || starts_with(r.cur, "FT"))) {
        char feat_name[FEAT_NAME_SIZE];
        bool long_key = false;
        int64_t nextpos = feature_offset;
        // What was done for the feature before may have read the stream.
        r.offset = -1;
        if (read_feature(r, &nextpos, loc, buf_size, feat_name, &long_key, qual, buf_size) != 0) {
            non_chargee = 1;
            std::fprintf(log_file, "Warning: increase parameter MAX_LOC_QUAL\n");
            std::fprintf(log_file, "%s %s\n", feat_name, loc);
            feature_offset = nextpos;
            continue;
        }
        // A key cut to fit feat_name is not the key of any type.
        if (!long_key) {
            for (int i = 0; i < n; ++i) {
                if (std::strcmp(type_name[i], feat_name) == 0) {
                    process_ft_key(type_smj, type_name, type_abbrev, counters, i, loc, buf_size, nmere, &lastsub,
                                   feat_name, feature_offset, rank, qual);
                    break;
                }
            }
        }
        if (std::strcmp(feat_name, "SOURCE") == 0) {
            const char *p = std::strstr(qual, "/CHROMOSOME=");
            const char *v = p ? get_qualif_value(p) : nullptr;
            if (v != nullptr) {
                std::string chromosome(v);
                prep_chromosome(chromosome.c_str(), seq_num);
            }
        } else if (std::strcmp(feat_name, "EXON") == 0 && std::strstr(qual, "/USEDIN=")) {
            std::string copy;
            bool have_copy = true;
            try {
                copy = qual;
            } catch (const std::bad_alloc &) {
                have_copy = false;
            }
            if (have_copy)
                process_exon(copy.c_str(), loc, qual, buf_size, n, type_name, type_abbrev, type_smj, &lastsub);
            else
                std::fprintf(log_file, "Warning: not enough memory to process exon\n");
        }
        feature_offset = nextpos;
        // A table made only of continuation lines gives a feature without a
        // key: there is no keyword to give it.
        if (feat_name[0] != 0 && std::strcmp(feat_name, "-") != 0) {
            link_keyword(seq_num, feature_keyword(feat_name));
        }
    }
    copy_line_out(r, line, line_size);
    return lastsub;
}

void undo_rejected_entry_subseqs(int seq, int lastsub)
{
    for (int r = seq + 1; r <= lastsub; ++r) {
        if (!record_in_file(ksub, r)) continue;
        record_read(ksub, r, psub);
        if (psub[SUB_NAME] == 0 || std::memcmp(psub + SUB_NAME, DELETED_NAME, SUB_NAMELEN) == 0) continue;
        remove_subseq_record(r);
    }
}
