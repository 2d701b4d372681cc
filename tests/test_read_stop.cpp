// A query asked to stop (as the Python module asks at Ctrl-C) fails with "interrupted" and leaves the next query whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read/read.h"
#include "reset_all.h"
#include "two_entry_db.h"

// Each expression runs twice on one open database, first with the global stop flag raised, then
// with it lowered, so a stopped query is followed directly by its own retry.
TEST(ReadStop, AStoppedQueryFailsAndTheNextOneAnswers)
{
    two_entry_db fx;
    ASSERT_NO_FATAL_FAILURE(fx.build());
    fx.db.close();
    reset_all_state();
    read_open_database(false, true);
    const std::string expressions[] = {"type:CDS", "not type:CDS", "date:1990..2005", "description:entry"};
    for (const std::string &expression : expressions) {
        read_bits set;
        std::string why;
        std::vector<std::string> notes;
        // Raised before the call, so the outcome does not depend on timing.
        read_stop_requested = 1;
        EXPECT_FALSE(read_query_set(expression, &set, &why, &notes)) << expression;
        EXPECT_EQ(why, "interrupted") << expression;
        read_stop_requested = 0;
        why.clear();
        // The set and notes go in again just as the stopped call left them; only the message was
        // emptied.
        ASSERT_TRUE(read_query_set(expression, &set, &why, &notes)) << expression << ": " << why;
    }
    read_bits cds;
    std::string why;
    std::vector<std::string> notes;
    // Success alone would not show a whole answer, so the names are compared too.
    ASSERT_TRUE(read_query_set("type:CDS", &cds, &why, &notes));
    EXPECT_EQ(read_set_names(cds), (std::vector<std::string>{"ENTRYA.PE1", "ENTRYA.PE2"}));
    read_close_database();
    reset_all_state();
}
