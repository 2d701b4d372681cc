// Name indexes: loading a file's names, finding and creating names through one open-addressing table.
#include "names/name_trees.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "db/index_set.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

constexpr int MAX_KEY_LEN = 100;     // bound of the lookup key buffer
constexpr int DELETED_SPAN = 60;     // a deleted record is all "x" over at most this many characters
constexpr size_t FIRST_SLOTS = 16;
constexpr uint64_t REC_BITS = 0xffffffffu;

// Every index alive, so that arbrebin_reset can release what tests leave behind.
struct name_trees_state {
    std::vector<std::unique_ptr<index_bt>> live_trees;
};
name_trees_state st;

// Length of the name held in the first n characters of text: up to the first
// NUL, less trailing blanks.
size_t trim_key_max(const char *text, size_t n)
{
    const void *nul = std::memchr(text, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const char *>(nul) - text);
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

bool is_deleted(const char *rec, int m)
{
    for (int i = 0; i < m; ++i)
        if (rec[i] != 'x') return false;
    return true;
}

// The upper 32 bits of a name's hash: stored in its slot, and they alone place
// it, so that the table grows without reading the names again.
uint64_t name_tag(std::string_view name) { return std::hash<std::string_view>()(name) >> 32; }

// The name of record r as the index compares it; valid until the next call on the file.
std::string_view record_name(index_bt *tree, int32_t r)
{
    int count = 0;
    const char *p = dir_read_buff(tree->dir, r, &count);
    if (p == nullptr || count < 1) dir_readerr(tree->dir, r);
    return std::string_view(p, trim_key_max(p, static_cast<size_t>(tree->key_len)));
}

// Slot of name, or the empty slot where it belongs (*found false).
size_t probe(index_bt *tree, std::string_view name, uint64_t tag, bool *found)
{
    size_t mask = tree->slots.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
        uint64_t slot = tree->slots[i];
        if (slot == 0) {
            *found = false;
            return i;
        }
        if (slot >> 32 == tag && record_name(tree, static_cast<int32_t>(slot & REC_BITS)) == name) {
            *found = true;
            return i;
        }
    }
}

// Makes room for one more name, doubling the table past 7 slots in 10 (throws std::bad_alloc).
void room_for_one(index_bt *tree)
{
    size_t size = tree->slots.size();
    if ((static_cast<size_t>(tree->name_count) + 1) * 10 <= size * 7) return;
    std::vector<uint64_t> grown(size * 2, 0);
    size_t mask = grown.size() - 1;
    for (uint64_t slot : tree->slots) {
        if (slot == 0) continue;
        size_t i = (slot >> 32) & mask;
        while (grown[i] != 0) i = (i + 1) & mask;
        grown[i] = slot;
    }
    tree->slots.swap(grown);
}

index_bt *load_tree(dir_file *file, int key_len, int with_extra)
{
    auto tree = std::make_unique<index_bt>();
    tree->dir = file;
    tree->name_count = 0;
    tree->key_len = std::min(key_len, file->reclen);
    tree->with_extra = with_extra ? 1 : 0;
    tree->rec_buf.assign(static_cast<size_t>(file->reclen), 0);
    tree->slots.assign(FIRST_SLOTS, 0);
    int nsorted = 0;
    tree->last_rec = read_first_rec(file, &nsorted);
    tree->last_sorted = nsorted;

    // The header's sorted part is checked as far as the records bear it out,
    // as a bisection of the file would rely on it.
    bool check_order = tree->last_sorted > 2;
    std::string previous;
    bool have_previous = false;
    const int m = std::min(tree->key_len, DELETED_SPAN);
    char *rec = tree->rec_buf.data();
    for (int64_t rr = 2; rr <= tree->last_rec; ++rr) {
        const int r = static_cast<int>(rr);
        record_read(file, r, rec);
        if (is_deleted(rec, m)) continue;
        std::string name(rec, trim_key_max(rec, static_cast<size_t>(tree->key_len)));
        if (check_order && r <= tree->last_sorted) {
            if (have_previous && std::string_view(previous) > std::string_view(name)) {
                std::fprintf(stderr, "Warning: sorted part of file %s is out of order at record %d; sorting it whole\n",
                             file->path ? file->path : "?", r);
                check_order = false;
            }
            previous = name;
            have_previous = true;
        }
        room_for_one(tree.get());
        uint64_t tag = name_tag(name);
        bool found = false;
        size_t at = probe(tree.get(), name, tag, &found);
        if (found) {
            // Records come in increasing order: the one indexed is the lowest.
            int kept = static_cast<int>(tree->slots[at] & REC_BITS);
            std::fprintf(stderr, "Warning: name %s occurs twice in file %s (records %d and %d); record %d kept\n",
                         name.c_str(), file->path ? file->path : "?", kept, r, kept);
            continue;
        }
        tree->slots[at] = tag << 32 | static_cast<uint32_t>(r);
        ++tree->name_count;
    }
    if (tree->with_extra) tree->extra.resize(static_cast<size_t>(tree->last_rec) + 1, 0);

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
    const std::string_view wanted(key, len);
    const uint64_t tag = name_tag(wanted);

    bool found = false;
    size_t at = probe(tree, wanted, tag, &found);
    int32_t rec = 0;
    if (found) {
        rec = static_cast<int32_t>(tree->slots[at] & REC_BITS);
    } else {
        if (!create) return 0;
        if (tree->last_rec >= INT32_MAX) return 0;   // no record number left
        try {
            size_t before = tree->slots.size();
            room_for_one(tree);
            if (tree->slots.size() != before) at = probe(tree, wanted, tag, &found);
            if (tree->with_extra) tree->extra.push_back(0);
        } catch (const std::bad_alloc &) {
            return 0;
        }
        rec = ++tree->last_rec;
        write_first_rec(tree->dir, tree->last_rec, tree->last_sorted);
        char padded[MAX_KEY_LEN + 1];
        padtosize(padded, key, tree->key_len);
        std::fill(tree->rec_buf.begin(), tree->rec_buf.end(), 0);
        std::memcpy(tree->rec_buf.data(), padded, static_cast<size_t>(tree->key_len));
        record_write(tree->dir, tree->last_rec, tree->rec_buf.data());
        tree->slots[at] = tag << 32 | static_cast<uint32_t>(rec);
        ++tree->name_count;
    }
    if (extra_out) *extra_out = tree->with_extra ? &tree->extra[static_cast<size_t>(rec)] : nullptr;
    return rec;
}

void zero_extra_words(index_bt *tree)
{
    if (tree == nullptr) return;
    for (int &word : tree->extra) word = 0;
}

void free_index_bt(index_bt *tree)
{
    if (!tree) return;
    if (tree->dir && dir_flush(tree->dir) != 0) dir_writeerr(tree->dir, tree->last_rec);
    for (auto it = st.live_trees.begin(); it != st.live_trees.end(); ++it) {
        if (it->get() == tree) {
            st.live_trees.erase(it);
            break;
        }
    }
}

void arbrebin_reset(void)
{
    st = {};
}
