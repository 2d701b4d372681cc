// idxcheck: the hash chains of SUBSEQ, KEYWORDS and SPECIES names, and the uniqueness of names.
#include <string>
#include <unordered_map>

#include "check/check.h"
#include "names/names.h"
#include "db/records.h"

namespace {

struct hash_area {
    int file;
    int base;       // SHORTL record before the area's first
    int buckets;
    int link_off;   // offset of hash_next in the file's records
    int namelen;
};

int bucket_head(check_db &db, const hash_area &a, int h)
{
    const char *c = db.f[F_SHORTL].rec(a.base + (h + 1) / 2);
    return get_int(c, h % 2 == 1 ? SHRT_VAL : SHRT_NEXT);
}

int bucket_of(const hash_area &a, const char *rec)
{
    return a.file == F_SUBSEQ ? hashmn(rec) : hasnum(rec);
}

void check_area(check_db &db, const hash_area &a)
{
    check_file &cf = db.f[a.file];
    std::vector<char> on_chain(static_cast<size_t>(cf.count) + 1, 0);
    if (a.buckets % 2 == 1) {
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
    std::unordered_map<std::string, int> names;
    for (int r = 2; r <= cf.count; r++) {
        if (a.file == F_SUBSEQ && db.sub_kind[r] != SK_ENTRY && db.sub_kind[r] != SK_SUBSEQ) continue;
        const char *p = cf.rec(r);
        std::string name(p, static_cast<size_t>(a.namelen));
        bool root = a.file != F_SUBSEQ && r == 2;   // the roots need not be found by name
        if (!on_chain[r] && !root)
            violation(db, a.file, r, "not on the hash chain of its bucket %d", bucket_of(a, p));
        auto [it, fresh] = names.emplace(name, r);
        if (!fresh) {
            if (a.file == F_SUBSEQ)
                violation(db, a.file, r, "same name as record %d (sequence names are unique)", it->second);
            else
                warning(db, a.file, r, "same name as record %d", it->second);
        }
    }
    if (a.file == F_SUBSEQ) db.sub_by_name = std::move(names);
}

}   // namespace

void check_hash_chains(check_db &db)
{
    int kbase = db.hoffst + (db.hsub + 1) / 2;
    const hash_area areas[] = {
        {F_SUBSEQ, db.hoffst, db.hsub, SUB_HASH_NEXT, SUB_NAMELEN},
        {F_KEYWORDS, kbase, db.hkwsp, KEY_HASH_NEXT, KEY_NAMELEN},
        {F_SPECIES, kbase + (db.hkwsp + 1) / 2, db.hkwsp, SPEC_HASH_NEXT, SPEC_NAMELEN},
    };
    for (const hash_area &a : areas) check_area(db, a);
}
