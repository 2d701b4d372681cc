// idxread list: the sequences that carry a keyword, taxon, accession, type, journal, year or author.
//
// Sets of sequences are gathered as bit lists over SUBSEQ records and printed in
// record order; with --under the sets of every keyword or taxon below the one
// named are combined with it.  A value is looked up the way the loader files it
// (read_normalise): upper case, blanks trimmed, cut to the width of the stored
// name, an author by surname, a journal by its code or by its title.
#include "read/read.h"
#include "read/read_json.h"

#include <cstring>
#include <set>
#include <vector>

#include "text/author_names.h"
#include "zelvo.h"

namespace {

using bits = read_bits;

// Bits for every SUBSEQ record, whatever lenw was computed from.
size_t words() { return static_cast<size_t>((dir_record_count(ksub) - 1) / 32 + 1) + static_cast<size_t>(lenw); }

// Numbers outside the set are dropped rather than written past its end. Records count from 1, so a
// set of n words takes 1 to n * 32.
void add_long_list(bits &set, int first)
{
    for (int v : read_long_list(first))
        if (v >= 1 && size_t(v) <= set.size() * 32) bit1(set.data(), v);
}

void add_value(bits &set, int v)
{
    if (v >= 1 && size_t(v) <= set.size() * 32) bit1(set.data(), v);
}

// A name shorter than the prefix does not match, but an empty prefix matches every name, which is
// why callers turn an empty one away first.
bool begins_with(const std::string &name, const std::string &prefix) { return name.compare(0, prefix.size(), prefix) == 0; }

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Cut to a stored width, as lookups of the library cut their names, and the
// blanks the cut leaves at the end removed.
std::string cut(const std::string &s, size_t width) { return trim(s.substr(0, width)); }

// A run of spaces becomes one, so "HOMO   SAPIENS" matches a name stored as "HOMO SAPIENS".
std::string collapse_blanks(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c == '\t' ? ' ' : c;
    return out;
}

// Record of a KEYWORDS or SPECIES name, its synonyms followed to the preferred one.
int preferred(dir_file *dir, const std::string &value)
{
    if (value.empty() || value.size() > size_t(KEY_NAMELEN)) return 0;
    int rec = iknum(value.c_str(), dir);
    // Remembers the records visited, so synonyms that point at each other end the loop with 0 (not
    // found) instead of running forever. A synonym field of 0 or less marks the preferred record.
    std::set<int> seen;
    while (record_in_file(dir, rec) && seen.insert(rec).second) {
        char buf[LEN_SPECIES];
        record_read(dir, rec, buf);
        int syno = get_int(buf, KEY_SYNO);
        if (syno <= 0) return rec;
        rec = syno;
    }
    return 0;
}

// The node and, with under, every node below it.
std::vector<int> nodes(dir_file *dir, int top, bool under)
{
    std::vector<int> all{top};
    if (!under) return all;
    // A node reached through two parents is listed once, and a cycle cannot keep the walk going.
    std::set<int> seen{top};
    // The list doubles as the queue of a breadth-first walk and grows while it is read. It has to
    // be walked by index, as push_back may move the storage and invalidate iterators.
    for (size_t i = 0; i < all.size(); i++)
        for (int child : read_children(dir, all[i]))
            if (seen.insert(child).second) all.push_back(child);
    return all;
}

// Gives the SMJYT record number, or 0 when there is none or the value does not fit after its
// two-character category. Year 1998 is looked up as "031998", padded to the full width.
int smjyt_code(const char *category, const std::string &value)
{
    if (value.empty() || value.size() > size_t(SMJ_NAMELEN - 2)) return 0;
    char padded[SMJ_NAMELEN + 1];
    padtosize(padded, (category + value).c_str(), SMJ_NAMELEN);
    return fcode(ksmj, padded, SMJ_NAMELEN);
}

// A journal title reduced to the loader's key: "." and "," become blanks, then
// every blank goes; the code is the key's first 18 characters.
std::string journal_code(const std::string &title)
{
    // For example "J. Mol. Biol." becomes "JMOLBIOL".
    std::string key;
    for (char c : upper(title))
        if (c != '.' && c != ',' && c != ' ' && c != '\t') key += c;
    return key.substr(0, size_t(SMJ_NAMELEN - 2));
}

// The surname the loader files for an author written "Gilbert,W.", "Gilbert W."
// or, initials first, "W. Gilbert".
std::string author_surname(const std::string &value)
{
    // The leading blank is put back whenever the text is shortened below, so next_auth_name gets
    // text of the same shape in both cases; p starts just after it.
    std::string text = " " + upper(trim(value));
    // Initials first: words ending with "." before the surname are dropped.
    size_t p = 1;
    // With " W. GILBERT" the word at 1 ends with "." and p moves to 4; no blank follows, so the
    // loop stops there. With " GILBERT W." the first word has no "." and p stays 1.
    for (;;) {
        size_t end = text.find(' ', p);
        if (end == std::string::npos || end == p || text[end - 1] != '.') break;
        size_t next = text.find_first_not_of(' ', end);
        if (next == std::string::npos) break;
        p = next;
    }
    // A comma or semicolon after the dropped words means the surname comes first in what follows,
    // so the text is then left whole. Otherwise " W. GILBERT" becomes " GILBERT".
    if (p > 1 && text.find_first_of(",;", p) == std::string::npos) text = " " + text.substr(p);
    char surname[100];
    surname[0] = 0;
    const char *at = text.c_str();
    while (at != nullptr && surname[0] == 0) at = next_auth_name(at, surname, sizeof surname, 1);
    format_auteur(surname);
    return surname;
}

// Returns the AUTHOR record number, or 0. read_list_set reads paut right after this call and
// relies on it for the record found.
int find_author(const std::string &name)
{
    if (name.empty() || name.size() > size_t(AUT_NAMELEN)) return 0;
    char padded[AUT_NAMELEN + 1];
    padtosize(padded, name.c_str(), AUT_NAMELEN);
    return fcode(kaut, padded, AUT_NAMELEN);
}

int keyword_or_taxon(dir_file *dir, const std::string &value)
{
    std::string v = read_normalise(dir == kkey ? "keyword" : "species", value);
    int rec = preferred(dir, v);
    // The second try is for names typed with extra blanks; the value as typed goes first so that a
    // name stored with such blanks can still be found.
    if (rec == 0) rec = preferred(dir, cut(collapse_blanks(v), KEY_NAMELEN));
    return rec;
}

// The sequences a keyword or taxon record lists itself.
void add_node(bits &set, dir_file *dir, int node)
{
    // One buffer of species size and the KEY_ offsets serve both files, so KEYWORDS and SPECIES
    // records must keep the same layout for these fields.
    char buf[LEN_SPECIES];
    record_read(dir, node, buf);
    add_long_list(set, get_int(buf, KEY_PLONG));
}

// Besides testing for the deleted name, this leaves record n in rec, and callers go on to read its
// fields without another record_read. The buffer must hold LEN_SUBSEQ bytes.
bool live(int n, char *rec)
{
    record_read(ksub, n, rec);
    return std::memcmp(rec + SUB_NAME, DELETED_NAME, SUB_NAMELEN) != 0;
}

}   // namespace

read_bits read_empty_set() { return read_bits(words()); }

// Returns records of the AUTHOR or SMJYT file, not sequences. A plain value gives at most one,
// while a value ending in "*" scans the file and gives every name with that prefix, in record
// order.
std::vector<int> read_value_records(const std::string &kind, const std::string &value)
{
    std::vector<int> recs;
    std::string t = trim(value);
    bool prefix = !t.empty() && t.back() == '*';
    if (kind == "author" && !prefix) {
        if (int a = find_author(read_normalise(kind, value))) recs.push_back(a);
        return recs;
    }
    if ((kind == "journal" || kind == "year") && !prefix) {
        if (int c = smjyt_code(kind == "journal" ? "02" : "03", read_normalise(kind, value))) recs.push_back(c);
        return recs;
    }
    // For an empty t, size() - 1 wraps round, but substr of an empty string is still empty and the
    // test below returns no records.
    std::string p = upper(trim(t.substr(0, t.size() - 1)));
    if (!prefix || p.empty()) return recs;
    dir_file *dir = kind == "author" ? kaut : ksmj;
    std::string coded = kind == "author" ? p : (kind == "journal" ? "02" : "03") + p;
    int width = kind == "author" ? AUT_NAMELEN : SMJ_NAMELEN;
    // Sized at run time because dir may be either of two files with different record lengths. The
    // name is read from byte 0 of the record in both.
    std::vector<char> rec(static_cast<size_t>(dir->reclen));
    int last = dir_record_count(dir);
    for (int r = 2; r <= last; r++) {
        record_read(dir, r, rec.data());
        if (begins_with(read_name(rec.data(), width), coded)) recs.push_back(r);
    }
    return recs;
}

std::string read_normalise(const std::string &kind, const std::string &value)
{
    std::string v = upper(trim(value));
    // One final full stop is dropped before the cut, so "KINASE." is looked up as "KINASE".
    if (kind == "keyword") {
        if (!v.empty() && v.back() == '.') v.pop_back();
        return cut(v, KEY_NAMELEN);
    }
    if (kind == "species") return cut(v, SPEC_NAMELEN);
    // Cut after the version is dropped: the version is no part of the stored width.
    if (kind == "accession") return trim(value);
    // The stored name includes the two-character category, which leaves two characters less for
    // the value.
    if (kind == "type" || kind == "year") return cut(v, size_t(SMJ_NAMELEN - 2));
    // The value is tried as a journal code first, and only if no such code exists is it taken for
    // a title and reduced to its key.
    if (kind == "journal") return smjyt_code("02", cut(v, size_t(SMJ_NAMELEN - 2))) ? cut(v, size_t(SMJ_NAMELEN - 2))
                                                                                    : journal_code(v);
    // The whole value is tried first, so a stored surname of several words is not taken apart;
    // author_surname is used only when that finds nothing.
    if (kind == "author") return find_author(cut(v, AUT_NAMELEN)) ? cut(v, AUT_NAMELEN) : author_surname(v);
    return v;
}

namespace {

// VALUE* : every name of the kind's index file that begins with VALUE, read
// from the index file (never from the division files).  Returns as
// read_list_set does.
int prefix_set(const std::string &kind, const std::string &value, bool under, bits &s, std::string *why)
{
    // The caller has trimmed value and checked that it ends in "*", so removing the last character
    // removes exactly the star.
    std::string prefix = upper(trim(value.substr(0, value.size() - 1)));
    if (prefix.empty()) {
        *why = kind + ":* : a * alone is no prefix; give the first characters of the names, as " + kind + ":HUM*";
        return 2;
    }
    int matched = 0;
    if (kind == "keyword" || kind == "species") {
        dir_file *dir = kind == "keyword" ? kkey : kspec;
        int last = dir_record_count(dir);
        char rec[LEN_SPECIES];
        // The scan starts at record 3 for these two files and at 2 for the others, so a prefix
        // never matches record 2 of KEYWORDS or SPECIES.
        for (int r = 3; r <= last; r++) {
            record_read(dir, r, rec);
            if (!begins_with(read_name(rec + KEY_NAME, KEY_NAMELEN), prefix)) continue;
            matched++;
            // With under, the trees of two matching names may overlap; that costs time only, since
            // setting a bit twice changes nothing.
            for (int n : nodes(dir, r, under)) add_node(s, dir, n);
        }
    } else if (kind == "type" || kind == "journal" || kind == "year") {
        // The category is part of the prefix, which keeps the other categories of the same file
        // out: year 199* searches for "03199" and matches "031990" to "031999".
        std::string coded = std::string(kind == "type" ? "04" : kind == "journal" ? "02" : "03") + prefix;
        int last = dir_record_count(ksmj);
        char rec[LEN_SMJYT];
        for (int r = 2; r <= last; r++) {
            record_read(ksmj, r, rec);
            if (!begins_with(read_name(rec + SMJ_NAME, SMJ_NAMELEN), coded)) continue;
            matched++;
            add_long_list(s, get_int(rec, SMJ_PLONG));
        }
    } else if (kind == "author") {
        int last = dir_record_count(kaut);
        char rec[LEN_AUTHOR];
        for (int r = 2; r <= last; r++) {
            record_read(kaut, r, rec);
            if (!begins_with(read_name(rec + AUT_NAME, AUT_NAMELEN), prefix)) continue;
            matched++;
            // Authors do not list sequences themselves: the author's list gives BIBLIO records,
            // and each of those lists its sequences. A number outside BIBLIO is skipped.
            for (int b : read_short_list(get_int(rec, AUT_PLREF))) {
                if (!record_in_file(kbib, b)) continue;
                char bib[LEN_BIBLIO];
                record_read(kbib, b, bib);
                for (int x : read_short_list(get_int(bib, BIB_PLSUB))) add_value(s, x);
            }
        }
    } else if (kind == "accession") {
        int last = dir_record_count(kacc);
        for (int r = 2; r <= last; r++) {
            readacc(r);
            // Both sides are in upper case here, because the prefix was raised above while stored
            // accession numbers are compared as read.
            if (!begins_with(upper(read_name(pacc + ACC_ACC, acc_length_on_disk)), prefix)) continue;
            matched++;
            for (int x : read_short_list(get_int(pacc, ACC_PLSUB))) add_value(s, x);
        }
    } else {
        *why = "cannot list by " + kind + ": use keyword, species, accession, type, journal, year or author";
        return 2;
    }
    // Counts names, not sequences, so a name that matches but lists nothing is still a success
    // with an empty set.
    if (matched == 0) {
        *why = "no " + kind + " begins with " + prefix;
        return 1;
    }
    return 0;
}

}   // namespace

// Returns 0 when the value was found, 1 when it is not in the database and 2 when the request
// itself cannot be answered. why is filled for 1 and 2, note only with 0, and both must point to
// strings. The set is emptied first, so after a failure it holds no earlier result.
int read_list_set(const std::string &kind, const std::string &value, bool under, read_bits *set, std::string *why,
                  std::string *note)
{
    *set = read_empty_set();
    if (under && kind != "keyword" && kind != "species") {
        *why = "--under applies to keyword and species lists only";
        return 2;
    }
    bits &s = *set;
    std::string t = trim(value);
    // Goes before the lookups by kind, so a final "*" is always a prefix mark and never part of a
    // name.
    if (!t.empty() && t.back() == '*') return prefix_set(kind, t, under, s, why);
    if (kind == "keyword" || kind == "species") {
        dir_file *dir = kind == "keyword" ? kkey : kspec;
        int top = keyword_or_taxon(dir, value);
        if (top == 0) {
            *why = kind + " " + read_normalise(kind, value) + " is not in the database";
            return 1;
        }
        for (int n : nodes(dir, top, under)) add_node(s, dir, n);
        // irbit gives 0 when no bit is set, so this is a node with an empty list. The children are
        // read last, only once the cheaper tests have passed.
        if (!under && irbit(s.data(), 0, dir_record_count(ksub)) == 0 && !read_children(dir, top).empty())
            *note = kind + " " + read_normalise(kind, value) +
                    " has no sequences of its own; --under lists those below it";
        return 0;
    }
    if (kind == "accession") {
        std::string v = read_normalise(kind, value);
        std::vector<int> seqs = read_accession_sequences(v);
        if (seqs.empty()) {
            *why = "accession " + v + " is not in the database";
            return 1;
        }
        for (int x : seqs) add_value(s, x);
        return 0;
    }
    if (kind == "type" || kind == "journal" || kind == "year") {
        const char *category = kind == "type" ? "04" : kind == "journal" ? "02" : "03";
        std::string v = read_normalise(kind, value);
        if (smjyt_code(category, v) == 0) {
            *why = kind + " " + (v.empty() ? trim(value) : v) + " is not in the database";
            return 1;
        }
        // psmj is used as smjyt_code left it, with the record just found. Another SMJYT lookup
        // placed between the two would change which list is read.
        add_long_list(s, get_int(psmj, SMJ_PLONG));
        return 0;
    }
    if (kind == "author") {
        std::string v = read_normalise(kind, value);
        int aut = find_author(v);
        if (aut == 0) {
            *why = "author " + (v.empty() ? trim(value) : v) + " is not in the database";
            return 1;
        }
        // paut comes from the find_author call above. That lookup is made again after
        // read_normalise, whose own lookups may have ended on a different value.
        for (int b : read_short_list(get_int(paut, AUT_PLREF))) {
            if (!record_in_file(kbib, b)) continue;
            char bib[LEN_BIBLIO];
            record_read(kbib, b, bib);
            for (int x : read_short_list(get_int(bib, BIB_PLSUB))) add_value(s, x);
        }
        return 0;
    }
    *why = "cannot list by " + kind + ": use keyword, species, accession, type, journal, year or author";
    return 2;
}

std::vector<std::string> read_set_names(const read_bits &set)
{
    std::vector<std::string> names;
    int last = dir_record_count(ksub);
    // The file may hold more records than the set has bits; the limit keeps irbit inside the set.
    if (size_t(last) > set.size() * 32) last = static_cast<int>(set.size() * 32);
    char rec[LEN_SUBSEQ];
    // irbit gives the next set bit after n, and 0 at the end, which is free as a stop value
    // because records count from 1.
    for (int n = irbit(set.data(), 0, last); n != 0; n = irbit(set.data(), n, last))
        if (live(n, rec)) names.push_back(read_name(rec + SUB_NAME, SUB_NAMELEN));
    return names;
}

void read_print_set(FILE *out, const read_bits &set)
{
    int last = dir_record_count(ksub);
    if (size_t(last) > set.size() * 32) last = static_cast<int>(set.size() * 32);
    char rec[LEN_SUBSEQ];
    if (read_json) read_json_open(out);
    else if (read_tsv) std::fputs("name\ttype\tlength\n", out);
    for (int n = irbit(set.data(), 0, last); n != 0; n = irbit(set.data(), n, last)) {
        if (!live(n, rec)) continue;
        std::string name = read_name(rec + SUB_NAME, SUB_NAMELEN);
        if (!read_json && !read_tsv) {
            std::fprintf(out, "%s\n", name.c_str());
            continue;
        }
        // SUB_PEXT is positive for a subsequence, where it points to its first EXTRACT record. For
        // an entry it is 0 or less, the negated start of its subsequence list, so the sign tells
        // the two apart.
        std::string type = get_int(rec, SUB_PEXT) <= 0 ? "entry" : read_smjyt_value(get_int(rec, SUB_TYPE));
        if (read_tsv) {
            std::fprintf(out, "%s\t%s\t%d\n", name.c_str(), type.c_str(), get_int(rec, SUB_LENGTH));
            continue;
        }
        // Must come before the object, as it writes the comma that separates it from the previous
        // one. Deleted records were skipped earlier and so leave no stray comma.
        read_json_item(out);
        std::fprintf(out, "{\"name\": %s, \"type\": %s, \"length\": %d}", json_quote(name).c_str(), json_quote(type).c_str(),
                     get_int(rec, SUB_LENGTH));
    }
    if (read_json) read_json_close(out);
}

read_bits read_all_sequences()
{
    read_bits set = read_empty_set();
    int last = dir_record_count(ksub);
    char rec[LEN_SUBSEQ];
    // Record 1 of SUBSEQ is left out, so sequences are counted from 2.
    for (int n = 2; n <= last; n++)
        if (live(n, rec)) bit1(set.data(), n);
    return set;
}

read_bits read_all_entries()
{
    read_bits set = read_empty_set();
    char rec[LEN_SUBSEQ];
    // LONGL block 2 lists the entries.
    for (int n : read_long_list(2))
        if (record_in_file(ksub, n) && live(n, rec) && get_int(rec, SUB_PEXT) <= 0) bit1(set.data(), n);
    return set;
}

int idxread_list(FILE *out, const std::string &kind, const std::string &value, bool under)
{
    read_bits set;
    std::string why, note;
    // Both failure codes become READ_NOT_FOUND. Nothing has been written to out by then, so a
    // failed list leaves no half-open JSON array.
    if (read_list_set(kind, value, under, &set, &why, &note) != 0) {
        std::fprintf(stderr, "idxread: %s\n", why.c_str());
        return READ_NOT_FOUND;
    }
    // Sent to stderr, so the names, table or JSON on out stay free of it.
    if (!note.empty()) std::fprintf(stderr, "idxread: %s\n", note.c_str());
    read_print_set(out, set);
    return READ_OK;
}
