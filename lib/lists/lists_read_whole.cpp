// Lists read whole: long lists turned into bit lists, short and long lists into vectors.

#include <cstdio>
#include <cstdlib>

#include "db/index_set.h"
#include "lists/lists.h"
#include "db/records.h"
#include "store/record_access.h"
#include "fatal.h"

// Walks a chain of records once and gathers its values, as bits in the caller's array or as a
// vector in chain order. Steps are counted against the file's record count, so a looping chain
// ends in a fatal error. A link out of range just ends the walk in the bit version, but is fatal
// in the vector versions, which use chain_walk.
void lngbit(int first, uint32_t *bits)
{
    for (int i = 0; i < lenw; ++i) bits[i] = 0;
    int count = list_record_count(klng);
    long limit = static_cast<long>(lenw) * 32;
    long steps = 0;
    unsigned char rec[LEN_LONGL];
    // A block number outside the file ends the walk, as the end of the list would.
    for (int cur = first; cur >= 2 && cur <= count;) {
        // A chain without a loop visits at most count records, so one step more proves a repeat.
        if (++steps > count) damaged_loop(klng, first);
        record_read(klng, cur, rec);
        for (int s = 0; s < LNG_NVALS; ++s) {
            int v = get_int(rec, 4 * s);
            if (v == 0) continue;
            // bit1 would write past the lenw words for a larger value and silently ignore a
            // negative one.
            if (v < 0 || v > limit) {
                fatal("ERROR: damaged list in %s: block %d holds %d, outside 1..%ld\n",
                      klng->path, cur, v, limit);
            }
            bit1(bits, v);
        }
        cur = get_int(rec, LNG_NEXT);
    }
}

std::vector<int> short_list_to_vector(int first)
{
    std::vector<int> values;
    if (first == 0) return values;
    chain_walk walk(kshrt, list_record_count(kshrt), first);
    int cell = walk.follow(0, first);
    char buf[LEN_SHORTL];
    for (;;) {
        record_read(kshrt, cell, buf);
        values.push_back(get_int(buf, SHRT_VAL));
        int next = get_int(buf, SHRT_NEXT);
        // Tested before follow, which treats a link of 0 as damage.
        if (next == 0) break;
        cell = walk.follow(cell, next);
    }
    return values;
}

std::vector<int> long_list_to_vector(int first)
{
    std::vector<int> values;
    if (first == 0) return values;
    chain_walk walk(klng, list_record_count(klng), first);
    int block = walk.follow(0, first);
    char buf[LEN_LONGL];
    for (;;) {
        record_read(klng, block, buf);
        for (int i = 0; i < LNG_NVALS; ++i) {
            int v = get_int(buf, 4 * i);
            // Zero marks a free slot; addlng refuses it as a value.
            if (v != 0) values.push_back(v);
        }
        int next = get_int(buf, LNG_NEXT);
        if (next == 0) break;
        block = walk.follow(block, next);
    }
    return values;
}
