// Long lists turned into bit lists.

#include <cstdio>
#include <cstdlib>

#include "index_set.h"
#include "lists.h"
#include "records.h"

void lngbit(int first, uint32_t *bits)
{
    for (int i = 0; i < lenw; ++i) bits[i] = 0;
    int count = list_record_count(klng);
    long limit = static_cast<long>(lenw) * 32;
    long steps = 0;
    unsigned char rec[LEN_LONGL];
    // A block number outside the file ends the walk, as the end of the list would.
    for (int cur = first; cur >= 2 && cur <= count;) {
        if (++steps > count) damaged_loop(klng, first);
        if (dir_read(klng, cur, 1, rec) != 1) dir_readerr(klng, cur);
        for (int s = 0; s < LNG_NVALS; ++s) {
            int v = get_int(rec, 4 * s);
            if (v == 0) continue;
            if (v < 0 || v > limit) {
                std::fprintf(stderr, "ERROR: damaged list in %s: block %d holds %d, outside 1..%ld\n",
                             klng->path, cur, v, limit);
                std::exit(1);
            }
            bit1(bits, v);
        }
        cur = get_int(rec, LNG_NEXT);
    }
}
