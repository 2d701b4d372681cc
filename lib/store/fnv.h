// FNV-1a over 64 bits: the checksum of the small headers and records of the database directory's own files.
//
// The files of the store (JOURNAL, IDENT, CHECKSUMS) were written from the seed
// STORE_FNV_SEED, which is not FNV's published offset basis (FNV64_BASIS, the
// seed of DIVSTAMPS): both stay as they are, since files on disk carry sums made
// with them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t STORE_FNV_SEED = 1469598103934665603ull;
inline constexpr uint64_t FNV64_BASIS = 14695981039346656037ull;

// The sum h carried on over the n bytes at p.
inline uint64_t fnv64_update(uint64_t h, const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

// The sum of the n bytes at p, from the store's seed.
inline uint64_t store_fnv64(const void *p, size_t n) { return fnv64_update(STORE_FNV_SEED, p, n); }
