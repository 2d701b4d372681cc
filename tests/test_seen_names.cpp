// Tests of the set of entry names a reload's planning has met.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "reload/seen_names.h"

namespace {

// Names that differ only where a fixed key could lose them: length, padding,
// the 16th character, bytes above 127, and the longer names kept apart.
TEST(SeenNames, EdgeNamesAreEachTheirOwn)
{
    const std::vector<std::string> names = {"A", "AB", "AB1", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOQ", "ABCDEFGHIJKLMNO",
                                            "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPR", "\xc3\xa9", "\xff", "", " ", "A "};
    seen_names set;
    for (const std::string &n : names) EXPECT_FALSE(seen_names_contains(set, n.c_str())) << n;
    for (const std::string &n : names) EXPECT_TRUE(seen_names_insert(set, n.c_str())) << n;
    for (const std::string &n : names) {
        EXPECT_TRUE(seen_names_contains(set, n.c_str())) << n;
        EXPECT_FALSE(seen_names_insert(set, n.c_str())) << "twice: " << n;
    }
    EXPECT_FALSE(seen_names_contains(set, "ABCDEFGHIJKLMN"));
    EXPECT_FALSE(seen_names_contains(set, "ABCDEFGHIJKLMNOPQR"));
}

// A seeded run past several growths agrees with a set of strings.
TEST(SeenNames, ManyNamesAgreeWithASetOfStrings)
{
    std::mt19937 rng(2612);
    std::set<std::string> model;
    seen_names set;
    for (int step = 0; step < 60000; ++step) {
        std::string name;
        size_t len = 1 + rng() % 16;
        for (size_t i = 0; i < len; ++i) name += static_cast<char>('A' + rng() % 4);
        bool added = model.insert(name).second;
        if (rng() % 3 == 0) {
            ASSERT_EQ(seen_names_contains(set, name.c_str()), !added) << name;
            if (added) model.erase(name);
            continue;
        }
        ASSERT_EQ(seen_names_insert(set, name.c_str()), added) << name;
    }
    EXPECT_EQ(set.count, model.size());
    for (const std::string &n : model) EXPECT_TRUE(seen_names_contains(set, n.c_str())) << n;
}

}   // namespace
