// Test helper: runs the built idxcheck over a database and returns its exit status and report.
#include "idxcheck_run.h"

#include <vector>

program_result run_idxcheck(const std::string &db_dir, const std::string &div_dir, bool files)
{
    std::vector<std::string> args = {"--db", db_dir, "--divisions", div_dir};
    if (files) args.push_back("--files");
    return run_program("idxcheck", args);
}
