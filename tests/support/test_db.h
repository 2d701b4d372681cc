// Test helpers: a temporary database with its environment, whole files, long lists read directly, and running programs in children.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "db/dbcreate.h"

// A temporary directory, removed with everything in it at the end of its scope.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A temporary database: a directory holding "db" (the index files, named by the
// environment variable zelvo) and "div" (the division files, gcgzelvo).  The
// constructor starts from clean process-wide state, makes the directories and
// sets the two variables; the destructor closes the index file set, resets the
// state, removes the directories and restores the variables as they were.
class test_db {
public:
    test_db();
    ~test_db();
    test_db(const test_db &) = delete;
    test_db &operator=(const test_db &) = delete;

    const std::string &db_dir() const { return db_dir_; }
    const std::string &divisions_dir() const { return div_dir_; }
    const std::string &root() const { return tmp_.path(); }

    // Options for create(): one flat GenBank division "DIV1" unless changed.
    dbcreate_options default_options() const;
    // create_database over db_dir() and divisions_dir() (whatever opt says of them).
    int create(dbcreate_options opt);
    int create() { return create(default_options()); }
    // Opens the index file set (dir_zelvoopen) with mode.
    void open(const char *mode = "RO");
    // Closes the index file set if open.
    void close();

    // Writes a file (a division file, an address file...) under divisions_dir().
    std::string write_division_file(const std::string &name, const std::string &content) const;
    // Whole contents of an index file of db_dir().
    std::string index_file(const std::string &name) const;

private:
    temp_dir tmp_;
    std::string db_dir_, div_dir_;
    std::optional<std::string> old_zelvo_, old_gcgzelvo_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_whole_file(const std::string &path);
// A file of the source tree (path relative to its top, "sample/ZVGB.seq"), whole; empty when it cannot be read.
std::string source_file(const std::string &path);
// Writes a whole file; false on failure.
bool write_whole_file(const std::string &path, const std::string &content);

// Values of the long list that starts at block first, read here record by record
// (not with the library's list code); stops at a block that cannot be read.
std::vector<int> long_list_values(int first);

// One change of the environment of a program run: set name to value, or unset it.
struct env_change {
    std::string name;
    std::optional<std::string> value;
};

struct program_result {
    int status = -1;    // exit status; 128 + signal number when killed by a signal
    std::string out;    // standard output
    std::string err;    // standard error
};

// A forked child whose standard output and error go to files of its own
// temporary directory.  In the child env is applied, cwd entered (empty: the
// current one) and body run; body must end the process (exec or exit).
class captured_child {
public:
    captured_child(const std::vector<env_change> &env, const std::string &cwd, const std::function<void()> &body);
    captured_child(const captured_child &) = delete;
    captured_child &operator=(const captured_child &) = delete;

    // False when the fork failed.
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // What the child has written to its standard output so far.
    std::string out_so_far() const;
    // Waits for the end of the child and gives its status and output (status -1 when waiting fails).
    program_result wait();
    // The result of a child that ended with wait status status.
    program_result ended(int status) const;

private:
    temp_dir capture_;
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
};

// Runs program (a file of the build directory, ZELVO_BIN_DIR) with args, the
// current environment changed by env, in directory cwd (empty: the current one),
// and captures its exit status and output.
program_result run_program(const std::string &program, const std::vector<std::string> &args,
                           const std::vector<env_change> &env = {}, const std::string &cwd = "");

// In a child: replaces the process by program of the build directory with args (returns only when that fails).
void exec_program(const std::string &program, const std::vector<std::string> &args);
