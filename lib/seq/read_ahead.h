// Reading ahead, for a request of many sequences, the division blocks that printing them will read.
//
// A BGZF division file is read a block (up to 64 KB of text) at a time, and a
// block is inflated whole: a request that prints many sequences from such a
// file spends most of its time inflating blocks, one after the other.  Before a
// sequence is printed, the blocks of the sequences a window ahead of it (their
// header lines and their residues) are queued for inflation on worker threads
// (div_prefetch), so that the printing thread mostly finds them inflated.
//
// Only offsets are computed here, from the index records: nothing is read from
// a division file, nothing is reported, nothing printed changes.  A guess that
// misses (a line length not yet measured, an assembled entry) only costs the
// inflation of a block not needed; a block not guessed is inflated when read.
// Plain division files are never read ahead: while the process has opened no
// BGZF file, planning is skipped altogether.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

// Queues the blocks that printing sequence seq (its FASTA header and its
// residues) will read, from the division files already open; at most budget
// blocks.  Returns the number queued or being inflated.
int seq_read_ahead(int seq, int budget);

// The window of a request of `count` items printed in order: what has been
// planned, and how many blocks were queued for each planned item not yet printed.
struct read_ahead_window {
    size_t planned = 0;
    std::deque<int> blocks;
    int queued = 0;
};

// Blocks queued for items not yet printed, at most.
constexpr int READ_AHEAD_BLOCKS = 96;
// Items planned ahead of the one printed, at most.
constexpr size_t READ_AHEAD_ITEMS = 256;

// Before item i of count is printed: forgets the items before it, then plans
// items i, i + 1, ... with plan(j, budget) (which returns the blocks it queued)
// while the window has room.
void read_ahead_before(read_ahead_window &w, size_t i, size_t count, const std::function<int(size_t, int)> &plan);
