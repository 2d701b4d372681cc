// The compiled half of the Python module zelvo: the reader's functions behind a lock, without the GIL, errors as exceptions.
//
// The library keeps one open database per process, in process-wide state, and
// stops on any fatal condition.  Here:
//   1. every call takes library_mutex with the GIL released, so Python threads
//      may call at once and the library still sees one caller at a time;
//   2. the library runs with fatal_throws set: a stop becomes fatal_error,
//      caught below, and the library is then closed and reset (zelvo_reset),
//      so the next call opens the database afresh;
//   3. the set open is the one of the last caller: a call for another
//      database (directory or division directory) closes it and opens its own,
//      so two Database objects both work, each call paying for an open when
//      they alternate;
//   4. the index files are mapped for reading while open;
//   5. a query stops at Ctrl-C (KeyboardInterrupt), the others are short;
//   6. Python objects are made only after the library's work, with the GIL
//      held again; texts of the division files are decoded as Latin-1, which
//      keeps every byte.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fatal.h"
#include "read/read.h"
#include "store/db_lock.h"
#include "zelvo.h"

namespace py = pybind11;

namespace {

// What a failed call raises.
enum failure_kind { no_failure, key_error, library_error, busy_error, recovery_error, value_error, interrupted };

struct failure {
    failure_kind kind = no_failure;
    std::string message;
};

// A failure found by the module itself (an unknown name, a range outside), not
// by a stop of the library: nothing to reset.
struct module_error {
    failure_kind kind;
    std::string message;
};

struct module_state {
    std::mutex library_mutex;
    bool open = false;
    std::string db, divisions;   // of the set open
    PyObject *error = nullptr, *busy = nullptr, *needs_recovery = nullptr;
};
module_state ms;

// The library's message as an exception text: its final end of line and the
// program prefix of the reader's own messages left out.
std::string exception_text(std::string m)
{
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (m.rfind("idxread: ", 0) == 0) m.erase(0, 9);
    return m;
}

failure_kind kind_of_status(int status)
{
    return status == exit_busy ? busy_error : status == exit_needs_recovery ? recovery_error : library_error;
}

void library_reset()
{
    zelvo_reset();
    read_reset();
    ms.open = false;
    ms.db.clear();
    ms.divisions.clear();
}

void set_or_unset(const char *var, const std::string &value)
{
    if (value.empty()) ::unsetenv(var);
    else ::setenv(var, value.c_str(), 1);
}

// The set of db with its division files in divisions ("" for none) open.
void ensure_open(const std::string &db, const std::string &divisions)
{
    if (ms.open && ms.db == db && ms.divisions == divisions) return;
    if (ms.open) library_reset();
    if (db.empty()) throw module_error{library_error, "no database directory: give a path or set zelvo"};
    // The library reads both directories from the environment, the division
    // directory at every read of an entry's lines: they stay set while open.
    set_or_unset("zelvo", db);
    set_or_unset("gcgzelvo", divisions);
    read_open_database(false, !divisions.empty());
    // A long-lived reader reads the same records again and again: mapped, a
    // record costs no system call.  Nobody writes while the shared lock is
    // held; a file that cannot be mapped stays buffered.
    for (dir_file *d : {ksub, kloc, kext, kacc, kkey, kspec, kbib, kaut, ksmj, ktxt, kshrt, klng})
        if (d != nullptr) dir_set_mmap(d);
    ms.open = true;
    ms.db = db;
    ms.divisions = divisions;
}

void need_divisions()
{
    if (ms.divisions.empty())
        throw module_error{library_error,
                           "no division directory: give divisions=DIR or set gcgzelvo (entries, sequences and "
                           "queries read the division files)"};
}

[[noreturn]] void raise_failure(const failure &f)
{
    PyObject *type = f.kind == key_error        ? PyExc_KeyError
                     : f.kind == interrupted    ? PyExc_KeyboardInterrupt
                     : f.kind == value_error    ? PyExc_ValueError
                     : f.kind == busy_error     ? ms.busy
                     : f.kind == recovery_error ? ms.needs_recovery
                                                : ms.error;
    PyErr_SetString(type, f.message.c_str());
    throw py::error_already_set();
}

// Runs work on the set of (db, divisions), without the GIL, under the lock.
template <typename F> void run(const std::string &db, const std::string &divisions, F &&work)
{
    failure f;
    {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> hold(ms.library_mutex);
        try {
            ensure_open(db, divisions);
            work();
        } catch (const module_error &e) {
            f = {e.kind, e.message};
        } catch (const fatal_error &e) {
            f = {kind_of_status(e.status), exception_text(e.what())};
            library_reset();
        } catch (const std::bad_alloc &) {
            f = {library_error, "not enough memory"};
            library_reset();
        } catch (const std::exception &e) {
            f = {library_error, e.what()};
            library_reset();
        }
    }
    if (f.kind != no_failure) raise_failure(f);
}

py::str latin1(const std::string &s)
{
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

py::list latin1_list(const std::vector<std::string> &v)
{
    py::list l;
    for (const std::string &s : v) l.append(latin1(s));
    return l;
}

py::dict taxon_dict(const read_taxon &t)
{
    py::dict d;
    d["name"] = latin1(t.name);
    d["path"] = latin1_list(t.path);
    return d;
}

py::dict entry_dict(const read_entry_fields &e)
{
    py::dict d;
    d["name"] = latin1(e.name);
    d["description"] = latin1(e.description);
    d["length"] = e.length;
    d["has_locus"] = e.has_locus;
    d["accessions"] = latin1_list(e.accessions);
    d["versions"] = latin1_list(e.versions);
    d["molecule"] = latin1(e.molecule);
    d["status"] = latin1(e.status);
    d["organelle"] = latin1(e.organelle);
    d["division"] = latin1(e.division);
    d["division_rank"] = e.division_rank;
    d["dates"] = py::make_tuple(latin1(e.date1), latin1(e.date2));
    py::list species, host, refs;
    for (const read_taxon &t : e.species) species.append(taxon_dict(t));
    for (const read_taxon &t : e.host) host.append(taxon_dict(t));
    d["species"] = species;
    d["host"] = host;
    d["keywords"] = latin1_list(e.keywords);
    for (const read_reference &r : e.references) {
        py::dict rd;
        rd["key"] = latin1(r.key);
        rd["journal"] = latin1(r.journal);
        rd["journal_title"] = latin1(r.journal_title);
        rd["year"] = latin1(r.year);
        rd["authors"] = latin1_list(r.authors);
        refs.append(rd);
    }
    d["references"] = refs;
    d["subsequences"] = latin1_list(e.subsequences);
    return d;
}

std::vector<int> resolve_or_throw(const std::string &name, const char *what)
{
    std::vector<int> seqs = read_resolve(name);
    if (seqs.empty()) throw module_error{key_error, std::string(what) + " " + name + " is not in the database"};
    return seqs;
}

std::string stored_name(int seq)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    return read_name(rec + SUB_NAME, SUB_NAMELEN);
}

int stored_length(int seq)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    return get_int(rec, SUB_LENGTH);
}

// ---- the calls --------------------------------------------------------------

void db_open(const std::string &db, const std::string &divisions)
{
    run(db, divisions, [] {});
}

void db_close(const std::string &db, const std::string &divisions)
{
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(ms.library_mutex);
    if (ms.open && ms.db == db && ms.divisions == divisions) library_reset();
}

std::string db_info(const std::string &db, const std::string &divisions)
{
    std::string text;
    run(db, divisions, [&] {
        char *buf = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buf, &size);
        if (out == nullptr) throw module_error{library_error, "not enough memory for the answer"};
        int status = idxread_info(out);
        std::fclose(out);
        text.assign(buf, size);
        std::free(buf);
        if (status != READ_OK) throw module_error{library_error, "the database's description cannot be read"};
    });
    return text;
}

py::list db_entry_names(const std::string &db, const std::string &divisions)
{
    std::vector<std::string> names;
    run(db, divisions, [&] { names = read_set_names(read_all_entries()); });
    return latin1_list(names);
}

bool db_contains(const std::string &db, const std::string &divisions, const std::string &name)
{
    bool found = false;
    run(db, divisions, [&] { found = !read_resolve_entries(name).empty(); });
    return found;
}

py::list db_entries(const std::string &db, const std::string &divisions, const std::string &name)
{
    std::vector<read_entry_fields> found;
    run(db, divisions, [&] {
        need_divisions();
        std::vector<int> entries = read_resolve_entries(name);
        if (entries.empty()) throw module_error{key_error, "entry or accession " + name + " is not in the database"};
        for (int e : entries) {
            found.emplace_back();
            read_entry_gather(e, &found.back());
        }
    });
    py::list l;
    for (const read_entry_fields &e : found) l.append(entry_dict(e));
    return l;
}

// No start or end: the sequence's first or last position.
py::str db_sequence(const std::string &db, const std::string &divisions, const std::string &name,
                    std::optional<long long> start, std::optional<long long> end, bool minus)
{
    std::string residues;
    run(db, divisions, [&] {
        need_divisions();
        int seq = resolve_or_throw(name, "sequence")[0];
        int length = stored_length(seq);
        long long from = start.value_or(1), to = end.value_or(length);
        if (!start && !end && length == 0) return;
        // Positions beyond an int are outside every sequence.
        bool fits = from >= INT_MIN && from <= INT_MAX && to >= INT_MIN && to <= INT_MAX;
        int r = fits ? read_residues(seq, static_cast<int>(from), static_cast<int>(to), minus, &residues)
                     : READ_RANGE_OUTSIDE;
        std::string range = std::to_string(from) + ".." + std::to_string(to);
        if (r == READ_RANGE_OUTSIDE)
            throw module_error{library_error, "range " + range + " is outside " + stored_name(seq) +
                                                ", whose positions run from 1 to " + std::to_string(length) +
                                                (to < from ? " (start must not be after end; strand=-1 reads the "
                                                             "other strand)"
                                                           : "")};
        if (r != READ_OK)
            throw module_error{library_error, "the residues " + range + " of " + stored_name(seq) +
                                                  " cannot be read from its division file"};
    });
    return latin1(residues);
}

py::str db_translate(const std::string &db, const std::string &divisions, const std::string &name)
{
    std::string protein;
    run(db, divisions, [&] {
        need_divisions();
        int seq = resolve_or_throw(name, "sequence")[0];
        int r = read_protein(seq, &protein);
        if (r == READ_NOT_CDS)
            throw module_error{library_error,
                               stored_name(seq) + " is not a CDS: only coding sequences are translated"};
        if (r != READ_OK)
            throw module_error{library_error,
                               "the protein of " + stored_name(seq) + " cannot be read from its division file"};
    });
    return latin1(protein);
}

py::str db_record(const std::string &db, const std::string &divisions, const std::string &name)
{
    std::string text;
    run(db, divisions, [&] {
        need_divisions();
        std::vector<int> entries = read_resolve_entries(name);
        if (entries.empty())
            throw module_error{key_error, "entry, subsequence or accession " + name + " is not in the database"};
        std::string why;
        if (!read_entry_text(entries[0], &text, &why))
            throw module_error{library_error, "the lines of " + stored_name(entries[0]) + " cannot be read: " + why};
    });
    return latin1(text);
}

py::list db_subsequences(const std::string &db, const std::string &divisions, const std::string &name)
{
    std::vector<read_subseq_row> rows;
    run(db, divisions, [&] {
        need_divisions();
        bool any = false;
        for (int s : resolve_or_throw(name, "entry")) {
            if (read_entry_of(s) != s) continue;
            any = true;
            std::vector<read_subseq_row> more = read_subseq_rows(s);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        if (!any) throw module_error{library_error, name + " is a subsequence; give the name of an entry"};
    });
    py::list l;
    for (const read_subseq_row &r : rows) {
        py::dict d;
        d["name"] = latin1(r.name);
        d["type"] = latin1(r.type);
        d["length"] = r.length;
        d["location"] = latin1(r.location);
        d["frame"] = r.frame;
        d["genetic_code"] = r.genetic_code;
        l.append(d);
    }
    return l;
}

void on_sigint(int) { read_stop_requested = 1; }

// For the time of a query, Ctrl-C asks it to stop (Python's own handler would
// only run once the call returns).  A SIGINT that is ignored or left to its
// default action stays so.
struct sigint_watch {
    struct sigaction old = {};
    bool installed = false;
    sigint_watch()
    {
        read_stop_requested = 0;
        if (::sigaction(SIGINT, nullptr, &old) != 0) return;
        if (!(old.sa_flags & SA_SIGINFO) && (old.sa_handler == SIG_IGN || old.sa_handler == SIG_DFL)) return;
        struct sigaction now = {};
        now.sa_handler = on_sigint;
        sigemptyset(&now.sa_mask);
        installed = ::sigaction(SIGINT, &now, nullptr) == 0;
    }
    ~sigint_watch()
    {
        if (installed) ::sigaction(SIGINT, &old, nullptr);
    }
    sigint_watch(const sigint_watch &) = delete;
    sigint_watch &operator=(const sigint_watch &) = delete;
};

py::tuple db_query(const std::string &db, const std::string &divisions, const std::string &expression)
{
    std::vector<std::string> names, notes;
    bool late_interrupt = false;
    run(db, divisions, [&] {
        need_divisions();
        read_bits answer;
        std::string why;
        bool ok;
        {
            sigint_watch watch;
            ok = read_query_set(expression, &answer, &why, &notes);
        }
        bool asked = read_stop_requested != 0;
        read_stop_requested = 0;
        if (!ok && asked) throw module_error{interrupted, "query: interrupted"};
        if (!ok) throw module_error{library_error, "query: " + why};
        late_interrupt = asked;
        names = read_set_names(answer);
    });
    // A Ctrl-C after the query's last check: Python's handler gets it now.
    if (late_interrupt) PyErr_SetInterrupt();
    return py::make_tuple(latin1_list(names), latin1_list(notes));
}

}   // namespace

PYBIND11_MODULE(_zelvo, m)
{
    m.doc() = "The reader of zelvo databases (use the package zelvo, not this module).";
    fatal_throws = 1;
    static py::exception<void> error(m, "Error");
    static py::exception<void> busy(m, "Busy", error.ptr());
    static py::exception<void> needs_recovery(m, "NeedsRecovery", error.ptr());
    ms.error = error.ptr();
    ms.busy = busy.ptr();
    ms.needs_recovery = needs_recovery.ptr();

    m.def("open", &db_open, py::arg("db"), py::arg("divisions"));
    m.def("close", &db_close, py::arg("db"), py::arg("divisions"));
    m.def("info", &db_info, py::arg("db"), py::arg("divisions"));
    m.def("entry_names", &db_entry_names, py::arg("db"), py::arg("divisions"));
    m.def("contains", &db_contains, py::arg("db"), py::arg("divisions"), py::arg("name"));
    m.def("entries", &db_entries, py::arg("db"), py::arg("divisions"), py::arg("name"));
    m.def("sequence", &db_sequence, py::arg("db"), py::arg("divisions"), py::arg("name"), py::arg("start"),
          py::arg("end"), py::arg("minus"));
    m.def("translate", &db_translate, py::arg("db"), py::arg("divisions"), py::arg("name"));
    m.def("record", &db_record, py::arg("db"), py::arg("divisions"), py::arg("name"));
    m.def("subsequences", &db_subsequences, py::arg("db"), py::arg("divisions"), py::arg("name"));
    m.def("query", &db_query, py::arg("db"), py::arg("divisions"), py::arg("expression"));
}
