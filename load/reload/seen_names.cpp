// The entry names a reload's planning has met: insertion and lookup in fixed 16-byte keys.
#include "reload/seen_names.h"

#include <cstring>
#include <string_view>

namespace {

constexpr size_t KEY = 16;
constexpr size_t FIRST_SLOTS = 1024;

using key_t16 = std::array<char, KEY>;

key_t16 key_of(const char *name, size_t len)
{
    // Shorter names are padded with NUL bytes, so equal names give equal keys; len must not exceed
    // KEY.
    key_t16 k{};
    std::memcpy(k.data(), name, len);
    return k;
}

size_t home(const key_t16 &k, size_t mask) { return std::hash<std::string_view>()(std::string_view(k.data(), KEY)) & mask; }

bool is_empty(const key_t16 &k)
{
    for (char c : k)
        if (c != 0) return false;
    return true;
}

// Slot of k, or the empty slot where it belongs.
size_t find_slot(const std::vector<key_t16> &slots, const key_t16 &k)
{
    // The mask works only for a power of two, kept by starting at 1024 and doubling. Probing ends
    // because growth leaves empty slots.
    size_t mask = slots.size() - 1;
    size_t i = home(k, mask);
    while (!is_empty(slots[i]) && slots[i] != k) i = (i + 1) & mask;
    return i;
}

// Room for one more name at most 7 slots in 10 taken.
void grow_if_full(seen_names &set)
{
    // With 1024 slots, 716 names fit (7160 <= 7168); the next insertion doubles the table, even if
    // its name is a repeat.
    if (!set.slots.empty() && (set.count + 1) * 10 <= set.slots.size() * 7) return;
    std::vector<key_t16> grown(set.slots.empty() ? FIRST_SLOTS : set.slots.size() * 2);
    // Slots depend on the mask, so each key is placed anew.
    for (const key_t16 &k : set.slots)
        if (!is_empty(k)) grown[find_slot(grown, k)] = k;
    set.slots.swap(grown);
}

}   // namespace

bool seen_names_insert(seen_names &set, const char *name)
{
    size_t len = std::strlen(name);
    // An empty name would give the all-zero key that marks a free slot, so a flag holds it.
    if (len == 0) {
        bool added = !set.has_empty;
        set.has_empty = true;
        return added;
    }
    if (len > KEY) return set.longer.insert(name).second;
    // Growing comes first: it creates the initial table and would invalidate a slot index found
    // earlier.
    grow_if_full(set);
    key_t16 k = key_of(name, len);
    size_t at = find_slot(set.slots, k);
    if (!is_empty(set.slots[at])) return false;
    set.slots[at] = k;
    ++set.count;
    return true;
}

bool seen_names_contains(const seen_names &set, const char *name)
{
    size_t len = std::strlen(name);
    if (len == 0) return set.has_empty;
    if (len > KEY) return set.longer.count(name) != 0;
    // Without slots, find_slot would read outside the vector.
    if (set.slots.empty()) return false;
    key_t16 k = key_of(name, len);
    return !is_empty(set.slots[find_slot(set.slots, k)]);
}
