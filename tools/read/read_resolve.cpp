// idxread: what a name given by the user stands for (sequence, subsequence or accession, with or without version).
#include "read/read.h"

#include <algorithm>
#include <cstring>

#include "zelvo.h"

namespace {

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool same_ignoring_case(const std::string &a, const std::string &b) { return upper(a) == upper(b); }

// ACCESS record of an accession stored in another case than upper case: the
// name search compares in upper case only, so such a record is found by
// reading the file, which is done only once the search has failed.
int accession_in_any_case(const std::string &acc)
{
    if (acc.empty() || acc.size() > size_t(acc_length_on_disk)) return 0;
    int last = dir_record_count(kacc);
    for (int r = 2; r <= last; r++) {
        readacc(r);
        if (same_ignoring_case(read_name(pacc + ACC_ACC, acc_length_on_disk), acc)) return r;
    }
    return 0;
}

// The sequences an accession number is attached to, or none.
std::vector<int> by_accession(const std::string &acc, bool any_case)
{
    std::vector<int> seqs;
    if (read_find_accession(acc) == 0 && (!any_case || accession_in_any_case(acc) == 0)) return seqs;
    for (int s : read_short_list(get_int(pacc, ACC_PLSUB)))
        if (record_in_file(ksub, s) && std::find(seqs.begin(), seqs.end(), s) == seqs.end())
            seqs.push_back(s);
    return seqs;
}

// The accession without a version: "X12345.2" gives "X12345"; a name without a
// final "." and digits gives "".
std::string without_version(const std::string &name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    for (size_t i = dot + 1; i < name.size(); i++)
        if (name[i] < '0' || name[i] > '9') return "";
    return name.substr(0, dot);
}

// The last name that matched an accession only in another version: the
// versions the database holds, for the message that says so.
struct version_miss {
    std::string name;
    std::vector<std::string> held;
};
version_miss last_miss;

// The sequences of seqs whose entry is in version `versioned` (ACC.N) of its
// accession.  An entry whose lines name no version of that accession (none at
// all, or only of its primary accession when ACC is a secondary one) cannot be
// told apart and stays.  The other versions found go to *held.
std::vector<int> in_version(const std::vector<int> &seqs, const std::string &versioned, std::vector<std::string> *held)
{
    std::vector<int> kept;
    std::string bare = upper(without_version(versioned));
    for (int s : seqs) {
        std::string description;
        std::vector<std::string> versions;
        read_entry_description(read_entry_of(s), &description, &versions);
        bool same = false, other = false;
        for (const std::string &v : versions) {
            if (same_ignoring_case(v, versioned)) {
                same = true;
            } else if (upper(without_version(v)) == bare) {
                other = true;
                if (std::find(held->begin(), held->end(), v) == held->end()) held->push_back(v);
            }
        }
        if (same || !other) kept.push_back(s);
    }
    return kept;
}

}   // namespace

std::vector<int> read_accession_sequences(const std::string &acc)
{
    // With its version first: an accession may itself hold a "." and digits.
    // Found without it, an entry answers only when it is in that version.
    std::string bare = without_version(acc);
    last_miss = version_miss();
    for (bool any_case : {false, true})
        for (const std::string &a : {acc, bare}) {
            if (a.empty()) continue;
            std::vector<int> seqs = by_accession(a, any_case);
            if (seqs.empty()) continue;
            if (&a == &acc) return seqs;
            std::vector<std::string> held;
            std::vector<int> kept = in_version(seqs, acc, &held);
            if (kept.empty()) last_miss = {acc, held};
            return kept;
        }
    return {};
}

void read_report_unknown(const char *what, const std::string &name)
{
    if (name == "*") {
        std::fprintf(stderr, "idxread: a * alone is no prefix: give the first characters of the names, as HUM*\n");
        return;
    }
    if (name.size() > 1 && name.back() == '*') {
        std::fprintf(stderr, "idxread: no %s begins with %s\n", what, upper(name.substr(0, name.size() - 1)).c_str());
        return;
    }
    if (!last_miss.held.empty() && last_miss.name == name) {
        std::string held;
        for (const std::string &v : last_miss.held) held += (held.empty() ? "" : ", ") + v;
        std::fprintf(stderr, "idxread: %s is not in the database (it holds %s)\n", name.c_str(), held.c_str());
        return;
    }
    std::fprintf(stderr, "idxread: %s %s is not in the database\n", what, name.c_str());
}

namespace {

// NAME*: every live sequence whose name begins with NAME, in record order,
// read from SUBSEQ.  A "*" alone names nothing (read_report_unknown says why).
std::vector<int> by_prefix(const std::string &name)
{
    std::string prefix = upper(name.substr(0, name.size() - 1));
    std::vector<int> seqs;
    if (prefix.empty()) return seqs;
    int last = dir_record_count(ksub);
    char rec[LEN_SUBSEQ];
    for (int r = 2; r <= last; r++) {
        record_read(ksub, r, rec);
        if (std::memcmp(rec + SUB_NAME, DELETED_NAME, SUB_NAMELEN) == 0) continue;
        if (read_name(rec + SUB_NAME, SUB_NAMELEN).compare(0, prefix.size(), prefix) == 0) seqs.push_back(r);
    }
    return seqs;
}

}   // namespace

std::vector<int> read_resolve(const std::string &name)
{
    if (name.empty()) return {};
    if (name.back() == '*') return by_prefix(name);
    if (int seq = read_find_sequence(name)) return {seq};
    return read_accession_sequences(name);
}

std::vector<int> read_resolve_entries(const std::string &name)
{
    std::vector<int> entries;
    for (int s : read_resolve(name)) {
        int e = read_entry_of(s);
        if (e != 0 && std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(e);
    }
    return entries;
}
