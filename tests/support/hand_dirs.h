// Fixtures over temporary directories named by zelvo and gcgzelvo, for tests that set the division table by hand.
#pragma once

#include <gtest/gtest.h>

#include "test_db.h"

// Resets every module's state and unsets zelvo and gcgzelvo.
void clean_state();

// Division files in dir_, named by gcgzelvo; clean state before and after.
class division_dir_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    temp_dir dir_;
};

// An index directory db_ (zelvo) and a division directory divs_ (gcgzelvo),
// both empty; clean state before and after.
class database_dirs_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    temp_dir db_, divs_;
};
