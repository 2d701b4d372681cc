// Fuzz targets' common ground: scratch database, in-process loads and checks, fatal errors caught.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "check/check.h"
#include "db/dbcreate.h"
#include "driver/idxload.h"
#include "fatal.h"
#include "store/db_journal.h"
#include "store/db_lock.h"

namespace fs = std::filesystem;

namespace {

// Runs the loader and the checker again and again inside one process, on one scratch directory
// that is made at first use and removed at normal exit. A load usually goes through
// fuzz_fresh_database, fuzz_write, fuzz_load and then fuzz_require_sound, which aborts on an
// unsound database so that the fuzzer records the input. Program code passes through fuzz_run,
// which turns fatal errors into a status and clears global state for the next run.
fuzz_area area;

// The error_code form does not report file system errors by throwing during exit. After an abort
// this handler does not run, so the directory remains.
void remove_area() { std::error_code ec; fs::remove_all(area.root, ec); }

[[noreturn]] void harness_broken(const std::string &what)
{
    std::fprintf(stderr, "fuzz harness: %s\n", what.c_str());
    std::abort();
}

}   // namespace

const fuzz_area &fuzz_scratch()
{
    // A root that is set marks the area as made, so the environment and standard output are
    // changed only once.
    if (!area.root.empty()) return area;
    const char *base = std::getenv("ZELVO_FUZZ_TMP");
    if (base == nullptr || base[0] == 0) base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/zelvo-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with a terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (::mkdtemp(buf.data()) == nullptr) harness_broken("cannot make a scratch directory under " + std::string(base));
    area.root = buf.data();
    area.db = area.root + "/db";
    area.div = area.root + "/div";
    fs::create_directory(area.db);
    fs::create_directory(area.div);
    ::setenv("zelvo", area.db.c_str(), 1);
    ::setenv("gcgzelvo", area.div.c_str(), 1);
    // The loader's log is standard output: thousands of runs a second would
    // drown the fuzzer's own report, which goes to standard error.
    if (std::getenv("ZELVO_FUZZ_VERBOSE") == nullptr) {
        int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, 1);
            ::close(null_fd);
        }
    }
    std::atexit(remove_area);
    return area;
}

void fuzz_fresh_database(const std::string &division, bool embl)
{
    const fuzz_area &a = fuzz_scratch();
    // Empties the database directory except for the LOCK file.
    for (const auto &e : fs::directory_iterator(a.db))
        if (e.path().filename() != "LOCK") fs::remove_all(e.path());
    dbcreate_options opt;
    opt.db_dir = a.db;
    opt.divisions_dir = a.div;
    opt.embl = embl;
    opt.long_acc = true;
    opt.big_annots = true;
    opt.hsub = 101;
    opt.hkwsp = 53;
    opt.divisions = {division};
    // This call is not wrapped in fuzz_run, so a fatal error in it is not turned into a status.
    if (create_database(opt) != 0) harness_broken("cannot create a database in " + a.db);
}

int fuzz_run(const std::function<int()> &body)
{
    int status;
    // While this is set, a fatal error arrives as a fatal_error exception instead of ending the
    // process. Exceptions of other types are not caught here.
    fatal_throws = 1;
    try {
        status = body();
    } catch (const fatal_error &f) {
        status = f.status;
    }
    fatal_throws = 0;
    std::fflush(stdout);
    // What the exit routines of a real program would do: roll back, release, close.
    if (journal_session_active()) journal_abandon();
    // The order matters: an unfinished journal session is abandoned first, and the lock is
    // released last, after the loader's state is reset.
    load_reset();
    db_lock_release();
    return status;
}

int fuzz_load(const std::vector<std::string> &args)
{
    return fuzz_run([&args]() {
        // argv points into these strings, so store must be complete before the pointers are taken
        // and must outlive the call. Arguments {"a", "run.adr"} give a count of 3 and a null
        // pointer in argv[3].
        std::vector<std::string> store{"idxload"};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        return idxload_main(static_cast<int>(store.size()), argv.data());
    });
}

void fuzz_require_sound(const char *what)
{
    const fuzz_area &a = fuzz_scratch();
    char *report = nullptr;
    size_t report_size = 0;
    FILE *out = ::open_memstream(&report, &report_size);
    if (out == nullptr) harness_broken("no memory for the report");
    int status = fuzz_run([&]() {
        check_options opt;
        opt.db_dir = a.db;
        opt.divisions_dir = a.div;
        opt.files = true;
        return run_idxcheck_checks(opt, out);
    });
    // The buffer and its size are dependable only after the stream is flushed or closed. The
    // buffer then belongs to the caller, hence the free.
    std::fclose(out);
    std::string text(report, report_size);
    std::free(report);
    if (status != 0) {
        std::fprintf(stderr, "fuzz: %s: idxcheck finds the database unsound (status %d):\n%s\n", what, status,
                     text.c_str());
        std::abort();
    }
}

// Leaves a loaded and checked database behind; a failed check of the sample aborts before any
// input is tried.
void fuzz_load_sample()
{
    const fuzz_area &a = fuzz_scratch();
    std::string division = fuzz_source_file("sample/ZVGB.seq");
    fuzz_fresh_database("ZVGB", false);
    fuzz_write(a.div + "/ZVGB.seq", division);
    fuzz_write(a.root + "/run.adr", fuzz_address_text("ZVGB", division, "LOCUS"));
    fuzz_load({"a", a.root + "/run.adr"});
    fuzz_require_sound("sample division");
}

void fuzz_write(const std::string &path, const std::string &content)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing before the test makes errors from the last flush count as well.
    f.close();
    if (!f) harness_broken("cannot write " + path);
}

std::string fuzz_source_file(const std::string &relative)
{
    std::ifstream f(std::string(ZELVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    if (!f) harness_broken("cannot read " + relative);
    return ss.str();
}

// Lists the byte offset of each line that begins with first_line, between the division name and a
// closing "//". For "LOCUS A\n//\nLOCUS B\n" and "LOCUS" the offsets are 0 and 11.
std::string fuzz_address_text(const std::string &division, const std::string &text, const std::string &first_line)
{
    std::string adr = division + "\n";
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        // A last line without a newline ends at the end of the text; pos then moves past it and
        // the loop stops.
        if (nl == std::string::npos) nl = text.size();
        if (text.compare(pos, first_line.size(), first_line) == 0) adr += std::to_string(pos) + "\n";
        pos = nl + 1;
    }
    return adr + "//\n";
}
