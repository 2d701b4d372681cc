// Divisions added to an existing database: the next ranks, with the database's own kind and format.
//
// Adding goes through the same path as every writer: the exclusive lock, the
// update open (which first restores what a dead run left in the journal), the
// division records written by cre_new_division, and the commit of the close.
// Every check is made before the first change, so a refused request leaves the
// database exactly as it was.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct division_add_request {
    std::string db_dir;                   // the database (its index files)
    std::string divisions_dir;            // its division files, for the sizes of packed databases; may be empty
    std::vector<std::string> divisions;   // names, in the order of their new ranks
    FILE *log = nullptr;                  // one line per division added (null: silent)
};

// Adds the divisions at ranks divisions + 1, ... .  Refuses, with a message on
// stderr and nothing changed: a bad or repeated name, a name already in use,
// more divisions than the 2000 slots, and, in a database with packed
// addresses, a last division whose file is missing or shorter than recorded
// (its address range would be measured again too small).  Returns an exit
// status: exit_ok, exit_failure, exit_no_database (no database in db_dir) or
// exit_busy (another program holds it).
int add_divisions(const division_add_request &req);
