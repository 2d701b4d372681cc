// Test helpers: temporary directories and databases, program runs with captured output.
#include "test_db.h"
#include "reset_all.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "store/dir_io.h"
#include "db/index_set.h"
#include "db/records.h"

#ifndef ZELVO_BIN_DIR
#error "ZELVO_BIN_DIR must name the build directory"
#endif

// Gives tests a scratch database with its environment and a way to run code in a forked child with
// its output captured. A test_db is used in the order create, open, close, and the process-wide
// state is reset at construction, before each open and at destruction. A captured_child sends the
// child's output to files in a temporary directory of its own, which the parent reads back when
// the child has ended. That directory goes with the object, so results are copied into a
// program_result first.
temp_dir::temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/zelvo-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory " + templ);
    path_ = buf.data();
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

// An unset variable gives nullopt and one set to nothing gives an empty string, so restore_env can
// tell which of the two to bring back.
std::optional<std::string> get_env(const char *name)
{
    const char *v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void restore_env(const char *name, const std::optional<std::string> &value)
{
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

}   // namespace

test_db::test_db()
{
    reset_all_state();
    db_dir_ = tmp_.path() + "/db";
    div_dir_ = tmp_.path() + "/div";
    std::filesystem::create_directory(db_dir_);
    std::filesystem::create_directory(div_dir_);
    old_zelvo_ = get_env("zelvo");
    old_gcgzelvo_ = get_env("gcgzelvo");
    ::setenv("zelvo", db_dir_.c_str(), 1);
    ::setenv("gcgzelvo", div_dir_.c_str(), 1);
}

test_db::~test_db()
{
    // The files are closed here, before the member tmp_ is destroyed after this body and takes the
    // directory with it.
    close();
    reset_all_state();
    restore_env("zelvo", old_zelvo_);
    restore_env("gcgzelvo", old_gcgzelvo_);
}

dbcreate_options test_db::default_options() const
{
    dbcreate_options opt;
    opt.db_dir = db_dir_;
    opt.divisions_dir = div_dir_;
    opt.divisions = {"DIV1"};
    return opt;
}

int test_db::create(dbcreate_options opt)
{
    opt.db_dir = db_dir_;
    opt.divisions_dir = div_dir_;
    return create_database(opt);
}

void test_db::open(const char *mode)
{
    close();
    reset_all_state();
    dir_zelvoopen(mode);
}

void test_db::close()
{
    // A non-null ksub is the sign that the set is open, so calling this twice, or before any open,
    // does nothing.
    if (ksub != nullptr) dir_zelvoclose();
}

std::string test_db::write_division_file(const std::string &name, const std::string &content) const
{
    std::string path = div_dir_ + "/" + name;
    if (!write_whole_file(path, content)) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string test_db::index_file(const std::string &name) const { return read_whole_file(db_dir_ + "/" + name); }

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string source_file(const std::string &path) { return read_whole_file(std::string(ZELVO_SOURCE_DIR) + "/" + path); }

std::vector<int> long_list_values(int first)
{
    std::vector<int> v;
    // A next pointer of 0 ends the chain, and the guard ends one that loops back on itself after
    // 100000 blocks. Zero slots are skipped, so a partly filled block gives just its values.
    for (int b = first, guard = 0; b > 0 && guard < 100000; ++guard) {
        char rec[LEN_LONGL];
        if (dir_read(klng, b, 1, rec) != 1) break;
        for (int i = 0; i < LNG_NVALS; ++i)
            if (get_int(rec, 4 * i) != 0) v.push_back(get_int(rec, 4 * i));
        b = get_int(rec, LNG_NEXT);
    }
    return v;
}

bool write_whole_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes what is still buffered, so a write that fails at that point also shows in
    // the stream state returned below.
    out.close();
    return static_cast<bool>(out);
}

captured_child::captured_child(const std::vector<env_change> &env, const std::string &cwd,
                               const std::function<void()> &body)
    : out_path_(capture_.path() + "/stdout"), err_path_(capture_.path() + "/stderr")
{
    // Output still buffered at the fork would exist in both processes, and the child's copy would
    // end up in its captured file when it exits.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const env_change &e : env) {
        if (e.value) ::setenv(e.name.c_str(), e.value->c_str(), 1);
        else ::unsetenv(e.name.c_str());
    }
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Setup failures end with 126 and a body that returns with 127. Both use _exit, which skips
    // the exit routines and unflushed buffers inherited from the parent.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    body();
    ::_exit(127);
}

std::string captured_child::out_so_far() const { return read_whole_file(out_path_); }

program_result captured_child::wait()
{
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        // A signal that interrupts the wait is no failure: the call is repeated, and other errors
        // give the default result with status -1.
        if (errno != EINTR) return {};
    }
    return ended(status);
}

program_result captured_child::ended(int status) const
{
    program_result result;
    // A child killed by signal 9, for example, gives 137.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    result.out = read_whole_file(out_path_);
    result.err = read_whole_file(err_path_);
    return result;
}

void exec_program(const std::string &program, const std::vector<std::string> &args)
{
    // store is complete before pointers into it are taken, since a later insertion could move the
    // strings, and it has to live until execv has read them.
    std::vector<std::string> store{std::string(ZELVO_BIN_DIR) + "/" + program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
}

program_result run_program(const std::string &program, const std::vector<std::string> &args,
                           const std::vector<env_change> &env, const std::string &cwd)
{
    captured_child child(env, cwd, [&]() { exec_program(program, args); });
    // A failed fork leaves pid_ at -1, which waitpid would take as a request for whichever child
    // ends first, so wait() is not reached then.
    if (!child.started()) return {};
    return child.wait();
}
