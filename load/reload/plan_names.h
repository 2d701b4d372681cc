// Entry names looked up during reload planning: one pass over the SUBSEQ hash chains instead of a walk per entry.
//
// Planning asks for the record of every entry of the division file.  Each ask
// through the hash chains reads half a chain, and with the default bucket count
// a chain holds tens of records at a hundred thousand entries: most of the
// planning's reads.  Walking every chain once and keeping a fingerprint of each
// name with its record (8 bytes a record) answers the same asks:
//   1. A record is found only on the chain of its name's bucket, the first of
//      its name along that chain, as the chain walk finds it.
//   2. Where the chains are not sound (a link out of range, a loop, a record on
//      another bucket's chain), the index is not used and every ask walks the
//      chains as before, with the same messages.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct plan_names {
    bool usable = false;
    std::vector<std::pair<uint32_t, int32_t>> by_print;   // (fingerprint, record), chain order within a fingerprint
};

// Builds the index from the chains of SUBSEQ as they are now.
void plan_names_build(plan_names &ix);
// The SUBSEQ record of name (at most 16 characters; padded and upper-cased as
// isenum does), 0 when there is none: isenum's answer.
int plan_names_find(const plan_names &ix, const char *name);
