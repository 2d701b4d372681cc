// Remembered last cells of long short lists, so that appending to them needs no walk.
//
// A short list that a loader keeps appending to (the sequences of an accession
// number shared by every contig of a sequencing project, the sequences of a
// reference, the references of an author) grows with the division, and the
// walk that addshrt makes to refuse a duplicate and reach the last cell made a
// load quadratic in the length of such lists.  For each list found at least
// SHORT_TAIL_MIN_CELLS long, the first walk remembers the list's last cell and
// the largest magnitude of its values; a later value of larger magnitude
// cannot already be in the list, so it is linked after the remembered cell at
// once.  That is the usual case: the loader appends the record it has just
// created, which is numbered after every record in use.
//
// Invariants:
//  1. A remembered cell is trusted only while it is still a last cell (its
//     `next` is 0) within the record count; anything else means the list grew
//     through another path and the next append walks it again.
//  2. Every change that takes a cell out of a list appended through addshrt,
//     or moves a value from one cell to another, forgets what is remembered of
//     that list (supshrt, the batch rewriting of a reload), because a cell that
//     left a list still looks like a last cell.
//  3. The hierarchy lists are kept by their own code and never handed to
//     addshrt, so they are never remembered; changing the sign of a value (the
//     hierarchy's flag) keeps its magnitude anyway.
//  4. Short lists below the threshold are never remembered: the table holds
//     at most one entry for every SHORT_TAIL_MIN_CELLS cells of SHORTL, and the
//     marks one bit a cell.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "lists/lists.h"

namespace {

struct short_tails_state {
    std::unordered_map<int, short_tail> tails;   // by the list's first cell
    // One bit a cell number, set for the first cells in `tails`: most appends go
    // to short lists, and this answers them without a lookup in the table.
    std::vector<uint64_t> marked;
};
short_tails_state st;

bool is_marked(int first)
{
    size_t word = static_cast<size_t>(first) / 64;
    return first >= 0 && word < st.marked.size() && (st.marked[word] >> (first % 64) & 1) != 0;
}

}  // namespace

const short_tail *short_tail_find(int first)
{
    if (!is_marked(first)) return nullptr;
    auto it = st.tails.find(first);
    return it == st.tails.end() ? nullptr : &it->second;
}

void short_tail_note(int first, int tail, long long max_abs)
{
    if (first < 0) return;
    try {
        size_t word = static_cast<size_t>(first) / 64;
        if (word >= st.marked.size()) st.marked.resize(std::max(word + 1, 2 * st.marked.size()), 0);
        st.tails[first] = short_tail{tail, max_abs};
        st.marked[word] |= uint64_t{1} << (first % 64);
    } catch (...) {
        // Out of memory: the list is simply walked again next time.
        st.tails.erase(first);
    }
}

void short_tail_forget(int first)
{
    // The mark stays: the lookup it lets through finds nothing.
    if (is_marked(first)) st.tails.erase(first);
}

void short_tails_forget_all(void)
{
    // Swapped out, not cleared, so that the memory goes back too.
    std::unordered_map<int, short_tail>().swap(st.tails);
    std::vector<uint64_t>().swap(st.marked);
}
