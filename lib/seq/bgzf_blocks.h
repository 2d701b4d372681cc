// Decompressed BGZF blocks shared by every stream of the process, and their decompression ahead of need on threads.
//
// A BGZF block holds at most 64 KB of text and can only be inflated whole, so
// that reading a line of it costs the inflation of the block: the cost that
// matters for BGZF division files.  This module makes it paid once a block and,
// where a reader's needs are known ahead, paid on other threads:
//   - a file is registered once its index has been checked, with its table of
//     blocks (offset in the file, offset of its text), so that any text offset
//     maps to its block without reading;
//   - one cache, bounded in bytes, holds inflated blocks for every stream of
//     every file: a stream that seeks back, or two streams on one file (the
//     loader's sequential reader and its random reads), find a block inflated;
//   - blocks can be queued for inflation on up to four worker threads, each
//     with its own htslib handle; the reading thread takes a queued block that
//     no worker has started, and waits for one being inflated only a little
//     (a worker set aside by the scheduler would hold it up): then it inflates
//     the block too, and the copy that comes second is dropped.
//
// Invariants:
//   1. A cached block has exactly the text size its table gives: a block that
//      inflates to another size, or fails to inflate, is never cached.
//   2. Worker threads never end the program or report: a block a worker cannot
//      inflate is given up, and the reading thread inflates it itself and
//      reports the fault (bgzf_blocks_get returns null).
//   3. Apart from the blocks streams hold, the cache keeps at most
//      BGZF_CACHE_BYTES of text, and at most BGZF_MAX_QUEUED blocks wait for a
//      worker.
//   4. The workers are stopped and joined before the process exits and by
//      bgzf_blocks_reset; they are started again on the next queued block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <htslib/bgzf.h>

// Text bytes of inflated blocks kept (a block holds at most 64 KB).
constexpr size_t BGZF_CACHE_BYTES = 32u << 20;
// Blocks waiting for a worker at most: with the blocks being inflated, well
// under the cache, so that a block inflated ahead is not dropped before it is read.
constexpr size_t BGZF_MAX_QUEUED = 256;

// One block's text: text[i] is byte start + i of the file's text.
struct bgzf_block {
    int64_t start = 0;
    std::vector<char> text;
};

// Registers the checked BGZF file path (sb: its stat) whose blocks start at
// compressed offsets c[k] with their text at offsets u[k] (u[0] = 0, strictly
// increasing; u has one more entry: the text size).  Returns the file's number.
// A path registered with the same identity (device, inode, size, time stamp)
// keeps its number and its cached blocks; with another identity its blocks are
// dropped.
int bgzf_blocks_register(const std::string &path, const struct stat &sb, std::vector<uint64_t> c,
                         std::vector<int64_t> u);

// The block of file holding text offset at (< text size).
size_t bgzf_blocks_find(int file, int64_t at);
// Text offset where block k starts (k = count: the text size).
int64_t bgzf_blocks_start(int file, size_t k);

// Block k of file: from the cache, after the worker inflating it, or inflated
// here with fp (a handle of the file opened by the caller).  Null when it cannot
// be inflated or does not have the size its table gives.  Blocks ahead_first..
// ahead_last are queued first, as bgzf_blocks_prefetch does (none when first >
// last).
std::shared_ptr<const bgzf_block> bgzf_blocks_get(int file, size_t k, BGZF *fp, size_t ahead_first = 1,
                                                  size_t ahead_last = 0);

// Queues blocks first..last (inclusive, clipped to the file) for inflation on
// the workers.  Returns how many of them are queued or being inflated after
// the call (cached ones do not count).  Stops queueing when BGZF_MAX_QUEUED
// blocks wait.
int bgzf_blocks_prefetch(int file, size_t first, size_t last);

// Stops the workers and forgets every file and block.
void bgzf_blocks_reset();
