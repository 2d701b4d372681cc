// Choosing hash bucket counts from a number of names, so that chains stay short as a database grows.
//
// The bucket counts are stored in SHORTL record 2 and the bucket areas lie
// before every list cell, so they can only change where SHORTL is written
// anew: when a database is created (from the number of entries the user
// expects) and when idxsort rewrites it (from the names it holds).  Between
// two sorts a database may grow HASH_MAX_LOAD times past the size chosen
// before its chains average more than HASH_MAX_LOAD records.
#pragma once

// Average chain length past which a re-sort chooses a larger bucket count.
constexpr int HASH_MAX_LOAD = 4;

// Bucket count for `names` names: the smallest prime at or above both
// 2 * names + 1 and `at_least`, but never above the largest prime a stored
// count may be (DBCREATE_MAX_BUCKETS).
int hash_buckets_for(long long names, int at_least);

// Bucket count a re-sort keeps or chooses for `names` names now spread over
// `buckets` buckets: `buckets` while the chains average at most HASH_MAX_LOAD
// records (so a database keeps its layout byte for byte), else a larger count.
int hash_buckets_after_sort(long long names, int buckets);

// The bucket of a name of `width` characters (16 for SUBSEQ, 40 for KEYWORDS
// and SPECIES) among `buckets` buckets: hashmn and hasnum for any count.
int hash_bucket_in(const char *name, int width, int buckets);
