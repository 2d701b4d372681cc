// idxread entry, subseqs and annots: what the index files and the division files say of one entry.
#include "read/read.h"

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
    std::map<int, int> parent_of;
    bool parents_noted = false;
};
read_entry_state st;

std::string join(const std::vector<std::string> &items, const char *sep)
{
    std::string s;
    for (size_t i = 0; i < items.size(); i++) s += (i ? sep : "") + items[i];
    return s;
}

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
        std::vector<int> todo{2};
        std::set<int> seen{2};
        while (!todo.empty()) {
            int node = todo.back();
            todo.pop_back();
            for (int child : read_children(kspec, node)) {
                if (!seen.insert(child).second) continue;
                st.parent_of[child] = node;
                todo.push_back(child);
            }
        }
    }
    std::vector<std::string> path;
    std::set<int> seen;
    const std::map<int, int> &parent_of = st.parent_of;
    for (auto it = parent_of.find(taxon); it != parent_of.end() && it->second != 2; it = parent_of.find(it->second)) {
        if (!seen.insert(it->second).second) break;
        path.push_back(species_name(it->second));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// The names of the records of dir that a short list holds, in its order; a value
// that is not a record of the file is passed over.
std::vector<std::string> listed_names(dir_file *dir, int list, int name_at, int name_len)
{
    std::vector<std::string> names;
    std::vector<char> rec(static_cast<size_t>(dir->reclen));
    for (int r : read_short_list(list)) {
        if (!record_in_file(dir, r)) continue;
        record_read(dir, r, rec.data());
        names.push_back(read_name(rec.data() + name_at, name_len));
    }
    return names;
}

void print_species(FILE *out, const char *label, int rec_num)
{
    if (!record_in_file(kspec, rec_num)) return;
    std::fprintf(out, "%s\t%s\n", label, species_name(rec_num).c_str());
    std::vector<std::string> path = classification(rec_num);
    std::fprintf(out, "%s path\t%s\n", label, path.empty() ? "-" : join(path, "; ").c_str());
}

std::vector<int> sorted_subseqs(int entry)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, entry, rec);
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
    if (name.rfind("02", 0) != 0 || name == "02BOOK" || name == "02THESIS" || name == "02UNPUBL" ||
        name == "02PATENT")
        return "";
    int text = get_int(rec, SMJ_TEXT);
    if (!record_in_file(ktxt, text)) return "";
    char t[LEN_TEXT];
    record_read(ktxt, text, t);
    return read_name(t, LEN_TEXT);
}

void print_entry(FILE *out, int entry)
{
    char sub[LEN_SUBSEQ], loc[LEN_LOCUS];
    record_read(ksub, entry, sub);
    int locnum = get_int(sub, SUB_PLOC);
    std::fprintf(out, "entry\t%s\n", read_name(sub + SUB_NAME, SUB_NAMELEN).c_str());
    std::string description;
    std::vector<std::string> versions;
    read_entry_description(entry, &description, &versions);
    record_read(ksub, entry, sub);
    std::fprintf(out, "description\t%s\n", or_dash(description).c_str());
    std::fprintf(out, "length\t%d\n", get_int(sub, SUB_LENGTH));
    if (!record_in_file(kloc, locnum)) {
        std::fprintf(out, "locus\tnone\n");
        return;
    }
    record_read(kloc, locnum, loc);

    std::vector<std::string> accs;
    for (int a : read_short_list(get_int(loc, LOC_PLACC))) {
        if (!record_in_file(kacc, a)) continue;
        readacc(a);
        accs.push_back(read_name(pacc + ACC_ACC, ACC_NAMELEN));
    }
    std::fprintf(out, "accessions\t%s\n", or_dash(join(accs, " ")).c_str());
    std::fprintf(out, "versions\t%s\n", or_dash(join(versions, " ")).c_str());
    std::fprintf(out, "molecule\t%s\n", or_dash(read_smjyt_value(get_int(loc, LOC_MOLECULE))).c_str());
    std::fprintf(out, "status\t%s\n", or_dash(read_smjyt_value(get_int(loc, LOC_STATUS))).c_str());
    std::fprintf(out, "organelle\t%s\n", or_dash(read_smjyt_value(get_int(loc, LOC_ORGANELLE))).c_str());
    int rank = -1;
    if (big_annots) rank = get_int(loc, LOC_DIVISION);
    else goffset(get_uint(loc, LOC_ANNOT_ADDR), &rank, nullptr);
    if (rank >= 0 && rank <= divisions) std::fprintf(out, "division\t%s (rank %d)\n", gcgname[rank], rank);
    else std::fprintf(out, "division\t? (rank %d)\n", rank);
    std::fprintf(out, "dates\t%.8s %.8s\n", loc + LOC_DATE1, loc + LOC_DATE2);

    int species = get_int(loc, LOC_SPECIES);
    if (nbrf || swissprot) {
        for (int s : read_short_list(species)) print_species(out, "species", s);
    } else if (species) {
        print_species(out, "species", species);
    } else {
        std::fprintf(out, "species\t-\n");
    }
    print_species(out, "host", get_int(loc, LOC_HOST));

    std::vector<std::string> keywords = listed_names(kkey, get_int(sub, SUB_PLKEY), KEY_NAME, KEY_NAMELEN);
    std::fprintf(out, "keywords\t%s\n", or_dash(join(keywords, "; ")).c_str());

    for (int b : read_short_list(get_int(loc, LOC_PLREF))) {
        if (!record_in_file(kbib, b)) continue;
        char bib[LEN_BIBLIO];
        record_read(kbib, b, bib);
        std::fprintf(out, "reference\t%s\n", read_name(bib + BIB_NAME, BIB_NAMELEN).c_str());
        int journal = get_int(bib, BIB_JOURNAL);
        std::string title = journal_title(journal);
        std::fprintf(out, "  journal\t%s\n", or_dash(read_smjyt_value(journal)).c_str());
        std::fprintf(out, "  year\t%s\n", or_dash(read_smjyt_value(get_int(bib, BIB_YEAR))).c_str());
        std::vector<std::string> authors = listed_names(kaut, get_int(bib, BIB_PLAUT), AUT_NAME, AUT_NAMELEN);
        std::fprintf(out, "  authors\t%s\n", or_dash(join(authors, "; ")).c_str());
        // Last, so that the lines above keep the order scripts already read.
        if (!title.empty()) std::fprintf(out, "  journal title\t%s\n", title.c_str());
    }

    std::vector<std::string> subs;
    for (int s : sorted_subseqs(entry)) subs.push_back(sequence_name(s));
    std::fprintf(out, "subsequences\t%s\n", or_dash(join(subs, " ")).c_str());
}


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
    size_t from = n >= 2 && line[0] == 'F' && line[1] == 'T' ? 2 : 0;
    for (size_t i = from; i < FEATURE_COLUMN - 1 && i < n; i++)
        if (line[i] != ' ') return false;
    return true;
}

}   // namespace

int idxread_entry(FILE *out, const std::string &name)
{
    std::vector<int> entries = read_resolve_entries(name);
    if (entries.empty()) return unknown("entry or accession", name);
    for (size_t i = 0; i < entries.size(); i++) {
        if (i) std::fputc('\n', out);
        print_entry(out, entries[i]);
    }
    return READ_OK;
}

int idxread_subseqs(FILE *out, const std::string &name)
{
    std::vector<int> found = read_resolve(name);
    if (found.empty()) return unknown("entry", name);
    std::vector<int> entries;
    for (int s : found)
        if (read_entry_of(s) == s) entries.push_back(s);
    if (entries.empty()) {
        std::fprintf(stderr, "idxread: %s is a subsequence; give the name of an entry\n", name.c_str());
        return READ_NOT_FOUND;
    }
    std::vector<char> loc(1 << 20);
    for (int entry : entries) {
        for (int s : sorted_subseqs(entry)) {
            char rec[LEN_SUBSEQ];
            record_read(ksub, s, rec);
            long long offset = 0;
            int rank = -1;
            read_annot_address(s, &offset, &rank);
            loc[0] = 0;
            read_addr_loc_qualif(offset, rank, loc.data(), static_cast<int>(loc.size()), nullptr, nullptr, 0);
            int fg = get_int(rec, SUB_FRAME_GC);
            std::fprintf(out, "%s\t%s\t%d\t%d\t%d\t%s\n", read_name(rec + SUB_NAME, SUB_NAMELEN).c_str(),
                         or_dash(read_smjyt_value(get_int(rec, SUB_TYPE))).c_str(), get_int(rec, SUB_LENGTH), fg % 100,
                         get_ncbi_gc_number(fg / 100), loc.data());
        }
    }
    return READ_OK;
}

namespace {

int annots_of(FILE *out, int seq, const std::string &name)
{
    long long offset = 0;
    int rank = -1;
    read_annot_address(seq, &offset, &rank);
    char rec[LEN_SUBSEQ];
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
            if (starts_with(line, "//") || starts_with(line, "ORIGIN") || starts_with(line, "SQ   ") ||
                starts_with(line, ">>>>") || starts_with(line, "LOCUS ") || starts_with(line, "ID   "))
                break;
            std::fprintf(out, "%s\n", line);
        }
        return READ_OK;
    }
    // Every feature that describes the subsequence, the one that created it first.
    std::vector<int> addrs = read_short_list(get_int(rec, SUB_PLOC));
    for (size_t i = 0; i < addrs.size(); i++) {
        long long off = offset;
        int r = rank;
        if (i > 0 && !big_annots) {
            uint32_t o = 0;
            goffset(static_cast<uint32_t>(addrs[i]), &r, &o);
            off = o;
        } else if (i > 0) {
            off = static_cast<uint32_t>(addrs[i]);
        }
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
    for (int seq : found)
        if (annots_of(out, seq, name) != READ_OK) status = READ_NOT_FOUND;
    return status;
}
