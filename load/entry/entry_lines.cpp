// Entry line processors: LOCUS and ID lines, EMBL dates, accession lines, the ORIGIN line, chromosome keywords, the word splitter.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "features/features.h"
#include "names/accession_hash.h"
#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "zelvo.h"
#include "text/starts_with.h"
#include "lines/flat_lines.h"

namespace {

const char month[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

void upper_case(std::string &s)
{
    for (char &c : s) c = upper_ascii(c);
}

std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Leading decimal number of text (blanks skipped), 0 when none; saturates
// instead of overflowing.
int leading_number(const char *text)
{
    while (*text == ' ') text++;
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        v = v * 10 + (*text++ - '0');
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int>(v);
}

// Finds or creates an SMJYT code behind its two-digit category and links the
// entry to it; the code's record is stored in LOCUS field at offset.  A code
// that cannot be created marks the entry not loadable.
int link_code(const std::string &code)
{
    int *extra = nullptr;
    int rec = find_key_or_reject(code.c_str(), smj_binary_tree, &extra);
    if (rec == 0) return 0;
    add_to_smjlng(rec, seq_num, extra);
    return rec;
}

// New SUBSEQ and LOCUS records for an entry called name; the LOCUS record is
// left in ploc, all zero but its sub field.
void new_entry_records(const char *name, int length, int *lastsub, int *lastloc)
{
    seq_num = ++*lastsub;
    loc_num = *lastloc + 1;
    non_chargee = 0;
    genetic_code_entry_start();
    std::memset(psub, 0, LEN_SUBSEQ);
    char padded[SUB_NAMELEN + 1];
    padtosize(padded, name, SUB_NAMELEN);
    std::memcpy(psub + SUB_NAME, padded, SUB_NAMELEN);
    put_int(psub, SUB_LENGTH, length);
    put_int(psub, SUB_PLOC, loc_num);
    record_write(ksub, seq_num, psub);
    std::memset(ploc, 0, LEN_LOCUS);
    put_int(ploc, LOC_SUB, seq_num);
}

void link_division_keyword(const std::string &division)
{
    if (division.empty() || division[0] == ' ') return;
    std::string keyword = "DIVISION " + division;
    link_seq_keyword(seq_num, crekeyword("DIVISION NAMES", keyword.c_str()));
}

// The words of a newer-layout ID line ("NAME; SV n; ..."), split at ";".
std::vector<std::string> semicolon_fields(const char *text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text; *p != 0 && *p != '\n'; p++) {
        if (*p == ';') {
            out.push_back(trimmed(cur));
            cur.clear();
        } else {
            cur += *p;
        }
    }
    out.push_back(trimmed(cur));
    return out;
}

std::string cut(const std::string &s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// The name an entry is stored under: its own, or for a name that does not fit
// SUBSEQ the name it was given (see long_name_candidate).  Sets *found to the
// entry's SUBSEQ record when it is already in the database; false when no
// stored name can be made (the entry cannot be loaded).
bool stored_entry_name(std::string &name, int *found)
{
    *found = 0;
    if (name.size() <= static_cast<size_t>(SUB_NAMELEN)) {
        if (!name.empty()) *found = isenum(name.c_str());
        return true;
    }
    char stored[SUB_NAMELEN + 1];
    int s = find_long_name_entry(name.c_str(), stored);
    if (s < 0) {
        std::fprintf(log_file, "Warning: no name free for entry %s\n", name.c_str());
        name = cut(name, SUB_NAMELEN);
        return false;
    }
    if (s == 0) std::fprintf(log_file, "Entry name %s is stored as %s\n", name.c_str(), stored);
    *found = s;
    name = stored;
    return true;
}

// The first line's part of loading an entry: its stored name (also into
// name_out) and, unless an entry of that name is already in the database
// (false), its new records; an entry that could get no stored name is not loaded.
bool start_entry(std::string &name, int length, int *lastsub, int *lastloc, char *name_out)
{
    int found = 0;
    bool named = stored_entry_name(name, &found);
    std::snprintf(name_out, SUB_NAMELEN + 1, "%s", name.c_str());
    if (found != 0) return false;

    new_entry_records(name.c_str(), length, lastsub, lastloc);
    if (!named) non_chargee = 1;
    return true;
}

// An entry without a name, or whose name holds a control or non-ASCII byte (a
// damaged file would make a name no one can look up), is not loaded.
void warn_unusable_name(const std::string &name)
{
    if (name.empty()) {
        std::fprintf(log_file, "Warning: first line without an entry name\n");
        non_chargee = 1;
    }
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 32 || c > 126; })) {
        std::fprintf(log_file, "Warning: entry name with a character that is not printable\n");
        non_chargee = 1;
    }
    // A blank ends a name wherever names are read as words (reload planning,
    // idxcheck).  The full stop separates an entry's name from its subsequences' own part:
    // "A.B" would be read as a subsequence of A, and its subsequences "A.B.PE1"
    // as subsequences of an entry A that does not exist.
    if (name.find(' ') != std::string::npos) {
        std::fprintf(log_file, "Warning: entry name %s holds a blank\n", name.c_str());
        non_chargee = 1;
    }
    if (name.find('.') != std::string::npos) {
        std::fprintf(log_file, "Warning: entry name %s holds a full stop\n", name.c_str());
        non_chargee = 1;
    }
}

}   // namespace

void link_seq_keyword(int seq, int keyword)
{
    if (keyword <= 0 || seq <= 0) return;
    if (mdshrt(ksub, seq, SUBSEQ_KEYWORDS, keyword, nullptr) != LIST_NOTHING) fast_add_seq_to_keyw(keyword, seq);
}

char *entry_date(const char *text, char *out)
{
    char d[FLAT_DATE_LEN + 1];
    size_t n = strnlen(text, FLAT_DATE_LEN);
    std::memset(d, ' ', FLAT_DATE_LEN);
    std::memcpy(d, text, n);
    d[FLAT_DATE_LEN] = 0;
    for (char &c : d)
        if (c == '\n' || c == '\r') c = ' ';
    int m = 0;
    for (int i = 0; i < 12; i++) {
        if (std::toupper(static_cast<unsigned char>(d[3])) == month[3 * i] &&
            std::toupper(static_cast<unsigned char>(d[4])) == month[3 * i + 1] &&
            std::toupper(static_cast<unsigned char>(d[5])) == month[3 * i + 2]) {
            m = i + 1;
            break;
        }
    }
    std::snprintf(out, LOC_DATE_LEN + 1, "%2.2d/%.2s/%.2s", m, d, d + 9);
    return out;
}

int process_locus(char *line, int *lastsub, int *lastloc, char *name_out)
{
    char *name = nullptr, *molecule = nullptr, *division = nullptr, *date = nullptr;
    int circular = 0;
    int length = decode_locus_rec(line, &name, &molecule, &circular, &division, &date);
    std::string n = name != nullptr ? name : "";
    upper_case(n);
    if (!start_entry(n, length, lastsub, lastloc, name_out)) return 0;
    warn_unusable_name(n);
    char zelvo_date[LOC_DATE_LEN + 1];
    entry_date(date != nullptr ? date : "", zelvo_date);
    std::memcpy(ploc + LOC_DATE1, zelvo_date, LOC_DATE_LEN);
    std::memcpy(ploc + LOC_DATE2, zelvo_date, LOC_DATE_LEN);
    record_write(kloc, loc_num, ploc);

    std::string mol = molecule != nullptr ? molecule : "";
    if (mol.empty() || mol[0] == '-' || mol[0] == ' ') mol = "DNA";
    upper_case(mol);
    mol.erase(mol.find_last_not_of(' ') + 1);
    int code = link_code("01" + mol);
    if (code != 0) {
        record_read(kloc, loc_num, ploc);
        put_int(ploc, LOC_MOLECULE, code);
        record_write(kloc, loc_num, ploc);
    }
    if (circular) link_seq_keyword(seq_num, crekeyword(nullptr, "CIRCULAR"));
    std::string div = division != nullptr ? division : "";
    upper_case(div);
    link_division_keyword(cut(div, 3));
    return seq_num;
}

int process_id(char *line, int *lastsub, int *lastloc, char *name_out)
{
    majuscules(line);
    const char *text = std::strlen(line) > 5 ? line + 5 : "";
    std::string name, status, molecule, division;
    bool circular = false;
    int length = 0;

    std::vector<std::string> fields = semicolon_fields(text);
    bool newer = fields.size() >= 2 && fields[1].size() > 3 && fields[1].compare(0, 3, "SV ") == 0;
    if (newer) {
        // NAME; SV n; topology; molecule; class; division; length BP.
        auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
        // The name is the first word, as for the older layout and for reload planning.
        name = field(0).substr(0, field(0).find(' '));
        circular = field(2) == "CIRCULAR";
        molecule = cut(field(3), 17);
        status = cut(field(4), 17);
        division = cut(field(5), 10);
        length = leading_number(field(6).c_str());
    } else {
        std::vector<char> copy(text, text + std::strlen(text) + 1);
        char *p = copy.data();
        char word[LIGNE_SIZE + 1];
        p = next_word(p, word, "; \n", sizeof word, nullptr);
        name = word;
        if (p != nullptr) p = next_word(p, word, "; \n", 18, nullptr), status = word;
        if (p != nullptr && starts_with(p, "CIRCULAR")) {
            circular = true;
            p += 8;
            while (*p == ' ') p++;
        }
        if (p != nullptr && *p != 0) p = next_word(p, word, "; \n", 18, nullptr), molecule = word;
        if (p != nullptr && *p != 0) p = next_word(p, word, "; \n", 11, nullptr), division = word;
        if (p != nullptr) length = leading_number(p);
    }
    if (!start_entry(name, length, lastsub, lastloc, name_out)) return 0;
    record_write(kloc, loc_num, ploc);
    warn_unusable_name(name);
    // A line too short to name a status has none; a missing molecule is DNA.
    int status_code = status.empty() ? 0 : link_code("00" + status);
    if (molecule.empty() || molecule == "XXX") molecule = "DNA";
    int molecule_code = link_code("01" + molecule);
    record_read(kloc, loc_num, ploc);
    put_int(ploc, LOC_STATUS, status_code);
    put_int(ploc, LOC_MOLECULE, molecule_code);
    record_write(kloc, loc_num, ploc);
    if (circular) link_seq_keyword(seq_num, crekeyword(nullptr, "CIRCULAR"));
    link_division_keyword(division);
    return seq_num;
}

void process_dt(char *line, int size)
{
    std::string first = line;
    entry_next_line(line, size);
    // An entry with a single DT line takes its dates from it; the line after
    // it is then left for the caller.
    bool second = starts_with(line, "DT");
    std::string dt = second ? std::string(line) : first;
    const char *text = dt.size() > 5 ? dt.c_str() + 5 : "";
    char date[20];
    next_word(const_cast<char *>(text), date, " \n", sizeof date, nullptr);
    char zelvo_date[LOC_DATE_LEN + 1];
    entry_date(date, zelvo_date);
    record_read(kloc, loc_num, ploc);
    std::memcpy(ploc + LOC_DATE1, zelvo_date, LOC_DATE_LEN);
    std::memcpy(ploc + LOC_DATE2, zelvo_date, LOC_DATE_LEN);
    record_write(kloc, loc_num, ploc);

    size_t rel = dt.find("(Rel.");
    if (rel != std::string::npos) {
        // The number as atoi reads it (none reads as 0), kept within 32 bits.
        long long number = std::strtoll(dt.c_str() + rel + 5, nullptr, 10);
        number = std::clamp<long long>(number, INT32_MIN, INT32_MAX);
        char rel_name[30];
        std::snprintf(rel_name, sizeof rel_name, "RELEASE %.2d", static_cast<int>(number));
        link_seq_keyword(seq_num, crekeyword("RELEASE NUMBERS", rel_name));
    }
    if (second) entry_next_line(line, size);
}

namespace {

// Most accession numbers a range may stand for; a longer one is taken for a mistake.
constexpr long long MAX_RANGE_MEMBERS = 100000;

// Splits an accession number into its letter prefix (letters and "_") and its
// digits; false when it is not of that shape (no digits, or a letter after one).
bool accession_parts(const std::string &acc, std::string &prefix, std::string &digits)
{
    size_t i = 0;
    while (i < acc.size() && (std::isalpha(static_cast<unsigned char>(acc[i])) || acc[i] == '_')) ++i;
    prefix = acc.substr(0, i);
    digits = acc.substr(i);
    if (digits.empty() || digits.size() > 18) return false;
    return std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Links the entry to accession number word, creating it when new; with batch,
// the number joins the entry's list later (link_batch).  Returns false when the
// entry cannot be loaded because of it.
bool link_accession(const std::string &word, int *found, std::vector<int> *batch = nullptr)
{
    if (word.size() > static_cast<size_t>(acc_length_on_disk)) {
        // The long layout takes every number in use today: a longer word is
        // no accession number, and the entry is kept without it.
        if (acc_length_on_disk == ACC_LEN_LONG) {
            std::fprintf(log_file, "Warning: accession number too long, not recorded: %.60s%s\n", word.c_str(),
                         word.size() > 60 ? "..." : "");
            return true;
        }
        std::fprintf(log_file, "cannot create %s\n", word.c_str());
        return false;
    }
    int acc = find_cre_acc(word.c_str(), 1);
    if (acc == 0) {
        std::fprintf(log_file, "cannot create %s\n", word.c_str());
        return false;
    }
    mdshrt(kacc, acc, ACCESS_SUBSEQS, seq_num, nullptr);
    if (batch != nullptr)
        batch->push_back(acc);
    else
        mdshrt(kloc, loc_num, LOCUS_ACCESSIONS, acc, nullptr);
    if (*found == 0) *found = pending_acc_request(word.c_str());
    return true;
}

// A word "P1-P2" stands for the accession numbers from P1 to P2: same prefix,
// same number of digits, P1 <= P2, at most MAX_RANGE_MEMBERS of them.  Any
// other word holding a hyphen keeps the ends that are accession numbers.
bool link_accession_word(const std::string &word, int *found)
{
    size_t hyphen = word.find('-');
    if (hyphen == std::string::npos) return link_accession(word, found);
    std::string first = word.substr(0, hyphen), last = word.substr(hyphen + 1);
    std::string p1, d1, p2, d2;
    bool ends_ok = last.find('-') == std::string::npos && accession_parts(first, p1, d1) &&
                   accession_parts(last, p2, d2) && !p1.empty();
    // Members the layout cannot hold are left to the ends, so that they are
    // reported once rather than once per member.
    if (ends_ok && p1 == p2 && d1.size() == d2.size() && d1 <= d2 &&
        first.size() <= static_cast<size_t>(acc_length_on_disk)) {
        long long from = std::stoll(d1), to = std::stoll(d2);
        if (to - from < MAX_RANGE_MEMBERS) {
            // One walk of the entry's list for the whole range, not one per member.
            std::vector<int> batch;
            bool ok = true;
            char number[32];
            for (long long n = from; ok && n <= to; ++n) {
                std::snprintf(number, sizeof number, "%0*lld", static_cast<int>(d1.size()), n);
                ok = link_accession(p1 + number, found, &batch);
            }
            record_read(kloc, loc_num, ploc);
            int list = get_int(ploc, LOC_PLACC);
            int designation = addshrt_many(list, batch);
            if (designation != list) {
                put_int(ploc, LOC_PLACC, designation);
                record_write(kloc, loc_num, ploc);
            }
            return ok;
        }
    }
    std::fprintf(log_file, "Warning: accession range not expanded: %s\n", word.c_str());
    size_t b = 0;
    for (;;) {
        size_t e = word.find('-', b);
        std::string end = word.substr(b, e == std::string::npos ? std::string::npos : e - b);
        std::string p, d;
        if (accession_parts(end, p, d) && !p.empty() && !link_accession(end, found)) return false;
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return true;
}

}   // namespace

int process_accession(char *line, int size)
{
    int found = 0;
    size_t column = genbank ? 12 : 5;
    for (;;) {
        std::string text = join_physical_line(line, size);
        size_t i = std::min(column, text.size());
        while (i < text.size()) {
            size_t b = text.find_first_not_of("; \n", i);
            if (b == std::string::npos) break;
            size_t e = text.find_first_of("; \n", b);
            std::string word = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
            i = e == std::string::npos ? text.size() : e;
            if (!link_accession_word(word, &found)) non_chargee = 1;
        }
        read_flat_line(line, size);
        bool more = genbank ? line[0] == ' ' : starts_with(line, "AC");
        if (!more) break;
    }
    return found;
}

void process_origin(char *line)
{
    majuscules(line);
    const char *p = std::strstr(line, "CHROMOSOME ");
    if (p != nullptr) prep_chromosome(p + 11, seq_num);
}

void prep_chromosome(const char *text, int seq)
{
    std::string t(text, strnlen(text, 1000));
    upper_case(t);
    size_t b = t.find_first_not_of(' ');
    t = b == std::string::npos ? "" : t.substr(b);
    if (t.find("DEGREE") != std::string::npos) return;
    if (t.compare(0, 10, "CHROMOSOME") == 0) {
        t = t.substr(10);
        b = t.find_first_not_of(' ');
        t = b == std::string::npos ? "" : t.substr(b);
    }
    t = t.substr(0, t.find_first_of(" ,-;/().:\n"));
    if (t.empty() || std::strchr("IVXYWZ123456789", t[0]) == nullptr) return;
    size_t arm = t.find('P');
    if (arm == std::string::npos) arm = t.find('Q');
    if (arm != std::string::npos) t = t.substr(0, arm);
    if (t.find("KB") != std::string::npos || t.find("BP") != std::string::npos) return;
    if (t.empty()) return;
    std::string name = "CHROMOSOME " + cut(t, 29);
    link_seq_keyword(seq, crekeyword("CHROMOSOMES", name.c_str()));
}

char *next_word(char *text, char *out, const char *delimiters, int max, int *truncated)
{
    out[0] = 0;
    if (truncated != nullptr) *truncated = 0;
    if (text == nullptr) return nullptr;
    char *p = text + std::strspn(text, delimiters);
    if (*p == 0) return nullptr;
    size_t len = std::strcspn(p, delimiters);
    size_t keep = len;
    if (max < 1) keep = 0;
    else if (len >= static_cast<size_t>(max)) {
        keep = static_cast<size_t>(max - 1);
        if (truncated != nullptr) *truncated = 1;
    }
    std::memcpy(out, p, keep);
    out[keep] = 0;
    p += len;
    p += std::strspn(p, delimiters);
    return *p == 0 ? nullptr : p;
}
