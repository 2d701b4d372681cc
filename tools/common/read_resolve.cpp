// idxread: what a name given by the user stands for (sequence, subsequence or accession, with or without version).
#include "read.h"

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

// The sequences an accession number is attached to, or none.
std::vector<int> by_accession(const std::string &acc)
{
    std::vector<int> seqs;
    if (read_find_accession(acc) == 0) return seqs;
    for (int s : read_short_list(get_int(pacc, ACC_PLSUB)))
        if (s >= 2 && s <= dir_record_count(ksub) && std::find(seqs.begin(), seqs.end(), s) == seqs.end())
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

}   // namespace

std::vector<int> read_resolve(const std::string &name)
{
    if (name.empty()) return {};
    if (int seq = read_find_sequence(name)) return {seq};
    // Accessions are stored as the entries write them, so the exact form is
    // tried first; the upper-cased one finds what a user types in lower case.
    std::string bare = without_version(name);
    for (const std::string &acc : {name, upper(name), bare, upper(bare)}) {
        if (acc.empty()) continue;
        std::vector<int> seqs = by_accession(acc);
        if (!seqs.empty()) return seqs;
    }
    return {};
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
