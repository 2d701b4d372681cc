// The idxload driver: command line, start-up checks, the address file, the loading loop and the end of run.
//
// Every start-up step is one function, called in order by idxload_main; a
// failing step writes its message to the log and exits with status 1, and the
// exit routine registered at step 5 then closes the database.  The loop runs
// until the address file or the to-do list is exhausted, the entry processor
// asks to stop, or SIGTERM was received (polled between entries only, so that no
// entry is left half written); the end-of-run steps follow in every case.
#include "driver/idxload.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

#include "store/db_journal.h"
#include "store/db_lock.h"
#include "exit_status.h"
#include "features/features.h"
#include "names/accession_hash.h"
#include "biblio/references.h"
#include "reload/reload.h"
#include "driver/usability.h"
#include "zelvo.h"
#include "text/starts_with.h"
#include "store/record_access.h"
#include "db/division_stamps.h"
#include "fatal.h"
#include "cli/command_line.h"
#include "driver/log_stream.h"
#include "db/division_names.h"
#include "growth/hash_growth.h"

FILE *log_file = nullptr;
FILE *in_flat = nullptr;
index_bt *smj_binary_tree = nullptr;
index_bt *bib_binary_tree = nullptr;
index_bt *aut_binary_tree = nullptr;
index_bt *acc_binary_tree = nullptr;
dynlist *dynlist_journals = nullptr;
char ligne[LIGNE_SIZE];
char location[WORK_BUFFER_SIZE];
char qualifiers[WORK_BUFFER_SIZE];
char flat_name[FLAT_NAME_SIZE];
char division_name[DIVISION_NAME_SIZE];
int *type_num = nullptr;
int lues = 0;
int chargees = 0;
int created_subseqs = 0;

namespace {

const char usage_message[] =
    "Usage: idxload a name-of-address-file [-mmap name]\nor\n       idxload d name-of-division [-mmap name]\n";

// The run as the driver sees it.
struct run_state {
    bool address_mode = false;
    FILE *address_file = nullptr;
    FILE *seq_file = nullptr;                 // ".seq" file of a GCG division
    char address_name[LOADER_PATH_SIZE] = {};
    char err_name[LOADER_PATH_SIZE] = {};     // file of rejected entries (address mode)
    char division_dir[LOADER_PATH_SIZE] = {};
    int division_number = -1;                 // division mode: the division reloaded
    int last_sub = 0;                         // last SUBSEQ record in use
    int last_loc = 0;                         // last LOCUS record in use
    int address_division = -1;                // address mode: division of the open division file
    time_t loading_start = 0;
    int type_count = 0;                       // feature types, with their tables (loadtypes)
    int *type_nums = nullptr;
    char **type_names = nullptr;
    char **type_abbrevs = nullptr;
    int entry_code = 0;                       // SMJYT "04LOCUS" or "04ID"
    int *entry_code_extra = nullptr;
    int release_keyword = 0;                  // GenBank: KEYWORDS record every entry receives
    int address_line = 0;                     // address mode: number of the address-file line last read
    off_t address_size = 0;                   // address mode: size of the address file, for the progress line
    off_t address_bytes = 0;                  // address mode: bytes of the address-file lines read
    bool bad_input = false;                   // an input was not a flat text file: the run ends with status 1
    int bad_address_lines = 0;                // address mode: offset lines that name no entry (skipped)
    bool quiet = false;                       // --quiet: no per-entry lines in the log
    bool exit_routine_registered = false;
    // Division files read, each stamped when first opened; recorded at the end of a normal run.
    std::vector<std::pair<std::string, division_stamp>> stamps;
    int status = exit_ok;                     // exit_interrupted or exit_input_missing when the input was left unread
    long long address_entries = 0;            // address mode: offset lines of the address file
    long long grow_at_end = 0;                // names the hash tables outgrew during the run (0: none)
    int argc = 0;                             // the command line, for opening the set again after a growth
    char **argv = nullptr;
};
run_state run;

// Local time as the standard 24-character calendar text with its newline.
std::string calendar_now(time_t *when = nullptr)
{
    time_t now = std::time(nullptr);
    if (when != nullptr) *when = now;
    char text[32];
    if (ctime_r(&now, text) == nullptr) return "?\n";
    return text;
}

// Stamps the division file f (path) of division when the run first opens it.
// Division mode reads the whole file against the database, so its stamp is
// recorded; address mode loads only the entries it is given, so a file that
// changed since its recorded load keeps its old stamp (readers keep refusing it
// until `idxload d DIV`), with a warning.
void stamp_division_file(FILE *f, const std::string &path, const char *division)
{
    std::string file = path.substr(path.find_last_of('/') + 1);
    for (const auto &s : run.stamps)
        if (s.first == file) return;
    division_stamp stamp;
    if (f == nullptr || !division_stamp_of(f, path, &stamp)) return;
    const char *db_dir = std::getenv("zelvo");
    if (run.address_mode && db_dir != nullptr) {
        std::map<std::string, division_stamp> old;
        std::string why;
        if (division_stamps_read(db_dir, &old, &why)) {
            std::string changed = division_stamp_mismatch(old, file, path, &stamp, division);
            if (!changed.empty()) {
                std::fprintf(log_file, "Warning: %s\n", changed.c_str());
                return;
            }
        }
    }
    run.stamps.emplace_back(file, stamp);
}

// A fatal message followed by a line saying what to do about it.
[[noreturn]] void fatal_hint(const char *fmt, const char *arg, const std::string &hint)
{
    error_to(log_file, fmt, arg);
    fatal_to(log_file, "idxload: %s\n", hint.c_str());
}

// Removes the newline (only a newline: the last line of a file may lack one),
// then trailing blanks.
void trim_line(char *line)
{
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
    while (n > 0 && line[n - 1] == ' ') line[--n] = 0;
}

// Division number of a division name, or -1: the division of that exact name,
// else the one division whose name differs only in case (an address file made
// from lower-case release files names GBPRI1 a division created as gbpri1).
int find_division(const char *name)
{
    int other = -1, others = 0;
    for (int i = 0; i <= divisions; i++) {
        if (std::strcmp(gcgname[i], name) == 0) return i;
        if (::strcasecmp(gcgname[i], name) == 0) {
            other = i;
            others++;
        }
    }
    return others == 1 ? other : -1;
}

// Extension of a flat division file.
const char *flat_extension() { return genbank ? ".seq" : ".dat"; }

// Packed addresses: a division's file must fit the addresses between its first
// one and the next division's (the last one reaches the end of the 32 bits).
// Checked before anything changes, so that a file grown past its range is
// refused as a whole instead of being loaded up to the entry that no longer fits.
void check_address_range(int rank, const std::string &path)
{
    if (!use_div_sizes || rank < 0 || rank > divisions) return;
    int64_t text_size = div_path_text_size(path);
    if (text_size < 0) return;   // reported where the file is opened
    uint64_t first = div_offset[rank];
    uint64_t end = rank < divisions ? uint64_t(div_offset[rank + 1]) : (uint64_t(1) << 32);
    uint64_t size = static_cast<uint64_t>(text_size);
    if (end >= first && size <= end - first) return;
    fatal_to(log_file,
             "ERROR: division %s has outgrown its address range (%s holds %llu bytes, the range %llu "
             "addresses); nothing was loaded and the database is as it was: make the database with "
             "--big-annots to load divisions of any size\n",
             gcgname[rank], path.c_str(), static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(end >= first ? end - first : 0));
}

[[noreturn]] void bad_command_line(const std::string &why)
{
    std::fprintf(stderr, "idxload: %s\n", why.c_str());
    fatal("%s", usage_message);
}

// Step 1: the command line.  A "-mmap" without a name after it is refused with
// the usage message rather than silently ignored: the run would otherwise go on
// without the mapping its caller asked for.  So are a word after the mode's
// own that is neither "-mmap NAME" nor "-nommap" ("idxload d A d B" would
// otherwise reload A only and say nothing of B).
void check_command_line(int argc, char **argv)
{
    if (idxload_help(argc, argv)) std::exit(0);
    bool ok = argc >= 3 && (argv[1][0] == 'a' || argv[1][0] == 'd');
    if (!ok) fatal("%s", usage_message);
    for (int i = 3; i < argc; i++) {
        if (std::strcmp(argv[i], "-mmap") == 0) {
            if (i + 1 >= argc) fatal("%s", usage_message);
            i++;
        } else if (std::strcmp(argv[i], "-nommap") != 0) {
            bad_command_line(std::string("unexpected word \"") + argv[i] + "\" after \"" + argv[1] + " " + argv[2] +
                             "\": one address file or division a run");
        }
    }
    run.address_mode = argv[1][0] == 'a';
}

// The options that may stand anywhere: --wait, --quiet, --db DIR, --divisions
// DIR (which set zelvo and gcgzelvo for the run), --version.  They are taken
// out of argv, which keeps the two-word interface and the -mmap options.
int take_options(int argc, char **argv)
{
    int kept = 1;
    bool seen_db = false, seen_div = false, seen_wait = false, seen_quiet = false;
    for (int i = 1; i < argc; i++) {
        std::string why, value;
        const char *a = argv[i];
        if (int r = cli_option_value(argc, argv, &i, "--db", &value, &seen_db, &why); r != 0) {
            if (r < 0) bad_command_line(why);
            ::setenv("zelvo", value.c_str(), 1);
        } else if (r = cli_option_value(argc, argv, &i, "--divisions", &value, &seen_div, &why); r != 0) {
            if (r < 0) bad_command_line(why);
            ::setenv("gcgzelvo", value.c_str(), 1);
        } else if (std::strcmp(a, "--wait") == 0 || std::strcmp(a, "--quiet") == 0) {
            bool &seen = a[2] == 'w' ? seen_wait : seen_quiet;
            if (seen) bad_command_line(std::string(a) + " given twice: give it once");
            seen = true;
            if (a[2] == 'w') db_lock_wait = 1;
            else run.quiet = true;
        } else if (cli_version(a, "idxload")) {
            std::exit(exit_ok);
        } else if (a[0] == '-' && a[1] == '-' && std::strcmp(a, "--help") != 0) {
            bad_command_line(std::string("unknown option ") + a);
        } else {
            argv[kept++] = argv[i];
        }
    }
    return kept;
}

// Step 1 (end): the log and the start message.
void start_log()
{
    log_file = log_stream_open(1, run.quiet);
    if (log_file == nullptr) log_file = stdout;
    // Line by line: a few messages of the loader are written to stdout itself,
    // and both streams reach the same descriptor in the order they were made.
    std::setvbuf(log_file, nullptr, _IOLBF, 1 << 16);
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    cli_check_output_at_exit("idxload", log_file);
    std::fprintf(log_file, "Program started at %s\n", calendar_now().c_str());
    std::fflush(log_file);
}

// Steps 2 to 5: open for update, mappings, SIGTERM handler, exit routine.
void open_database(int argc, char **argv)
{
    idxload_check_database();
    // Held until the process ends, MERES written after the last commit included.
    const char *dir = prepare_env_var("zelvo");
    if (dir != nullptr) db_lock_or_exit(dir, db_lock_exclusive, 1, "idxload");
    // A run that died is rolled back first, with its own message and status.
    if (dir != nullptr && journal_recover(dir) < 0) std::exit(exit_failure);
    idxload_opening(true);
    dir_zelvoopen("WP");
    idxload_opening(false);
    proc_mmap_options(argc, argv);
    check_term();
    if (!run.exit_routine_registered) {
        std::atexit(close_if_open);
        run.exit_routine_registered = true;
    }
}

// Steps 6 and 7: a GenBank or EMBL database; address files need flat divisions.
void check_database_kind()
{
    if (!genbank && !embl) fatal_to(log_file, "ERROR: Should open a GenBank or EMBL data base\n");
    if (run.address_mode && !flat_format) fatal_to(log_file, "ERROR: cannot use address file for GCG format\n");
}

// Step 8: the directory of the division files.
void read_division_directory()
{
    const char *value = std::getenv("gcgzelvo");
    char *prefix = prepare_env_var("gcgzelvo");
    if (prefix == nullptr) {
        if (value != nullptr && value[0] != 0)
            fatal_to(log_file, "ERROR: gcgzelvo is too long: %s\n", value);
        fatal_hint("%s", "ERROR: gcgzelvo is not defined\n",
                   "set gcgzelvo to the directory of the division files (export gcgzelvo=DIR)");
    }
    std::snprintf(run.division_dir, sizeof run.division_dir, "%s", prefix);
}

// Step 9, address mode: the address file and the name of the file of rejected entries.
void prepare_address_mode(const char *name)
{
    if (std::strlen(name) >= sizeof run.address_name ||
        rejected_file_name(name, run.err_name, sizeof run.err_name) != 0)
        fatal_to(log_file, "ERROR: address file name too long (at most 195 characters): %s\n", name);
    std::snprintf(run.address_name, sizeof run.address_name, "%s", name);
    run.address_file = std::fopen(name, "r");
    if (run.address_file == nullptr)
        fatal_hint("ERROR: Cannot open address file %s\n", name,
                   std::string(std::strerror(errno)) + "; make an address file with idxaddr FILE... -o " + name);
    std::string why = idxload_not_text(run.address_file);
    if (!why.empty())
        fatal_hint("ERROR: Cannot open address file %s\n", name,
                   std::string(name) + " " + why + "; make an address file with idxaddr FILE...");
    struct stat st;
    if (::fstat(fileno(run.address_file), &st) == 0) run.address_size = st.st_size;
    in_flat = nullptr;
    // Every division the file names, before the first entry is loaded.
    char line[LIGNE_SIZE];
    bool division_line = true;
    while (read_whole_line(run.address_file, line, sizeof line)) {
        trim_line(line);
        if (starts_with(line, "//")) {
            division_line = true;
            continue;
        }
        if (division_line && division_name_check(line).empty())
            check_address_range(find_division(line), division_file_path(run.division_dir, line, flat_extension()));
        else if (!division_line)
            run.address_entries++;
        division_line = false;
    }
    std::rewind(run.address_file);
}

// Step 9, division mode: the division's files and its number.  A name longer
// than a division name can be (15 characters) is refused: cut, it would name
// another division.
void prepare_division_mode(const char *name)
{
    if (std::strlen(name) > size_t(SMJ_DIV_NAMELEN)) fatal_to(log_file, "ERROR: division name longer than 15 characters: %s\n", name);
    if (std::string why = division_name_check(name); !why.empty())
        fatal_to(log_file, "ERROR: bad division name %s: %s\n", name, why.c_str());
    // A division of the database whose name differs only in case is that division.
    int known = find_division(name);
    std::snprintf(division_name, sizeof division_name, "%s", known >= 0 ? gcgname[known] : name);
    const char *ext = flat_format ? flat_extension() : ".ref";
    std::string path = division_file_path(run.division_dir, division_name, ext);
    int n = std::snprintf(flat_name, sizeof flat_name, "%s", path.c_str());
    if (n < 0 || n >= static_cast<int>(sizeof flat_name)) fatal_to(log_file, FATAL_FLAT_FILE, division_name);
    in_flat = div_open(flat_name, DIVOPEN_SEQUENTIAL);
    if (in_flat == nullptr)
        fatal_hint(FATAL_FLAT_FILE, flat_name,
                   std::string(std::strerror(errno)) + ": the division " + division_name + " is read from " +
                       flat_name + " (gcgzelvo names the directory)");
    if (std::string why = idxload_not_text(in_flat); !why.empty())
        fatal_hint(FATAL_FLAT_FILE, flat_name,
                   std::string(flat_name) + " " + why + "; a division is read as plain text");
    check_address_range(find_division(division_name), flat_name);
    stamp_division_file(in_flat, flat_name, division_name);
    if (!flat_format) {
        n = std::snprintf(flat_name, sizeof flat_name, "%s",
                          division_file_path(run.division_dir, division_name, ".seq").c_str());
        if (n < 0 || n >= static_cast<int>(sizeof flat_name)) fatal_to(log_file, FATAL_FLAT_FILE, division_name);
        run.seq_file = div_open(flat_name, DIVOPEN_SEQUENTIAL);
        if (run.seq_file == nullptr) fatal_to(log_file, "ERROR: cannot open .seq file %s\n", flat_name);
        stamp_division_file(run.seq_file, flat_name, division_name);
        check_address_range(find_division(division_name), flat_name);
    }
    run.division_number = division_mode_start(division_name, find_division(division_name), in_flat, run.seq_file,
                                              log_file);
}

int find_release_keyword();

// Steps 10 to 17: what the entry processor needs in memory, the feature types,
// the entry code and the release keyword.
void prepare_indexes()
{
    acc_binary_tree = nullptr;
    std::fprintf(log_file, "Loading acc nos started at %s", calendar_now().c_str());
    std::fflush(log_file);
    if (init_acchash() == nullptr) fatal_to(log_file, "ERROR: not enough memory to hash accession numbers\n");
    std::fprintf(log_file, "finished at %s", calendar_now().c_str());
    std::fflush(log_file);

    smj_binary_tree = load_index_bt(ksmj, SMJ_NAMELEN, 1);
    if (smj_binary_tree == nullptr) fatal_to(log_file, "ERROR: not enough memory to load SMJYT\n");
    dynlist_journals = load_j_code_libel();
    // A reload that loads nothing (every entry unchanged, moved or gone) looks
    // up no reference and no author: the two largest trees are not built.
    if (run.address_mode || !plan_loads_nothing(division_plan(), division_requests())) {
        bib_binary_tree = load_index_bt(kbib, BIB_NAMELEN, 1);
        if (bib_binary_tree == nullptr) fatal_to(log_file, "ERROR: not enough memory to load BIBLIO\n");
        aut_binary_tree = load_index_bt(kaut, AUT_NAMELEN, 0);
        if (aut_binary_tree == nullptr) fatal_to(log_file, "ERROR: not enough memory to load AUTHOR\n");
    }

    run.type_count = loadtypes(&run.type_nums, &run.type_names, &run.type_abbrevs);
    if (run.type_count >= 0) {
        std::free(type_num);
        type_num = static_cast<int *>(std::calloc(static_cast<size_t>(run.type_count) + 1, sizeof(int)));
    }
    if (run.type_count < 0 || type_num == nullptr) fatal_to(log_file, "ERROR: not enough memory to load type_num\n");

    run.entry_code = find_key(genbank ? "04LOCUS" : "04ID", smj_binary_tree, 1, &run.entry_code_extra);
    if (run.entry_code == 0) fatal_to(log_file, "cannot create 04LOCUS / 04ID\n");

    run.release_keyword = genbank ? find_release_keyword() : 0;
}

// Step 17: the first descendant of "RELEASE NUMBERS", or 0.  Every cell and
// record number read is checked against its file first.
int find_release_keyword()
{
    int parent = iknum("RELEASE NUMBERS", kkey);
    if (parent == 0) return 0;
    int cells = dir_record_count(kshrt);
    auto valid_cell = [cells](int c) { return c >= 2 && c <= cells; };
    int head = get_int(pkey, KEY_DESC);
    if (!valid_cell(head)) return 0;
    char cell[LEN_SHORTL];
    record_read(kshrt, head, cell);
    int link = get_int(cell, SHRT_NEXT);
    if (!valid_cell(link)) return 0;
    record_read(kshrt, link, cell);
    int child_head = get_int(cell, SHRT_VAL);
    if (!valid_cell(child_head)) return 0;
    record_read(kshrt, child_head, cell);
    int keyword = std::abs(get_int(cell, SHRT_VAL));
    return record_in_file(kkey, keyword) ? keyword : 0;
}

// Step 18: where the loop starts from, and the start of the rate computation.
void start_loading()
{
    run.last_sub = read_first_rec(ksub, nullptr);
    run.last_loc = read_first_rec(kloc, nullptr);
    lues = chargees = created_subseqs = 0;
    std::fprintf(log_file, "Sequence loading started at %s\n", calendar_now(&run.loading_start).c_str());
    std::fflush(log_file);
}

// Share of the input done, for the progress line: of the address file read
// (the lines taken, not the stream's read-ahead), or of the division's plan;
// negative when unknown.
double input_fraction(int done)
{
    if (run.address_mode)
        return run.address_size > 0 ? static_cast<double>(run.address_bytes) / static_cast<double>(run.address_size)
                                    : -1;
    dynlist *plan = division_plan();
    int total = plan != nullptr ? sizeof_dynlist(plan) : 0;
    return total > 0 ? static_cast<double>(done) / total : -1;
}

// The main loop.
void run_loop()
{
    progress_begin();
    int done = 0;
    for (;;) {
        int64_t position = 0, seq_position = 0;
        int division = -1;
        if (run.address_mode) {
            if (next_start_seq(run.address_file, run.division_dir, ligne, LIGNE_SIZE, &position, &division) == 0)
                break;
        } else {
            if (division_next_entry(ligne, LIGNE_SIZE, &position, &seq_position) == 0) break;
            division = run.division_number;
        }
        int stop = 0;
        progress_hide();
        run.last_sub = process_1_sequence(&stop, run.last_sub, &run.last_loc, ligne, LIGNE_SIZE, run.address_mode ? 1 : 0,
                                          &lues, position, seq_position, division, run.type_count, run.type_nums,
                                          run.type_names, run.type_abbrevs, type_num, location, qualifiers,
                                          run.entry_code, run.entry_code_extra, run.release_keyword, &chargees,
                                          &created_subseqs, run.seq_file, run.err_name);
        std::fflush(log_file);
        done++;
        progress_entry_done(done, input_fraction(done));
        if (stop != 0) {
            // An entry beyond its division's address range: the rest of the input is left unread.
            run.status = exit_failure;
            break;
        }
        // Between entries the files are whole: a commit point, so that a crash
        // costs at most the last few seconds of work.
        journal_note_entry();
        if (journal_commit_due()) dir_zelvoflush(0);
        if (check_term() == 1) {
            std::fprintf(log_file, "Clean program interruption\n");
            run.status = exit_interrupted;
            break;
        }
    }
    progress_end();
}

// The counters in words, in the log and, for what needs a look, on standard error.
void summarise_run()
{
    long warnings = log_stream_warnings();
    std::fprintf(log_file,
                 "In words: %d entries read, %d loaded, %d not loaded%s%s%s, %d subsequences created, "
                 "%ld warning%s in this log",
                 lues, chargees, lues - chargees, lues > chargees && run.address_mode ? " (listed in " : "",
                 lues > chargees && run.address_mode ? run.err_name : "",
                 lues > chargees && run.address_mode ? ")" : "", created_subseqs, warnings, warnings == 1 ? "" : "s");
    if (run.address_mode)
        std::fprintf(log_file, ", %d address-file line%s skipped", run.bad_address_lines,
                     run.bad_address_lines == 1 ? "" : "s");
    std::fputs("\n", log_file);
    if (run.bad_address_lines > 0)
        std::fprintf(stderr, "idxload: %d line%s of address file %s named no entry and %s skipped (see the log)\n",
                     run.bad_address_lines, run.bad_address_lines == 1 ? "" : "s", run.address_name,
                     run.bad_address_lines == 1 ? "was" : "were");
    if (lues > chargees)
        std::fprintf(stderr, "idxload: %d of %d entries could not be loaded%s%s\n", lues - chargees, lues,
                     run.address_mode ? "; they are listed in " : "", run.address_mode ? run.err_name : "");
    if (warnings > 0)
        std::fprintf(stderr, "idxload: %ld warning%s in the log\n", warnings, warnings == 1 ? "" : "s");
}

// End of run: close everything, then the statistics.  The rate is computed over
// whole seconds as the start and end messages show them; a run shorter than one
// second is counted as one second, so the line never shows inf or nan.
void end_of_run()
{
    if (!run.address_mode)
        division_replay_requests(location, qualifiers, WORK_BUFFER_SIZE, &run.last_sub, &created_subseqs, log_file);
    list_unsatisfied_requests(log_file, location, WORK_BUFFER_SIZE);
    // Sized for every record, deleted ones included: the buckets then double
    // even where the re-sort drops many, and the next runs do not sort again.
    if (long long names = hash_growth_expected_names(0);
        run.status == exit_ok && !run.bad_input && hash_growth_due(names) != 0)
        run.grow_at_end = names;
    dir_zelvoclose();
    // After the last commit: a stamp never vouches for entries a rollback took back.
    if (const char *db_dir = std::getenv("zelvo"); db_dir != nullptr && !run.stamps.empty()) {
        std::string why;
        if (division_stamps_record(db_dir, run.stamps, &why) != 0) {
            std::fprintf(log_file, "Warning: %s: readers compare the division files with their last recorded load\n",
                         why.c_str());
            std::fprintf(stderr, "idxload: warning: %s\n", why.c_str());
        }
    }
    if (run.address_file != nullptr) std::fclose(run.address_file);
    run.address_file = nullptr;
    if (in_flat != nullptr) std::fclose(in_flat);
    in_flat = nullptr;
    if (run.seq_file != nullptr) std::fclose(run.seq_file);
    run.seq_file = nullptr;

    time_t end = 0;
    std::string end_text = calendar_now(&end);
    // Every run that ends normally writes MERES, also one that loaded nothing:
    // a rerun after a crash at the very end must leave the file a whole run leaves.
    write_quick_meres();
    std::fprintf(log_file, "Program finished at %s\n", end_text.c_str());
    double elapsed = std::difftime(end, run.loading_start);
    if (elapsed < 1.0) elapsed = 1.0;
    std::fprintf(log_file, "\nlues=%d  chargees=%d  difference=%d\ncreated subsequences=%d  seqs/second=%.2f\n", lues,
                 chargees, lues - chargees, created_subseqs,
                 static_cast<double>(static_cast<float>(lues) / static_cast<float>(elapsed)));
    summarise_run();
    std::fflush(log_file);
}

}   // namespace

bool read_whole_line(FILE *f, char *buf, int size)
{
    return div_fgets(f, buf, size, DIVLINE_WHOLE) > 0;
}

void proc_mmap_options(int argc, char **argv)
{
    struct mmap_name {
        const char *name;
        dir_file **handle;
    };
    const mmap_name names[] = {
        {"kshrt", &kshrt}, {"klng", &klng}, {"ksub", &ksub}, {"kloc", &kloc}, {"kspec", &kspec},
        {"kkey", &kkey},   {"kacc", &kacc}, {"kaut", &kaut}, {"kbib", &kbib}, {"ksmj", &ksmj},
    };
    for (int i = 1; i < argc - 1; i++) {
        if (std::strcmp(argv[i], "-mmap") != 0) continue;
        const char *name = argv[++i];
        for (const mmap_name &m : names) {
            if (std::strcmp(name, m.name) == 0 && *m.handle != nullptr) {
                dir_set_mmap(*m.handle);
                break;
            }
        }
    }
    // Every handle is mapped unless "-nommap" asks for the windows: through
    // windows a load spends most of its time in system calls, and both ways
    // write the same files.  The word after "-mmap" is a name, never this option.
    bool windows = false;
    for (int i = 3; i < argc; i++) {
        if (std::strcmp(argv[i], "-mmap") == 0)
            ++i;
        else if (std::strcmp(argv[i], "-nommap") == 0)
            windows = true;
    }
    if (windows) return;
    for (const mmap_name &m : names)
        if (*m.handle != nullptr) dir_set_mmap(*m.handle);
}

void idxload_reopen(void)
{
    idxload_opening(true);
    dir_zelvoopen("WP");
    idxload_opening(false);
    proc_mmap_options(run.argc, run.argv);
}

void close_if_open(void)
{
    // Reached with the set still open only on a fatal exit: what was changed
    // since the last commit may be half an entry, so it is rolled back.
    journal_abandon();
    if (ksub != nullptr) dir_zelvoclose();
}

int rejected_file_name(const char *address_name, char *out, int out_size)
{
    // Cut at the first "." of the file's own name: a "." in a directory part
    // ("../x.adr") would otherwise cut the path inside the directory.
    const char *slash = std::strrchr(address_name, '/');
    size_t base = slash != nullptr ? static_cast<size_t>(slash - address_name) + 1 : 0;
    size_t cut = base + std::strcspn(address_name + base, ".");
    int n = std::snprintf(out, static_cast<size_t>(out_size), "%.*s.err", static_cast<int>(cut), address_name);
    return n < 0 || n >= out_size ? 1 : 0;
}

int next_start_seq(FILE *address_file, const char *division_dir, char *line, int size, int64_t *position,
                   int *division)
{
    char addr_line[LIGNE_SIZE];
    for (;;) {
        if (!read_whole_line(address_file, addr_line, sizeof addr_line)) return 0;
        run.address_line++;
        run.address_bytes += static_cast<off_t>(std::strlen(addr_line));
        trim_line(addr_line);

        if (starts_with(addr_line, "//")) {
            if (in_flat != nullptr) std::fclose(in_flat);
            in_flat = nullptr;
            continue;
        }

        if (in_flat == nullptr) {
            // A name that is not a division name (a path, an extension) never
            // opens a file: it could only reach outside the division directory.
            if (std::string why = division_name_check(addr_line); !why.empty()) {
                error_to(log_file, "ERROR: unknown division %s\n", addr_line);
                error_to(log_file, "idxload: line %d of address file %s: bad division name %s: %s\n", run.address_line,
                         run.address_name, addr_line, why.c_str());
                run.status = exit_input_missing;
                return 0;
            }
            std::string path = division_file_path(division_dir, addr_line, flat_extension());
            in_flat = div_open(path, DIVOPEN_SEQUENTIAL);
            if (in_flat == nullptr) {
                error_to(log_file, "ERROR: cannot open sequence file %s\n", path.c_str());
                error_to(log_file, "idxload: line %d of address file %s names division %s: %s\n",
                             run.address_line, run.address_name, addr_line, std::strerror(errno));
                run.status = exit_input_missing;
                return 0;
            }
            if (std::string why = idxload_not_text(in_flat); !why.empty()) {
                std::fprintf(log_file, "ERROR: %s %s; a division is read as plain text\n", path.c_str(), why.c_str());
                std::fprintf(stderr, "idxload: %s %s (line %d of address file %s)\n", path.c_str(), why.c_str(),
                             run.address_line, run.address_name);
                std::fclose(in_flat);
                in_flat = nullptr;
                run.bad_input = true;
                return 0;
            }
            run.address_division = find_division(addr_line);
            if (run.address_division >= 0) stamp_division_file(in_flat, path, addr_line);
            if (run.address_division < 0) {
                error_to(log_file, "ERROR: unknown division %s\n", addr_line);
                error_to(log_file,
                             "idxload: line %d of address file %s: the database has no division %s "
                             "(idxread info lists its divisions)\n",
                             run.address_line, run.address_name, addr_line);
                run.status = exit_input_missing;
                return 0;
            }
            continue;
        }

        // An offset line: its leading decimal number.  A line without one, or
        // with one beyond 32 bits, is reported: read as 0 (or as its low 32
        // bits) it would silently load another entry instead.
        uint32_t offset = 0;
        const char *digits = addr_line + std::strspn(addr_line, " \t\n\v\f\r");
        const char *end = addr_line + std::strlen(addr_line);
        if (*digits == '+') digits++;
        bool ok = std::from_chars(digits, end, offset).ec == std::errc();
        if (ok) {
            *position = static_cast<int64_t>(offset);
            // The entry processor reads on from the entry's second line.
            ok = fseeko(in_flat, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                 div_fgets(in_flat, line, size, DIVLINE_WHOLE) > 0 && starts_with(line, genbank ? "LOCUS" : "ID ");
        }
        if (ok) {
            *division = run.address_division;
            return 1;
        }
        // The line's number, not its text, where the message says "line"; the
        // text follows it.
        std::fprintf(log_file, "Warning: trouble with line %d of address file: %s\n", run.address_line, addr_line);
        run.bad_address_lines++;
    }
}

void idxload_reset(void)
{
    if (run.address_file != nullptr) std::fclose(run.address_file);
    if (run.seq_file != nullptr) std::fclose(run.seq_file);
    if (in_flat != nullptr) std::fclose(in_flat);
    in_flat = nullptr;
    bool registered = run.exit_routine_registered;
    run = run_state();
    run.exit_routine_registered = registered;
    log_file = nullptr;
    smj_binary_tree = bib_binary_tree = aut_binary_tree = acc_binary_tree = nullptr;
    dynlist_journals = nullptr;
    std::memset(ligne, 0, sizeof ligne);
    std::memset(flat_name, 0, sizeof flat_name);
    std::memset(division_name, 0, sizeof division_name);
    std::free(type_num);
    type_num = nullptr;
    lues = chargees = created_subseqs = 0;
    progress_reset();
    log_stream_reset();
    entry_reset();
}

int idxload_main(int argc, char **argv)
{
    argc = take_options(argc, argv);
    check_command_line(argc, argv);
    // A compressed division gets its missing or stale index made where it lies.
    div_index_writes(true);
    start_log();
    open_database(argc, argv);
    check_database_kind();
    read_division_directory();
    run.argc = argc;
    run.argv = argv;
    if (run.address_mode) {
        prepare_address_mode(argv[2]);
        // Before anything is loaded, the tables sized for what the file brings.
        long long expected = hash_growth_expected_names(run.address_entries);
        if (hash_growth_due(expected) != 0) hash_growth_run(expected, log_file, idxload_reopen);
    } else {
        prepare_division_mode(argv[2]);
    }
    prepare_indexes();
    start_loading();
    run_loop();
    end_of_run();
    if (run.grow_at_end > 0) hash_growth_run(run.grow_at_end, log_file, nullptr);
    // 0 only when the whole input was read: a script must not take a stopped run for a finished one.
    return run.bad_input ? exit_failure : run.status;
}
