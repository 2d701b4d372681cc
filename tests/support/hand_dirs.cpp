// Fixtures over temporary directories named by zelvo and gcgzelvo.
#include "hand_dirs.h"

#include <cstdlib>

#include "reset_all.h"

// Both fixtures start by clearing module state and the two variables, then name their own
// temporary directories; teardown clears again, so the next test inherits nothing.
void clean_state()
{
    reset_all_state();
    unsetenv("zelvo");
    unsetenv("gcgzelvo");
}

void division_dir_test::SetUp()
{
    clean_state();
    ASSERT_FALSE(dir_.path().empty());
    setenv("gcgzelvo", dir_.path().c_str(), 1);
}

void division_dir_test::TearDown() { clean_state(); }

void database_dirs_test::SetUp()
{
    clean_state();
    // A failed assertion leaves SetUp here, before either variable is set.
    ASSERT_FALSE(db_.path().empty());
    ASSERT_FALSE(divs_.path().empty());
    setenv("zelvo", db_.path().c_str(), 1);
    setenv("gcgzelvo", divs_.path().c_str(), 1);
}

void database_dirs_test::TearDown() { clean_state(); }
