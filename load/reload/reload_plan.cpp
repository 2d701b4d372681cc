// Planning a division reload: one pass over the division file deciding, per entry, whether to load, reload or leave it.
//
// Nothing in the database is written here.  Every way out that is not a plan
// (".ref"/".seq" out of step) ends the program before the removal step has
// touched anything.  An entry without its "//" line is left out of the plan.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/idxload.h"
#include "reload/plan_names.h"
#include "reload/plan_reader.h"
#include "reload/reload.h"
#include "reload/seen_names.h"
#include "zelvo.h"
#include "text/starts_with.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

// Lines of the division file are read whole; only this many characters are kept.
constexpr int PLAN_LINE_SIZE = 200;
// ".seq" header lines are short; what lies beyond this is read and ignored.
constexpr size_t SEQ_HEADER_CAP = 1024;

struct reload_plan_state {
    // Owner of every to_do record handed out in a plan.
    std::deque<to_do> todo_store;
    // Set by compare_date_and_length when it keeps a flat entry because its date,
    // division, position and length are those of the database.
    bool kept_in_place = false;
    // Set by compare_date_and_length for a flat entry of the database's date,
    // division and length found at another position (stored_pos); the scan of
    // its lines confirms it as moved when its sequence moved by as much.
    bool move_candidate = false;
    int64_t stored_pos = 0;
    // The entries of the plan found moved, by name, and the division planned.
    std::map<std::string, moved_entry> moves;
    int division = -1;
    // The SUBSEQ names, while a plan is made.
    plan_names names;
    // The descriptor of the division file while it is planned, when it is a
    // plain file (-1: a compressed stream, or no plan being made).
    int division_fd = -1;
};
reload_plan_state st;

const char months[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

int64_t tell(FILE *f) { return static_cast<int64_t>(ftello(f)); }
void seek(FILE *f, int64_t pos) { fseeko(f, static_cast<off_t>(pos), SEEK_SET); }

// Does this line start an entry of the database's format?
bool entry_start(const char *line) { return genbank ? starts_with(line, "LOCUS ") : starts_with(line, "ID "); }

// First blank-delimited word of line from position `from`, upper-cased.
std::string first_word(const char *line, size_t from)
{
    size_t len = std::strlen(line);
    size_t i = from < len ? from : len;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string w;
    while (i < len && !std::isspace(static_cast<unsigned char>(line[i])))
        w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++]))));
    return w;
}

// Full name of the entry whose first line is line, as the entry processor
// reads it: a LOCUS line by its fixed columns, an ID line by its first word
// (which ends at the first ";" as well).
std::string entry_full_name(const char *line)
{
    std::string w;
    if (genbank) {
        char *name = nullptr;
        decode_locus_rec(line, &name, nullptr, nullptr, nullptr, nullptr);
        for (const char *p = name != nullptr ? name : ""; *p != 0; ++p)
            w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
        return w;
    }
    w = first_word(line, 2);
    size_t semi = w.find(';');
    if (semi != std::string::npos) w.resize(semi);
    return w;
}

// Name the entry is stored under (a name over 16 characters has its own
// stored form); *seq receives its SUBSEQ record, 0 when it is not in the
// database (also when no stored name is free: the loader then rejects it).
std::string entry_name(const std::string &full, int *seq)
{
    *seq = 0;
    if (full.size() <= static_cast<size_t>(SUB_NAMELEN)) {
        if (!full.empty()) *seq = plan_names_find(st.names, full.c_str());
        return full;
    }
    char stored[SUB_NAMELEN + 1];
    int s = find_long_name_entry(full.c_str(), stored);
    if (s < 0) return full.substr(0, SUB_NAMELEN);
    *seq = s;
    return stored;
}

// Name by which a GCG ".seq" file heads the entry of this first line: the word
// after the line's keyword, as it stands (an ID line's word ends at ";" too).
std::string seq_file_name(const char *line)
{
    size_t len = std::strlen(line);
    size_t i = std::min<size_t>(genbank ? 5 : 2, len);
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string w;
    while (i < len && !std::isspace(static_cast<unsigned char>(line[i])) && (genbank || line[i] != ';'))
        w.push_back(line[i++]);
    return w;
}

// Length on an EMBL ID line: the number after the third semicolon.  Lines with
// fewer semicolons (SwissProt), and lines where that field holds no number (the
// newer ID line, whose length is its last field), take the number after the
// last semicolon instead.  -1 when there is none.
int embl_length(const char *line)
{
    auto number_after = [](const char *p) -> int {
        while (*p == ' ') ++p;
        int v = 0;
        auto [end, ec] = std::from_chars(p, p + std::strlen(p), v);
        return ec == std::errc() && end != p ? v : -1;
    };
    const char *p = line;
    for (int k = 0; k < 3 && p != nullptr; ++k) {
        p = std::strchr(p, ';');
        if (p != nullptr) ++p;
    }
    int v = p != nullptr ? number_after(p) : -1;
    if (v >= 0) return v;
    const char *last = std::strrchr(line, ';');
    return last != nullptr ? number_after(last + 1) : -1;
}

// EMBL: reads on from the ID line to the entry's dating DT line (the second,
// the third in a SwissProt-kind database).  Returns 0 with the date in `text`,
// 1 when the entry has none.  The file is left at the line that follows what
// was consumed; a "//" or the next entry's first line is not consumed.
int embl_date_text(plan_reader &f, char *text, int size)
{
    char line[PLAN_LINE_SIZE];
    int64_t pos = f.tell();
    bool dt = false;
    while (f.line(line, sizeof line)) {
        if (starts_with(line, "DT")) {
            dt = true;
            break;
        }
        if (starts_with(line, "SQ")) break;
        if (starts_with(line, "//") || entry_start(line)) {
            f.seek(pos);
            break;
        }
        pos = f.tell();
    }
    if (!dt) return 1;
    int steps = swissprot ? 2 : 1;
    bool got = true;
    for (int i = 0; i < steps && got; ++i) {
        pos = f.tell();
        got = f.line(line, sizeof line);
    }
    if (!got || !starts_with(line, "DT")) {
        if (got && (starts_with(line, "//") || entry_start(line))) f.seek(pos);
        return 1;
    }
    std::snprintf(text, static_cast<size_t>(size), "%s", line + (std::strlen(line) > 5 ? 5 : std::strlen(line)));
    return 0;
}

// The start of the line at offset pos of the plain file fd, as the annotation
// reader gives it (NUL bytes as blanks, trailing blanks gone): read where it
// lies, without moving any stream.  False when fd is not a plain file.
bool line_at(int fd, int64_t pos, std::string &line)
{
    if (fd < 0) return false;
    char buf[256];
    ssize_t n = pread(fd, buf, sizeof buf - 1, static_cast<off_t>(pos));
    if (n < 0) return false;
    const char *end = static_cast<const char *>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    line.assign(buf, end != nullptr ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
    std::replace(line.begin(), line.end(), '\0', ' ');
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return true;
}

// Is the line found at the stored position the first line of this very entry?
bool line_is_entry(const char *line, const std::string &name)
{
    return line != nullptr && entry_start(line) && entry_full_name(line) == name;
}

// The descriptor of f when f reads a regular file directly (not a stream
// made over a compressed file), else -1.
int plain_file_descriptor(FILE *f)
{
    int fd = f != nullptr ? fileno(f) : -1;
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
    return fd;
}

// New to_do record, or null when memory runs out.
to_do *new_to_do()
{
    try {
        st.todo_store.emplace_back();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    to_do *t = &st.todo_store.back();
    std::memset(t, 0, sizeof *t);
    return t;
}

// Adds to the plan, for removal only, every entry of this division that the
// file no longer holds: left alone, its addresses would point into the new file
// at random.  False when memory runs out.
bool plan_gone_entries(dynlist *list, int division, const seen_names &seen, FILE *log)
{
    int nsub = read_first_rec(ksub, nullptr);
    int count = list_record_count(klng);
    if (count < 2) return true;
    std::vector<int> entries;
    chain_walk walk(klng, count, 2);
    int block = 2;
    char buf[LEN_LONGL];
    for (;;) {
        record_read(klng, block, buf);
        for (int i = 0; i < LNG_NVALS; ++i) {
            int v = get_int(buf, 4 * i);
            if (v >= 2 && v <= nsub) entries.push_back(v);
        }
        int next = get_int(buf, LNG_NEXT);
        if (next == 0) break;
        block = walk.follow(block, next);
    }
    int nloc = read_first_rec(kloc, nullptr);
    for (int seq : entries) {
        record_read(ksub, seq, psub);
        if (get_int(psub, SUB_LENGTH) == 0 || get_int(psub, SUB_PEXT) > 0) continue;
        if (std::memcmp(psub + SUB_NAME, DELETED_NAME, SUB_NAMELEN) == 0) continue;
        int loc = get_int(psub, SUB_PLOC);
        if (loc < 2 || loc > nloc) continue;
        char name[SUB_NAMELEN + 1];
        name_from_record(name, psub + SUB_NAME, SUB_NAMELEN);
        if (seen_names_contains(seen, name)) continue;
        uint32_t offset = 0;
        int rank = -1;
        seq_to_annots(seq, &offset, &rank);
        if (rank != division) continue;
        record_read(kloc, loc, ploc);
        dynlist_node *node = nullptr;
        if (find_g_dynlist(name, list, 1, &node) == nullptr || node == nullptr) return false;
        if (dynlist_get_extra(node) != nullptr) continue;   // a name held twice in list 2
        to_do *t = new_to_do();
        if (t == nullptr) return false;
        t->in_base = TODO_GONE;
        std::memcpy(t->date, ploc + LOC_DATE1, LOC_DATE_LEN);
        t->date[LOC_DATE_LEN] = 0;
        dynlist_set_extra(node, t);
        std::fprintf(log, "%s is no longer in the division file: it will be removed\n", name);
    }
    return true;
}

}   // namespace

int calc_gbk_date(const char *text, char *out)
{
    // DD-MMM-YYYY: day at 0, month letters at 3, the year's last two digits at 9.
    char t[FLAT_DATE_LEN + 1];
    std::snprintf(t, sizeof t, "%-11.11s", text != nullptr ? text : "");
    int day = std::atoi(t);
    int year = std::atoi(t + 9);
    int month = 0;
    const char *m = nullptr;
    if (std::isupper(static_cast<unsigned char>(t[3])) && std::isupper(static_cast<unsigned char>(t[4])) &&
        std::isupper(static_cast<unsigned char>(t[5]))) {
        char letters[4] = {t[3], t[4], t[5], 0};
        m = std::strstr(months, letters);
    }
    if (m != nullptr) month = static_cast<int>(m - months) / 3 + 1;
    // Letters found astride two month names ("ANF") give a month, but no date.
    bool aligned = m != nullptr && (m - months) % 3 == 0;
    bool digits = std::isdigit(static_cast<unsigned char>(t[0])) && std::isdigit(static_cast<unsigned char>(t[1])) &&
                  std::isdigit(static_cast<unsigned char>(t[9])) && std::isdigit(static_cast<unsigned char>(t[10]));
    // Keep every field to two digits, whatever the text held.
    day = std::abs(day) % 100;
    year = std::abs(year) % 100;
    char formatted[40];
    std::snprintf(formatted, sizeof formatted, "%2.2d/%2.2d/%2.2d", month % 100, day, year);
    std::memcpy(out, formatted, LOC_DATE_LEN);
    out[LOC_DATE_LEN] = 0;
    return aligned && digits && day >= 1 && day <= 31 && t[2] == '-' && t[6] == '-' ? 0 : 1;
}

int compare_dates(const char *a, const char *b)
{
    if (std::strncmp(a + 6, b + 6, 2) == 0) {
        int c = std::strncmp(a, b, 2);
        if (c != 0) return c;
        return std::strncmp(a + 3, b + 3, 2);
    }
    auto year = [](const char *d) {
        char y[3] = {d[6], d[7], 0};
        int v = std::atoi(y);
        return v < 50 ? 2000 + v : 1900 + v;
    };
    return year(a) - year(b);
}

// Moves the ".seq" file past the sequence whose header was just read: the
// line after the header, then the residues by the header's length.  2BIT data
// holds any byte, newlines included, so it is never read as lines.  When the
// length does not bring the file to the next header (or its end), the header
// lied: the file goes back to the data and the caller reads on line by line.
void skip_sequence_data(FILE *seq_file, const std::string &header)
{
    std::string further;
    div_getline(seq_file, further, 0);
    int64_t data = tell(seq_file);
    skipseq(seq_file, gcg_header_length(header), gcg_header_packed(header));
    int64_t after = tell(seq_file);
    bool in_step = false;
    if (after > data && fseeko(seq_file, static_cast<off_t>(after - 1), SEEK_SET) == 0 &&
        std::fgetc(seq_file) == '\n') {
        int c = std::fgetc(seq_file);
        in_step = c == EOF || c == '>';
    }
    seek(seq_file, in_step ? after : data);
}

int64_t find_in_seq_file(FILE *seq_file, const char *name, int *error)
{
    std::string line;
    size_t n = std::strlen(name);
    for (;;) {
        int64_t pos = tell(seq_file);
        if (!div_getline(seq_file, line, SEQ_HEADER_CAP)) break;
        if (line.compare(0, 4, ">>>>") != 0) continue;
        // The next search starts at the next header, past this one's data.
        skip_sequence_data(seq_file, line);
        if (line.compare(4, n, name) != 0) continue;
        std::string after = line.substr(std::min(line.size(), 4 + n));
        if ((!after.empty() && after[0] == ' ') || after.compare(0, 2, "_0") == 0) {
            *error = 0;
            return pos;
        }
    }
    *error = 1;
    return 0;
}

// Both positions of the division planned can be written as addresses (as
// the entry processor checks before it stores them).
static bool encodable(int64_t pos, int64_t sequence)
{
    if (pos < 0 || sequence < 0 || pos > UINT32_MAX || sequence > UINT32_MAX) return false;
    if (big_annots) return true;
    uint32_t larger = static_cast<uint32_t>(std::max(pos, sequence));
    int rank = -1;
    uint32_t offset = 0;
    goffset(poffset(st.division, larger), &rank, &offset);
    return rank == st.division && offset == larger;
}

// Offset in its division file of the sequence of entry seq as the database
// holds it (-1 when the entry's LOCUS record cannot be read).
static int64_t stored_sequence_offset(int seq)
{
    record_read(ksub, seq, psub);
    int loc = get_int(psub, SUB_PLOC);
    if (get_int(psub, SUB_PEXT) > 0 || !record_counted(kloc, loc)) return -1;
    record_read(kloc, loc, ploc);
    uint32_t seq_addr = get_uint(ploc, LOC_SEQ_ADDR);
    if (big_annots) return static_cast<int64_t>(seq_addr);
    uint32_t o = 0;
    goffset(seq_addr, nullptr, &o);
    return static_cast<int64_t>(o);
}

// compare_date_and_length over the planning reader.
static int plan_entry(const char *first_line, plan_reader &division_file, int division, int64_t entry_pos,
                      int64_t seq_pos, char *name, int *seq, char *date, FILE *log)
{
    st.kept_in_place = false;
    st.move_candidate = false;
    std::string full = entry_full_name(first_line);
    int s = 0;
    std::string nm = entry_name(full, &s);
    std::snprintf(name, SUB_NAMELEN + 1, "%s", nm.c_str());
    *seq = 0;
    std::snprintf(date, LOC_DATE_LEN + 1, "%s", "xxxx");

    int length = -1;
    char date_text[PLAN_LINE_SIZE] = "";
    bool have_date = false;
    if (genbank) {
        char *dtext = nullptr;
        length = decode_locus_rec(first_line, nullptr, nullptr, nullptr, nullptr, &dtext);
        if (dtext != nullptr) {
            std::snprintf(date_text, sizeof date_text, "%s", dtext);
            have_date = true;
        }
    } else {
        length = embl_length(first_line);
        // Read for new entries too: a repeated new name keeps its latest dated occurrence.
        have_date = embl_date_text(division_file, date_text, sizeof date_text) == 0;
    }
    if (have_date && calc_gbk_date(date_text, date) != 0) {
        std::fprintf(log, "Warning: date of %s cannot be read: %.11s\n", name, date_text);
        have_date = false;
        std::snprintf(date, LOC_DATE_LEN + 1, "%s", "xxxx");
    }

    if (nm.empty()) return 0;
    *seq = s;
    if (s == 0) return 0;
    // The lookups of a long name may have moved psub to other records.
    record_read(ksub, s, psub);

    int stored_length = get_int(psub, SUB_LENGTH);
    int loc = get_int(psub, SUB_PLOC);
    if (get_int(psub, SUB_PEXT) > 0 || !record_counted(kloc, loc)) return 1;
    record_read(kloc, loc, ploc);
    char date1[LOC_DATE_LEN + 1];
    std::memcpy(date1, ploc + LOC_DATE1, LOC_DATE_LEN);
    date1[LOC_DATE_LEN] = 0;
    uint32_t seq_addr = get_uint(ploc, LOC_SEQ_ADDR);

    if (!have_date) {
        std::memcpy(date, date1, sizeof date1);
    } else {
        int c = compare_dates(date1, date);
        if (c < 0) return 1;
        if (c > 0) return 0;
    }

    uint32_t offset = 0;
    int rank = -1;
    seq_to_annots(s, &offset, &rank);
    if (rank != division) return 1;
    int64_t stored = static_cast<int64_t>(offset);

    if (flat_format) {
        if (stored == entry_pos && stored_length == length) {
            st.kept_in_place = true;
            return 0;
        }
        if (stored > entry_pos) {
            // The file may hold the name twice, the later occurrence being the
            // one in the database: then leave it.  Only the first line of this
            // very entry counts, never a line that merely contains the name.
            std::string line;
            if (!line_at(st.division_fd, stored, line)) {
                char *p = read_annots(stored, rank);
                if (p != nullptr) line = p;
            }
            if (line_is_entry(line.c_str(), full)) return 0;
        }
        if (stored_length == length) {
            st.move_candidate = true;
            st.stored_pos = stored;
        }
        return 1;
    }
    int64_t stored_seq;
    if (big_annots) {
        stored_seq = static_cast<int64_t>(seq_addr);
    } else {
        uint32_t o = 0;
        goffset(seq_addr, nullptr, &o);
        stored_seq = static_cast<int64_t>(o);
    }
    return stored == entry_pos && stored_seq == seq_pos ? 0 : 1;
}

int compare_date_and_length(const char *first_line, FILE *division_file, int division, int64_t entry_pos,
                            int64_t seq_pos, char *name, int *seq, char *date, FILE *log)
{
    plan_reader reader(division_file);
    int decision = plan_entry(first_line, reader, division, entry_pos, seq_pos, name, seq, date, log);
    reader.finish();
    return decision;
}

// The file back at the first line after the entry at pos that starts another
// entry (or at its end): the entry had no "//" line, and the line that ended
// it was read already.  Rare, so the positions are asked for line by line.
static void back_to_next_entry(plan_reader &division_file, int64_t pos)
{
    char l[PLAN_LINE_SIZE];
    division_file.seek(pos);
    division_file.line(l, sizeof l);   // the entry's own first line
    for (;;) {
        int64_t at = division_file.tell();
        if (!division_file.line(l, sizeof l)) return;
        if (entry_start(l)) {
            division_file.seek(at);
            return;
        }
    }
}

// The rest of the flat-file entry at pos, up to its "//" line.  An entry cut
// short would make the loader read the next entry's lines as its own: it is
// left out (*ended false), and the file is left at the next entry's first line.
// On the way, the position of its first sequence line, as the entry processor
// records it.  Gives the entry's decision, 1 when an unchanged entry must be
// loaded again after all.
static int read_to_entry_end(plan_reader &division_file, int64_t pos, int seq, int decision, moved_entry *moved,
                             bool *ended_out)
{
    moved->seq = 0;
    bool ended = false;
    bool after_sequence_line = false;
    int64_t sequence_start = -1;
    const char *first = genbank ? "LOCUS " : "ID ";
    const char *sequence = genbank ? "ORIGIN" : "SQ";
    for (;;) {
        if (after_sequence_line && sequence_start < 0) sequence_start = division_file.tell();
        // Only the start of each line matters here: it is looked at where it lies.
        const char *l = nullptr;
        size_t n = 0;
        if (!division_file.peek_line(&l, &n, 8)) break;
        if (line_starts(l, n, "//")) {
            ended = true;
            break;
        }
        if (line_starts(l, n, first)) break;   // no "//": the scan ends below
        if (line_starts(l, n, sequence)) after_sequence_line = true;
    }
    // Same date, position and length, but lines inside the entry
    // changed size: the stored sequence address would point into other
    // lines.  Such an entry is loaded again.
    if (ended && st.kept_in_place && seq != 0 && decision == 0 && sequence_start >= 0 &&
        stored_sequence_offset(seq) != sequence_start)
        decision = 1;
    // Same date, division and length, elsewhere in the file, with its lines
    // before the sequence of the same total size: the entry only moved.
    if (ended && st.move_candidate && seq != 0 && decision == 1 && sequence_start >= 0) {
        int64_t stored_seq = stored_sequence_offset(seq);
        if (stored_seq >= 0 && stored_seq - st.stored_pos == sequence_start - pos && encodable(pos, sequence_start))
            *moved = moved_entry{seq, st.stored_pos, pos, stored_seq, sequence_start, {}};
    }
    if (!ended) back_to_next_entry(division_file, pos);
    *ended_out = ended;
    return decision;
}

dynlist *calc_meres_to_do(FILE *division_file, int division, FILE *seq_file, FILE *log)
{
    dynlist *list = init_dynlist();
    if (list == nullptr) return nullptr;
    st.division = division;
    st.moves.clear();
    plan_reader reader(division_file);
    plan_names_build(st.names);
    st.division_fd = plain_file_descriptor(division_file);
    // However planning ends, the stream is left where the reader got to, and
    // the names are forgotten: the removals change them.
    struct leave_stream {
        plan_reader &r;
        ~leave_stream()
        {
            r.finish();
            st.names = {};
            st.division_fd = -1;
        }
    } leave{reader};
    try {
        seen_names seen;
        char line[PLAN_LINE_SIZE];
        for (;;) {
            int64_t pos = reader.tell();
            if (!reader.line(line, sizeof line)) break;
            if (!entry_start(line)) continue;

            int64_t seq_pos = 0;
            if (!flat_format) {
                std::string nm = seq_file_name(line);
                int error = 0;
                seq_pos = find_in_seq_file(seq_file, nm.c_str(), &error);
                if (error != 0) {
                    fatal_to(log, "Error in synchro betwen .ref and .seq files for %s\n%s",
                             nm.c_str(), FATAL_BANK_UNCHANGED);
                }
            }
            char name[SUB_NAMELEN + 1];
            char date[LOC_DATE_LEN + 1];
            int seq = 0;
            int decision = plan_entry(line, reader, division, pos, seq_pos, name, &seq, date, log);

            moved_entry moved{};
            bool ended = true;
            if (flat_format) decision = read_to_entry_end(reader, pos, seq, decision, &moved, &ended);
            if (!ended && name[0] != 0) {
                // Not seen: a stored entry of that name goes as one the file no
                // longer holds, unless a whole occurrence comes later.
                std::fprintf(log, NO_END_LINE_MESSAGE, name);
                continue;
            }
            if (name[0] == 0) {
                std::fprintf(log, "Warning: entry without a name at offset %lld is not loaded\n",
                             static_cast<long long>(pos));
                continue;
            }
            bool repeated = !seen_names_insert(seen, name);
            if (repeated) {
                // A name held twice is planned as before: the occurrence
                // found moved is removed and loaded again like any other.
                auto m = st.moves.find(name);
                if (m != st.moves.end()) {
                    to_do first{};
                    first.fpos = m->second.new_pos;
                    first.in_base = TODO_IN_BASE;
                    std::memcpy(first.date, m->second.date, sizeof first.date);
                    st.moves.erase(m);
                    dynlist_node *node = nullptr;
                    to_do *t = new_to_do();
                    if (t == nullptr || find_g_dynlist(name, list, 1, &node) == nullptr || node == nullptr) {
                        free_to_do_list(list);
                        return nullptr;
                    }
                    *t = first;
                    dynlist_set_extra(node, t);
                }
            }
            if (seq != 0 && decision == 0) continue;
            if (moved.seq != 0 && !repeated) {
                std::memcpy(moved.date, date, sizeof moved.date);
                st.moves.emplace(name, moved);
                continue;
            }

            dynlist_node *node = nullptr;
            if (find_g_dynlist(name, list, 1, &node) == nullptr || node == nullptr) {
                free_to_do_list(list);
                return nullptr;
            }
            auto *old = static_cast<to_do *>(dynlist_get_extra(node));
            to_do fresh{};
            fresh.fpos = pos;
            fresh.gcg_fpos = seq_pos;
            fresh.in_base = seq != 0 ? TODO_IN_BASE : TODO_NEW;
            std::memcpy(fresh.date, date, sizeof fresh.date);
            if (old != nullptr) {
                // The latest date wins; among equal dates the last occurrence.
                bool keep_new = compare_dates(fresh.date, old->date) >= 0;
                std::fprintf(log, "Warning: %s occurs more than once in the division; the occurrence at offset %lld "
                             "is kept\n", name, static_cast<long long>(keep_new ? fresh.fpos : old->fpos));
                if (keep_new) *old = fresh;
                continue;
            }
            if (repeated) {
                // An earlier occurrence was found unchanged in the database; this
                // one replaces it.
                std::fprintf(log, "Warning: %s occurs more than once in the division; the occurrence at offset %lld "
                             "is kept\n", name, static_cast<long long>(fresh.fpos));
            }
            to_do *t = new_to_do();
            if (t == nullptr) {
                free_to_do_list(list);
                return nullptr;
            }
            *t = fresh;
            dynlist_set_extra(node, t);
        }
        if (!plan_gone_entries(list, division, seen, log)) {
            free_to_do_list(list);
            return nullptr;
        }
    } catch (const std::bad_alloc &) {
        free_to_do_list(list);
        return nullptr;
    }
    return list;
}

int64_t fpos_from_to_do(dynlist_node *node)
{
    auto *t = node != nullptr ? static_cast<to_do *>(dynlist_get_extra(node)) : nullptr;
    return t != nullptr ? t->fpos : 0;
}

int64_t gcg_fpos_from_to_do(dynlist_node *node)
{
    auto *t = node != nullptr ? static_cast<to_do *>(dynlist_get_extra(node)) : nullptr;
    return t != nullptr ? t->gcg_fpos : 0;
}

bool plan_loads_nothing(dynlist *plan, dynlist *requests)
{
    if (sizeof_dynlist(requests) > 0) return false;
    dynlist_node *cursor = nullptr;
    while (next_dynlist(plan, &cursor) != nullptr) {
        auto *t = static_cast<to_do *>(dynlist_get_extra(cursor));
        if (t != nullptr && t->in_base != TODO_GONE) return false;
    }
    return true;
}

void free_to_do_list(dynlist *list)
{
    // The records stay in the store until reload_reset: a plan is made once per run.
    free_dynlist(list);
}

const std::map<std::string, moved_entry> &planned_moves(void) { return st.moves; }

void forget_planned_moves(void) { st.moves.clear(); }   // a map keeps no memory once cleared

void reload_plan_reset()
{
    st = {};
}
