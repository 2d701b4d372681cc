// Entry names looked up during reload planning: the SUBSEQ chains walked once, names kept as sorted fingerprints.
#include "reload/plan_names.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "db/index_set.h"
#include "db/records.h"
#include "lists/lists.h"
#include "names/names.h"
#include "store/fnv.h"
#include "store/record_access.h"

namespace {

uint32_t fingerprint(const char *name16) { return static_cast<uint32_t>(store_fnv64(name16, SUB_NAMELEN) >> 16); }

// Name cut to 16 characters, upper-cased and blank-padded, as the chains hold it.
void pad_upper(char *dest, const char *name)
{
    int i = 0;
    for (; i < SUB_NAMELEN && name[i] != 0; ++i) dest[i] = upper_ascii(name[i]);
    for (; i < SUB_NAMELEN; ++i) dest[i] = ' ';
    dest[SUB_NAMELEN] = 0;
}

}   // namespace

void plan_names_build(plan_names &ix)
{
    ix = {};
    if (ksub == nullptr || kshrt == nullptr || hsub < 1) return;
    // As the chain walk: the loader may have put records on chains ahead of the header's count.
    int count = std::max(list_record_count(ksub), dir_record_count(ksub));
    if (count < 1) return;
    std::vector<bool> reached(static_cast<size_t>(count) + 1, false);
    char bucket[LEN_SHORTL];
    char rec[LEN_SUBSEQ];
    std::vector<std::pair<uint32_t, int32_t>> prints;
    for (int h = 1; h <= hsub; h++) {
        int slot = hoffst + (h + 1) / 2;
        if (h % 2 == 1) record_read(kshrt, slot, bucket);
        int cur = get_int(bucket, h % 2 == 1 ? SHRT_VAL : SHRT_NEXT);
        while (cur != 0) {
            if (cur < 2 || cur > count || reached[static_cast<size_t>(cur)]) return;   // not sound: no index
            reached[static_cast<size_t>(cur)] = true;
            record_read(ksub, cur, rec);
            if (hashmn(rec + SUB_NAME) != h) return;   // on another bucket's chain
            prints.push_back({fingerprint(rec + SUB_NAME), cur});
            cur = get_int(rec, SUB_HASH_NEXT);
        }
    }
    // Stable: records of one name lie on one chain, and the first along it answers.
    std::stable_sort(prints.begin(), prints.end(),
                     [](const std::pair<uint32_t, int32_t> &a, const std::pair<uint32_t, int32_t> &b) {
                         return a.first < b.first;
                     });
    ix.by_print = std::move(prints);
    ix.usable = true;
}

int plan_names_find(const plan_names &ix, const char *name)
{
    if (name == nullptr) return 0;
    if (!ix.usable) return isenum(name);
    char padded[SUB_NAMELEN + 1];
    pad_upper(padded, name);
    uint32_t p = fingerprint(padded);
    auto it = std::lower_bound(ix.by_print.begin(), ix.by_print.end(), p,
                               [](const std::pair<uint32_t, int32_t> &a, uint32_t v) { return a.first < v; });
    char rec[LEN_SUBSEQ];
    for (; it != ix.by_print.end() && it->first == p; ++it) {
        record_read(ksub, it->second, rec);
        if (std::memcmp(rec + SUB_NAME, padded, SUB_NAMELEN) == 0) return it->second;
    }
    return 0;
}
