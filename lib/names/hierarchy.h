// Keyword and taxon trees: node creation by name, moving top-level keywords under a parent, list-end caches.
//
// Storage.  Every node is a KEYWORDS or SPECIES record whose desc field names
// the first cell D of its descendant list in SHORTL:
//   cell D       val = the node's own record number (negated once sequences
//                      are attached to the node), next = first child link
//   child link   val = the D cell of a child, next = the next child link
// Record 2 of each file is the root.  A node hangs under exactly one parent;
// there are no upward links, and children keep the order they were attached in.
//
// Invariants kept here:
//  1. A node never becomes its own ancestor: a keyword is only moved under a
//     parent that lies outside its own subtree, so every node stays reachable
//     from the root.
//  2. A name found by lookup is always resolved through its synonym chain
//     (syno > 0) to the preferred record before anything is done with it.
//  3. Every record number and cell number read from the files is checked
//     against its file before use; a descendant list or synonym chain that does
//     not end (a cycle) is fatal with a message naming the record.
//
// In-memory aids, built during a run and discarded by hierarchy_reset():
//  - liste_racines: bit list over KEYWORDS records of the keywords hanging
//    directly under the root; end_of_root_chain: a cell of the root's list from
//    which the search for its last cell starts.
//  - the last-cell cache: up to 100 (keyword, last cell as last seen) pairs,
//    first come first kept, never evicted.  A cached cell is only a starting
//    point; the true last cell is found by walking on from it.
#pragma once

#include <cstdint>

#include "store/dir_io.h"

// Size of the last-cell cache.
constexpr int FIN_DESC_CACHE_SIZE = 100;

// Top-level keyword set (bit n set: KEYWORDS record n hangs under the root).
extern uint32_t *liste_racines;      // null until the first keyword creation of the run
extern int l_liste_racines;          // words held in liste_racines
extern int end_of_root_chain;        // SHORTL cell of the root's list, 0 when not known

// Last-cell cache: tot_list pairs (list_num_ascend[i], fin_list_from_ascend[i]).
extern int list_num_ascend[FIN_DESC_CACHE_SIZE];
extern int fin_list_from_ascend[FIN_DESC_CACHE_SIZE];
extern int tot_list;

// KEYWORDS record of name (created if absent), preferred record when name is a
// synonym.  parent may be null (top level); an absent parent is created at the
// top level first.  An existing top-level keyword asked for with a parent is
// moved under it, once; a keyword that already has a parent other than the
// root, or whose parent would be itself or one of its descendants, stays where
// it is.  On return pkey holds the returned record.
int crekeyword(const char *parent, const char *name);

// SPECIES record of name (created if absent), preferred record when a synonym;
// an existing taxon is never moved.  parent may be null (under the root); an
// absent parent is created under the root first.  On return pspec holds the
// returned record.
int crespecies(const char *parent, const char *name);

// Creates a node called name in KEYWORDS (dir == kkey) or SPECIES (dir ==
// kspec) and links it after SHORTL cell last, which must be the last cell of
// the parent's descendant list.  Costs two new cells (the node's D cell and
// its child link).  Returns the new record number.
int cre_key_spec_node(dir_file *dir, int last, const char *name);

// Links the existing keyword child at the end of keyword parent's list.
void setkeywbranch(int parent, int child);

// Unlinks top-level keyword rec from the root's list and clears its bit.
void unsetroot(int rec);

// Non-zero when rec is a top-level keyword (0 before the set is built).
int is_keyw_root(int rec);

// Sets the bit of a new top-level keyword, growing the set when rec lies
// beyond it; when memory runs out the bit is simply not set.
void mem_new_root(int rec);

// Builds liste_racines and end_of_root_chain from the root's list.  Fatal
// "Error: no memory for init_liste_racines\n" when memory runs out.
void init_liste_racines(void);

// Last cell of keyword rec's descendant list.
int fin_desc_list(int rec);

// Forgets the top-level set, end_of_root_chain and the last-cell cache, so
// that the next keyword creation rebuilds them from the files.
void hierarchy_reset(void);
