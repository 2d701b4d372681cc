// idxread entry, subseqs and annots: what the index files and the division files say of one entry.
#include "read/read.h"
#include "read/read_json.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "zelvo.h"
#include "text/starts_with.h"

namespace {

// The SPECIES tree's parents, noted on the first classification asked for.
struct read_entry_state {
    // Keyed by child record, holding the record of its parent. The children of the root map to 2;
    // the root itself has no key, so looking it up ends a climb.
    std::map<int, int> parent_of;
    // Set when the walk starts. It is kept apart from the map because a tree without children
    // leaves the map empty and would otherwise be walked again for each taxon.
    bool parents_noted = false;
};
// Shared by all calls in the process, so the parents noted for one entry serve the next. They go
// stale if another SPECIES file is opened without read_entry_reset.
read_entry_state st;

// The separator goes before each item but the first, so an empty list gives "", which or_dash can
// then turn into a dash.
std::string join(const std::vector<std::string> &items, const char *sep)
{
    std::string s;
    for (size_t i = 0; i < items.size(); i++) s += (i ? sep : "") + items[i];
    return s;
}

// The text answer shows an empty field as "-", so that a script splitting on tabs still finds a
// value there.
std::string or_dash(const std::string &s) { return s.empty() ? "-" : s; }

std::string species_name(int rec_num)
{
    char rec[LEN_SPECIES];
    record_read(kspec, rec_num, rec);
    return read_name(rec + SPEC_NAME, SPEC_NAMELEN);
}

// Taxa from just below the root down to the parent of `taxon`.  There are no
// upward links, so the tree is walked from the root once and the parents noted.
std::vector<std::string> classification(int taxon)
{
    if (!st.parents_noted) {
        st.parents_noted = true;
        // Record 2 is the root. The walk keeps its own stack rather than recursing, so a deep tree
        // costs no call depth.
        std::vector<int> todo{2};
        std::set<int> seen{2};
        while (!todo.empty()) {
            int node = todo.back();
            todo.pop_back();
            for (int child : read_children(kspec, node)) {
                // A record met a second time keeps its first parent and is not pushed again, so
                // the walk ends even if the child lists contain a loop.
                if (!seen.insert(child).second) continue;
                st.parent_of[child] = node;
                todo.push_back(child);
            }
        }
    }
    std::vector<std::string> path;
    std::set<int> seen;
    const std::map<int, int> &parent_of = st.parent_of;
    // Climbs until the parent is the root, which is left out. With parents 12 to 9, 9 to 5 and 5
    // to 2, taxon 12 collects 9 then 5. A taxon that the walk never reached, or the root itself,
    // gets an empty path.
    for (auto it = parent_of.find(taxon); it != parent_of.end() && it->second != 2; it = parent_of.find(it->second)) {
        if (!seen.insert(it->second).second) break;
        path.push_back(species_name(it->second));
    }
    // The climb collected the nearest parent first; the answer runs from the root downwards, so 9,
    // 5 becomes 5, 9.
    std::reverse(path.begin(), path.end());
    return path;
}

// The names of the records of dir that a short list holds, in its order; a value
// that is not a record of the file is passed over.
std::vector<std::string> listed_names(dir_file *dir, int list, int name_at, int name_len)
{
    std::vector<std::string> names;
    // Sized from the file itself, since the same function serves files of different record lengths
    // (keywords and authors).
    std::vector<char> rec(static_cast<size_t>(dir->reclen));
    for (int r : read_short_list(list)) {
        if (!record_in_file(dir, r)) continue;
        record_read(dir, r, rec.data());
        names.push_back(read_name(rec.data() + name_at, name_len));
    }
    return names;
}

read_taxon taxon_of(int rec_num) { return {species_name(rec_num), classification(rec_num)}; }

void print_taxon(FILE *out, const char *label, const read_taxon &t)
{
    std::fprintf(out, "%s\t%s\n", label, t.name.c_str());
    // The path is "-" for a taxon directly below the root as well as for one that has no noted
    // parent.
    std::fprintf(out, "%s path\t%s\n", label, t.path.empty() ? "-" : join(t.path, "; ").c_str());
}

// The argument must be an entry: the sign of SUB_PEXT is what tells an entry from a subsequence.
// The result is in record order, whatever the order of the stored list.
std::vector<int> sorted_subseqs(int entry)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, entry, rec);
    // An entry stores the start of its list negated, so a field of -40 means the long list at 40.
    std::vector<int> subs = read_long_list(-get_int(rec, SUB_PEXT));
    std::sort(subs.begin(), subs.end());
    return subs;
}

std::string sequence_name(int seq)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    return read_name(rec + SUB_NAME, SUB_NAMELEN);
}

// The title a journal code was first met with (its TEXT record); "" for the
// kinds that are not journals and for a code without text.
std::string journal_title(int smj)
{
    if (!record_in_file(ksmj, smj)) return "";
    char rec[LEN_SMJYT];
    record_read(ksmj, smj, rec);
    std::string name = read_name(rec + SMJ_NAME, SMJ_NAMELEN);
    // The prefix "02" marks a journal code; rfind with position 0 tests just the start of the
    // name. The four names that follow share the prefix but are not journals, so "02THESIS" gives
    // no title.
    if (name.rfind("02", 0) != 0 || name == "02BOOK" || name == "02THESIS" || name == "02UNPUBL" ||
        name == "02PATENT")
        return "";
    int text = get_int(rec, SMJ_TEXT);
    if (!record_in_file(ktxt, text)) return "";
    char t[LEN_TEXT];
    record_read(ktxt, text, t);
    return read_name(t, LEN_TEXT);
}

// A stored date (MM/DD/YY) in ISO form; one that cannot be read as it stands.
std::string iso(const std::string &stored)
{
    // Eight blanks and a terminator. A shorter stored value keeps blanks on its right, so "03/14"
    // is passed on as "03/14" and three blanks, and a longer one is cut at eight characters.
    char field[9] = "        ";
    std::memcpy(field, stored.data(), std::min<size_t>(stored.size(), 8));
    return or_dash(read_iso_date(field));
}

std::string json_taxa(const std::vector<read_taxon> &taxa)
{
    std::string out = "[";
    for (size_t i = 0; i < taxa.size(); i++)
        out += std::string(i ? ", " : "") + "{\"name\": " + json_quote(taxa[i].name) + ", \"path\": " +
               json_strings(taxa[i].path) + "}";
    return out + "]";
}

// The fields of the text answer, every one present ("" or [] when the
// database has none), dates in ISO form.
void print_entry_json(FILE *out, int entry)
{
    read_entry_fields e;
    read_entry_gather(entry, &e);
    auto q = [](const std::string &v) { return json_quote(v); };
    // Without a locus the date fields were never filled, so they are not converted at all.
    std::string d1 = e.has_locus ? iso(e.date1) : "", d2 = e.has_locus ? iso(e.date2) : "";
    // iso gives "-" for a date it has no text for, which suits the text answer; in JSON an absent
    // value is "".
    if (d1 == "-") d1.clear();
    if (d2 == "-") d2.clear();
    std::fprintf(out, "{\"entry\": %s, \"description\": %s, \"length\": %d, \"accessions\": %s, \"versions\": %s, ",
                 q(e.name).c_str(), q(e.description).c_str(), e.length, json_strings(e.accessions).c_str(),
                 json_strings(e.versions).c_str());
    // The rank goes out as stored, counted from 0, whereas the text answer adds read_rank_offset
    // to it when the division has a name.
    std::fprintf(out, "\"molecule\": %s, \"status\": %s, \"organelle\": %s, \"division\": %s, \"rank\": %d, ",
                 q(e.molecule).c_str(), q(e.status).c_str(), q(e.organelle).c_str(), q(e.division).c_str(),
                 e.division_rank);
    std::fprintf(out, "\"dates\": %s, \"species\": %s, \"host\": %s, \"keywords\": %s, \"references\": [",
                 json_strings({d1, d2}).c_str(), json_taxa(e.species).c_str(), json_taxa(e.host).c_str(),
                 json_strings(e.keywords).c_str());
    for (size_t i = 0; i < e.references.size(); i++) {
        const read_reference &r = e.references[i];
        std::fprintf(out, "%s{\"key\": %s, \"journal\": %s, \"journal_title\": %s, \"year\": %s, \"authors\": %s}",
                     i ? ", " : "", q(r.key).c_str(), q(r.journal).c_str(), q(r.journal_title).c_str(),
                     q(r.year).c_str(), json_strings(r.authors).c_str());
    }
    std::fprintf(out, "], \"subsequences\": %s}", json_strings(e.subsequences).c_str());
}

void print_entry(FILE *out, int entry)
{
    read_entry_fields e;
    read_entry_gather(entry, &e);
    std::fprintf(out, "entry\t%s\n", e.name.c_str());
    std::fprintf(out, "description\t%s\n", or_dash(e.description).c_str());
    std::fprintf(out, "length\t%d\n", e.length);
    // The answer ends here for an entry without a locus; even the subsequences line is left out,
    // as read_entry_gather returns before collecting them.
    if (!e.has_locus) {
        std::fprintf(out, "locus\tnone\n");
        return;
    }
    std::fprintf(out, "accessions\t%s\n", or_dash(join(e.accessions, " ")).c_str());
    std::fprintf(out, "versions\t%s\n", or_dash(join(e.versions, " ")).c_str());
    std::fprintf(out, "molecule\t%s\n", or_dash(e.molecule).c_str());
    std::fprintf(out, "status\t%s\n", or_dash(e.status).c_str());
    std::fprintf(out, "organelle\t%s\n", or_dash(e.organelle).c_str());
    // A rank that matches no open division prints as "?" with the raw number, for example "? (rank
    // -1)". A named one is shifted: if read_rank_offset were 1, rank 3 would print as 4.
    std::fprintf(out, "division\t%s (rank %d)\n", e.division.empty() ? "?" : e.division.c_str(),
                 e.division.empty() ? e.division_rank : e.division_rank + read_rank_offset);
    std::fprintf(out, "dates\t%s %s\n", iso(e.date1).c_str(), iso(e.date2).c_str());
    for (const read_taxon &t : e.species) print_taxon(out, "species", t);
    // Printed when the stored species is zero. A nonzero number that is not a record of SPECIES
    // gives no species line at all.
    if (e.species_unset) std::fprintf(out, "species\t-\n");
    for (const read_taxon &t : e.host) print_taxon(out, "host", t);
    std::fprintf(out, "keywords\t%s\n", or_dash(join(e.keywords, "; ")).c_str());
    for (const read_reference &r : e.references) {
        std::fprintf(out, "reference\t%s\n", r.key.c_str());
        std::fprintf(out, "  journal\t%s\n", or_dash(r.journal).c_str());
        std::fprintf(out, "  year\t%s\n", or_dash(r.year).c_str());
        std::fprintf(out, "  authors\t%s\n", or_dash(join(r.authors, "; ")).c_str());
        // Last, so that the lines above keep the order scripts already read.
        if (!r.journal_title.empty()) std::fprintf(out, "  journal title\t%s\n", r.journal_title.c_str());
    }
    std::fprintf(out, "subsequences\t%s\n", or_dash(join(e.subsequences, " ")).c_str());
}

// Reports the name and hands back the status, so that a caller can do both in one return
// statement.
int unknown(const char *what, const std::string &name)
{
    read_report_unknown(what, name);
    return READ_NOT_FOUND;
}

// A feature line goes on the feature above it: columns 1 to 20 blank, or "FT"
// followed by blanks up to column 20.
bool continues_feature(const char *line)
{
    size_t n = std::strlen(line);
    // The two letters of "FT" are skipped and the columns after them tested; any other line is
    // tested from its first column.
    size_t from = n >= 2 && line[0] == 'F' && line[1] == 'T' ? 2 : 0;
    // Indexes start at 0 and columns at 1, so the last index tested is column FEATURE_COLUMN - 1.
    // A line that ends sooner, even an empty one, counts as a continuation if what it has is
    // blank.
    for (size_t i = from; i < FEATURE_COLUMN - 1 && i < n; i++)
        if (line[i] != ' ') return false;
    return true;
}

}   // namespace

// Drops the parents together with the flag, so the next classification walks the tree again.
void read_entry_reset() { st = read_entry_state(); }

// Collects the values for both the text and the JSON printer. The argument must be the record of
// an entry, because its SUB_PLOC is taken as a LOCUS record and its SUB_PEXT as a negated list.
void read_entry_gather(int entry, read_entry_fields *e)
{
    *e = read_entry_fields();
    char sub[LEN_SUBSEQ], loc[LEN_LOCUS];
    record_read(ksub, entry, sub);
    int locnum = get_int(sub, SUB_PLOC);
    e->name = read_name(sub + SUB_NAME, SUB_NAMELEN);
    read_entry_description(entry, &e->description, &e->versions);
    record_read(ksub, entry, sub);
    e->length = get_int(sub, SUB_LENGTH);
    // Without a LOCUS record the name, description and length stay, the versions are withdrawn,
    // and has_locus remains unset for the printers to test.
    if (!record_in_file(kloc, locnum)) {
        e->versions.clear();
        return;
    }
    e->has_locus = true;
    record_read(kloc, locnum, loc);

    for (int a : read_short_list(get_int(loc, LOC_PLACC))) {
        if (!record_in_file(kacc, a)) continue;
        readacc(a);
        // readacc leaves its record in the shared buffer pacc, so the name is copied out before
        // the next turn of the loop overwrites it.
        e->accessions.push_back(read_name(pacc + ACC_ACC, ACC_NAMELEN));
    }
    e->molecule = read_smjyt_value(get_int(loc, LOC_MOLECULE));
    e->status = read_smjyt_value(get_int(loc, LOC_STATUS));
    e->organelle = read_smjyt_value(get_int(loc, LOC_ORGANELLE));
    int rank = -1;
    // With big_annots the division has a field of its own; otherwise goffset unpacks it from the
    // annotation address.
    if (big_annots) rank = get_int(loc, LOC_DIVISION);
    else goffset(get_uint(loc, LOC_ANNOT_ADDR), &rank, nullptr);
    e->division_rank = rank;
    // The bounds are checked before gcgname is indexed; a rank outside them leaves the division
    // name empty.
    if (rank >= 0 && rank <= divisions) e->division = gcgname[rank];
    // The date fields are eight bytes that need not end in a zero byte, hence the bounded length.
    e->date1.assign(loc + LOC_DATE1, strnlen(loc + LOC_DATE1, 8));
    e->date2.assign(loc + LOC_DATE2, strnlen(loc + LOC_DATE2, 8));

    int species = get_int(loc, LOC_SPECIES);
    // The same field has two meanings: in these databases it starts a short list of species,
    // elsewhere it is one species record. A value of 57 is list 57 in the first case and record 57
    // in the second.
    if (nbrf || swissprot) {
        for (int s : read_short_list(species))
            if (record_in_file(kspec, s)) e->species.push_back(taxon_of(s));
    } else if (species) {
        if (record_in_file(kspec, species)) e->species.push_back(taxon_of(species));
    } else {
        e->species_unset = true;
    }
    int host = get_int(loc, LOC_HOST);
    if (record_in_file(kspec, host)) e->host.push_back(taxon_of(host));

    // The keyword list hangs from the entry's SUBSEQ record, unlike the accessions and references,
    // which hang from LOCUS.
    e->keywords = listed_names(kkey, get_int(sub, SUB_PLKEY), KEY_NAME, KEY_NAMELEN);

    for (int b : read_short_list(get_int(loc, LOC_PLREF))) {
        if (!record_in_file(kbib, b)) continue;
        char bib[LEN_BIBLIO];
        record_read(kbib, b, bib);
        read_reference r;
        r.key = read_name(bib + BIB_NAME, BIB_NAMELEN);
        int journal = get_int(bib, BIB_JOURNAL);
        // One SMJYT record answers twice: its text record gives the title, its own name the
        // journal value.
        r.journal_title = journal_title(journal);
        r.journal = read_smjyt_value(journal);
        r.year = read_smjyt_value(get_int(bib, BIB_YEAR));
        r.authors = listed_names(kaut, get_int(bib, BIB_PLAUT), AUT_NAME, AUT_NAMELEN);
        e->references.push_back(r);
    }
    for (int s : sorted_subseqs(entry)) e->subsequences.push_back(sequence_name(s));
}

int idxread_entry(FILE *out, const std::string &name)
{
    // One name may resolve to several entries, and each is printed in turn.
    std::vector<int> entries = read_resolve_entries(name);
    if (entries.empty()) return unknown("entry or accession", name);
    for (size_t i = 0; i < entries.size(); i++) {
        if (read_json) {
            read_json_item(out);
            print_entry_json(out, entries[i]);
            continue;
        }
        // A blank line separates text entries, with none before the first.
        if (i) std::fputc('\n', out);
        print_entry(out, entries[i]);
    }
    return READ_OK;
}

std::vector<read_subseq_row> read_subseq_rows(int entry)
{
    std::vector<read_subseq_row> rows;
    // One buffer of 1,048,576 bytes is used for all rows, as a joined location can be very long;
    // it is on the heap because of its size.
    std::vector<char> loc(1 << 20);
    for (int s : sorted_subseqs(entry)) {
        char rec[LEN_SUBSEQ];
        record_read(ksub, s, rec);
        long long offset = 0;
        int rank = -1;
        read_annot_address(s, &offset, &rank);
        // Emptied for each row, so that a location which cannot be read comes out as "" and not as
        // that of the row before.
        loc[0] = 0;
        read_addr_loc_qualif(offset, rank, loc.data(), static_cast<int>(loc.size()), nullptr, nullptr, 0);
        // Two values share one number, the frame in the last two digits and the genetic code above
        // them: 1102 is frame 2 and internal code 11, which is then translated to the NCBI number.
        int fg = get_int(rec, SUB_FRAME_GC);
        read_subseq_row r;
        r.name = read_name(rec + SUB_NAME, SUB_NAMELEN);
        r.type = read_smjyt_value(get_int(rec, SUB_TYPE));
        r.length = get_int(rec, SUB_LENGTH);
        r.frame = fg % 100;
        r.genetic_code = get_ncbi_gc_number(fg / 100);
        r.location = loc.data();
        rows.push_back(r);
    }
    return rows;
}

int idxread_subseqs(FILE *out, const std::string &name)
{
    std::vector<int> found = read_resolve(name);
    if (found.empty()) return unknown("entry", name);
    std::vector<int> entries;
    // An entry is its own entry, so this keeps the entries and passes over subsequences. Those are
    // dropped silently if an entry was found as well; the message below is for when nothing else
    // was.
    for (int s : found)
        if (read_entry_of(s) == s) entries.push_back(s);
    if (entries.empty()) {
        std::fprintf(stderr, "idxread: %s is a subsequence; give the name of an entry\n", name.c_str());
        return READ_NOT_FOUND;
    }
    for (int entry : entries)
        for (const read_subseq_row &r : read_subseq_rows(entry)) {
            if (read_json) {
                read_json_item(out);
                std::fprintf(out,
                             "{\"name\": %s, \"entry\": %s, \"type\": %s, \"length\": %d, \"frame\": %d, "
                             "\"genetic_code\": %d, \"location\": %s}",
                             json_quote(r.name).c_str(), json_quote(sequence_name(entry)).c_str(),
                             json_quote(r.type).c_str(), r.length, r.frame, r.genetic_code, json_quote(r.location).c_str());
                continue;
            }
            std::fprintf(out, "%s\t%s\t%d\t%d\t%d\t%s\n", r.name.c_str(), or_dash(r.type).c_str(), r.length, r.frame,
                         r.genetic_code, r.location.c_str());
        }
    return READ_OK;
}

namespace {

// Prints the annotation lines of one sequence: for an entry its whole header, for a subsequence
// its features. Lines already printed stay printed when a later read fails.
int annots_of(FILE *out, int seq, const std::string &name)
{
    long long offset = 0;
    int rank = -1;
    read_annot_address(seq, &offset, &rank);
    char rec[LEN_SUBSEQ];
    // read_annot_address is relied on to leave the record of seq in the shared buffer psub, so the
    // copy is taken straight after it, before other reads can replace it.
    std::memcpy(rec, psub, LEN_SUBSEQ);
    if (get_int(rec, SUB_PEXT) <= 0) {
        // The entry's lines, up to its sequence or its end.
        char *line = read_annots(offset, rank);
        if (!line) {
            std::fprintf(stderr, "idxread: the annotations of %s cannot be read from its division file\n",
                         name.c_str());
            return READ_NOT_FOUND;
        }
        std::fprintf(out, "%s\n", line);
        while ((line = next_annots(nullptr)) != nullptr) {
            // Besides the end and sequence marks, the first line of another entry stops the loop.
            // This entry's own LOCUS or ID line was printed before the loop and so does not.
            if (starts_with(line, "//") || starts_with(line, "ORIGIN") || starts_with(line, "SQ   ") ||
                starts_with(line, ">>>>") || starts_with(line, "LOCUS ") || starts_with(line, "ID   "))
                break;
            std::fprintf(out, "%s\n", line);
        }
        return READ_OK;
    }
    // Every feature that describes the subsequence, the one that created it first.
    std::vector<int> addrs = read_short_list(get_int(rec, SUB_PLOC));
    // The first feature uses the address already found above; addrs[0] is not decoded again. An
    // empty list prints nothing and still counts as success.
    for (size_t i = 0; i < addrs.size(); i++) {
        long long off = offset;
        int r = rank;
        // Here a stored address packs division and offset together, so goffset sets both and a
        // feature may lie in another division than the first.
        if (i > 0 && !big_annots) {
            uint32_t o = 0;
            goffset(static_cast<uint32_t>(addrs[i]), &r, &o);
            off = o;
        } else if (i > 0) {
            // With big_annots the number is a plain offset in the subsequence's own division. The
            // unsigned cast keeps offsets above 2147483647 from turning negative: a stored
            // -294967296 is read as 4000000000.
            off = static_cast<uint32_t>(addrs[i]);
        }
        // read_annots positions the file and next_annots carries on from there, so each feature
        // must be printed in full before the next address is read.
        char *line = read_annots(off, r);
        if (!line) {
            std::fprintf(stderr, "idxread: a feature of %s cannot be read from its division file\n", name.c_str());
            return READ_NOT_FOUND;
        }
        std::fprintf(out, "%s\n", line);
        while ((line = next_annots(nullptr)) != nullptr && continues_feature(line)) std::fprintf(out, "%s\n", line);
    }
    return READ_OK;
}

}   // namespace

int idxread_annots(FILE *out, const std::string &name)
{
    std::vector<int> found = read_resolve(name);
    if (found.empty()) return unknown("sequence", name);
    int status = READ_OK;
    // A failure does not stop the loop: the remaining sequences are still printed, and the status
    // tells that at least one could not be.
    for (int seq : found)
        if (annots_of(out, seq, name) != READ_OK) status = READ_NOT_FOUND;
    return status;
}
