// Name trees: loading a file's names, finding and creating names, rebalancing and pouring the new names.
#include "names/name_trees.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db/index_set.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

constexpr int MAX_KEY_LEN = 100;      // bound of the lookup key buffer
constexpr int DELETED_SPAN = 60;      // a deleted record is all "x" over at most this many characters
constexpr int MAX_UNSORTED = 1000;    // new names poured into the main tree in batches of this size
constexpr int REBALANCE_DEPTH = 50;   // a creation deeper than this rebuilds the tree of new names

// Every tree alive, so that arbrebin_reset can release what tests leave behind.
struct name_trees_state {
    std::vector<std::unique_ptr<index_bt>> live_trees;
};
name_trees_state st;

int compare_names(const char *a, size_t alen, const char *b, size_t blen)
{
    size_t n = std::min(alen, blen);
    int c = n ? std::memcmp(a, b, n) : 0;   // memcmp compares as unsigned char
    if (c != 0) return c < 0 ? -1 : 1;
    if (alen == blen) return 0;
    return alen < blen ? -1 : 1;
}

int compare_names(std::string_view a, std::string_view b)
{
    return compare_names(a.data(), a.size(), b.data(), b.size());
}

bool tri_par_nom(const bt_node *a, const bt_node *b) { return compare_names(a->name, b->name) < 0; }

constexpr size_t NAME_BLOCK = 65536;   // characters of names held in one block of the name store
constexpr uint64_t SLOT_INDEX = 0xffffffffu;

// A copy of name in the tree's name store (throws std::bad_alloc).
std::string_view keep_name(index_bt *tree, const char *name, size_t len)
{
    if (tree->name_blocks.empty() || NAME_BLOCK - tree->name_block_used < len) {
        tree->name_blocks.push_back(std::make_unique<char[]>(NAME_BLOCK));
        tree->name_block_used = 0;
    }
    char *at = tree->name_blocks.back().get() + tree->name_block_used;
    if (len > 0) std::memcpy(at, name, len);
    tree->name_block_used += len;
    return std::string_view(at, len);
}

uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>()(name); }

// Index in nodes of the node named name, or -1.
long find_by_name(const index_bt *tree, std::string_view name)
{
    if (tree->by_name.empty()) return -1;
    size_t mask = tree->by_name.size() - 1;
    uint64_t h = name_hash(name);
    uint64_t tag = h >> 32;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        uint64_t slot = tree->by_name[i];
        if (slot == 0) return -1;
        if (slot >> 32 != tag) continue;
        size_t at = static_cast<size_t>((slot & SLOT_INDEX) - 1);
        if (tree->nodes[at].name == name) return static_cast<long>(at);
    }
}

void put_slot(std::vector<uint64_t> &slots, uint64_t h, size_t at)
{
    size_t mask = slots.size() - 1;
    size_t i = h & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = (h >> 32) << 32 | (static_cast<uint64_t>(at) + 1);
}

// Enters nodes[at] in the index, which grows to stay at most 7/10 full (throws std::bad_alloc).
void index_node(index_bt *tree, size_t at)
{
    if (at >= SLOT_INDEX) throw std::bad_alloc();
    if ((tree->by_name_used + 1) * 10 > tree->by_name.size() * 7) {
        size_t size = tree->by_name.empty() ? 16 : tree->by_name.size() * 2;
        while ((tree->by_name_used + 1) * 10 > size * 7) size *= 2;
        std::vector<uint64_t> grown(size, 0);
        for (uint64_t slot : tree->by_name) {
            if (slot == 0) continue;
            const bt_node &n = tree->nodes[static_cast<size_t>((slot & SLOT_INDEX) - 1)];
            put_slot(grown, name_hash(n.name), static_cast<size_t>((slot & SLOT_INDEX) - 1));
        }
        tree->by_name.swap(grown);
    }
    put_slot(tree->by_name, name_hash(tree->nodes[at].name), at);
    ++tree->by_name_used;
}

// A new node named name at the end of nodes (throws std::bad_alloc).
bt_node *new_node(index_bt *tree, const char *name, size_t len, int32_t rec_num)
{
    std::string_view kept = keep_name(tree, name, len);
    tree->nodes.push_back(bt_node{kept, rec_num, 0, nullptr, nullptr});
    return &tree->nodes.back();
}

// Length of the name held in the first n characters of text: up to the first
// NUL, less trailing blanks.
size_t trim_key_max(const char *text, size_t n)
{
    const void *nul = std::memchr(text, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const char *>(nul) - text);
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// Search from *link; when creating, a missing child is replaced by a new node
// (attached there, so an empty tree gets it as root).  depth counts the nodes
// passed whose name differs.  Null when absent without create or out of memory.
bt_node *find_node(index_bt *tree, const char *name, size_t len, bt_node **link, int create, int *depth)
{
    while (*link) {
        int c = compare_names(name, len, (*link)->name.data(), (*link)->name.size());
        if (c == 0) return *link;
        if (depth) ++*depth;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    if (!create) return nullptr;
    try {
        *link = new_node(tree, name, len, 0);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return *link;
}

// Balanced tree over arr[low..high] (in name order).
bt_node *opt_tree(bt_node *const *arr, long low, long high)
{
    if (low > high) return nullptr;
    long mid = (low + high) / 2;
    bt_node *n = arr[mid];
    n->left = opt_tree(arr, low, mid - 1);
    n->right = opt_tree(arr, mid + 1, high);
    return n;
}

// In-order listing of the tree of new names; at most limit + 1 nodes are listed
// so that a corrupted tree cannot run away.  Returns false when out of memory.
bool tri_non_trie(bt_node *root, std::vector<bt_node *> &out, size_t limit)
{
    try {
        out.reserve(limit + 1);
        std::vector<bt_node *> stack;
        bt_node *n = root;
        while ((n || !stack.empty()) && out.size() <= limit) {
            while (n) {
                stack.push_back(n);
                n = n->left;
            }
            n = stack.back();
            stack.pop_back();
            out.push_back(n);
            n = n->right;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

[[noreturn]] void repetition(index_bt *tree)
{
    fatal("ERROR: repetition in file %s\n", tree->dir && tree->dir->path ? tree->dir->path : "?");
}

// The new names in order, or false when memory runs out (the step is then
// skipped).  A listing that disagrees with the count is fatal.
bool list_new_names(index_bt *tree, std::vector<bt_node *> &arr)
{
    size_t count = static_cast<size_t>(tree->unsorted_count);
    if (!tri_non_trie(tree->unsorted_root, arr, count)) return false;
    if (arr.size() != count) repetition(tree);
    return true;
}

void resort_partie_non_triee(index_bt *tree)
{
    if (tree->unsorted_count < 3) return;
    std::vector<bt_node *> arr;
    if (!list_new_names(tree, arr)) return;
    tree->unsorted_root = opt_tree(arr.data(), 0, static_cast<long>(arr.size()) - 1);
}

// Ordinary insertion below start; a node whose name is met on the way is dropped.
void add_node(bt_node *start, bt_node *node)
{
    bt_node *cur = start;
    for (;;) {
        int c = compare_names(node->name, cur->name);
        if (c == 0) return;
        bt_node *&child = c < 0 ? cur->left : cur->right;
        if (!child) {
            child = node;
            return;
        }
        cur = child;
    }
}

// Inserts arr[low..high] middle first below start; each half begins its descent
// at the deepest node that every name of that half must pass anyway.
void add_mid_node(long low, long high, bt_node *const *arr, bt_node *start)
{
    long mid = (low + high) / 2;
    bt_node *n = arr[mid];
    n->left = n->right = nullptr;
    add_node(start, n);
    if (low <= mid - 1) {
        const bt_node *last = arr[mid - 1];
        bt_node *s = start;
        while (s->left && compare_names(last->name, s->name) < 0) s = s->left;
        add_mid_node(low, mid - 1, arr, s);
    }
    if (mid + 1 <= high) {
        const bt_node *first = arr[mid + 1];
        bt_node *s = start;
        while (s->right && compare_names(first->name, s->name) > 0) s = s->right;
        add_mid_node(mid + 1, high, arr, s);
    }
}

void reset_non_trie(index_bt *tree)
{
    std::vector<bt_node *> arr;
    if (!list_new_names(tree, arr)) return;
    if (arr.empty()) return;
    long high = static_cast<long>(arr.size()) - 1;
    if (!tree->sorted_root) tree->sorted_root = arr[static_cast<size_t>(high / 2)];
    add_mid_node(0, high, arr.data(), tree->sorted_root);
    tree->sorted_count += tree->unsorted_count;
    tree->unsorted_count = 0;
    tree->unsorted_root = nullptr;
}

void init_aux_data(index_bt *tree)
{
    for (bt_node &n : tree->nodes) n.extra = 0;
}

bool is_deleted(const char *rec, int m)
{
    for (int i = 0; i < m; ++i)
        if (rec[i] != 'x') return false;
    return true;
}

// Drops repeated names from an ordered array (a damaged file): the lowest
// record of each name is kept, the others reported.
void drop_repeated(index_bt *tree, std::vector<bt_node *> &arr)
{
    size_t out = 0;
    for (size_t i = 0; i < arr.size(); ++i) {
        if (out > 0 && arr[out - 1]->name == arr[i]->name) {
            bt_node *kept = arr[out - 1];
            bt_node *dup = arr[i];
            if (dup->rec_num < kept->rec_num) std::swap(arr[out - 1], arr[i]);
            std::fprintf(stderr, "Warning: name %.*s occurs twice in file %s (records %d and %d); record %d kept\n",
                         static_cast<int>(arr[out - 1]->name.size()), arr[out - 1]->name.data(),
                         tree->dir->path ? tree->dir->path : "?",
                         static_cast<int>(std::min(kept->rec_num, dup->rec_num)),
                         static_cast<int>(std::max(kept->rec_num, dup->rec_num)),
                         static_cast<int>(arr[out - 1]->rec_num));
            continue;
        }
        if (out != i) arr[out] = arr[i];
        ++out;
    }
    arr.resize(out);
}

index_bt *load_tree(dir_file *file, int key_len, int with_extra)
{
    auto tree = std::make_unique<index_bt>();
    tree->dir = file;
    tree->sorted_root = tree->unsorted_root = nullptr;
    tree->sorted_count = tree->unsorted_count = 0;
    tree->key_len = std::min(key_len, file->reclen);
    tree->max_unsorted = MAX_UNSORTED;
    tree->with_extra = with_extra ? 1 : 0;
    tree->rec_buf.assign(static_cast<size_t>(file->reclen), 0);
    int nsorted = 0;
    tree->last_rec = read_first_rec(file, &nsorted);
    tree->last_sorted = nsorted;

    const int m = std::min(tree->key_len, DELETED_SPAN);
    std::vector<bt_node *> arr;
    size_t s = 0;
    char *rec = tree->rec_buf.data();
    for (int64_t rr = 2; rr <= tree->last_rec; ++rr) {
        const int r = static_cast<int>(rr);
        record_read(file, r, rec);
        if (!is_deleted(rec, m))
            arr.push_back(new_node(tree.get(), rec, trim_key_max(rec, static_cast<size_t>(tree->key_len)), r));
        if (r == tree->last_sorted) s = arr.size();
    }
    if (tree->last_sorted <= 2) s = 0;

    // The header's word is trusted only as far as the records bear it out: an
    // out-of-order sorted part would make a tree that loses names.
    for (size_t i = 1; i < s; ++i) {
        if (compare_names(arr[i - 1]->name, arr[i]->name) > 0) {
            std::fprintf(stderr, "Warning: sorted part of file %s is out of order at record %d; sorting it whole\n",
                         file->path ? file->path : "?", static_cast<int>(arr[i]->rec_num));
            s = 0;
            break;
        }
    }
    // Stable steps keep equal names in record order, so drop_repeated keeps the
    // record that a bisection of the sorted part would find first.
    std::stable_sort(arr.begin() + static_cast<long>(s), arr.end(), tri_par_nom);
    if (s > 0 && s < arr.size()) std::inplace_merge(arr.begin(), arr.begin() + static_cast<long>(s), arr.end(), tri_par_nom);
    drop_repeated(tree.get(), arr);

    tree->sorted_root = opt_tree(arr.data(), 0, static_cast<long>(arr.size()) - 1);
    tree->sorted_count = static_cast<int32_t>(arr.size());
    if (tree->with_extra) init_aux_data(tree.get());
    // nodes holds the names in record order, so the first of a repeated name
    // is the lowest record, the one kept.
    bool repeats = arr.size() != tree->nodes.size();
    for (size_t i = 0; i < tree->nodes.size(); ++i)
        if (!repeats || find_by_name(tree.get(), tree->nodes[i].name) < 0) index_node(tree.get(), i);
    tree->by_name_complete = true;

    index_bt *raw = tree.get();
    st.live_trees.push_back(std::move(tree));
    return raw;
}

}  // namespace

index_bt *load_index_bt(dir_file *file, int key_len, int with_extra)
{
    if (!file || key_len < 1 || key_len > MAX_KEY_LEN || file->reclen < 1) return nullptr;
    try {
        return load_tree(file, key_len, with_extra);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int find_key(const char *name, index_bt *tree, int create, int **extra_out)
{
    if (!name || !tree) return 0;
    char key[MAX_KEY_LEN + 1];
    size_t len = strnlen(name, static_cast<size_t>(tree->key_len));
    std::memcpy(key, name, len);
    key[len] = 0;
    while (len > 0 && key[len - 1] == ' ') key[--len] = 0;

    bt_node *node = nullptr;
    int depth = 0;
    bool absent = false;   // from both trees, as the index knows
    if (tree->by_name_complete) {
        long known = find_by_name(tree, std::string_view(key, len));
        absent = known < 0;
        if (absent && !create) return 0;
        if (!absent && tree->nodes[static_cast<size_t>(known)].rec_num != 0) node = &tree->nodes[static_cast<size_t>(known)];
    }
    if (!node) {
        if (!absent) node = find_node(tree, key, len, &tree->sorted_root, 0, nullptr);
        if (!node) {
            size_t before = tree->nodes.size();
            node = find_node(tree, key, len, &tree->unsorted_root, create, &depth);
            if (!node) return 0;
            if (tree->nodes.size() != before && tree->by_name_complete) {
                try {
                    index_node(tree, tree->nodes.size() - 1);
                } catch (const std::bad_alloc &) {
                    tree->by_name_complete = false;   // the trees alone answer from now on
                }
            }
        }
    }
    if (extra_out) *extra_out = tree->with_extra ? &node->extra : nullptr;
    if (node->rec_num != 0) return node->rec_num;
    if (!create) return 0;

    if (tree->last_rec >= INT32_MAX) return 0;   // no record number left; the node waits without one
    ++tree->unsorted_count;
    ++tree->last_rec;
    node->rec_num = tree->last_rec;
    node->extra = 0;
    write_first_rec(tree->dir, tree->last_rec, tree->last_sorted);

    char padded[MAX_KEY_LEN + 1];
    padtosize(padded, key, tree->key_len);
    std::fill(tree->rec_buf.begin(), tree->rec_buf.end(), 0);
    std::memcpy(tree->rec_buf.data(), padded, static_cast<size_t>(tree->key_len));
    record_write(tree->dir, tree->last_rec, tree->rec_buf.data());

    if (depth > REBALANCE_DEPTH) resort_partie_non_triee(tree);
    if (tree->unsorted_count >= tree->max_unsorted) reset_non_trie(tree);
    return node->rec_num;
}

void free_index_bt(index_bt *tree)
{
    if (!tree) return;
    if (tree->dir && dir_flush(tree->dir) != 0) dir_writeerr(tree->dir, tree->last_rec);
    auto it = std::find_if(st.live_trees.begin(), st.live_trees.end(),
                           [tree](const std::unique_ptr<index_bt> &p) { return p.get() == tree; });
    if (it != st.live_trees.end()) st.live_trees.erase(it);
}

void arbrebin_reset(void)
{
    st = {};
}
