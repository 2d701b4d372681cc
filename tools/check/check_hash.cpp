// idxcheck: the hash chains of SUBSEQ, KEYWORDS and SPECIES names, and the uniqueness of names.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "names/names.h"
#include "db/records.h"
#include "store/fnv.h"

namespace {

// Walks the bucket chains of SUBSEQ, KEYWORDS and SPECIES, whose heads sit two to a SHORTL record,
// and reports broken links, records on a wrong chain or on none, and repeated names.
// check_hash_chains works out where each area lies and hands it to check_area, which marks what
// the chains reach and then sorts name fingerprints to find duplicates. The SUBSEQ index outlives
// the check in db.sub_names, in the form name_index_find searches. The files must be open, the
// hash sizes read and sub_kind filled in before any of this runs.
struct hash_area {
    int file;
    int base;       // SHORTL record before the area's first
    int buckets;
    int link_off;   // offset of hash_next in the file's records
    int namelen;
};

// Keeps bits 16 to 47 of the 64-bit hash. Different names can share a fingerprint, so a match must
// be confirmed on the name bytes.
uint32_t name_fingerprint(const char *name, int n)
{
    return static_cast<uint32_t>(store_fnv64(name, static_cast<size_t>(n)) >> 16);
}

// The records whose name an earlier record already has, each with the first
// record of that name, in record order.  Records of one fingerprint are few
// (those of one name, and a rare collision): each is compared with the first
// record of every distinct name met so far in its group.
std::vector<std::pair<int, int>> repeated_names(check_db &db, const name_index &ix)
{
    std::vector<std::pair<int, int>> dups;
    check_file &cf = db.f[ix.file];
    std::vector<std::pair<std::string, int>> names;   // distinct names of the group, with their first record
    for (size_t i = 0; i < ix.by_hash.size();) {
        size_t j = i + 1;
        while (j < ix.by_hash.size() && ix.by_hash[j].first == ix.by_hash[i].first) j++;
        if (j - i > 1) {
            names.clear();
            // Within a group the pairs ascend by record, so the first holder of a name met here is
            // its lowest record.
            for (size_t k = i; k < j; k++) {
                int r = ix.by_hash[k].second;
                // The name is copied because the next rec call on this file overwrites the buffer.
                std::string name(cf.rec(r), static_cast<size_t>(ix.namelen));
                auto same = std::find_if(names.begin(), names.end(), [&](const auto &n) { return n.first == name; });
                if (same != names.end()) dups.push_back({r, same->second});
                else names.push_back({std::move(name), r});
            }
        }
        i = j;
    }
    std::sort(dups.begin(), dups.end());
    return dups;
}

// Odd buckets use the SHRT_VAL half, even ones SHRT_NEXT: buckets 1 and 2 share record base + 1,
// and bucket 3 opens base + 2.
int bucket_head(check_db &db, const hash_area &a, int h)
{
    const char *c = db.f[F_SHORTL].rec(a.base + (h + 1) / 2);
    return get_int(c, h % 2 == 1 ? SHRT_VAL : SHRT_NEXT);
}

// Both hash functions depend on the global bucket counts that read_hash_layout sets.
int bucket_of(const hash_area &a, const char *rec)
{
    return a.file == F_SUBSEQ ? hashmn(rec) : hasnum(rec);
}

void check_area(check_db &db, const hash_area &a)
{
    check_file &cf = db.f[a.file];
    std::vector<char> on_chain(static_cast<size_t>(cf.count) + 1, 0);
    if (a.buckets % 2 == 1) {
        // With 5 buckets the third record holds bucket 5 and one half that belongs to no bucket.
        int spare = get_int(db.f[F_SHORTL].rec(a.base + (a.buckets + 1) / 2), SHRT_NEXT);
        if (spare != 0)
            violation(db, F_SHORTL, a.base + (a.buckets + 1) / 2,
                      "the half after the last %s bucket holds %d instead of 0", cf.name, spare);
    }
    for (int h = 1; h <= a.buckets; h++) {
        int r = bucket_head(db, a, h);
        int from = 0;
        while (r != 0) {
            if (!cf.valid(r)) {
                if (from == 0)
                    violation(db, F_SHORTL, a.base + (h + 1) / 2, "the head of %s bucket %d is %d, not a record (2..%d)",
                              cf.name, h, r, cf.count);
                else
                    violation(db, a.file, from, "hash_next is %d, not a record (2..%d)", r, cf.count);
                break;
            }
            // The marks are shared by all buckets of the area, so no record is followed twice and
            // even a looping chain ends.
            if (on_chain[r]) {
                violation(db, a.file, r, "reached twice on the hash chains (from %s bucket %d): the chain loops or two chains join",
                          cf.name, h);
                break;
            }
            on_chain[r] = 1;
            const char *p = cf.rec(r);
            if (a.file == F_SUBSEQ && db.sub_kind[r] == SK_DELETED) {
                violation(db, a.file, r, "deleted record on the hash chain of bucket %d", h);
            } else {
                int want = bucket_of(a, p);
                if (want != h)
                    violation(db, a.file, r, "on the chain of bucket %d, but its name belongs to bucket %d", h, want);
            }
            from = r;
            r = get_int(cf.rec(from), a.link_off);
        }
    }
    name_index ix;
    ix.file = a.file;
    ix.namelen = a.namelen;
    for (int r = 2; r <= cf.count; r++) {
        if (a.file == F_SUBSEQ && db.sub_kind[r] != SK_ENTRY && db.sub_kind[r] != SK_SUBSEQ) continue;
        ix.by_hash.push_back({name_fingerprint(cf.rec(r), a.namelen), r});
    }
    // Sorted by fingerprint, then record: repeated_names needs equal fingerprints side by side,
    // and name_index_find searches by halving.
    std::sort(ix.by_hash.begin(), ix.by_hash.end());
    std::vector<std::pair<int, int>> dups = repeated_names(db, ix);   // (record, first of its name)
    size_t next_dup = 0;
    for (int r = 2; r <= cf.count; r++) {
        // This must skip the same records as the loop that filled the index. A duplicate skipped
        // only here would hold next_dup back and hide the later ones.
        if (a.file == F_SUBSEQ && db.sub_kind[r] != SK_ENTRY && db.sub_kind[r] != SK_SUBSEQ) continue;
        const char *p = cf.rec(r);
        bool root = a.file != F_SUBSEQ && r == 2;   // the roots need not be found by name
        if (!on_chain[r] && !root)
            violation(db, a.file, r, "not on the hash chain of its bucket %d", bucket_of(a, p));
        if (next_dup < dups.size() && dups[next_dup].first == r) {
            int first = dups[next_dup++].second;
            if (a.file == F_SUBSEQ)
                violation(db, a.file, r, "same name as record %d (sequence names are unique)", first);
            else
                warning(db, a.file, r, "same name as record %d", first);
        }
    }
    if (a.file == F_SUBSEQ) db.sub_names = std::move(ix);
}

}   // namespace

void check_hash_chains(check_db &db)
{
    // Areas follow one another in whole records: with hoffst 2 and hsub 5, SUBSEQ takes records 3
    // to 5, so kbase is 5 and keyword bucket 1 is in record 6.
    int kbase = db.hoffst + (db.hsub + 1) / 2;
    const hash_area areas[] = {
        {F_SUBSEQ, db.hoffst, db.hsub, SUB_HASH_NEXT, SUB_NAMELEN},
        {F_KEYWORDS, kbase, db.hkwsp, KEY_HASH_NEXT, KEY_NAMELEN},
        {F_SPECIES, kbase + (db.hkwsp + 1) / 2, db.hkwsp, SPEC_HASH_NEXT, SPEC_NAMELEN},
    };
    for (const hash_area &a : areas) check_area(db, a);
}

// Returns the lowest record with this name, or 0. The name must have ix.namelen bytes, filled out
// as in the records, and must not point into this file's own rec buffer, which the search
// overwrites.
int name_index_find(check_db &db, const name_index &ix, const char *name)
{
    uint32_t h = name_fingerprint(name, ix.namelen);
    // INT32_MIN sorts before any record number, so the search lands on the first pair with this
    // fingerprint.
    auto it = std::lower_bound(ix.by_hash.begin(), ix.by_hash.end(), std::make_pair(h, INT32_MIN));
    for (; it != ix.by_hash.end() && it->first == h; ++it)
        if (std::memcmp(db.f[ix.file].rec(it->second), name, static_cast<size_t>(ix.namelen)) == 0) return it->second;
    return 0;
}
