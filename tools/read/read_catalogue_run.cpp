// idxread over several databases: each database opened, asked and closed in turn, and the answers merged.
//
// Answers are gathered in memory per database and per name, then written in
// the order one database holding every entry would give them: names in the
// order asked, and for one name the databases in catalogue order.
#include "read/read_catalogue.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "read/read.h"
#include "store/db_journal.h"
#include "store/db_lock.h"
#include "zelvo.h"

namespace {

// A FILE* whose output lands in a string.
class mem_out {
public:
    mem_out() : f_(open_memstream(&buf_, &len_)) {}
    ~mem_out()
    {
        if (f_ != nullptr) std::fclose(f_);
        std::free(buf_);
    }
    mem_out(const mem_out &) = delete;
    mem_out &operator=(const mem_out &) = delete;
    FILE *file() const { return f_ != nullptr ? f_ : stdout; }
    std::string take()
    {
        if (f_ == nullptr) return "";
        std::fclose(f_);
        f_ = nullptr;
        return std::string(buf_ != nullptr ? buf_ : "", len_);
    }

private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    FILE *f_;
};

// Standard error diverted to a temporary file while a command runs, so that
// notes every database repeats can be written once.
class err_capture {
public:
    err_capture()
    {
        std::fflush(stderr);
        tmp_ = std::tmpfile();
        if (tmp_ != nullptr) saved_ = ::dup(2);
        if (saved_ >= 0) ::dup2(::fileno(tmp_), 2);
    }
    ~err_capture() { stop(); }
    err_capture(const err_capture &) = delete;
    err_capture &operator=(const err_capture &) = delete;
    std::string stop()
    {
        std::string text;
        if (saved_ < 0) return text;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        std::rewind(tmp_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, tmp_)) > 0) text.append(buf, n);
        std::fclose(tmp_);
        tmp_ = nullptr;
        return text;
    }

private:
    FILE *tmp_ = nullptr;
    int saved_ = -1;
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool is_directory(const std::string &path)
{
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The journal test of a reader ends its process when it finds an interrupted
// update: run it in a child, so that the other databases are still answered.
int journal_status(const std::string &dir)
{
    // A database at its last commit has no journal, or an empty one: no child needed.
    struct stat sb;
    if (::stat((dir + "/JOURNAL").c_str(), &sb) != 0 || sb.st_size == 0) return 0;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return exit_failure;
    if (pid == 0) {
        journal_check_reader(dir.c_str());
        _exit(0);
    }
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) return exit_failure;
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : exit_failure;
}

struct reader {
    reader(const catalogue &c, const catalogue_command &k) : cat(c), cmd(k), want_embl(c.embl) {}

    const catalogue &cat;
    const catalogue_command &cmd;
    int want_embl;   // the kind every database must have; -1 until the first one
    int status = READ_OK;
    size_t opened = 0;
    std::vector<bool> unreadable;   // databases that could not be opened once (named then): not tried again

    void worsen(int s) { status = std::max(status, s); }

    // Opens database db: true when open, else its status is taken in (message printed).
    bool open(const catalogue_database &db)
    {
        const std::string shown = db.where.empty() ? db.dir : db.dir + " (" + db.where + ")";
        if (!is_directory(db.dir) || ::access((db.dir + "/SUBSEQ").c_str(), R_OK) != 0) {
            std::fprintf(stderr, "idxread: no database in %s: skipped\n", shown.c_str());
            worsen(READ_CANNOT_OPEN);
            return false;
        }
        if (cmd.need_divisions && !is_directory(db.divisions_dir)) {
            std::fprintf(stderr, "idxread: the division directory %s of %s does not exist: skipped\n",
                         db.divisions_dir.c_str(), shown.c_str());
            worsen(READ_CANNOT_OPEN);
            return false;
        }
        ::setenv("zelvo", db.dir.c_str(), 1);
        ::setenv("gcgzelvo", db.divisions_dir.c_str(), 1);
        int lock = db_lock_acquire(db.dir.c_str(), db_lock_shared, 1, "idxread");
        if (lock == 0) lock = journal_status(db.dir);
        if (lock != 0) {
            std::fprintf(stderr, "idxread: %s skipped\n", shown.c_str());
            db_lock_release();
            worsen(lock);
            return false;
        }
        // What is left to fail here is a damaged database, which ends the run.
        read_open_database(false, cmd.need_divisions);
        const int kind = embl && !genbank ? 1 : 0;
        if (want_embl < 0) want_embl = kind;
        if (kind != want_embl) {
            std::fprintf(stderr, "idxread: %s is %s database among %s ones: skipped\n", shown.c_str(),
                         kind ? "an EMBL" : "a GenBank", want_embl ? "EMBL" : "GenBank");
            close();
            worsen(READ_NOT_FOUND);
            return false;
        }
        opened++;
        return true;
    }

    void close()
    {
        read_close_database();
        db_lock_release();
        zelvo_reset();
    }

    // Divisions the database counts for the ranks of the ones after it.
    int division_count(const catalogue_database &db, bool was_opened) const
    {
        if (!db.divisions.empty()) return static_cast<int>(db.divisions.size());
        return was_opened ? divisions + 1 : 0;
    }

    int run_for_name(FILE *out, const std::string &name)
    {
        const std::string &c = cmd.name;
        if (c == "entry") return idxread_entry(out, name);
        if (c == "record") return idxread_record(out, name);
        if (c == "subseqs") return idxread_subseqs(out, name);
        if (c == "annots") return idxread_annots(out, name);
        if (c == "translate") return idxread_translate(out, {name});
        if (!cmd.range.empty()) return idxread_fasta_range(out, name, cmd.range, cmd.minus);
        return idxread_fasta(out, {name});
    }

    // entry, record, subseqs, annots, fasta, translate: every database that holds a name answers it.
    // As in one database, a sequence name goes before an accession number: the
    // databases are asked for accessions only for the names none holds as a
    // sequence (that lookup also tries every case, which costs a scan).
    void by_name()
    {
        const std::vector<std::string> &names = cmd.args;
        std::vector<std::vector<std::string>> answers(names.size());
        auto answer = [&](size_t i) {
            mem_out m;
            worsen(run_for_name(m.file(), names[i]));
            answers[i].push_back(m.take());
        };
        for_each_database([&] {
            for (size_t i = 0; i < names.size(); i++)
                if (read_find_sequence(names[i]) != 0) answer(i);
        });
        std::vector<size_t> rest;
        for (size_t i = 0; i < names.size(); i++)
            if (answers[i].empty()) rest.push_back(i);
        if (!rest.empty()) {
            for_each_database([&] {
                for (size_t i : rest)
                    if (!read_resolve(names[i]).empty()) answer(i);
            });
        }
        for (size_t i = 0; i < names.size(); i++) {
            if (answers[i].empty()) {
                std::fprintf(stderr, "idxread: sequence %s is in none of the databases read\n", names[i].c_str());
                worsen(READ_NOT_FOUND);
            }
            for (const std::string &a : answers[i]) std::fputs(a.c_str(), stdout);
        }
    }

    // list: the union of the sets, each name once.
    void list()
    {
        const std::string &kind = cmd.args[0], &value = cmd.args[1];
        std::vector<std::string> names;
        std::set<std::string> seen, notes;
        std::string why_absent;
        bool found = false, refused = false;
        for_each_database([&] {
            if (refused) return;
            read_bits set;
            std::string why, note;
            int r = read_list_set(kind, value, cmd.under, &set, &why, &note);
            if (r == 2) {
                std::fprintf(stderr, "idxread: %s\n", why.c_str());
                refused = true;
                return;
            }
            if (r == 1) {
                if (why_absent.empty()) why_absent = why;
                return;
            }
            found = true;
            if (!note.empty()) notes.insert(note);
            mem_out m;
            read_print_set(m.file(), set);
            for (const std::string &l : lines_of(m.take()))
                if (seen.insert(l).second) names.push_back(l);
        });
        if (refused) return worsen(READ_NOT_FOUND);
        if (!found) {
            std::fprintf(stderr, "idxread: %s\n", why_absent.c_str());
            return worsen(READ_NOT_FOUND);
        }
        for (const std::string &n : notes) std::fprintf(stderr, "idxread: %s\n", n.c_str());
        for (const std::string &n : names) std::fputs(n.c_str(), stdout);
    }

    // query: the union of the answers; a note that every database gives is written once.
    void query()
    {
        std::vector<std::string> items;
        std::set<std::string> seen;
        std::map<std::string, size_t> note_count;
        std::vector<std::string> note_order;
        bool refused = false;
        for_each_database([&] {
            if (refused) return;
            mem_out m;
            err_capture e;
            int r = idxread_query(m.file(), cmd.args[0], cmd.fasta);
            std::string out = m.take(), err = e.stop();
            if (r != READ_OK && out.empty() && err.find("idxread: query: ") != std::string::npos) {
                std::fputs(err.c_str(), stderr);   // the expression itself is wrong
                refused = true;
                return;
            }
            worsen(r);
            for (const std::string &l : lines_of(err)) {
                if (l.rfind("idxread: note: ", 0) != 0) {
                    std::fputs(l.c_str(), stderr);
                    continue;
                }
                if (note_count[l]++ == 0) note_order.push_back(l);
            }
            for (const std::string &item : cmd.fasta ? fasta_records(out) : lines_of(out)) {
                std::string key = item.substr(0, item.find_first_of(" \n"));
                if (seen.insert(key).second) items.push_back(item);
            }
        });
        if (refused) return worsen(READ_NOT_FOUND);
        for (const std::string &n : note_order)
            if (note_count[n] == opened) std::fputs(n.c_str(), stderr);
        for (const std::string &item : items) std::fputs(item.c_str(), stdout);
    }

    static std::vector<std::string> fasta_records(const std::string &text)
    {
        std::vector<std::string> records;
        for (const std::string &l : lines_of(text)) {
            if (l[0] == '>' || records.empty()) records.push_back(l);
            else records.back() += l;
        }
        return records;
    }

    // info: each database, then the totals.
    void info()
    {
        long long entries = 0, division_lines = 0;
        for_each_database([&] {
            mem_out m;
            worsen(idxread_info(m.file()));
            std::string text = m.take();
            for (const std::string &l : lines_of(text)) {
                if (l.rfind("entries\t", 0) == 0) entries += std::atoll(l.c_str() + 8);
                if (l.rfind("division\t", 0) == 0) division_lines++;
            }
            std::fputs(text.c_str(), stdout);
        });
        std::printf("total databases\t%zu of %zu read\n", opened, cat.databases.size());
        std::printf("total divisions\t%lld\n", division_lines);
        std::printf("total entries\t%lld\n", entries);
    }

    // Calls ask with each database open in turn.
    template <class F>
    void for_each_database(F ask)
    {
        int offset = 0;
        unreadable.resize(cat.databases.size(), false);
        opened = 0;
        for (size_t i = 0; i < cat.databases.size(); i++) {
            const catalogue_database &db = cat.databases[i];
            bool ok = !unreadable[i] && open(db);
            if (!ok) unreadable[i] = true;
            if (ok) {
                read_rank_offset = offset;
                ask();
            }
            offset += division_count(db, ok);
            if (ok) close();
        }
        read_rank_offset = 0;
    }
};

}   // namespace

int catalogue_run(const catalogue &cat, const catalogue_command &cmd)
{
    if (cmd.name == "delete") {
        std::fprintf(stderr, "idxread: delete changes one database: give --db DIR once, without a catalogue\n");
        return READ_NOT_FOUND;
    }
    reader r(cat, cmd);
    if (cmd.name == "info") r.info();
    else if (cmd.name == "list") r.list();
    else if (cmd.name == "query") r.query();
    else r.by_name();
    if (std::fflush(stdout) != 0) {
        std::perror("idxread: writing the answer");
        return READ_NOT_FOUND;
    }
    return r.status;
}
