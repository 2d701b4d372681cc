// idxload's help text, its explanations of a database or input that cannot be used, and its progress line.
//
// The log on standard output stays as it always was; everything here that is
// not a hint following a log message goes to standard error, so a log piped to
// a file never holds a progress line.
#include "driver/usability.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exit_status.h"
#include "zelvo.h"
#include "fatal.h"

namespace {

const char help_text[] =
    "Usage: idxload a ADDRESS-FILE [-mmap NAME]...\n"
    "       idxload d DIVISION [-mmap NAME]...\n"
    "\n"
    "Loads flat-file entries into the database.\n"
    "  a ADDRESS-FILE  loads the entries the address file lists (make one with\n"
    "                  idxaddr FILE... -o ADDRESS-FILE)\n"
    "  d DIVISION      reloads one whole division: entries changed, added or gone\n"
    "                  since the last load are removed and loaded again\n"
    "  -mmap NAME      reaches index file NAME (kshrt, klng, ksub, kloc, kspec,\n"
    "                  kkey, kacc, kaut, kbib, ksmj) through a memory mapping\n"
    "  --wait          waits while another program holds the database (else: 3)\n"
    "  --quiet         leaves the per-entry lines (---->NAME) out of the log\n"
    "  --db DIR        the database directory (sets zelvo; also --db=DIR)\n"
    "  --divisions DIR the directory of the division files (sets gcgzelvo)\n"
    "  --version       the version\n"
    "  The options may stand anywhere, each once.\n"
    "\n"
    "Environment:\n"
    "  zelvo           the database directory (made with idxinit)\n"
    "  gcgzelvo        the directory of the division files: NAME.seq (GenBank),\n"
    "                  NAME.dat (EMBL), or NAME.ref and NAME.seq (GCG)\n"
    "\n"
    "Address file: lines of text.  A division name opens $gcgzelvo/NAME.seq\n"
    "(NAME.dat in an EMBL database); each following line is the byte offset of an\n"
    "entry's first line (LOCUS or ID) in that file; \"//\" closes the file:\n"
    "\n"
    "  SAMPLE\n"
    "  0\n"
    "  843\n"
    "  //\n"
    "\n"
    "Entries that cannot be loaded are listed in a file named after the address\n"
    "file cut at its first \".\", with \".err\" appended.\n"
    "\n"
    "The log goes to standard output; its fatal errors, and the number of its\n"
    "warnings and of the address-file lines skipped, also to standard error.  The\n"
    "run ends with its counters in words.  When standard error is a terminal, a\n"
    "progress line there shows the entries done, the share of the input, the rate\n"
    "and the time left.  SIGTERM stops the run cleanly between two entries.\n"
    "\n"
    "Exit status:\n"
    "  0  the run ended (entries that could not be loaded are in the .err file)\n"
    "  1  a fatal error, bad use, or an input that is not a flat file\n"
    "  2  no database in $zelvo, or one that cannot be opened for update\n"
    "  3  another process holds the database's lock\n"
    "  4  stopped by SIGTERM: run the same command again to finish\n"
    "  5  an unknown division or a division file that cannot be opened\n";

using clock_type = std::chrono::steady_clock;

// What the progress functions share. A value-initialised state has on false, which makes
// progress_hide and progress_entry_done return at once, so both may be called when progress_begin
// was not.
struct progress_state {
    bool on = false;
    bool shares_terminal = false;   // the log goes to the same terminal
    // True while a drawn line is believed to be on the screen; progress_hide clears it so that the
    // next draw knows the line is gone.
    bool shown = false;
    // Taken from a steady clock, so a change of the system time during a run does not upset the
    // rate or the time left.
    clock_type::time_point start, last_draw;
};

// guard_armed is kept apart from opening because an atexit registration cannot be withdrawn: the
// handler stays for the whole run and opening alone decides whether it acts.
struct usability_state {
    std::string db_dir;
    bool opening = false;
    bool guard_armed = false;
    progress_state progress;
};
usability_state st;

// Runs as an exit handler, so it sees an exit called from deep inside the library, where the
// caller gets no chance to add a message.
void open_guard()
{
    if (!st.opening) return;
    std::fprintf(stderr, "idxload: cannot open the database in %s for update; idxcheck --db %s says what is wrong\n",
                 st.db_dir.c_str(), st.db_dir.c_str());
    // _exit skips the stdio flush of a normal exit, so every stream is flushed here first. Without
    // it the last log lines could be lost.
    std::fflush(nullptr);
    // Ending the process inside the handler is what replaces the status given to exit; the
    // handlers not yet run are skipped.
    _exit(exit_no_database);
}

// Never returns, so the checks that call it need no else branch. It leaves through std::exit, and
// open_guard, if registered by then, adds nothing unless opening is set.
[[noreturn]] void no_database(const char *file, const std::string &why)
{
    std::fflush(stdout);
    std::fprintf(stderr, FATAL_TROUBLE_OPENING, file);
    std::fprintf(stderr, "idxload: %s\n", why.c_str());
    std::exit(exit_no_database);
}

// The index files every database holds, in the order the set is opened.
// EXTRACT is left to the open: only nucleic-acid databases have it.
const char *const index_files[] = {"SUBSEQ", "LOCUS",  "KEYWORDS", "SPECIES", "BIBLIO", "TEXT",
                                   "SMJYT",  "ACCESS", "AUTHOR",   "SHORTL",  "LONGL"};

// ---- progress -------------------------------------------------------------
std::string duration_text(double seconds)
{
    // Rounds before choosing the unit, so that 59.6 seconds becomes 60 and prints as 1m00s, not
    // 60s. From an hour on the seconds are dropped: 3725 gives 1h02m.
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, (s % 3600) / 60);
    else if (s >= 60) std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%lds", s);
    return buf;
}

}   // namespace

bool idxload_help(int argc, char **argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)) return false;
    std::fputs(help_text, stdout);
    return true;
}

// The checks run from the general to the particular, each relying on the one before: variable set,
// path present, path a directory, at least one index file, then each file present and open to
// reading and writing. The first failure ends the program.
void idxload_check_database(void)
{
    const char *value = std::getenv("zelvo");
    if (value == nullptr || value[0] == 0)
        no_database("SUBSEQ", "zelvo is not set: set it to the database directory (export zelvo=DIR), "
                              "made with idxinit");
    st.db_dir = value;
    struct stat sb;
    if (::stat(value, &sb) != 0)
        no_database("SUBSEQ", "no database directory " + st.db_dir + " (zelvo): " + std::strerror(errno) +
                                  "; create the database with idxinit");
    if (!S_ISDIR(sb.st_mode)) no_database("SUBSEQ", st.db_dir + " (zelvo) is not a directory");
    std::string dir = st.db_dir.back() == '/' ? st.db_dir : st.db_dir + "/";
    // A first pass only asks whether any index file exists, to tell a directory with no database
    // from one whose database has lost a file; the two need different advice.
    bool any = false;
    for (const char *name : index_files)
        if (::access((dir + name).c_str(), F_OK) == 0) any = true;
    if (!any) no_database("SUBSEQ", "no database in " + st.db_dir + ": create one with idxinit");
    for (const char *name : index_files) {
        std::string path = dir + name;
        if (::access(path.c_str(), F_OK) != 0)
            no_database(name, path + " is missing: the database in " + st.db_dir +
                                  " is incomplete (idxcheck --db " + st.db_dir + " tells more)");
        if (::access(path.c_str(), R_OK | W_OK) != 0)
            no_database(name, path + " cannot be read and written (" + std::strerror(errno) +
                                  "): idxload updates the database, so run it as a user who may write " + st.db_dir);
    }
}

// Call with true just before the open and with false once it has succeeded. If opening stayed set,
// any later normal exit would be reported as a failed open.
void idxload_opening(bool on)
{
    if (on && !st.guard_armed) {
        std::atexit(open_guard);
        st.guard_armed = true;
    }
    // Usually filled by idxload_check_database already; read here otherwise, so that open_guard
    // has a directory to name.
    if (st.db_dir.empty()) {
        const char *value = std::getenv("zelvo");
        st.db_dir = value != nullptr ? value : "";
    }
    st.opening = on;
}

std::string idxload_not_text(FILE *f)
{
    std::vector<unsigned char> b(65536);
    // An input that cannot seek is not judged, since the bytes read could not be given back.
    if (fseeko(f, 0, SEEK_SET) != 0) return "";
    size_t n = std::fread(b.data(), 1, b.size(), f);
    std::clearerr(f);
    fseeko(f, 0, SEEK_SET);
    const char *kind = nullptr;
    // Each test checks n first, so a file shorter than a signature is not compared with buffer
    // bytes it never filled. The xz literal is split after \xfd because the 7 that follows is a
    // hex digit and would be read as part of the escape.
    if (n >= 2 && b[0] == 0x1f && (b[1] == 0x8b || b[1] == 0x9d)) kind = "gzip";
    else if (n >= 3 && std::memcmp(b.data(), "BZh", 3) == 0) kind = "bzip2";
    else if (n >= 6 && std::memcmp(b.data(), "\xfd" "7zXZ\0", 6) == 0) kind = "xz";
    else if (n >= 4 && std::memcmp(b.data(), "\x28\xb5\x2f\xfd", 4) == 0) kind = "zstd";
    else if (n >= 4 && std::memcmp(b.data(), "PK\x03\x04", 4) == 0) kind = "zip";
    if (kind != nullptr) return std::string("is a ") + kind + "-compressed file: decompress it first";
    // A stray NUL or control byte may stand in a flat file (the line holding
    // it is read as any odd line is); in a binary file they are common.
    size_t controls = 0;
    // Bytes from 0x80 up are not counted, so accented letters do not make a file binary.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = b[i];
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\v') controls++;
    }
    // Multiplying avoids a division by n. With 65536 bytes read, 1310 controls pass (65500) and
    // 1311 do not (65550); an empty file gives 0 > 0 and passes.
    if (controls * 50 > n) return "is a binary file (" + std::to_string(controls) + " NUL or control bytes in its first " +
                                  std::to_string(n) + "), not a flat text file";
    return "";
}

void progress_begin(void)
{
    st.progress = progress_state();
    st.progress.on = ::isatty(STDERR_FILENO) == 1;
    if (!st.progress.on) return;
    struct stat out, err;
    // Compares the device numbers of the two terminals, which match even when the descriptors were
    // opened separately.
    st.progress.shares_terminal = ::isatty(STDOUT_FILENO) == 1 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                                  ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
    st.progress.start = st.progress.last_draw = clock_type::now();
}

void progress_hide(void)
{
    // With the log elsewhere nothing can overwrite the line, so it is left standing.
    if (!st.progress.on || !st.progress.shown || !st.progress.shares_terminal) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    st.progress.shown = false;
}

void progress_entry_done(int entries, double fraction)
{
    if (!st.progress.on) return;
    clock_type::time_point now = clock_type::now();
    double since_draw = std::chrono::duration<double>(now - st.progress.last_draw).count();
    // The first entry is shown at once; then a few times a second, unless the
    // log has just written over the line and it must come back.
    if (st.progress.shown && since_draw < 0.25 && entries > 1) return;
    // A line hidden for the log waits out the same interval: drawn at 1.00 s and hidden, it stays
    // away for an entry done at 1.10 s and returns with one done at 1.30 s.
    if (!st.progress.shown && st.progress.shares_terminal && since_draw < 0.25 && entries > 1) return;
    st.progress.last_draw = now;
    double elapsed = std::chrono::duration<double>(now - st.progress.start).count();
    double rate = elapsed > 0 ? entries / elapsed : 0;
    char line[160];
    if (fraction >= 0) {
        // Keeps the time left from going negative when the share overshoots.
        if (fraction > 1) fraction = 1;
        // Assumes the rest goes at the average speed so far: 30 s for a share of 0.25 leaves 30 *
        // 0.75 / 0.25 = 90 s, shown as 1m30s. A share of 0 gives no estimate.
        std::string left = fraction > 0 ? duration_text(elapsed * (1 - fraction) / fraction) : "?";
        std::snprintf(line, sizeof line, "idxload: %d entries, %.1f%% of the input, %.1f entries/s, %s left", entries,
                      100 * fraction, rate, left.c_str());
    } else {
        std::snprintf(line, sizeof line, "idxload: %d entries, %.1f entries/s", entries, rate);
    }
    // The return to column one redraws in place, and the erase after the text removes the tail of
    // a longer earlier line.
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    st.progress.shown = true;
}

void progress_end(void)
{
    // Unlike progress_hide, clears the line on a separate terminal too, as no further draw will
    // replace it.
    if (st.progress.on && st.progress.shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    st.progress = progress_state();
}

void progress_reset(void) { st.progress = progress_state(); }
