// Helpers of the re-sorter's tests: loading divisions through the programs, whole read-backs, reachability of list cells.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "idxsort.h"
#include "load_support.h"
#include "store/sort_swap.h"
#include "test_db.h"
#include "zelvo.h"

namespace sort_test {

namespace fs = std::filesystem;

inline std::string sample_dir() { return std::string(ZELVO_SOURCE_DIR) + "/sample"; }

// The real divisions: ZELVO_SHARED_DATA in the environment, else beside the sources.
inline std::string shared_data_dir()
{
    const char *v = std::getenv("ZELVO_SHARED_DATA");
    // A variable that is set but empty counts as unset, so the path built into the tests is used.
    return v != nullptr && *v ? v : ZELVO_SHARED_DATA;
}

// Runs a program that is expected to succeed. A non-zero exit status is recorded as a test failure
// with the first argument and both outputs, but the caller still gets the result and goes on.
inline program_result run_ok(const std::string &program, const std::vector<std::string> &args,
                             const std::string &cwd = "")
{
    program_result r = run_program(program, args, {}, cwd);
    EXPECT_EQ(r.status, 0) << program << " " << (args.empty() ? "" : args[0]) << "\n" << r.out << r.err;
    return r;
}

// Creates the database and loads the divisions (name, path) in address mode,
// each file linked into the division directory under its division name.
// With via_idxinit the database is made by the idxinit program with its
// default layout (opt then only gives the kind), else by the library with opt.
inline void create_and_load(test_db &db, dbcreate_options opt,
                            const std::vector<std::pair<std::string, std::string>> &divisions,
                            const std::string &first_line, bool via_idxinit = false)
{
    // The opt here is a by-value copy, so the caller's options keep their divisions; the copy's
    // list is rebuilt from the names in divisions.
    opt.divisions.clear();
    std::vector<std::pair<std::string, std::string>> linked;
    for (const auto &[name, path] : divisions) {
        // The extension keeps its dot, so the pair SAMPLE and /x/SAMPLE.seq is linked as
        // SAMPLE.seq.
        std::string ext = fs::path(path).extension();
        std::string to = db.divisions_dir() + "/" + name + ext;
        ::symlink(path.c_str(), to.c_str());
        opt.divisions.push_back(name);
        linked.emplace_back(name, to);
    }
    if (via_idxinit) {
        std::vector<std::string> args = {"--db", db.db_dir(), "--divisions", db.divisions_dir()};
        if (opt.embl) args.push_back("--embl");
        for (const std::string &d : opt.divisions) args.push_back(d);
        run_ok("idxinit", args);
    } else {
        // A failed assertion returns from this helper only; the calling test carries on unless it
        // checks for a fatal failure itself.
        ASSERT_EQ(db.create(opt), 0);
    }
    db.close();
    // One address file and one idxload run per division, in the order given, so each run adds to
    // what the earlier ones loaded.
    for (const auto &d : linked) {
        std::string adr = db.root() + "/" + d.first + ".adr";
        write_whole_file(adr, address_file_for({d}, first_line));
        run_ok("idxload", {"a", adr}, db.root());
    }
}

// Sorted by name, since a sort of the database may change the order in which its records are
// listed.
inline std::vector<std::string> entry_names(const std::string &entry_type)
{
    program_result r = run_program("idxread", {"list", "type", entry_type});
    std::vector<std::string> names = lines_of(r.out);
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> words_after_tab(const std::string &line)
{
    // Without a tab, find gives npos and adding 1 wraps to 0, so the whole line is split into
    // words.
    std::istringstream in(line.substr(line.find('\t') + 1));
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// Makes two listings comparable when only their line order differs. Repeated lines are kept, so a
// duplicate still shows.
inline std::string sorted_text(const std::string &text)
{
    std::vector<std::string> l = lines_of(text);
    std::sort(l.begin(), l.end());
    std::string out;
    for (const std::string &s : l) out += s + "\n";
    return out;
}

// Collects what idxread reports about the entries of one type into a single text, so that two
// states of a database can be compared with ==. Parts whose order may follow record numbers are
// sorted first; the rest must match as printed.
inline std::string read_back(const std::string &entry_type)
{
    std::string out;
    for (const std::string &l : lines_of(run_program("idxread", {"info"}).out))
        if (l.rfind("file\t", 0) != 0 && l.rfind("deleted sequences", 0) != 0) out += l + "\n";
    for (const std::string &name : entry_names(entry_type)) {
        program_result e = run_program("idxread", {"entry", name});
        // The exit status is part of the text, so an entry that can no longer be read shows up as
        // a difference.
        out += "== " + name + " " + std::to_string(e.status) + "\n";
        std::vector<std::string> keywords, accessions;
        for (const std::string &l : lines_of(e.out)) {
            if (l.rfind("subsequences\t", 0) == 0) {
                std::vector<std::string> w = words_after_tab(l);
                std::sort(w.begin(), w.end());
                out += "subsequences";
                for (const std::string &s : w) out += " " + s;
                out += "\n";
                // Skips the append below, which would add the line again in its unsorted order.
                continue;
            }
            if (l.rfind("keywords\t", 0) == 0) {
                std::string k = l.substr(9);
                // Keywords may contain blanks, so they are cut at "; " and not at white space. In
                // "COMMON KEY; ODD KEY" the first cut is at 10 and the next keyword starts at 12;
                // no further separator is found, so the rest is taken and p moves to the end.
                for (size_t p = 0; p < k.size();) {
                    size_t q = k.find("; ", p);
                    keywords.push_back(k.substr(p, q == std::string::npos ? q : q - p));
                    p = q == std::string::npos ? k.size() : q + 2;
                }
            }
            if (l.rfind("accessions\t", 0) == 0) accessions = words_after_tab(l);
            out += l + "\n";
        }
        out += run_program("idxread", {"fasta", name}).out;
        program_result subs = run_program("idxread", {"subseqs", name});
        out += sorted_text(subs.out);
        for (const std::string &l : lines_of(subs.out)) {
            std::string sub = l.substr(0, l.find('\t'));
            out += run_program("idxread", {"fasta", sub}).out;
            // Only coding subsequences are translated; the status goes in as well, so a failing
            // translation is compared too.
            if (l.find("\tCDS\t") != std::string::npos) {
                program_result t = run_program("idxread", {"translate", sub});
                out += std::to_string(t.status) + t.out;
            }
        }
        // Follows the lists the other way, from keyword and accession back to their entries, so a
        // damaged reverse list is noticed even when the entry itself reads well.
        for (const std::string &k : keywords) out += "keyword " + k + ":\n" + sorted_text(run_program("idxread", {"list", "keyword", k}).out);
        for (const std::string &a : accessions)
            out += "accession " + a + ":\n" + sorted_text(run_program("idxread", {"list", "accession", a}).out);
    }
    return out;
}

// Maps file name to full contents, regular files only. Comparing two snapshots therefore finds
// added, missing and changed files, whatever order the directory is read in.
inline std::map<std::string, std::string> dir_snapshot(const std::string &dir)
{
    std::map<std::string, std::string> out;
    // The lock file holds who last locked the database, not database contents.
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "LOCK") out[e.path().filename()] = read_whole_file(e.path());
    return out;
}

// Removes the files the snapshot lacks, such as a leftover swap intent or ".NEW" file, then writes
// back every file it holds, changed or not.
inline void dir_restore(const std::string &dir, const std::map<std::string, std::string> &snap)
{
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "LOCK" && !snap.count(e.path().filename()))
            fs::remove(e.path());
    for (const auto &[name, data] : snap) write_whole_file(dir + "/" + name, data);
}

// Files of the new set only (the ".NEW" files and intent a swap may leave are
// looked at by the tests that expect them).
inline std::map<std::string, std::string> index_files(const std::string &dir) { return index_snapshot(dir); }

struct unreached {
    int cells = 0, blocks = 0;
};

// Marks the cells of the short list at first; false when it runs off the file.
inline void mark_short(std::vector<char> &seen, int first)
{
    char c[LEN_SHORTL];
    // The step limit ends the walk on a list that loops: no sound list has more cells than the
    // file has records.
    for (int cell = first, steps = 0; cell != 0 && steps < static_cast<int>(seen.size()); ++steps) {
        // Record 1 is the header, so a link below 2 or past the last record ends the walk; cells
        // marked so far stay marked.
        if (cell < 2 || cell >= static_cast<int>(seen.size())) return;
        seen[static_cast<size_t>(cell)] = 1;
        if (dir_read(kshrt, cell, 1, c) != 1) return;
        cell = get_int(c, SHRT_NEXT);
    }
}

// The same walk for the blocks of a long list, linked by LNG_NEXT.
inline void mark_long(std::vector<char> &seen, int first)
{
    char b[LEN_LONGL];
    for (int block = first, steps = 0; block != 0 && steps < static_cast<int>(seen.size()); ++steps) {
        if (block < 2 || block >= static_cast<int>(seen.size())) return;
        seen[static_cast<size_t>(block)] = 1;
        if (dir_read(klng, block, 1, b) != 1) return;
        block = get_int(b, LNG_NEXT);
    }
}

// Marks each cell and block reachable from the records of the index files, then counts those left
// unmarked. It opens and closes the database itself, so callers close theirs first.
inline unreached unreached_cells()
{
    dir_zelvoopen("RO");
    // Indexed directly by record number, hence one slot more than the last record; slot 0 stands
    // for no record.
    std::vector<char> cells(static_cast<size_t>(read_first_rec(kshrt, nullptr)) + 1, 0);
    std::vector<char> blocks(static_cast<size_t>(read_first_rec(klng, nullptr)) + 1, 0);
    // Last record of the hash bucket areas, which no list reaches and which count as used. With
    // hoffst 2, hsub 9973 and hkwsp 1999 it is 2 + 4987 + 2 * 1000 = 6989.
    int area = hoffst + (hsub + 1) / 2 + 2 * ((hkwsp + 1) / 2);
    for (int i = 1; i <= area && i < static_cast<int>(cells.size()); ++i) cells[static_cast<size_t>(i)] = 1;
    blocks[1] = 1;
    // These two lists start at fixed blocks, not at a pointer held in a record.
    mark_long(blocks, 2);
    mark_long(blocks, 3);
    char rec[LEN_LONGL];   // room for any record
    for (int r = 2, n = read_first_rec(ksub, nullptr); r <= n; ++r) {
        dir_read(ksub, r, 1, rec);
        mark_short(cells, get_int(rec, SUB_PLKEY));
        // The sign of SUB_PEXT decides what is followed: above 0, SUB_PLOC heads a short list;
        // below 0, its negation is the first block of a long list, so -12 means block 12; at 0
        // there is neither.
        if (get_int(rec, SUB_PEXT) > 0) mark_short(cells, get_int(rec, SUB_PLOC));
        if (get_int(rec, SUB_PEXT) < 0) mark_long(blocks, -get_int(rec, SUB_PEXT));
    }
    for (int r = 2, n = read_first_rec(kloc, nullptr); r <= n; ++r) {
        dir_read(kloc, r, 1, rec);
        mark_short(cells, get_int(rec, LOC_PLACC));
        mark_short(cells, get_int(rec, LOC_PLREF));
    }
    for (int r = 2, n = read_first_rec(kacc, nullptr); r <= n; ++r) {
        readacc(r);
        mark_short(cells, get_int(pacc, ACC_PLSUB));
    }
    for (int r = 2, n = read_first_rec(kbib, nullptr); r <= n; ++r) {
        dir_read(kbib, r, 1, rec);
        mark_short(cells, get_int(rec, BIB_PLSUB));
        mark_short(cells, get_int(rec, BIB_PLAUT));
    }
    for (int r = 2, n = read_first_rec(kaut, nullptr); r <= n; ++r) {
        dir_read(kaut, r, 1, rec);
        mark_short(cells, get_int(rec, AUT_PLREF));
    }
    for (int r = 2, n = read_first_rec(ksmj, nullptr); r <= n; ++r) {
        dir_read(ksmj, r, 1, rec);
        mark_long(blocks, get_int(rec, SMJ_PLONG));
    }
    // Both trees are read with the same KEY_ offsets; only species records have a host list
    // besides.
    for (dir_file *d : {kkey, kspec}) {
        for (int r = 2, n = read_first_rec(d, nullptr); r <= n; ++r) {
            dir_read(d, r, 1, rec);
            mark_long(blocks, get_int(rec, KEY_PLONG));
            if (d == kspec) mark_long(blocks, get_int(rec, SPEC_PLHOST));
            // The head cell and the child links after it.
            mark_short(cells, get_int(rec, KEY_DESC));
        }
    }
    unreached u;
    for (char c : cells) u.cells += c == 0;
    for (char b : blocks) u.blocks += b == 0;
    // Slot 0 is never marked, so each count is one too high until it is taken off.
    u.cells -= 1;   // slot 0 of the vector
    u.blocks -= 1;
    dir_zelvoclose();
    return u;
}

// Compares each header's sorted count with its record count; the names themselves are not read.
inline bool name_files_sorted()
{
    dir_zelvoopen("RO");
    bool all = true;
    for (dir_file *d : {ksub, ksmj, kacc, kbib, kaut}) {
        int nsorted = 0;
        int count = read_first_rec(d, &nsorted);
        if (nsorted != count) all = false;
    }
    dir_zelvoclose();
    return all;
}

// Runs the whole of idxsort in a child process, with the fault seams set as
// given (-1: off).  The child's exit status and output come back.
inline program_result sort_in_child(int write_fault, int swap_fault, int swap_crash)
{
    captured_child child({}, "", [&]() {
        // The seams are set inside the child, so the test's own process keeps its values and later
        // runs start unaffected.
        zelvo_reset_state();
        dir_fault_write_countdown = write_fault;
        sort_swap_fault_countdown = swap_fault;
        sort_swap_fault_crash = swap_crash;
        int rc = idxsort_main();
        std::fflush(nullptr);
        // Ends the child with idxsort's status; returning instead would let it run on into the
        // test's code.
        std::exit(rc);
    });
    return child.wait();
}

}   // namespace sort_test
