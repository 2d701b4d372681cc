// Name search in the sorted files: bisection over the sorted prefix, scan of the appended tail.
//
// The sorted prefix comes from the header ("SORTED": all records, "1/2SOR" n:
// records 2..n).  A file whose header states no order is measured once per run
// (records 2, 3, ... while ascending), the measure serving the lookup that made
// it; write_sorted_part can then record it in the header.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"
#include "fatal.h"

int fcode_nsortd[FCODE_SLOTS] = {0, 0, 0, 0, 0};
int fcode_measure[FCODE_SLOTS] = {1, 1, 1, 1, 0};

void names_reset(void)
{
    static const int measure0[FCODE_SLOTS] = {1, 1, 1, 1, 0};
    for (int i = 0; i < FCODE_SLOTS; ++i) {
        fcode_nsortd[i] = 0;
        fcode_measure[i] = measure0[i];
    }
}

namespace {

// The memo belongs to the files of one database: every full open drops it.
[[maybe_unused]] const bool memo_dropped_at_open = (on_index_set_open(names_reset), true);

struct sorted_file {
    int slot;
    char *buf;   // the file's global buffer
    int width;   // name width on disk
};

// Slot of one of the five files fcode serves, -1 for any other.
sorted_file sorted_kind(dir_file *dir)
{
    if (dir == nullptr) return {-1, nullptr, 0};
    if (dir == kaut) return {0, paut, AUT_NAMELEN};
    if (dir == kbib) return {1, pbib, BIB_NAMELEN};
    if (dir == kacc) return {2, pacc, acc_length_on_disk};
    if (dir == ksmj) return {3, psmj, SMJ_NAMELEN};
    if (dir == ksub) return {4, psub, SUB_NAMELEN};
    return {-1, nullptr, 0};
}

}  // namespace

int fcode(dir_file *dir, const char *name, int len)
{
    static char target[NAMELEN_MAX + 1];
    sorted_file k = sorted_kind(dir);
    if (k.slot < 0) {
        fatal("ERROR: no search by name in %s\n",
              dir != nullptr && dir->path != nullptr ? dir->path : "a file that is not open");
    }
    if (name == nullptr) return 0;
    if (len == 0) len = static_cast<int>(strnlen(name, sizeof target));
    // Never compare past the name field (or the 40-character target).
    len = std::min({len, NAMELEN_MAX, k.width});
    if (len <= 0) return 0;
    int i = 0;
    for (; i < len && name[i] != 0; ++i) target[i] = upper_ascii(name[i]);
    for (; i < len; ++i) target[i] = ' ';
    target[len] = 0;
    const size_t n = static_cast<size_t>(len);

    int &nsortd = fcode_nsortd[k.slot];
    int count = read_first_rec(dir, &nsortd);
    if (count <= 1) return 0;

    std::vector<unsigned char> rec(static_cast<size_t>(dir->reclen)), prev(rec.size());
    int found = 0;
    if (fcode_measure[k.slot] && nsortd == 0) {
        fcode_measure[k.slot] = 0;
        record_read(dir, 2, prev.data());
        if (std::memcmp(prev.data(), target, n) == 0) found = 2;
        int last = 2;
        while (last <= count - 1) {
            record_read(dir, last + 1, rec.data());
            if (std::memcmp(rec.data(), target, n) == 0) found = last + 1;
            if (std::memcmp(rec.data(), prev.data(), n) < 0) break;
            std::swap(rec, prev);
            ++last;
        }
        nsortd = last;
    } else {
        int lo = 2, hi = std::min(nsortd, count);
        while (lo <= hi && found == 0) {
            int mid = lo + (hi - lo) / 2;
            record_read(dir, mid, rec.data());
            int c = std::memcmp(target, rec.data(), n);
            if (c == 0)
                found = mid;
            else if (c < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    for (int r = std::max(2, nsortd + 1); found == 0 && r <= count; ++r) {
        record_read(dir, r, rec.data());
        if (std::memcmp(rec.data(), target, n) == 0) found = r;
    }
    if (found == 0) return 0;
    if (k.slot == 2)
        readacc(found);
    else record_read(dir, found, k.buf);
    return found;
}

dir_file *write_sorted_part(dir_file *dir)
{
    sorted_file k = sorted_kind(dir);
    if (k.slot < 0 || k.slot == 4) return dir;
    int count = read_first_rec(dir, nullptr);
    write_first_rec(dir, count, std::min(fcode_nsortd[k.slot], count));
    return dir;
}
