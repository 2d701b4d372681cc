// Bit lists in memory: element n (from 1) is bit (n - 1) % 32 of word (n - 1) / 32.

#include <bit>
#include <cstdint>

#include "lists/lists.h"

// Keeps sets of integers from 1 up, packed 32 to a word. The caller sizes the arrays: no upper
// bound is checked here.
void bit1(uint32_t *bits, int n)
{
    if (n < 1) return;
    bits[(n - 1) / 32] |= uint32_t(1) << ((n - 1) % 32);
}

void bit0(uint32_t *bits, int n)
{
    if (n < 1) return;
    bits[(n - 1) / 32] &= ~(uint32_t(1) << ((n - 1) % 32));
}

int testbit(const uint32_t *bits, int n)
{
    if (n < 1) return 0;
    return (bits[(n - 1) / 32] >> ((n - 1) % 32)) & 1u;
}

int irbit(const uint32_t *bits, int from, int to)
{
    if (from < 0) from = 0;
    if (from >= to) return 0;
    // Zero-based bit positions from..to-1 hold the elements from+1..to.
    int first_word = from / 32, last_word = (to - 1) / 32;
    for (int w = first_word; w <= last_word; ++w) {
        uint32_t word = bits[w];
        // Clears the positions below from: with from = 33, word 1 loses bit 0, which is element
        // 33.
        if (w == first_word) word &= ~uint32_t(0) << (from % 32);
        // The shift stays within 0..31: to = 40 gives 24, keeping bits 0..7, elements 33..40.
        if (w == last_word) word &= ~uint32_t(0) >> (31 - (to - 1) % 32);
        if (word != 0) return w * 32 + std::countr_zero(word) + 1;
    }
    return 0;
}

int bcount(const uint32_t *bits, int n)
{
    if (n < 1) return 0;
    int last_word = (n - 1) / 32;
    int total = 0;
    for (int w = 0; w < last_word; ++w) total += std::popcount(bits[w]);
    // Bits past n are masked off; n = 32 shifts by 0 and counts all of word 0.
    total += std::popcount(bits[last_word] & (~uint32_t(0) >> (31 - (n - 1) % 32)));
    return total;
}

void et(uint32_t *dest, const uint32_t *a, const uint32_t *b, int words)
{
    for (int i = 0; i < words; ++i) dest[i] = a[i] & b[i];
}

void ou(uint32_t *dest, const uint32_t *a, const uint32_t *b, int words)
{
    for (int i = 0; i < words; ++i) dest[i] = a[i] | b[i];
}

void non(uint32_t *dest, const uint32_t *src, int words)
{
    // Bits beyond the highest element in use are set too, so later scans and counts need their
    // upper limit.
    for (int i = 0; i < words; ++i) dest[i] = ~src[i];
}
