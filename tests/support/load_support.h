// Test helpers for loading runs: address files from division files, runs interrupted by a signal, index snapshots.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_db.h"

// Address file text loading every entry of the given divisions: for each
// (division name, path of its file), the name, the offset of every line that
// begins with first_line_prefix ("LOCUS" or "ID   "), and "//".  Entries whose
// name (the line's second word, without ";") is in skip are left out.
std::string address_file_for(const std::vector<std::pair<std::string, std::string>> &divisions,
                             const std::string &first_line_prefix, const std::vector<std::string> &skip = {});

// Number of lines of text that begin with prefix.
int count_line_starts(const std::string &text, const std::string &prefix);

// Runs program like run_program, and sends it signal_number as soon as its
// standard output contains trigger (never when it does not).
program_result run_program_signalled(const std::string &program, const std::vector<std::string> &args,
                                     const std::vector<env_change> &env, const std::string &cwd,
                                     const std::string &trigger, int signal_number);

// Contents of the twelve index files of a directory, by file name.
std::map<std::string, std::string> index_snapshot(const std::string &db_dir);
// Names of the index files.
const std::vector<std::string> &index_file_names();
