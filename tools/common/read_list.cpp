// idxread list: the sequences that carry a keyword, taxon, accession, type, journal, year or author.
//
// Sets of sequences are gathered as bit lists over SUBSEQ records and printed in
// record order; with --under the sets of every keyword or taxon below the one
// named are combined with it.
#include "read.h"

#include <cstring>
#include <set>
#include <vector>

#include "zelvo.h"

namespace {

using bits = std::vector<uint32_t>;

// Bits for every SUBSEQ record, whatever lenw was computed from.
size_t words() { return static_cast<size_t>((dir_record_count(ksub) - 1) / 32 + 1) + static_cast<size_t>(lenw); }

// Builds the list's own bit set first and then merges it into set, so sequences gathered from
// earlier nodes are kept.
void add_long_list(bits &set, int first)
{
    bits one(set.size());
    // Numbers outside the set are dropped, since bit1 would write past the vector: with 2 words, 1
    // to 64 are accepted.
    for (int v : read_long_list(first))
        if (v >= 1 && size_t(v) <= one.size() * 32) bit1(one.data(), v);
    ou(set.data(), set.data(), one.data(), static_cast<int>(set.size()));
}

void add_value(bits &set, int v)
{
    if (v >= 1 && size_t(v) <= set.size() * 32) bit1(set.data(), v);
}

// Record of a KEYWORDS or SPECIES name, its synonyms followed to the preferred one.
int preferred(dir_file *dir, const std::string &value)
{
    if (value.empty() || value.size() > size_t(KEY_NAMELEN)) return 0;
    int rec = iknum(value.c_str(), dir);
    std::set<int> seen;
    // Stops at the first record without a synonym. A ring such as 5 -> 9 -> 5 fails the second
    // insert of 5 and ends as not found, as does a link outside the file.
    while (rec >= 2 && rec <= dir_record_count(dir) && seen.insert(rec).second) {
        // One buffer serves both files, so LEN_SPECIES must be no smaller than a KEYWORDS record.
        char buf[LEN_SPECIES];
        read_record(dir, rec, buf);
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
    std::set<int> seen{top};
    // Walks by index because all grows inside the loop, which would invalidate iterators. The
    // result is breadth-first, and seen keeps a node reached twice from being queued again.
    for (size_t i = 0; i < all.size(); i++)
        for (int child : read_children(dir, all[i]))
            if (seen.insert(child).second) all.push_back(child);
    return all;
}

// Looks up category and value as one blank-padded name: "03" and "1998" give "031998". The length
// test leaves room for the two category digits; 0 means not found.
int smjyt_code(const char *category, const std::string &value)
{
    if (value.empty() || value.size() > size_t(SMJ_NAMELEN - 2)) return 0;
    char padded[SMJ_NAMELEN + 1];
    padtosize(padded, (category + value).c_str(), SMJ_NAMELEN);
    return fcode(ksmj, padded, SMJ_NAMELEN);
}

}   // namespace

// Turns the value into a record, gathers its sequences in a bit set, then prints the set. A
// sequence reached by several routes is therefore printed once.
int idxread_list(FILE *out, const std::string &kind, const std::string &value, bool under)
{
    if (under && kind != "keyword" && kind != "species") {
        std::fprintf(stderr, "idxread: --under applies to keyword and species lists only\n");
        return READ_NOT_FOUND;
    }
    bits set(words());
    bool found = false;
    if (kind == "keyword" || kind == "species") {
        dir_file *dir = kind == "keyword" ? kkey : kspec;
        int top = preferred(dir, value);
        if (top) {
            found = true;
            for (int n : nodes(dir, top, under)) {
                char buf[LEN_SPECIES];
                read_record(dir, n, buf);
                add_long_list(set, get_int(buf, KEY_PLONG));
            }
        }
    } else if (kind == "accession") {
        if (read_find_accession(value)) {
            found = true;
            for (int s : read_short_list(get_int(pacc, ACC_PLSUB))) add_value(set, s);
        }
    } else if (kind == "type" || kind == "journal" || kind == "year") {
        const char *category = kind == "type" ? "04" : kind == "journal" ? "02" : "03";
        if (int smj = smjyt_code(category, value)) {
            found = true;
            // Reads psmj, which the lookup just above must have left on the found record; no other
            // SMJYT read may come between.
            add_long_list(set, get_int(psmj, SMJ_PLONG));
            (void)smj;
        }
    } else if (kind == "author") {
        int aut = 0;
        if (!value.empty() && value.size() <= size_t(AUT_NAMELEN)) {
            char padded[AUT_NAMELEN + 1];
            padtosize(padded, value.c_str(), AUT_NAMELEN);
            aut = fcode(kaut, padded, AUT_NAMELEN);
        }
        if (aut) {
            found = true;
            // Authors lead to sequences through their references: author, BIBLIO records, then the
            // sequences of each one.
            for (int b : read_short_list(get_int(paut, AUT_PLREF))) {
                if (b < 2 || b > dir_record_count(kbib)) continue;
                char bib[LEN_BIBLIO];
                read_record(kbib, b, bib);
                for (int s : read_short_list(get_int(bib, BIB_PLSUB))) add_value(set, s);
            }
        }
    } else {
        std::fprintf(stderr,
                     "idxread: cannot list by %s: use keyword, species, accession, type, journal, year or author\n",
                     kind.c_str());
        return READ_NOT_FOUND;
    }
    // found tells whether the name exists, not whether it has sequences: a keyword with an empty
    // list prints nothing and still returns READ_OK.
    if (!found) {
        std::fprintf(stderr, "idxread: %s %s is not in the database\n", kind.c_str(), value.c_str());
        return READ_NOT_FOUND;
    }
    int last = dir_record_count(ksub);
    char rec[LEN_SUBSEQ];
    // irbit gives the next set bit after its second argument, and 0 ends the walk.
    for (int n = irbit(set.data(), 0, last); n != 0; n = irbit(set.data(), n, last)) {
        read_record(ksub, n, rec);
        // Lists can still point to deleted records, so these are skipped by comparing the whole
        // untrimmed name field.
        if (std::memcmp(rec + SUB_NAME, DELETED_NAME, SUB_NAMELEN) == 0) continue;
        std::fprintf(out, "%s\n", read_name(rec + SUB_NAME, SUB_NAMELEN).c_str());
    }
    return READ_OK;
}
