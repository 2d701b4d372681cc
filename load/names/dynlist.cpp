// Dynamic lists: unbalanced search tree with parent links, rebuilt balanced when a creating search goes deep.
#include "names/dynlist.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A creating search that passes this many nodes triggers a full rebuild: cheap
// insertions most of the time, and the tree never degenerates into a long chain
// (a to-do list is built from a division file that is often in name order).
constexpr int REBUILD_DEPTH = 300;

// Every list alive, so that dynlist_reset can release what tests leave behind.
struct dynlist_state {
    std::vector<std::unique_ptr<dynlist>> live_lists;
};
dynlist_state st;

int compare_names(const std::string &a, const char *b, size_t blen)
{
    size_t n = std::min(a.size(), blen);
    int c = n ? std::memcmp(a.data(), b, n) : 0;   // memcmp compares as unsigned char
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.size() == blen) return 0;
    return a.size() < blen ? -1 : 1;
}

dynlist_node *leftmost(dynlist_node *n)
{
    while (n->left) n = n->left;
    return n;
}

// In-order successor through the parent links.
dynlist_node *successor(dynlist_node *n)
{
    if (n->right) return leftmost(n->right);
    while (n->parent && n->parent->right == n) n = n->parent;
    return n->parent;
}

// In-order listing of the tree into out; stops at limit nodes so that a
// corrupted tree (a cycle) cannot run away.  Returns the number listed.
size_t calc_list(dynlist *list, std::vector<dynlist_node *> &out, size_t limit)
{
    if (!list->root) return 0;
    for (dynlist_node *n = leftmost(list->root); n && out.size() <= limit; n = successor(n)) out.push_back(n);
    return out.size();
}

dynlist_node *add_mid_node(std::vector<dynlist_node *> &arr, long low, long high, dynlist_node *parent)
{
    if (low > high) return nullptr;
    long mid = (low + high) / 2;
    dynlist_node *n = arr[static_cast<size_t>(mid)];
    n->parent = parent;
    n->left = add_mid_node(arr, low, mid - 1, n);
    n->right = add_mid_node(arr, mid + 1, high, n);
    return n;
}

// Puts child in the place that old held under old's parent (or as root).
void replace_in_parent(dynlist *list, dynlist_node *old, dynlist_node *child)
{
    dynlist_node *p = old->parent;
    if (!p)
        list->root = child;
    else if (p->left == old)
        p->left = child;
    else
        p->right = child;
    if (child) child->parent = p;
}

// Releases node from the store: the last slot moves into its place.
void drop_node(dynlist *list, dynlist_node *node)
{
    size_t slot = node->slot;
    size_t last = list->nodes.size() - 1;
    if (slot != last) {
        std::swap(list->nodes[slot], list->nodes[last]);
        list->nodes[slot]->slot = slot;
    }
    list->nodes.pop_back();
}

dynlist_node *search(const char *name, dynlist *list, int create, int &depth)
{
    size_t len = std::strlen(name);
    dynlist_node *parent = nullptr;
    dynlist_node **link = &list->root;
    depth = 0;
    while (*link) {
        int c = compare_names((*link)->name, name, len);
        if (c == 0) return *link;
        ++depth;
        parent = *link;
        link = c > 0 ? &parent->left : &parent->right;   // node's name higher: name goes left
    }
    if (!create) return nullptr;
    try {
        if (list->nodes.size() >= static_cast<size_t>(INT32_MAX)) return nullptr;
        auto node = std::make_unique<dynlist_node>();
        node->name.assign(name, len);
        node->left = node->right = nullptr;
        node->parent = parent;
        node->extra = nullptr;
        node->slot = list->nodes.size();
        list->nodes.push_back(std::move(node));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    *link = list->nodes.back().get();
    ++list->node_count;
    return *link;
}

char *find_common(const char *name, dynlist *list, int create, dynlist_node **node_out)
{
    if (!name || !list) return nullptr;
    int depth = 0;
    dynlist_node *n = search(name, list, create, depth);
    if (!n) return nullptr;
    if (create && depth >= REBUILD_DEPTH && optimize_dynlist(list) == 2) return nullptr;
    if (node_out) *node_out = n;
    return n->name.data();
}

}  // namespace

dynlist *init_dynlist(void)
{
    try {
        auto list = std::make_unique<dynlist>();
        list->root = nullptr;
        list->node_count = 0;
        dynlist *raw = list.get();
        st.live_lists.push_back(std::move(list));
        return raw;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

char *find_g_dynlist(const char *name, dynlist *list, int create, dynlist_node **node_out)
{
    return find_common(name, list, create, node_out);
}

char *find_dynlist(const char *name, dynlist *list, int create)
{
    return find_common(name, list, create, nullptr);
}

char *next_dynlist(dynlist *list, dynlist_node **cursor)
{
    if (!list || !cursor || !list->root) return nullptr;
    dynlist_node *next = *cursor ? successor(*cursor) : leftmost(list->root);
    if (!next) return nullptr;
    *cursor = next;
    return next->name.data();
}

int remove_dynlist(const char *name, dynlist *list)
{
    if (!name || !list) return 0;
    int depth = 0;
    dynlist_node *n = search(name, list, 0, depth);
    if (!n) return 0;
    if (!n->left) {
        replace_in_parent(list, n, n->right);
    } else {
        dynlist_node *pred = n->left;
        while (pred->right) pred = pred->right;
        if (pred != n->left) {
            // Detach the predecessor: its left subtree takes its place.
            pred->parent->right = pred->left;
            if (pred->left) pred->left->parent = pred->parent;
            pred->left = n->left;
            pred->left->parent = pred;
        }
        pred->right = n->right;
        if (pred->right) pred->right->parent = pred;
        replace_in_parent(list, n, pred);
    }
    drop_node(list, n);
    --list->node_count;
    return 1;
}

int sizeof_dynlist(dynlist *list)
{
    return list ? list->node_count : 0;
}

void free_dynlist(dynlist *list)
{
    if (!list) return;
    auto it = std::find_if(st.live_lists.begin(), st.live_lists.end(),
                           [list](const std::unique_ptr<dynlist> &p) { return p.get() == list; });
    if (it != st.live_lists.end()) st.live_lists.erase(it);
}

void *dynlist_get_extra(dynlist_node *node)
{
    return node ? node->extra : nullptr;
}

void dynlist_set_extra(dynlist_node *node, void *value)
{
    if (node) node->extra = value;
}

int optimize_dynlist(dynlist *list)
{
    if (!list || list->node_count < 3) return 0;
    std::vector<dynlist_node *> arr;
    size_t count = static_cast<size_t>(list->node_count);
    try {
        arr.reserve(count + 1);
    } catch (const std::bad_alloc &) {
        return 1;
    }
    if (calc_list(list, arr, count) != count) return 2;
    list->root = add_mid_node(arr, 0, static_cast<long>(count) - 1, nullptr);
    return 0;
}

void dynlist_reset(void)
{
    st = {};
}
