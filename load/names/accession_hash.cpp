// Accession hash: building the table from ACCESS, entering, looking up and creating accession records.
#include "names/accession_hash.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "db/index_set.h"
#include "db/records.h"

namespace {

constexpr int ACC_WIDTH = ACC_NAMELEN;    // accession characters in the memory form of a record
constexpr int MIN_BUCKETS = 1000000;
constexpr int32_t REDUCE_ABOVE = 58040090;   // 37 * 58040090 + 127 still fits in 31 bits

struct acchash_state {
    int modulo = 0;                  // number of buckets; 0 while no table is built
    std::vector<int> acchashcode;    // bucket heads, 0 = empty
    std::vector<int> acctabnext;     // per record number: next record of its bucket, 0 = end
    int maxacctab = 0;               // highest record number acctabnext holds
};
acchash_state st;

// Makes acctabnext hold record number recnum.  False (table unchanged) when it cannot.
bool grow_to(int recnum)
{
    int cap = st.maxacctab;
    while (recnum > cap) {
        int64_t next = static_cast<int64_t>((static_cast<double>(cap) + 100) * 1.3);
        if (next > INT_MAX - 1) next = INT_MAX - 1;
        if (next <= cap) return false;
        cap = static_cast<int>(next);
    }
    if (cap == st.maxacctab) return true;
    try {
        st.acctabnext.resize(static_cast<size_t>(cap) + 1, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    st.maxacctab = cap;
    return true;
}

// Enters record r, whose memory form pacc holds, at the head of its bucket.
void enter_current(int r)
{
    char name[ACC_WIDTH + 1];
    name_from_record(name, pacc, ACC_WIDTH);
    int b = acchash(name, st.modulo);
    st.acctabnext[static_cast<size_t>(r)] = st.acchashcode[static_cast<size_t>(b)];
    st.acchashcode[static_cast<size_t>(b)] = r;
}

// A dead record is all "x" over its first 8 accession characters (6 in a
// database of 6-character numbers, whose memory form adds blanks).
bool is_dead(const char *acc)
{
    int width = std::min(std::max(acc_length_on_disk, 1), ACC_DEAD_LEN);
    for (int i = 0; i < width; ++i)
        if (acc[i] != 'x') return false;
    return true;
}

bool build_table(int n)
{
    if (n < 1) n = 1;   // a damaged header must not size the tables negatively
    st.modulo = std::max(n / 4, MIN_BUCKETS);
    st.acchashcode.assign(static_cast<size_t>(st.modulo), 0);
    int64_t cap = static_cast<int64_t>(1.5 * n + 100);
    st.maxacctab = static_cast<int>(std::min<int64_t>(cap, INT_MAX - 1));
    st.acctabnext.assign(static_cast<size_t>(st.maxacctab) + 1, 0);
    for (int64_t rr = 2; rr <= n; ++rr) {
        int r = static_cast<int>(rr);
        readacc(r);
        if (!is_dead(pacc)) enter_current(r);
    }
    return true;
}

}  // namespace

int acchash(const char *text, int m)
{
    if (m <= 0) return 0;
    int64_t h = 0;
    for (const char *p = text; *p; ++p) {
        h = 37 * h + static_cast<signed char>(*p);
        // Bytes above 127 can drive h negative; reducing on both sides keeps it
        // bounded and changes nothing for 7-bit text, where h is never negative.
        if (h > REDUCE_ABOVE || h < -REDUCE_ABOVE) h %= m;
    }
    return static_cast<int>((h < 0 ? -h : h) % m);
}

int *init_acchash(void)
{
    hashacc_reset();
    int n = read_first_rec(kacc, nullptr);
    try {
        build_table(n);
    } catch (const std::bad_alloc &) {
        hashacc_reset();
        return nullptr;
    }
    return st.acchashcode.data();
}

void accaddhash(int recnum)
{
    if (st.modulo == 0 || recnum < 1) return;
    if (!grow_to(recnum)) return;
    readacc(recnum);
    enter_current(recnum);
}

int acchashfind(const char *name)
{
    if (st.modulo == 0 || !name) return 0;
    size_t len = std::strlen(name);
    // A name longer than the memory form could only match its own first
    // characters, which is a different accession number.
    if (len > static_cast<size_t>(ACC_WIDTH)) return 0;
    int r = st.acchashcode[static_cast<size_t>(acchash(name, st.modulo))];
    if (r == 0) return 0;
    char padded[ACC_WIDTH + 1];
    padtosize(padded, name, ACC_WIDTH);
    // A chain never holds more records than the table; the bound stops a loop
    // that a record entered twice would make.
    for (int64_t steps = 0; r > 0 && r <= st.maxacctab && steps <= st.maxacctab; ++steps) {
        readacc(r);
        if (std::memcmp(pacc, padded, ACC_WIDTH) == 0) return r;
        r = st.acctabnext[static_cast<size_t>(r)];
    }
    return 0;
}

int find_cre_acc(const char *name, int create)
{
    int found = acchashfind(name);
    if (found || !create || st.modulo == 0 || !name) return found;
    size_t len = std::strlen(name);
    // A name the disk form cannot hold whole would come back cut, hash
    // elsewhere and be created again at every call.
    if (len == 0 || len > static_cast<size_t>(std::min(acc_length_on_disk, ACC_WIDTH))) return 0;

    int nsorted = 0;
    int a = read_first_rec(kacc, &nsorted);
    if (a < 1 || a >= INT_MAX - 1 || !grow_to(a + 1)) return 0;
    std::memset(pacc, 0, ACC_MEMLEN);
    char padded[ACC_WIDTH + 1];
    padtosize(padded, name, ACC_WIDTH);
    std::memcpy(pacc + ACC_ACC, padded, ACC_WIDTH);
    put_int(pacc, ACC_PLSUB, 0);
    writeacc(a + 1);
    write_first_rec(kacc, a + 1, nsorted);
    accaddhash(a + 1);
    return a + 1;
}

int acchash_buckets(void)
{
    return st.modulo;
}

int acchash_capacity(void)
{
    return st.maxacctab;
}

void hashacc_reset(void)
{
    st = {};
}
