// Files of the database directory: no symbolic links followed, only regular files, the user's umask, the database identifier, damaged journals kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/db_ident.h"
#include "store/dir_sys.h"
#include "store/fnv.h"
#include "exit_status.h"
#include "driver/idxload.h"
#include "load_support.h"
#include "test_db.h"
#include "zelvo.h"

namespace fs = std::filesystem;

namespace {

std::string entry_text(int i)
{
    char name[20], locus[120];
    std::snprintf(name, sizeof name, "DDF%04d", i);
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name, 12);
    return std::string(locus) + "DEFINITION  Directory file entry " + name + ".\nACCESSION   ZF" +
           std::to_string(100000 + i) + "\nKEYWORDS    kw" + std::to_string(i % 3) +
           ".\nSOURCE      Homo sapiens\n  ORGANISM  Homo sapiens\n            Eukaryota; Metazoa; Chordata.\n"
           "FEATURES             Location/Qualifiers\n     source          1..12\nORIGIN\n"
           "        1 acgtacgtac gt\n//\n";
}

std::string division_text(int count)
{
    std::string t;
    for (int i = 0; i < count; ++i) t += entry_text(i);
    return t;
}

// The loader in a forked child with the crash seam set to end it at the
// countdown-th change of a file; its exit status.
int load_crashed_at(int countdown, const std::string &cwd)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::setenv("ZELVO_COMMIT_ENTRIES", "4", 1);
        dir_crash_countdown = countdown;
        std::string mode = "a", adr = "run.adr";
        char prog[] = "idxload";
        char *argv[] = {prog, mode.data(), adr.data(), nullptr};
        int rc = idxload_main(3, argv);
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

uint64_t fnv(uint64_t h, const std::string &s, size_t from, size_t n) { return fnv64_update(h, s.data() + from, n); }
void put64(std::string &s, size_t at, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8) s[at + static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
}
constexpr uint64_t SEED = STORE_FNV_SEED;

// The journal j with another magic and identity, its header and every
// record's checksum made right again (records: 48 bytes and their data).
// edit may change a record (at its offset) before it is summed.
std::string resummed(std::string j, const std::string &magic, const std::string &ident,
                     const std::function<void(std::string &, size_t)> &edit = nullptr)
{
    j.replace(0, 8, magic);
    j.replace(8, 16, ident);
    put64(j, 24, fnv(SEED, j, 0, 24));
    size_t pos = 32;
    while (pos + 48 <= j.size()) {
        if (edit) edit(j, pos);
        size_t n = 0;
        for (int i = 32; i < 36; ++i) n = n << 8 | static_cast<unsigned char>(j[pos + static_cast<size_t>(i)]);
        if (pos + 48 + n > j.size()) break;
        uint64_t h = fnv(SEED, j, pos, 40);
        h = fnv(h, j, pos + 48, n);
        h = fnv(h, ident, 0, 16);
        put64(j, pos + 40, h);
        pos += 48 + n;
    }
    return j;
}

std::string ident_of(const std::string &db_dir)
{
    std::string f = read_whole_file(db_dir + "/IDENT");
    return f.size() == 32 ? f.substr(8, 16) : std::string();
}

std::vector<std::string> kept_journals(const std::string &db_dir)
{
    std::vector<std::string> kept;
    for (const auto &e : fs::directory_iterator(db_dir))
        if (e.path().filename().string().rfind("JOURNAL.DAMAGED.", 0) == 0) kept.push_back(e.path().string());
    return kept;
}

class DbDirFiles : public inv_division_test {
protected:
    void TearDown() override { zelvo_reset_state(); }

    bool sound()
    {
        program_result c = run_program("idxcheck", {});
        if (c.status != 0) std::fprintf(stderr, "idxcheck: %s%s\n", c.out.c_str(), c.err.c_str());
        return c.status == 0;
    }

    // A load of 12 entries crashed in its middle: the database dir holds a journal of records.
    std::map<std::string, std::string> crash_a_load()
    {
        write_division(division_text(12));
        EXPECT_EQ(run_program("idxload", {"a", "run.adr"}, {{"ZELVO_COMMIT_ENTRIES", "4"}}, db.root()).status, 0);
        std::map<std::string, std::string> committed = index_snapshot(db.db_dir());
        db.write_division_file("INV.seq", division_text(20));
        write_division(division_text(20));
        // The first crash point, past the middle of the second load, that leaves a journal of records.
        const std::string jpath = db.db_dir() + "/JOURNAL";
        for (int n = 5; n < 4000; n += 3) {
            for (const auto &[name, content] : committed) write_whole_file(db.db_dir() + "/" + name, content);
            fs::remove(jpath);
            fs::remove(db.db_dir() + "/MERES");
            int rc = load_crashed_at(n, db.root());
            if (rc != DIR_CRASH_STATUS) break;
            if (fs::exists(jpath) && fs::file_size(jpath) > 4096) return committed;
        }
        ADD_FAILURE() << "no crash point leaves a journal of records";
        return committed;
    }
};

// Links planted in place of the files a program creates or rewrites: refused
// with a message, their targets neither changed nor created.
TEST_F(DbDirFiles, SymbolicLinksAreNeverWrittenThrough)
{
    write_division(division_text(3));
    ASSERT_EQ(run_program("idxload", {"a", "run.adr"}, {}, db.root()).status, 0);
    struct row {
        const char *name;
        const char *program;
        std::vector<std::string> args;
        int status;            // expected exit status
        const char *message;   // expected in its standard error (null: none)
        bool link_stays;       // else the program removed the link itself, as a stale file
    };
    const std::vector<row> rows = {
        {"LOCK", "idxload", {"a", "run.adr"}, exit_failure, "is a symbolic link", true},
        {"LOCK", "idxread", {"entry", "DDF0001"}, exit_failure, "is a symbolic link", true},
        {"JOURNAL", "idxload", {"a", "run.adr"}, exit_failure, "is a symbolic link", true},
        {"LOCUS", "idxload", {"a", "run.adr"}, exit_no_database, "LOCUS", true},
        {"IDENT.TMP", "idxload", {"a", "run.adr"}, exit_no_database, "is a symbolic link", true},
        // MERES is only a cache: without it the load still succeeds.
        {"MERES.new", "idxload", {"a", "run.adr"}, exit_ok, nullptr, true},
        // Left-overs of a failed sort: removed (the link, not its target) before the sort begins.
        {"SORT.SWAP.TMP", "idxsort", {}, exit_ok, nullptr, false},
        {"SUBSEQ.NEW", "idxsort", {}, exit_ok, nullptr, false},
    };
    for (const row &r : rows) {
        for (bool target_exists : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + " by " + r.program + (target_exists ? ", target there" : ", no target"));
            const std::string victim = db.root() + "/victim";
            fs::remove(victim);
            if (target_exists) {
                ASSERT_TRUE(write_whole_file(victim, "precious\n"));
            }
            const std::string name = r.name, link = db.db_dir() + "/" + name;
            const std::string saved = name == "LOCUS" ? read_whole_file(link) : std::string();
            // Only a database without an identifier makes one.
            if (name == "IDENT.TMP") fs::remove(db.db_dir() + "/IDENT");
            fs::remove(link);
            fs::create_symlink(victim, link);
            program_result p = run_program(r.program, r.args, {}, db.root());
            EXPECT_EQ(p.status, r.status) << p.out << p.err;
            if (r.message != nullptr) {
                EXPECT_TRUE(contains(p.err, r.message)) << p.err;
            }
            EXPECT_EQ(fs::exists(victim), target_exists);
            if (target_exists) {
                EXPECT_EQ(read_whole_file(victim), "precious\n");
            }
            EXPECT_EQ(fs::is_symlink(link), r.link_stays);
            fs::remove(link);
            if (!saved.empty()) {
                ASSERT_TRUE(write_whole_file(link, saved));
            }
        }
    }
    EXPECT_TRUE(sound());
}

// A directory, a FIFO or a link where a file of the database belongs: a
// message and a defined status, never a hang or a crash.
TEST_F(DbDirFiles, FilesThatAreNotRegularAreRefused)
{
    write_division(division_text(2));
    ASSERT_EQ(run_program("idxload", {"a", "run.adr"}, {}, db.root()).status, 0);
    const std::string lock = db.db_dir() + "/LOCK";
    fs::remove(lock);
    fs::create_directory(lock);
    for (const char *program : {"idxload", "idxread"}) {
        std::vector<std::string> args = std::string(program) == "idxload" ? std::vector<std::string>{"a", "run.adr"}
                                                                          : std::vector<std::string>{"entry", "DDF0001"};
        program_result p = run_program(program, args, {}, db.root());
        EXPECT_EQ(p.status, exit_failure) << program << p.err;
        EXPECT_TRUE(contains(p.err, "is a directory")) << p.err;
        EXPECT_TRUE(contains(p.err, "cannot be locked until")) << p.err;
    }
    fs::remove(lock);
    // An index file that is a FIFO: read-only opens would otherwise wait for a writer for ever.
    const std::string text = db.db_dir() + "/TEXT", saved = read_whole_file(text);
    fs::remove(text);
    ASSERT_EQ(::mkfifo(text.c_str(), 0644), 0);
    program_result p = run_program("idxread", {"entry", "DDF0001"}, {}, db.root());
    EXPECT_NE(p.status, 0);
    EXPECT_TRUE(contains(p.err, "is not a regular file")) << p.err;
    fs::remove(text);
    ASSERT_TRUE(write_whole_file(text, saved));
    EXPECT_TRUE(sound());
}

// Every file the programs make gets the user's umask.
TEST_F(DbDirFiles, CreatedFilesFollowTheUmask)
{
    write_division(division_text(2));
    for (const auto &e : fs::directory_iterator(db.db_dir())) fs::remove(e.path());
    auto run_with_umask = [&](mode_t mask, const std::string &program, const std::vector<std::string> &args) {
        captured_child child({}, db.root(), [&]() {
            ::umask(mask);
            exec_program(program, args);
        });
        return child.wait();
    };
    program_result init = run_with_umask(027, "idxinit",
                                         {"--db", db.db_dir(), "--divisions", db.divisions_dir(), "--acc8", "INV"});
    ASSERT_EQ(init.status, 0) << init.err;
    program_result load = run_with_umask(027, "idxload", {"a", "run.adr"});
    ASSERT_EQ(load.status, 0) << load.err;
    int files = 0;
    for (const auto &e : fs::directory_iterator(db.db_dir())) {
        struct stat st;
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << e.path();
        ++files;
    }
    EXPECT_TRUE(fs::exists(db.db_dir() + "/MERES"));
    EXPECT_TRUE(fs::exists(db.db_dir() + "/LOCK"));
    EXPECT_GT(files, 12);
}

// The journal travels with a copy of the database; a journal of another
// database is refused; a journal of the older layout is still applied.
TEST_F(DbDirFiles, AJournalIsBoundToItsDatabaseNotToItsDirectory)
{
    std::map<std::string, std::string> committed = crash_a_load();
    const std::string copy = db.root() + "/copy";
    ASSERT_EQ(std::system(("cp -a " + db.db_dir() + " " + copy).c_str()), 0);
    program_result rec = run_program("idxcheck", {"--recover", "--db", copy});
    EXPECT_EQ(rec.status, 0) << rec.err;
    EXPECT_TRUE(contains(rec.err, "rolled back to its last commit")) << rec.err;
    EXPECT_TRUE(index_snapshot(copy) == committed);
    EXPECT_EQ(run_program("idxcheck", {"--db", copy}).status, 0);

    // The same journal in a database of another identifier.
    const std::string journal = read_whole_file(db.db_dir() + "/JOURNAL");
    fs::remove_all(copy);
    ASSERT_EQ(std::system(("cp -a " + db.db_dir() + " " + copy).c_str()), 0);
    unsigned char id[DB_IDENT_LEN];
    ASSERT_EQ(db_ident_make(copy, id), 0);
    program_result foreign = run_program("idxcheck", {"--recover", "--db", copy});
    EXPECT_EQ(foreign.status, exit_failure);
    EXPECT_TRUE(contains(foreign.err, "was not written for the database in")) << foreign.err;
    EXPECT_EQ(read_whole_file(copy + "/JOURNAL"), journal);
    // Without its identifier file the journal cannot be matched: refused too.
    fs::remove(copy + "/IDENT");
    program_result lost = run_program("idxcheck", {"--recover", "--db", copy});
    EXPECT_EQ(lost.status, exit_failure);
    EXPECT_TRUE(contains(lost.err, "identifier file")) << lost.err;

    // The older layout: directory device and inode as identity.
    struct stat st;
    ASSERT_EQ(::stat(db.db_dir().c_str(), &st), 0);
    std::string old_ident(16, '\0');
    put64(old_ident, 0, static_cast<uint64_t>(st.st_dev));
    put64(old_ident, 8, static_cast<uint64_t>(st.st_ino));
    ASSERT_TRUE(write_whole_file(db.db_dir() + "/JOURNAL", resummed(journal, "ZLVJRNL1", old_ident)));
    fs::remove(db.db_dir() + "/IDENT");
    program_result old = run_program("idxcheck", {"--recover"});
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_TRUE(index_snapshot(db.db_dir()) == committed);
    // An older database gets its identifier at its next write.
    EXPECT_FALSE(fs::exists(db.db_dir() + "/IDENT"));
    ASSERT_EQ(run_program("idxload", {"a", "run.adr"}, {}, db.root()).status, 0);
    EXPECT_EQ(ident_of(db.db_dir()).size(), 16u);
    EXPECT_TRUE(sound());
}

// A journal that cannot be used is never deleted: it is kept aside, and the
// programs say what happened and what to do (exit 6) before anything opens.
TEST_F(DbDirFiles, DamagedJournalsAreKeptAsideWithExitSix)
{
    std::map<std::string, std::string> committed = crash_a_load();
    const std::string jpath = db.db_dir() + "/JOURNAL";
    const std::string journal = read_whole_file(jpath);
    const std::map<std::string, std::string> crashed = index_snapshot(db.db_dir());
    const std::string ident = ident_of(db.db_dir());
    ASSERT_EQ(ident.size(), 16u);
    // The index files changed after the journal, or the journal after them.
    auto put_back = [&](const std::string &j, bool files_after) {
        for (const std::string &d : kept_journals(db.db_dir())) fs::remove(d);
        if (files_after) {
            ASSERT_TRUE(write_whole_file(jpath, j));
            ::usleep(20000);
        }
        for (const auto &[name, content] : crashed) ASSERT_TRUE(write_whole_file(db.db_dir() + "/" + name, content));
        if (!files_after) {
            ::usleep(20000);
            ASSERT_TRUE(write_whole_file(jpath, j));
        }
    };
    struct row {
        const char *what;
        std::string journal;
        bool files_after;
        bool damaged;
    };
    std::string garbage = journal;
    for (int i = 0; i < 32; ++i) garbage[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    const std::vector<row> rows = {
        {"header of another kind of file", garbage, false, true},
        {"empty, files changed after it", "", true, true},
        {"header cut short, files changed after it", journal.substr(0, 20), true, true},
        {"header zeros past 12 bytes, files changed after it", journal.substr(0, 12) + std::string(20, '\0'), true,
         true},
        {"record of an unknown kind, summed right", resummed(journal, "ZLVJRNL2", ident,
                                                            [](std::string &j, size_t at) {
                                                                if (at > 200) j[at + 7] = 9;
                                                            }),
         false, true},
        {"empty, nothing changed after it", "", false, false},
        {"header cut short, nothing changed after it", journal.substr(0, 20), false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        put_back(r.journal, r.files_after);
        program_result reader = run_program("idxread", {"entry", "DDF0001"}, {}, db.root());
        if (r.damaged) {
            EXPECT_EQ(reader.status, exit_needs_recovery) << reader.err;
            EXPECT_TRUE(contains(reader.err, "cannot be used")) << reader.err;
        } else {
            EXPECT_EQ(reader.status, 0) << reader.err;
        }
        program_result rec = run_program("idxcheck", {"--recover"});
        if (r.damaged) {
            EXPECT_EQ(rec.status, exit_needs_recovery) << rec.err;
            EXPECT_TRUE(contains(rec.err, "the journal is kept as")) << rec.err;
            EXPECT_TRUE(contains(rec.err, "What to do")) << rec.err;
            std::vector<std::string> kept = kept_journals(db.db_dir());
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_whole_file(kept[0]), r.journal);
            EXPECT_FALSE(fs::exists(jpath));
            EXPECT_TRUE(index_snapshot(db.db_dir()) == crashed);   // nothing restored from what cannot be trusted
        } else {
            // The journal goes; what idxcheck then says of the files (put back as crashed) is its own matter.
            EXPECT_NE(rec.status, exit_needs_recovery) << rec.err;
            EXPECT_FALSE(contains(rec.err, "cannot be used")) << rec.err;
            EXPECT_TRUE(kept_journals(db.db_dir()).empty());
            EXPECT_FALSE(fs::exists(jpath));
        }
    }
    // A whole journal still restores the last commit.
    put_back(journal, false);
    EXPECT_EQ(run_program("idxcheck", {"--recover"}).status, 0);
    EXPECT_TRUE(index_snapshot(db.db_dir()) == committed);
    EXPECT_TRUE(sound());
}

}   // namespace
