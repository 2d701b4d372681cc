// Dynamic lists: in-memory ordered sets of names, each name carrying one pointer of the caller's.
//
// A list is a binary search tree with parent links.  It is not balanced on
// insertion; a search that is allowed to create and passes 300 nodes or more
// rebuilds the whole tree perfectly balanced from an in-order array.  Names are
// compared byte by byte as unsigned values, a prefix comparing lower.
//
// Invariants:
//  1. names are unique within a list;
//  2. node_count equals the number of nodes reachable from root;
//  3. every node's parent is the node whose left or right child it is (null at the root);
//  4. the list never owns what a node's extra points to.
//
// The handle and its nodes belong to this module: the caller holds pointers to
// them and releases the list with free_dynlist (or, in tests, dynlist_reset).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct dynlist_node {
    std::string name;       // the node's own copy; name.data() is what the finds return
    dynlist_node *left;     // names lower than name
    dynlist_node *right;    // names higher than name
    dynlist_node *parent;   // null for the root
    void *extra;            // the caller's pointer, null at creation
    size_t slot;            // position in the owning list's node store
};

struct dynlist {
    dynlist_node *root;     // null when the list is empty
    int32_t node_count;
    // Owner of every node; tree links above are non-owning.  Removal swaps the
    // last slot into the freed one, so a node's address never changes while it lives.
    std::vector<std::unique_ptr<dynlist_node>> nodes;
};

// New empty list, or null when memory runs out.
dynlist *init_dynlist(void);

// Looks name up; when absent and create is non-zero, adds it (extra null).
// Returns the list's own copy of the name, or null (absent without create, no
// memory for the node, or a rebalancing found the tree inconsistent).  On
// success *node_out (when node_out is not null) receives the node.
char *find_g_dynlist(const char *name, dynlist *list, int create, dynlist_node **node_out);

// Same for lists whose callers never use the extra pointer.
char *find_dynlist(const char *name, dynlist *list, int create);

// Walks the list in name order.  *cursor is null to start, then the node last
// returned; returns the next name and moves *cursor onto its node, or null at the
// end (cursor left on the last node), for an empty list and for a null list.
char *next_dynlist(dynlist *list, dynlist_node **cursor);

// Removes name: 1, or 0 when absent.  What the node's extra points to is not freed.
int remove_dynlist(const char *name, dynlist *list);

// Number of names (0 for a null list).
int sizeof_dynlist(dynlist *list);

// Frees every node and the handle; extra data is not freed.  Null is accepted.
void free_dynlist(dynlist *list);

void *dynlist_get_extra(dynlist_node *node);
void dynlist_set_extra(dynlist_node *node, void *value);

// Rebuilds the tree balanced.  0: done, or nothing to do with fewer than 3 nodes;
// 1: no memory for the work array (tree unchanged); 2: the in-order walk did not
// yield node_count nodes (tree unchanged).
int optimize_dynlist(dynlist *list);

// Frees every list still alive, so that a test starts clean.  Pointers to those
// lists held anywhere become invalid.
void dynlist_reset(void);
