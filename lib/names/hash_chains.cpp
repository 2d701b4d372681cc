// Hash functions and hash chains of SUBSEQ, KEYWORDS and SPECIES names.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/index_set.h"
#include "lists/lists.h"
#include "names/hash_sizes.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

int bucket_of(const char *name, int width, int buckets)
{
    if (buckets < 1) {
        fatal("ERROR: bad hash sizes %d and %d in SHORTL record 2\n", hsub, hkwsp);
    }
    return hash_bucket_in(name, width, buckets);
}

// One hashed file: its handle, buffer, name width, chain link and bucket area.
struct hashed_file {
    dir_file *dir;
    char *buf;
    int width;
    int link;
    int base;
};

hashed_file hashed_kind(dir_file *dir)
{
    int kw_base = hoffst + (hsub + 1) / 2;
    if (dir != nullptr && dir == ksub) return {ksub, psub, SUB_NAMELEN, SUB_HASH_NEXT, hoffst};
    if (dir != nullptr && dir == kspec) return {kspec, pspec, SPEC_NAMELEN, SPEC_HASH_NEXT, kw_base + (hkwsp + 1) / 2};
    return {kkey, pkey, KEY_NAMELEN, KEY_HASH_NEXT, kw_base};
}

int bucket_for(const hashed_file &k, const char *name)
{
    return k.width == SUB_NAMELEN ? hashmn(name) : hasnum(name);
}

// The SHORTL record holding bucket h, and the offset of the head in it.
struct bucket_slot {
    int recnum;
    int offset;
    unsigned char rec[LEN_SHORTL];
};

void read_bucket(const hashed_file &k, int h, bucket_slot &b)
{
    b.recnum = k.base + (h + 1) / 2;
    b.offset = h % 2 == 1 ? SHRT_VAL : SHRT_NEXT;
    record_read(kshrt, b.recnum, b.rec);
}

void write_bucket(const bucket_slot &b)
{
    record_write(kshrt, b.recnum, b.rec);
}

// Name cut to width, upper-cased and blank-padded.
void pad_upper(char *dest, const char *name, int width)
{
    int i = 0;
    for (; i < width && name[i] != 0; ++i) dest[i] = upper_ascii(name[i]);
    for (; i < width; ++i) dest[i] = ' ';
    dest[width] = 0;
}

// Records a chain may name.  The loader appends SUBSEQ records and puts them on
// their chains before it rewrites the header at the end of the entry, so the
// header count can lag behind what the file holds: take the larger.
int chain_record_count(dir_file *dir)
{
    return std::max(list_record_count(dir), dir_record_count(dir));
}

int lookup(const hashed_file &k, const char *padded)
{
    bucket_slot b;
    read_bucket(k, bucket_for(k, padded), b);
    int head = get_int(b.rec, b.offset);
    if (head == 0) return 0;
    chain_walk walk(k.dir, chain_record_count(k.dir), head);
    int cur = walk.follow(0, head);
    for (;;) {
        record_read(k.dir, cur, k.buf);
        if (std::memcmp(k.buf, padded, static_cast<size_t>(k.width)) == 0) return cur;
        int next = get_int(k.buf, k.link);
        if (next == 0) return 0;
        cur = walk.follow(cur, next);
    }
}

}  // namespace

int hashmn(const char *name16) { return bucket_of(name16, SUB_NAMELEN, hsub); }

int hasnum(const char *name40) { return bucket_of(name40, KEY_NAMELEN, hkwsp); }

int isenum(const char *name)
{
    static char target[SUB_NAMELEN + 1];
    if (name == nullptr) return 0;
    pad_upper(target, name, SUB_NAMELEN);
    return lookup(hashed_kind(ksub), target);
}

int iknum(const char *name, dir_file *dir)
{
    static char target[KEY_NAMELEN + 1];
    if (name == nullptr) return 0;
    pad_upper(target, name, KEY_NAMELEN);
    return lookup(hashed_kind(dir == kspec ? kspec : kkey), target);
}

void addhsh(int recnum, dir_file *dir)
{
    hashed_file k = hashed_kind(dir);
    record_read(k.dir, recnum, k.buf);
    bucket_slot b;
    read_bucket(k, bucket_for(k, k.buf), b);
    int head = get_int(b.rec, b.offset);
    // Inserting the head again would make it link to itself.
    if (head == recnum) return;
    if (head != 0) {
        int count = chain_record_count(k.dir);
        if (head < 2 || head > count) damaged_link(k.dir, 0, head, count);
    }
    put_int(b.rec, b.offset, recnum);
    write_bucket(b);
    put_int(k.buf, k.link, head);
    record_write(k.dir, recnum, k.buf);
}

void suphsh(int recnum, dir_file *dir)
{
    hashed_file k = hashed_kind(dir);
    record_read(k.dir, recnum, k.buf);
    int successor = get_int(k.buf, k.link);
    bucket_slot b;
    read_bucket(k, bucket_for(k, k.buf), b);
    int head = get_int(b.rec, b.offset);
    if (head == 0) return;
    int count = chain_record_count(k.dir);
    if (successor != 0 && (successor < 2 || successor > count)) damaged_link(k.dir, recnum, successor, count);
    if (head == recnum) {
        put_int(b.rec, b.offset, successor);
        write_bucket(b);
        put_int(k.buf, k.link, 0);
        record_write(k.dir, recnum, k.buf);
        return;
    }
    // The walk uses its own buffer: the file's buffer keeps the removed record.
    std::vector<unsigned char> rec(static_cast<size_t>(k.dir->reclen));
    chain_walk walk(k.dir, count, head);
    int cur = walk.follow(0, head);
    for (;;) {
        record_read(k.dir, cur, rec.data());
        int next = get_int(rec.data(), k.link);
        if (next == recnum) {
            put_int(rec.data(), k.link, successor);
            record_write(k.dir, cur, rec.data());
            return;
        }
        if (next == 0) return;
        cur = walk.follow(cur, next);
    }
}
