// Tests of the dynamic lists: order, removal, rebuilding at depth 300, and a seeded run against std::map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "names/dynlist.h"

namespace {

// Counts nodes rather than edges: an empty tree gives 0 and a single node gives 1, so a chain of
// 300 nodes gives 300. The recursion goes as deep as the tree.
int height(const dynlist_node *n)
{
    return n ? 1 + std::max(height(n->left), height(n->right)) : 0;
}

// The casts matter where plain char is signed: there the byte 0xe9 would be -23 and sort before
// "A" (65), while as unsigned it is 233 and sorts after it. A prefix counts as less, so "A" comes
// before "AB".
bool less_unsigned(const std::string &a, const std::string &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// Checks every structural invariant and returns the names in order.
std::vector<std::string> check_list(dynlist *list)
{
    std::vector<std::string> names;
    if (list->root) {
        EXPECT_EQ(list->root->parent, nullptr);
    }
    size_t reached = 0;
    // Walks the child links with an explicit stack, independently of next_dynlist, so a broken
    // parent link is reported here and not only as a strange order in the second walk.
    std::vector<const dynlist_node *> todo;
    if (list->root) todo.push_back(list->root);
    while (!todo.empty()) {
        const dynlist_node *n = todo.back();
        todo.pop_back();
        ++reached;
        for (const dynlist_node *c : {n->left, n->right}) {
            if (!c) continue;
            EXPECT_EQ(c->parent, n) << "parent link of " << c->name;
            todo.push_back(c);
        }
    }
    // Three counts have to agree: nodes reachable from the root, the stored node_count and the
    // size of the nodes vector. A node unlinked from the tree but still held in the vector shows
    // up here.
    EXPECT_EQ(reached, static_cast<size_t>(list->node_count));
    EXPECT_EQ(list->nodes.size(), static_cast<size_t>(list->node_count));
    // A node's slot is its own index in nodes, so code that moves an entry within the vector must
    // also update the slot of the moved node.
    for (size_t i = 0; i < list->nodes.size(); ++i) EXPECT_EQ(list->nodes[i]->slot, i);

    // A null cursor starts the walk at the first name, and each successful call leaves the cursor
    // on the node whose name it returned. The comparison below is of addresses: the result must be
    // the node's own buffer, not a copy.
    dynlist_node *cursor = nullptr;
    while (const char *name = next_dynlist(list, &cursor)) {
        EXPECT_EQ(name, cursor->name.data());
        // The comparison is strict, so a duplicate name fails as well as a misplaced one.
        if (!names.empty()) {
            EXPECT_TRUE(less_unsigned(names.back(), name)) << names.back() << " before " << name;
        }
        names.push_back(name);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(list->node_count));
    return names;
}

// Zero padding makes byte order equal numeric order: N00099 sorts before N00100, whereas N99 would
// sort after N100. Tests rely on this to build chains and to use the insertion order as the
// expected order.
std::string numbered(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "N%05d", i);
    return buf;
}

// dynlist_reset takes no list, so it acts on state shared by all tests in the process. Calling it
// both before and after each test keeps lists from carrying over, and a fatal failure in SetUp
// keeps the test body from running with a null list.
class DynlistTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dynlist_reset();
        list = init_dynlist();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override { dynlist_reset(); }
    // The last argument 1 makes find_dynlist add a missing name; 0 only looks. The order of names
    // decides the shape of the tree as long as no rebuild occurs. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    void add_all(const std::vector<std::string> &names)
    {
        for (const auto &n : names) ASSERT_NE(find_dynlist(n.c_str(), list, 1), nullptr) << n;
    }
    dynlist *list = nullptr;
};

TEST_F(DynlistTest, EmptyAndNullListsWalkNothing)
{
    dynlist_node *cursor = nullptr;
    EXPECT_EQ(next_dynlist(list, &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(next_dynlist(nullptr, &cursor), nullptr);
    EXPECT_EQ(sizeof_dynlist(list), 0);
    EXPECT_EQ(remove_dynlist("A", list), 0);
    EXPECT_EQ(find_dynlist("A", list, 0), nullptr);
    // Asked again because neither the failed removal nor the search without creation may have
    // added "A".
    EXPECT_EQ(sizeof_dynlist(list), 0);
}

TEST_F(DynlistTest, WalkIsInUnsignedByteOrderAndCursorStaysOnLast)
{
    // A prefix sorts first; bytes above 127 sort after ASCII letters.
    add_all({"B", "AB", "A", "\xe9t\xe9", "Z", "ABC"});
    EXPECT_EQ(check_list(list), (std::vector<std::string>{"A", "AB", "ABC", "B", "Z", "\xe9t\xe9"}));
    dynlist_node *cursor = nullptr;
    while (next_dynlist(list, &cursor)) {
    }
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->name, "\xe9t\xe9");
    // The cursor still points at the last node, which has no successor, so a further call ends
    // again instead of starting over as a null cursor would.
    EXPECT_EQ(next_dynlist(list, &cursor), nullptr);
}

TEST_F(DynlistTest, FindReturnsTheListsOwnCopyAndExtraRoundTrips)
{
    std::string name = "ENTRY1";
    dynlist_node *node = nullptr;
    char *copy = find_g_dynlist(name.c_str(), list, 1, &node);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(copy, name.c_str());
    EXPECT_STREQ(copy, "ENTRY1");
    EXPECT_EQ(dynlist_get_extra(node), nullptr);
    int payload = 7;
    dynlist_set_extra(node, &payload);
    dynlist_node *again = nullptr;
    // Asking for creation of a name that exists returns the same node and copy, so the extra
    // pointer survives and the size stays 1.
    EXPECT_EQ(find_g_dynlist("ENTRY1", list, 1, &again), copy);
    EXPECT_EQ(again, node);
    EXPECT_EQ(dynlist_get_extra(again), &payload);
    EXPECT_EQ(sizeof_dynlist(list), 1);
    // The node and its name keep their addresses across a rebuild.
    std::vector<std::string> more;
    // ENTRY1 is the root and sorts before the N names, which form a chain to its right. Adding
    // N00299 passes ENTRY1 and 299 others, 300 nodes in all, which triggers the rebuild.
    for (int i = 0; i < 400; ++i) more.push_back(numbered(i));
    add_all(more);
    EXPECT_EQ(find_g_dynlist("ENTRY1", list, 0, &again), copy);
    EXPECT_EQ(dynlist_get_extra(again), &payload);
}

TEST_F(DynlistTest, AscendingAdditionsRebuildAtThe301st)
{
    std::vector<std::string> names;
    for (int i = 0; i < 301; ++i) names.push_back(numbered(i));
    add_all(std::vector<std::string>(names.begin(), names.begin() + 300));
    EXPECT_EQ(height(list->root), 300);   // a chain: no creating search passed 300 nodes yet
    add_all({names[300]});
    // Nine is the least possible height: eight levels hold at most 255 nodes and nine hold up to
    // 511.
    EXPECT_EQ(height(list->root), 9);     // 301 nodes, perfectly balanced
    EXPECT_EQ(check_list(list), names);
}

TEST_F(DynlistTest, OnlyCreatingSearchesRebuild)
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back(numbered(i));
    add_all(names);
    ASSERT_EQ(height(list->root), 300);
    // Deep searches without creation, found or not, leave the chain alone.
    EXPECT_NE(find_dynlist(names.back().c_str(), list, 0), nullptr);
    EXPECT_EQ(find_dynlist("ZZZ", list, 0), nullptr);
    EXPECT_EQ(remove_dynlist("ZZZ", list), 0);
    EXPECT_EQ(height(list->root), 300);
    // A creating search that finds the name 299 nodes down does not rebuild ...
    EXPECT_NE(find_dynlist(names[299].c_str(), list, 1), nullptr);
    EXPECT_EQ(height(list->root), 300);
    EXPECT_EQ(sizeof_dynlist(list), 300);
    // ... but one that passes 300 nodes does, even though it adds the name.
    EXPECT_NE(find_dynlist("ZZZ", list, 1), nullptr);
    EXPECT_EQ(height(list->root), 9);
    EXPECT_EQ(sizeof_dynlist(list), 301);
    check_list(list);
}

TEST_F(DynlistTest, OptimizeKeepsEverythingAndLeavesSmallListsAlone)
{
    add_all({"B", "A"});
    dynlist_node *root = list->root;
    EXPECT_EQ(optimize_dynlist(list), 0);
    EXPECT_EQ(list->root, root);
    EXPECT_EQ(root->left->name, "A");

    std::vector<std::string> names;
    // Descending insertion, N00999 first, makes the tree grow to the left, the mirror image of the
    // other chain tests. The final height of 10 is the minimum, since nine levels hold 511 nodes
    // and ten hold 1023.
    for (int i = 0; i < 1000; ++i) names.push_back(numbered(999 - i));
    dynlist *big = init_dynlist();
    for (const auto &n : names) ASSERT_NE(find_dynlist(n.c_str(), big, 1), nullptr);
    EXPECT_EQ(optimize_dynlist(big), 0);
    EXPECT_EQ(height(big->root), 10);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(check_list(big), names);
    free_dynlist(big);
}

TEST_F(DynlistTest, InconsistentCountRefusesTheRebuild)
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back(numbered(i));
    add_all(names);
    // The count now says 301 while the tree holds 300 nodes. optimize_dynlist must answer 2 and
    // leave the chain as it was.
    ++list->node_count;
    EXPECT_EQ(optimize_dynlist(list), 2);
    EXPECT_EQ(height(list->root), 300);
    // The find that triggers the refused rebuild reports failure.
    EXPECT_EQ(find_dynlist("ZZZ", list, 1), nullptr);
    list->node_count = static_cast<int32_t>(list->nodes.size());   // the refused find still added its node
    names.push_back("ZZZ");
    EXPECT_EQ(check_list(list), names);
}

// The insertion order fixes the tree's shape, since these lists are far too short for a rebuild.
// The text in what becomes the test's name, so it must be unique and use only letters, digits and
// underscores.
struct RemovalCase {
    const char *what;
    std::vector<std::string> insert_order;
    std::string removed;
};

class DynlistRemoval : public DynlistTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(DynlistRemoval, LeavesAnOrderedTreeWithCorrectLinks)
{
    const RemovalCase &c = GetParam();
    add_all(c.insert_order);
    std::vector<std::string> expected(c.insert_order);
    std::sort(expected.begin(), expected.end());
    // The removed name must occur in insert_order, because erasing the end iterator is undefined.
    expected.erase(std::find(expected.begin(), expected.end(), c.removed));
    EXPECT_EQ(remove_dynlist(c.removed.c_str(), list), 1);
    EXPECT_EQ(find_dynlist(c.removed.c_str(), list, 0), nullptr);
    EXPECT_EQ(check_list(list), expected);
    EXPECT_EQ(remove_dynlist(c.removed.c_str(), list), 0);
    EXPECT_EQ(sizeof_dynlist(list), static_cast<int>(expected.size()));
}

// Each order builds one shape around the removed node. In left_child_has_right_subtree, F is left
// of M, H right of F and K right of H, so M's predecessor K lies two steps down and has a left
// child J of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, DynlistRemoval,
    ::testing::Values(RemovalCase{"root", {"M", "F", "T", "C", "H", "P", "W"}, "M"},
                      RemovalCase{"root_without_left", {"M", "T", "P", "W"}, "M"},
                      RemovalCase{"only_node", {"M"}, "M"},
                      RemovalCase{"leaf", {"M", "F", "T", "C", "H"}, "C"},
                      RemovalCase{"only_right_child", {"M", "F", "T", "H", "J"}, "F"},
                      RemovalCase{"left_child_has_right_subtree", {"M", "T", "F", "C", "H", "G", "K", "J"}, "M"},
                      RemovalCase{"predecessor_has_left_child", {"T", "F", "C", "K", "J", "I"}, "T"},
                      RemovalCase{"predecessor_is_left_child", {"M", "F", "T", "C"}, "F"}),
    [](const ::testing::TestParamInfo<RemovalCase> &info) { return std::string(info.param.what); });

TEST_F(DynlistTest, SeededRandomOperationsAgreeWithMap)
{
    // The fixed seed repeats the same operations on each run, so a reported step can be
    // reproduced.
    std::mt19937 rng(20240611);
    std::map<std::string, int, bool (*)(const std::string &, const std::string &)> model(less_unsigned);
    // Only the addresses of these elements are used, as extra pointers to recognise; the model
    // stores the index.
    std::vector<int> payloads(64);
    auto random_name = [&rng]() {
        // Taking the index modulo 5 leaves out the terminating null, which would cut a name short
        // in c_str(). One to four characters out of five give 780 possible names, so 20000 steps
        // often meet names already present.
        static const char alphabet[] = "ABC\x7f\xc3";
        std::string s;
        int len = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % 5];
        return s;
    };
    for (int step = 0; step < 20000; ++step) {
        std::string name = random_name();
        // Of ten values, 0 to 4 add, 5 to 7 remove, 8 looks up and 9 rebuilds.
        unsigned op = rng() % 10;
        if (op < 5) {
            dynlist_node *node = nullptr;
            char *got = find_g_dynlist(name.c_str(), list, 1, &node);
            ASSERT_NE(got, nullptr);
            // For a name already present, emplace keeps the old index, so the check below proves
            // that the extra pointer outlived the operations since. A name added again after
            // removal must start with a null extra.
            auto [it, added] = model.emplace(name, static_cast<int>(rng() % 64));
            if (added) {
                EXPECT_EQ(dynlist_get_extra(node), nullptr);
                dynlist_set_extra(node, &payloads[static_cast<size_t>(it->second)]);
            } else {
                EXPECT_EQ(dynlist_get_extra(node), &payloads[static_cast<size_t>(it->second)]);
            }
        } else if (op < 8) {
            EXPECT_EQ(remove_dynlist(name.c_str(), list), static_cast<int>(model.erase(name)));
        } else if (op < 9) {
            EXPECT_EQ(find_dynlist(name.c_str(), list, 0) != nullptr, model.count(name) == 1);
        } else {
            EXPECT_EQ(optimize_dynlist(list), 0);
        }
        if (step % 997 == 0 || step == 19999) {
            std::vector<std::string> want;
            for (const auto &kv : model) want.push_back(kv.first);
            ASSERT_EQ(check_list(list), want) << "step " << step;
        }
    }
}

TEST_F(DynlistTest, ResetReleasesEveryList)
{
    for (int i = 0; i < 3; ++i) {
        dynlist *l = init_dynlist();
        ASSERT_NE(find_dynlist("X", l, 1), nullptr);
    }
    dynlist_reset();   // the sanitizer build reports anything left behind
    // The reset also released the fixture's own list, so the old pointer must be replaced before
    // it is used again.
    list = init_dynlist();
    EXPECT_EQ(sizeof_dynlist(list), 0);
}

}  // namespace
