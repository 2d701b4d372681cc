// Name trees: in-memory search trees over the names of SMJYT, BIBLIO and AUTHOR, creating new records on demand.
//
// A tree mirrors one record file whose records begin with a blank-padded name.
// It is loaded once (every live name of the file), and every name created
// through it is written at once to the file (record and header record), so the
// file is always complete.
//
// Two trees of nodes make one index_bt:
//  - the main tree (sorted_root), built perfectly balanced at load time from the
//    file's sorted part merged with its sorted tail; later it receives the new
//    names in batches;
//  - the tree of new names (unsorted_root), which takes the names created since
//    the last batch.  It is rebuilt balanced when a creation reaches depth 51,
//    and poured into the main tree, middle names first, every 1000 names, so the
//    large main tree is never rebuilt during a run.
//
// Invariants:
//  1. a name occurs once in the union of the two trees, and once in the file
//     (a damaged file that repeats a name keeps its lowest record, with a warning);
//  2. names compare byte by byte as unsigned values, a prefix comparing lower;
//     both trees are search trees under that order;
//  3. deleted records (all "x" over min(key_len, 60) characters) have no node;
//  4. a node's address, and so the address of its extra word, never changes
//     while its tree lives;
//  5. while by_name_complete, by_name maps every name of both trees to its
//     node: lookups go through it, the trees keep their shapes (and the pours
//     their cost) as described, but a search no longer descends a main tree
//     that new names, arriving in order, make deeper as the run goes on.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/dir_io.h"

struct bt_node {
    std::string_view name;   // the key without trailing blanks (held by the tree's name store)
    int32_t rec_num;    // record number in the file; 0 only in a node just made by a creating search
    int extra;          // the caller's word (trees with extra words), 0 for every new or loaded name
    bt_node *left;      // names lower than name
    bt_node *right;     // names higher than name
};

struct index_bt {
    dir_file *dir;            // the record file mirrored
    bt_node *sorted_root;     // main tree
    bt_node *unsorted_root;   // names created since the last pour
    int32_t last_rec;         // number of the file's last record, as in its header
    int32_t sorted_count;     // nodes in the main tree
    int32_t unsorted_count;   // nodes in the tree of new names
    int32_t last_sorted;      // sorted-part boundary read from the header (0: none); never changed here
    int key_len;              // leading characters of a record that form its name (1..100)
    int32_t max_unsorted;     // 1000: size at which the new names are poured into the main tree
    std::vector<char> rec_buf;   // one record of the file
    int with_extra;           // whether callers use the extra word
    // Every node of both trees, in blocks that never move; the tree links
    // point into them.  A name repeated in a damaged file keeps a node here
    // that no tree and no lookup reaches.
    std::deque<bt_node> nodes;
    // The characters of every name, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> name_blocks;
    size_t name_block_used = 0;
    // Open addressing over the nodes (invariant 5): a slot holds the upper 32
    // bits of the name's hash above 1 + the node's index in nodes; 0 is empty.
    // At most 7 slots in 10 are taken, so a lookup probes about two.
    std::vector<uint64_t> by_name;
    size_t by_name_used = 0;
    bool by_name_complete = false;
};

// Loads every live name of file (an open record file whose header record is
// record 1) into a new tree.  key_len is at most 100; a key longer than the
// record is cut to the record.  Null when key_len is out of range or memory runs
// out (what was built is released).  A read error ends the program (dir_readerr).
index_bt *load_index_bt(dir_file *file, int key_len, int with_extra);

// Record number of name (its first key_len characters, trailing blanks ignored)
// in the tree's file.  When the name is new and create is non-zero, appends a
// record holding the blank-padded name and zeros, and rewrites the header record
// (a write error ends the program through dir_writeerr).  0 when the name is
// absent and create is 0, or when memory for a new node runs out.  When
// extra_out is not null it receives the address of the name's extra word (null
// for a tree loaded without extra words), valid as long as the tree lives.
int find_key(const char *name, index_bt *tree, int create, int **extra_out);

// Flushes the tree's file (a failure ends the program through dir_writeerr) and
// frees the tree.  Null is accepted.
void free_index_bt(index_bt *tree);

// Frees every tree still alive without touching their files (which may already
// be closed), so that a test starts clean.  Pointers to those trees become invalid.
void arbrebin_reset(void);
