// Test helper: a fresh database opened for update with the loader's name trees, its log and flat-file input from a string.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/dir_io.h"
#include "test_db.h"

// Base of the tests that drive the entry-block processors directly.  Every
// test starts with open_db(); TearDown closes the input and the log and resets
// the loader's state.
class loader_test : public ::testing::Test {
protected:
    // Starts clean, makes a database (EMBL layout when embl_db), opens it for update and opens the log.
    void open_db(bool embl_db);
    void TearDown() override;
    // Closes the flat-file input and the log, frees the name trees and resets the processors' state.
    void clean_state();

    // Loads the SMJYT, BIBLIO and AUTHOR name trees.
    void load_name_trees();
    // The name trees and the journal list.
    void load_trees();

    // Appends a SUBSEQ and a LOCUS record for a new entry and makes it current (seq_num, loc_num).
    void new_entry(const char *name);
    // Makes text the flat-file input and puts its first line in ligne.
    void feed(const std::string &text);
    // Everything written to the log so far.
    std::string log_text();

    // Values of the short list that starts at cell first.
    static std::vector<int> short_list(int first);
    // Values of the long list that starts at block first.
    static std::vector<int> long_list(int first);
    // Integer at offset of record rec of file, read into buf.
    static int field(dir_file *file, char *buf, int rec, int offset);
    // Name of record rec of file (empty for 0), read into buf.
    static std::string name_of(dir_file *file, char *buf, int rec, int namelen);

    std::unique_ptr<test_db> db;
};
