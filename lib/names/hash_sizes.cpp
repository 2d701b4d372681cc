// Hash bucket counts chosen from a number of names.
#include "names/hash_sizes.h"

#include <algorithm>

#include "db/dbcreate.h"
#include "db/records.h"

namespace {

bool is_prime(long long n)
{
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    for (long long d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

}  // namespace

int hash_buckets_for(long long names, int at_least)
{
    long long want = std::max<long long>(2 * std::max<long long>(names, 0) + 1, at_least);
    if (want >= DBCREATE_MAX_BUCKETS) want = DBCREATE_MAX_BUCKETS;
    long long n = want;
    while (n < DBCREATE_MAX_BUCKETS && !is_prime(n)) ++n;
    // Past the largest storable count: the largest prime below it.
    if (!is_prime(n))
        for (n = want; n > 2 && !is_prime(n); --n) {}
    return static_cast<int>(n);
}

int hash_buckets_after_sort(long long names, int buckets)
{
    if (buckets >= 1 && names <= static_cast<long long>(HASH_MAX_LOAD) * buckets) return buckets;
    return std::max(buckets, hash_buckets_for(names, buckets));
}

int hash_bucket_in(const char *name, int width, int buckets)
{
    // As hashmn and hasnum: truncating remainders (sign of the dividend),
    // summed, then folded.
    long long sum = 0;
    for (int off = 0; off < width; off += 4) sum += get_int(name, off) % buckets;
    if (sum < 0) sum = -sum;
    return static_cast<int>(sum % buckets) + 1;
}
