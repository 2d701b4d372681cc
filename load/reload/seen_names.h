// The entry names a reload's planning has met in the division file: a set of short names in fixed keys.
//
// Planning remembers every name of the file, to tell a name held twice and the
// stored entries the file no longer holds.  Entry names have at most 16
// characters: each is kept as a 16-byte key (NUL-padded) in one open-addressing
// table, 23 to 46 bytes a name where a set of strings took about 90.  A longer
// name (never made by the loader's own buffers) goes to a set of strings beside it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

struct seen_names {
    std::vector<std::array<char, 16>> slots;   // all NUL: empty
    size_t count = 0;                          // names in slots
    bool has_empty = false;                    // the empty name, which no slot can hold
    std::unordered_set<std::string> longer;    // names of more than 16 characters
};

// Adds name; false when it was there already.  Throws std::bad_alloc.
bool seen_names_insert(seen_names &set, const char *name);

// Whether name was added.
bool seen_names_contains(const seen_names &set, const char *name);
