// Short lists (SHORTL cells), long lists (LONGL blocks), list fields of index records, and bit lists.
//
// SHORTL record (8 bytes)            LONGL record (256 bytes)
// OFFSET SIZE FIELD                  OFFSET SIZE FIELD
//   0     4   val   element            0   252   vals  63 elements, slots 0.. filled without gaps
//   4     4   next  next cell, 0=end 252     4   next  next block, 0 = last
//
// Invariants kept by every operation here:
//  1. A list holds no value twice.  A short list keeps insertion order (new values
//     go to the end); a long list has no meaningful order.
//  2. In a long list every block but the last is full (63 values).
//  3. Cells and blocks are only appended (record count + 1) and never reused; a
//     value that leaves a list leaves its cell or block behind, unreferenced.
//  4. A link read from disk is checked against the file's record count before it
//     is followed, and no walk takes more steps than the file has records: a
//     damaged chain ends the program with a message naming the file.
//
// Result codes of the list operations.
#pragma once

#include <cstdint>
#include <vector>

#include "store/dir_io.h"

constexpr int LIST_CHANGED = 1;   // the list was changed
constexpr int LIST_NOTHING = 2;   // nothing to do, or (cell/block level) the removed value was the only one
constexpr int LIST_INVALID = 3;   // value not in the list, or invalid arguments

// ---- short lists -------------------------------------------------------
// Appends value to the list whose first cell is first, or, when first lies past
// the last cell (count + 1 is the usual designation), starts a new list in cell
// count + 1.  1 = added, 2 = already present.
int addshrt(int first, int value);
// Appends, in order, those of values that the list does not hold yet, with one
// walk of the list (addshrt walks it for every value).  Returns the list's
// designation afterwards: first, or the first new cell when first was 0 or past
// the last cell (the caller stores it); first when nothing was added.
int addshrt_many(int first, const std::vector<int> &values);
// Removes value.  1 = removed; 2 = it was the only element (nothing written: the
// owner must clear its designation); 3 = not found, or first is 0.
int supshrt(int first, int value);
// Appends value after cell tail, the last cell of a list that the caller knows
// does not hold value: what addshrt writes, without walking the list.  Returns
// the new cell, or 0 (nothing written) when tail is not a last cell.
int addshrt_at_tail(int tail, int value);

// ---- long lists --------------------------------------------------------
// Adds value to the list whose first block is first, or, when first lies past the
// last block (count + 1 is the usual designation), starts a new list in block
// first, which becomes the last block in use.  1 = added, 2 = value is 0 or already present.
int addlng(int first, int value);
// Removes value; the last value of the list takes its slot.  1 = removed; 2 = it was
// the only element (nothing written); 3 = not found, or first is 0.
int suplng(int first, int value);
// The removal suplng makes, for a value that lies in the last block of its list,
// found from `hint`, a block known to be the list's last or the one before it
// (a cached tail), without walking the list from its head.  Returns the list's
// last block afterwards, or 0 when nothing was done (the value is not in the
// last block, or removing it could empty the list): the caller then takes the
// general path.  Lists hold no duplicates, so the result is the same.
int suplng_near_tail(int hint, int value);

// ---- list fields of index records --------------------------------------
// Adds value to the list held in field `field` (f1 = first integer after the name)
// of record recnum of dir, or removes it when field is negative (-f = field f).
// *list (if list is not null) receives the designation afterwards, 0 when empty.
// 1 = changed, 2 = nothing changed, 3 = invalid call (wrong file, field 0 or out of range).
// mdlng keeps SUBSEQ f3 negated, and for KEYWORDS and SPECIES keeps the sign of the
// first descendant cell (negative = sequences attached) in step with the lists.
int mdshrt(dir_file *dir, int recnum, int field, int value, int *list);
int mdlng(dir_file *dir, int recnum, int field, int value, int *list);

// ---- bit lists: element n (from 1) is bit (n-1) % 32 of word (n-1) / 32 ----
// Clears lenw words of bits, then sets the bit of every value of the long list at first.
void lngbit(int first, uint32_t *bits);
void bit1(uint32_t *bits, int n);                 // n < 1 is ignored
void bit0(uint32_t *bits, int n);
int testbit(const uint32_t *bits, int n);         // 1 when set, 0 otherwise (and for n < 1)
// Smallest n with from < n <= to whose bit is set; 0 if none or from >= to.
int irbit(const uint32_t *bits, int from, int to);
// Number of elements set among 1..n.
int bcount(const uint32_t *bits, int n);
// Word by word over `words` words; dest may be one of the operands.
void et(uint32_t *dest, const uint32_t *a, const uint32_t *b, int words);
void ou(uint32_t *dest, const uint32_t *a, const uint32_t *b, int words);
void non(uint32_t *dest, const uint32_t *src, int words);

// ---- chain checking, shared with the hash chains -----------------------
// Record count held in record 1 of dir (fatal through dir_readerr if unreadable).
int list_record_count(dir_file *dir);
// FATAL_CHAIN_START (from 0: the head itself) or FATAL_CHAIN_LINK of fatal.h.
[[noreturn]] void damaged_link(dir_file *dir, int from, int link, int count);
// FATAL_CHAIN_LOOP of fatal.h.
[[noreturn]] void damaged_loop(dir_file *dir, int start);

// Follows one chain of dir: every link must name a record 2..count, and the walk
// may not take more steps than the file has records.
struct chain_walk {
    dir_file *dir;
    int count;
    int start;
    long steps = 0;
    chain_walk(dir_file *d, int cnt, int first) : dir(d), count(cnt), start(first) {}
    // Checks link, read from record `from` (or the starting designation), and returns it.
    int follow(int from, int link)
    {
        if (link < 2 || link > count) damaged_link(dir, from, link, count);
        if (++steps > count) damaged_loop(dir, start);
        return link;
    }
};

// Last record of the chain of dir that goes on from record `from` (a checked
// walk).  Every record passed is read into buf, which holds the last one on
// return; next_at is where a record keeps its link (SHRT_NEXT, LNG_NEXT).
int chain_last(dir_file *dir, int from, char *buf, int next_at);

// ---- whole lists as vectors ------------------------------------------------
// Values of the short list whose first cell is first (empty for 0), in list
// order, and the non-zero slots of every block of the long list whose first block
// is first (a 0 slot between values is skipped).  Both walk the chain through
// local buffers, leaving pshrt and plng alone; a damaged chain is fatal.
std::vector<int> short_list_to_vector(int first);
std::vector<int> long_list_to_vector(int first);

// ---- remembered tails of long short lists (short_list_tails.cpp) -----------
// The last cell of a list of at least SHORT_TAIL_MIN_CELLS cells, and the
// largest magnitude of its values, remembered by addshrt.
constexpr int SHORT_TAIL_MIN_CELLS = 16;
struct short_tail {
    int tail;
    long long max_abs;
};
// What is remembered of the list whose first cell is first, or null.
const short_tail *short_tail_find(int first);
void short_tail_note(int first, int tail, long long max_abs);
// To be called by whatever takes a cell out of a list or moves values between
// its cells: for that list, or for every list when it is not known which.
void short_tail_forget(int first);
void short_tails_forget_all(void);

// Forgets the remembered tails; for the common reset call.
void lists_reset(void);
