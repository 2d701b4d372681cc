// Tests of the keyword and taxon trees: creation by name, moving top-level keywords, synonyms, caches, damaged trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROOT = 2;

// A new database in its own temporary directory, opened for update.
class HierarchyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelvo_reset();
        dir_ = tmp_.path();
        dbcreate_options opt;
        opt.db_dir = dir_;
        opt.divisions = {"div0"};
        // Few buckets, so that chains hold several names.
        opt.hsub = 101;
        opt.hkwsp = 7;
        ASSERT_EQ(create_database(opt), 0);
        setenv("zelvo", dir_.c_str(), 1);
        dir_zelvoopen("WP");
    }
    void TearDown() override { zelvo_reset(); }
    // Closes and reopens the set: a new run over the same files.
    void new_run()
    {
        dir_zelvoclose();
        hierarchy_reset();
        names_reset();
        dir_zelvoopen("WP");
    }

    temp_dir tmp_;
    std::string dir_;
};

struct cellv {
    int val, next;
};

cellv cell_at(int num)
{
    char b[LEN_SHORTL];
    EXPECT_EQ(dir_read(kshrt, num, 1, b), 1);
    return {get_int(b, SHRT_VAL), get_int(b, SHRT_NEXT)};
}

void set_cell(int num, int val, int next)
{
    char b[LEN_SHORTL];
    put_int(b, SHRT_VAL, val);
    put_int(b, SHRT_NEXT, next);
    ASSERT_EQ(dir_write(kshrt, num, 1, b), 0);
}

std::vector<char> node(dir_file *dir, int rec)
{
    std::vector<char> b(static_cast<size_t>(dir->reclen));
    EXPECT_EQ(dir_read(dir, rec, 1, b.data()), 1);
    return b;
}

void set_field(dir_file *dir, int rec, int offset, int value)
{
    std::vector<char> b = node(dir, rec);
    put_int(b.data(), offset, value);
    ASSERT_EQ(dir_write(dir, rec, 1, b.data()), 0);
}

int desc_of(dir_file *dir, int rec) { return get_int(node(dir, rec).data(), KEY_DESC); }

std::string name_of(dir_file *dir, int rec)
{
    char n[KEY_NAMELEN + 1];
    return name_from_record(n, node(dir, rec).data(), KEY_NAMELEN);
}

// Record numbers of the children of rec, in list order.
std::vector<int> children(dir_file *dir, int rec)
{
    std::vector<int> out;
    for (int link = cell_at(desc_of(dir, rec)).next; link != 0; link = cell_at(link).next) {
        int v = cell_at(cell_at(link).val).val;
        out.push_back(v < 0 ? -v : v);
        if (out.size() > 100000) break;
    }
    return out;
}

// Every node reachable from the root, each once; false if one is met twice.
bool walk_tree(dir_file *dir, std::set<int> &seen)
{
    std::vector<int> todo{ROOT};
    seen.insert(ROOT);
    while (!todo.empty()) {
        int r = todo.back();
        todo.pop_back();
        for (int c : children(dir, r)) {
            if (!seen.insert(c).second) return false;
            todo.push_back(c);
        }
    }
    return true;
}

// Every record of the file hangs in the tree exactly once.
void expect_whole_tree(dir_file *dir)
{
    std::set<int> seen;
    ASSERT_TRUE(walk_tree(dir, seen)) << "a node is linked twice";
    int count = read_first_rec(dir, nullptr);
    for (int r = ROOT; r <= count; ++r) EXPECT_TRUE(seen.count(r)) << name_of(dir, r) << " is cut off the root";
}

bool contains(const std::vector<int> &v, int x)
{
    for (int y : v)
        if (y == x) return true;
    return false;
}

TEST_F(HierarchyTest, KeywordCreatedOnceUnderTheRoot)
{
    int before = read_first_rec(kkey, nullptr);
    int k = crekeyword(nullptr, "circular");
    EXPECT_EQ(k, before + 1);
    EXPECT_EQ(crekeyword(nullptr, "CIRCULAR"), k);
    EXPECT_EQ(read_first_rec(kkey, nullptr), before + 1);
    EXPECT_EQ(name_of(kkey, k), "CIRCULAR");
    EXPECT_EQ(children(kkey, ROOT), std::vector<int>{k});
    EXPECT_TRUE(is_keyw_root(k));
    // The new node's D cell names the node, positive: no sequences yet.
    EXPECT_EQ(cell_at(desc_of(kkey, k)).val, k);
    EXPECT_EQ(iknum("CIRCULAR", kkey), k);
    EXPECT_EQ(std::memcmp(pkey, node(kkey, k).data(), LEN_KEYWORDS), 0) << "pkey holds the returned record";
}

TEST_F(HierarchyTest, NamesAreCutToFortyCharacters)
{
    const std::string head(40, 'k');
    int k = crekeyword(nullptr, (head + "one").c_str());
    EXPECT_EQ(name_of(kkey, k), std::string(40, 'K'));
    EXPECT_EQ(crekeyword(nullptr, (head + "two").c_str()), k);
    EXPECT_EQ(crekeyword(nullptr, head.c_str()), k);
    int s = crespecies((head + "parent").c_str(), (head + "x").c_str());
    EXPECT_EQ(s, iknum(head.c_str(), kspec));
    EXPECT_EQ(children(kspec, ROOT), std::vector<int>{s}) << "the parent's name is the taxon's own";
}

TEST_F(HierarchyTest, AbsentParentIsCreatedAtTheTopFirst)
{
    int a = crekeyword("DIVISION NAMES", "DIVISION BCT");
    int p = iknum("DIVISION NAMES", kkey);
    ASSERT_NE(p, 0);
    EXPECT_EQ(children(kkey, ROOT), std::vector<int>{p});
    EXPECT_EQ(children(kkey, p), std::vector<int>{a});
    EXPECT_FALSE(is_keyw_root(a));
    int b = crekeyword("DIVISION NAMES", "DIVISION PLN");
    EXPECT_EQ(children(kkey, p), (std::vector<int>{a, b}));
    EXPECT_EQ(iknum("DIVISION NAMES", kkey), p) << "the parent is reused, not created again";
    expect_whole_tree(kkey);
}

TEST_F(HierarchyTest, TopLevelKeywordMovesUnderItsFirstParentOnly)
{
    int x = crekeyword(nullptr, "PLASMID");
    int other = crekeyword(nullptr, "OTHER");
    ASSERT_TRUE(is_keyw_root(x));
    int p1 = crekeyword(nullptr, "REPLICONS");
    crekeyword("REPLICONS", "CHROMOSOME");

    EXPECT_EQ(crekeyword("REPLICONS", "plasmid"), x);
    EXPECT_FALSE(is_keyw_root(x));
    EXPECT_EQ(children(kkey, ROOT), (std::vector<int>{other, p1}));
    std::vector<int> under = children(kkey, p1);
    ASSERT_FALSE(under.empty());
    EXPECT_EQ(under.back(), x) << "moved keyword becomes the parent's last child";

    // Asked for under another parent: stays under the first.
    EXPECT_EQ(crekeyword("ELSEWHERE", "PLASMID"), x);
    int p2 = iknum("ELSEWHERE", kkey);
    EXPECT_TRUE(children(kkey, p2).empty());
    EXPECT_EQ(children(kkey, p1).back(), x);

    // A new top-level keyword after the move goes to the end of the root's list.
    int late = crekeyword(nullptr, "LATE");
    EXPECT_EQ(children(kkey, ROOT).back(), late);
    expect_whole_tree(kkey);
}

TEST_F(HierarchyTest, MoveWorksOnKeywordsOfAnEarlierRun)
{
    int x = crekeyword(nullptr, "EARLY");
    int y = crekeyword(nullptr, "SECOND");
    // Sequences attached to EARLY: its D cell is negative; the top-level set must still know it.
    int d = desc_of(kkey, x);
    set_cell(d, -x, cell_at(d).next);
    new_run();
    EXPECT_EQ(crekeyword("GROUP", "EARLY"), x);
    EXPECT_FALSE(is_keyw_root(x));
    EXPECT_TRUE(is_keyw_root(y));
    EXPECT_EQ(children(kkey, iknum("GROUP", kkey)), std::vector<int>{x});
    expect_whole_tree(kkey);
}

// A keyword asked for under itself or under one of its descendants must not be
// moved: it would hang under itself, cut off the root with its subtree.
struct subtree_move_row {
    const char *what;
    std::vector<std::pair<const char *, const char *>> before;   // (parent, name) calls
    const char *parent;
    const char *name;
};

const subtree_move_row subtree_moves[] = {
    {.what = "parent is the keyword itself", .before = {{nullptr, "GENE"}}, .parent = "GENE", .name = "GENE"},
    {.what = "parent is a child", .before = {{"A", "B"}}, .parent = "B", .name = "A"},
    {.what = "parent is a grandchild", .before = {{"A", "B"}, {"B", "C"}}, .parent = "C", .name = "A"},
    {.what = "parent is a later descendant", .before = {{"A", "B"}, {"A", "B2"}, {"B2", "C"}}, .parent = "C",
     .name = "A"},
};

class HierarchyOwnSubtree : public HierarchyTest, public ::testing::WithParamInterface<subtree_move_row> {};

TEST_P(HierarchyOwnSubtree, KeywordIsNeverMovedIntoItsOwnSubtree)
{
    const subtree_move_row &r = GetParam();
    // Names of the row's own, apart from the fixture's.
    const std::string tag = "R ";
    auto named = [&](const char *n) { return n == nullptr ? std::string() : tag + n; };
    for (const auto &[p, n] : r.before) {
        std::string pn = named(p);
        crekeyword(p == nullptr ? nullptr : pn.c_str(), named(n).c_str());
    }
    int e = iknum(named(r.name).c_str(), kkey);
    ASSERT_TRUE(is_keyw_root(e));
    int count = read_first_rec(kkey, nullptr);
    EXPECT_EQ(crekeyword(named(r.parent).c_str(), named(r.name).c_str()), e);
    EXPECT_TRUE(is_keyw_root(e));
    EXPECT_TRUE(contains(children(kkey, ROOT), e));
    EXPECT_EQ(read_first_rec(kkey, nullptr), count);
    expect_whole_tree(kkey);
}

INSTANTIATE_TEST_SUITE_P(HierarchyTest, HierarchyOwnSubtree, ::testing::ValuesIn(subtree_moves),
                         [](const auto &info) { return case_name(info.param.what); });

TEST_F(HierarchyTest, NewKeywordNamedLikeItsParentIsCreatedOnce)
{
    int count = read_first_rec(kkey, nullptr);
    int k = crekeyword("TRANSPOSON", "transposon");
    EXPECT_EQ(read_first_rec(kkey, nullptr), count + 1);
    EXPECT_EQ(iknum("TRANSPOSON", kkey), k);
    EXPECT_TRUE(is_keyw_root(k));
    EXPECT_TRUE(children(kkey, k).empty());

    int s_count = read_first_rec(kspec, nullptr);
    int t = crespecies("BACTERIA", "BACTERIA");
    EXPECT_EQ(read_first_rec(kspec, nullptr), s_count + 1);
    EXPECT_EQ(children(kspec, ROOT), std::vector<int>{t});
    expect_whole_tree(kkey);
    expect_whole_tree(kspec);
}

TEST_F(HierarchyTest, SynonymsAreFollowedWhereverANameIsFound)
{
    int pref = crekeyword(nullptr, "PREFERRED");
    int s1 = crekeyword(nullptr, "ALIAS ONE");
    int s2 = crekeyword(nullptr, "ALIAS TWO");
    set_field(kkey, s1, KEY_SYNO, pref);
    set_field(kkey, s2, KEY_SYNO, s1);   // a chain of two
    EXPECT_EQ(crekeyword(nullptr, "ALIAS ONE"), pref);
    EXPECT_EQ(crekeyword(nullptr, "alias two"), pref);
    int c = crekeyword("ALIAS TWO", "CHILD");
    EXPECT_EQ(children(kkey, pref), std::vector<int>{c});
    EXPECT_TRUE(children(kkey, s2).empty());
    // A name that is a synonym of its requested parent stays where it is.
    EXPECT_EQ(crekeyword("PREFERRED", "ALIAS ONE"), pref);
    EXPECT_TRUE(is_keyw_root(pref));
    // Negative syno: a preferred name itself.
    set_field(kkey, s1, KEY_SYNO, -1);
    EXPECT_EQ(crekeyword(nullptr, "ALIAS ONE"), s1);

    int tp = crespecies(nullptr, "HOMO SAPIENS");
    int ts = crespecies(nullptr, "MAN");
    set_field(kspec, ts, SPEC_SYNO, tp);
    EXPECT_EQ(crespecies(nullptr, "man"), tp);
    EXPECT_EQ(std::memcmp(pspec, node(kspec, tp).data(), LEN_SPECIES), 0);
    int sub = crespecies("MAN", "NEANDERTHAL");
    EXPECT_EQ(children(kspec, tp), std::vector<int>{sub});
}

TEST_F(HierarchyTest, ExistingTaxonIsNeverMoved)
{
    int u = crespecies("UNCLASSIFIED", "UNKNOWN");
    int unc = iknum("UNCLASSIFIED", kspec);
    EXPECT_EQ(children(kspec, ROOT), std::vector<int>{unc});
    EXPECT_EQ(children(kspec, unc), std::vector<int>{u});
    EXPECT_EQ(crespecies("MAMMALIA", "UNKNOWN"), u);
    EXPECT_EQ(children(kspec, unc), std::vector<int>{u});
    EXPECT_EQ(iknum("MAMMALIA", kspec), 0) << "the parent of a taxon that exists is not even created";
    int u2 = crespecies("UNCLASSIFIED", "UNKNOWN 2");
    EXPECT_EQ(children(kspec, unc), (std::vector<int>{u, u2}));
    expect_whole_tree(kspec);
}

TEST_F(HierarchyTest, NodeCreationCellLayout)
{
    int a = crekeyword(nullptr, "FIRST");
    int b = read_first_rec(kshrt, nullptr);
    int n = read_first_rec(kkey, nullptr);
    int root_d = desc_of(kkey, ROOT);
    int old_first_link = cell_at(root_d).next;
    // Linked after a cell that is not the last: the new link takes over its successor.
    int m = cre_key_spec_node(kkey, root_d, "middle");
    EXPECT_EQ(m, n + 1);
    EXPECT_EQ(read_first_rec(kshrt, nullptr), b + 2);
    EXPECT_EQ(desc_of(kkey, m), b + 1);
    EXPECT_EQ(cell_at(b + 1).val, m);
    EXPECT_EQ(cell_at(b + 1).next, 0);
    EXPECT_EQ(cell_at(b + 2).val, b + 1);
    EXPECT_EQ(cell_at(b + 2).next, old_first_link);
    EXPECT_EQ(cell_at(root_d).next, b + 2);
    EXPECT_EQ(name_of(kkey, m), "MIDDLE");
    EXPECT_EQ(iknum("MIDDLE", kkey), m);
    EXPECT_EQ(children(kkey, ROOT), (std::vector<int>{m, a}));
}

TEST_F(HierarchyTest, LastCellCacheKeepsTheFirstHundredAndStaysCorrect)
{
    // Parents P0..P100 each with one child: each parent's list end is looked up once.
    for (int i = 0; i <= FIN_DESC_CACHE_SIZE; ++i) {
        std::string p = "P" + std::to_string(i), c = "C" + std::to_string(i);
        crekeyword(p.c_str(), c.c_str());
    }
    EXPECT_EQ(tot_list, FIN_DESC_CACHE_SIZE);
    int p0 = iknum("P0", kkey);
    int p100 = iknum("P100", kkey);
    EXPECT_EQ(list_num_ascend[0], p0);
    for (int i = 0; i < tot_list; ++i) EXPECT_NE(list_num_ascend[i], p100) << "the 101st is not cached";

    // A cached start that is no longer the end is walked on from.
    int c2 = crekeyword("P0", "C0 BIS");
    EXPECT_EQ(children(kkey, p0).back(), c2);
    int end = fin_desc_list(p0);
    EXPECT_EQ(cell_at(end).next, 0);
    EXPECT_EQ(cell_at(cell_at(end).val).val, c2);
    EXPECT_EQ(fin_list_from_ascend[0], end);
    // Appending behind the cache's back (directly after the true last cell) is found too.
    int d = cre_key_spec_node(kkey, end, "BEHIND");
    EXPECT_EQ(children(kkey, p0).back(), d);
    int e = crekeyword("P0", "AFTER BEHIND");
    EXPECT_EQ(children(kkey, p0), (std::vector<int>{iknum("C0", kkey), c2, d, e}));
    // The uncached parent still gets its children in order.
    int f = crekeyword("P100", "C100 BIS");
    EXPECT_EQ(children(kkey, p100), (std::vector<int>{iknum("C100", kkey), f}));
    EXPECT_EQ(tot_list, FIN_DESC_CACHE_SIZE);
    expect_whole_tree(kkey);
}

TEST_F(HierarchyTest, RemembersRootEndThroughAnUnlinkedLastCell)
{
    int group = crekeyword(nullptr, "GROUP");
    crekeyword(nullptr, "A");
    int last = crekeyword(nullptr, "LAST");
    // The root's end, as last seen, is the link of LAST...
    int root_end = fin_desc_list(ROOT);
    ASSERT_EQ(cell_at(cell_at(root_end).val).val, last);
    // ...which the move unlinks.
    crekeyword("GROUP", "LAST");
    EXPECT_EQ(children(kkey, group), std::vector<int>{last});
    int fresh = crekeyword(nullptr, "FRESH");
    EXPECT_EQ(children(kkey, ROOT).back(), fresh);
    int end = fin_desc_list(ROOT);
    EXPECT_EQ(cell_at(cell_at(end).val).val, fresh) << "the cached end must not be the unlinked cell";
    expect_whole_tree(kkey);
}

TEST_F(HierarchyTest, TopLevelSetGrowsAndKeepsItsBits)
{
    int early = crekeyword(nullptr, "EARLY");
    int words = l_liste_racines;
    EXPECT_EQ(words, (2 - 1) / 32 + 51) << "built when the file held the root alone";
    EXPECT_FALSE(is_keyw_root(words * 32 + 1)) << "beyond the set";
    // Pretend the file holds many more keywords, so that the next one lies beyond the set.
    int n = words * 32 + 10;
    write_first_rec(kkey, n, 0);
    int late = crekeyword(nullptr, "LATE");
    EXPECT_EQ(late, n + 1);
    EXPECT_EQ(l_liste_racines, (late - 1) / 32 + 51);
    EXPECT_TRUE(is_keyw_root(late));
    EXPECT_TRUE(is_keyw_root(early));
    EXPECT_FALSE(is_keyw_root(late - 1));
    // And a grown member still moves.
    crekeyword("GROUP", "LATE");
    EXPECT_FALSE(is_keyw_root(late));
}

TEST_F(HierarchyTest, MemNewRootAndUnsetroot)
{
    int a = crekeyword(nullptr, "A");
    int b = crekeyword(nullptr, "B");
    int c = crekeyword(nullptr, "C");
    unsetroot(b);
    EXPECT_FALSE(is_keyw_root(b));
    EXPECT_EQ(children(kkey, ROOT), (std::vector<int>{a, c}));
    // Unlinking the last one: the next top-level keyword still lands at the end.
    unsetroot(c);
    EXPECT_EQ(children(kkey, ROOT), std::vector<int>{a});
    int d = crekeyword(nullptr, "D");
    EXPECT_EQ(children(kkey, ROOT), (std::vector<int>{a, d}));
    setkeywbranch(d, b);
    setkeywbranch(d, c);
    EXPECT_EQ(children(kkey, d), (std::vector<int>{b, c}));
    expect_whole_tree(kkey);
}

// Many calls over a small pool of names, parents included, against a model of
// where every keyword must hang: the first real parent wins, nothing is moved
// into its own subtree, and the files always hold one tree.
TEST_F(HierarchyTest, ManyCallsKeepOneTreeAsTheModelSays)
{
    std::map<std::string, std::string> parent_of;   // name -> parent name ("" = root)
    auto in_model_subtree = [&](const std::string &top, std::string n) {
        for (int guard = 0; guard < 1000 && !n.empty(); ++guard) {
            if (n == top) return true;
            n = parent_of[n];
        }
        return false;
    };
    unsigned seed = 12345;
    auto rnd = [&](unsigned m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % m;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string name = "K" + std::to_string(rnd(60));
        bool with_parent = rnd(3) != 0;
        std::string parent = with_parent ? "K" + std::to_string(rnd(60)) : "";
        if (with_parent && !parent_of.count(parent)) parent_of[parent] = "";
        if (!parent_of.count(name))
            parent_of[name] = parent == name ? "" : parent;
        else if (with_parent && parent_of[name].empty() && !in_model_subtree(name, parent))
            parent_of[name] = parent;
        int rec = crekeyword(with_parent ? parent.c_str() : nullptr, name.c_str());
        ASSERT_EQ(rec, iknum(name.c_str(), kkey));
        if (i % 1000 == 500) new_run();   // the top-level set rebuilt from the files
    }
    expect_whole_tree(kkey);
    EXPECT_EQ(read_first_rec(kkey, nullptr) - 2, static_cast<int>(parent_of.size())) << "one record per name";
    for (const auto &[name, parent] : parent_of) {
        int p = parent.empty() ? ROOT : iknum(parent.c_str(), kkey);
        EXPECT_TRUE(contains(children(kkey, p), iknum(name.c_str(), kkey))) << name << " under " << parent;
        EXPECT_EQ(is_keyw_root(iknum(name.c_str(), kkey)) != 0, parent.empty()) << name;
    }
}

// ---- damaged files: a clear message, never a hang or a crash -------------

TEST_F(HierarchyTest, SynonymLoopIsFatal)
{
    int a = crekeyword(nullptr, "LOOP A");
    int b = crekeyword(nullptr, "LOOP B");
    set_field(kkey, a, KEY_SYNO, b);
    set_field(kkey, b, KEY_SYNO, a);
    dir_zelvoflush(0);
    EXPECT_EXIT(crekeyword(nullptr, "LOOP A"), ::testing::ExitedWithCode(1), "synonym chain of KEYWORDS record");
    int t = crespecies(nullptr, "SELF");
    set_field(kspec, t, SPEC_SYNO, t);
    dir_zelvoflush(0);
    EXPECT_EXIT(crespecies("SELF", "X"), ::testing::ExitedWithCode(1), "synonym chain of SPECIES record");
}

TEST_F(HierarchyTest, SynonymOutOfTheFileIsFatal)
{
    int a = crekeyword(nullptr, "BAD SYNO");
    set_field(kkey, a, KEY_SYNO, 99999);
    dir_zelvoflush(0);
    EXPECT_EXIT(crekeyword(nullptr, "BAD SYNO"), ::testing::ExitedWithCode(1), "KEYWORDS record 99999, which does not exist");
}

TEST_F(HierarchyTest, DescendantListLoopIsFatal)
{
    int p = crekeyword("PARENT", "CHILD");
    (void)p;
    int parent = iknum("PARENT", kkey);
    int d = desc_of(kkey, parent);
    int link = cell_at(d).next;
    set_cell(link, cell_at(link).val, d);   // the last link leads back to the head
    dir_zelvoflush(0);
    EXPECT_EXIT(crekeyword("PARENT", "ANOTHER"), ::testing::ExitedWithCode(1), "descendant list of KEYWORDS record .* loops");
    int rd = desc_of(kspec, ROOT);
    set_cell(rd, cell_at(rd).val, rd);
    dir_zelvoflush(0);
    EXPECT_EXIT(crespecies(nullptr, "ANY"), ::testing::ExitedWithCode(1), "descendant list of SPECIES record 2 loops");
}

TEST_F(HierarchyTest, CellsOutsideTheListAreaAreFatal)
{
    int k = crekeyword(nullptr, "K");
    set_field(kkey, k, KEY_DESC, 2);   // SHORTL record 2 holds the hash sizes
    dir_zelvoflush(0);
    EXPECT_EXIT(crekeyword("K", "UNDER"), ::testing::ExitedWithCode(1), "uses SHORTL record 2, which is not a list cell");
    set_field(kkey, k, KEY_DESC, 1 << 30);
    dir_zelvoflush(0);
    EXPECT_EXIT(crekeyword("K", "UNDER"), ::testing::ExitedWithCode(1), "which is not a list cell");
    // A child link naming a cell that names no keyword.
    int rd = desc_of(kkey, ROOT);
    int link = cell_at(rd).next;
    int kd = read_first_rec(kshrt, nullptr) + 1;
    write_first_rec(kshrt, kd, 0);
    set_cell(kd, 5000, 0);
    set_cell(link, kd, cell_at(link).next);
    dir_zelvoflush(0);
    hierarchy_reset();
    EXPECT_EXIT(crekeyword(nullptr, "NEW"), ::testing::ExitedWithCode(1), "names KEYWORDS record 5000, which does not exist");
}

TEST_F(HierarchyTest, TreeLoopInSubtreeSearchEnds)
{
    // A damaged tree in which A's child B lists A again: the search for the
    // parent in A's subtree must end, and the parent outside it is accepted.
    int b = crekeyword("A", "B");
    int a = iknum("A", kkey);
    int c = read_first_rec(kshrt, nullptr) + 1;
    write_first_rec(kshrt, c, 0);
    set_cell(c, desc_of(kkey, a), 0);
    int bd = desc_of(kkey, b);
    set_cell(bd, cell_at(bd).val, c);
    crekeyword(nullptr, "OUTSIDE");
    EXPECT_EQ(crekeyword("OUTSIDE", "A"), a);
    EXPECT_FALSE(is_keyw_root(a));
}

}  // namespace
