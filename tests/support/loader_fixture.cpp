// Test helper: a fresh database opened for update with the loader's name trees, its log and flat-file input from a string.
#include "loader_fixture.h"

#include <cstdio>

#include "names/name_trees.h"
#include "names/dynlist.h"
#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "zelvo.h"
#include "lines/flat_lines.h"

// Sets up the global state that the entry-block processors work on, so that a test can call them
// without a whole loading run. open_db clears what is left over, creates and opens a database and
// starts the log; load_trees, new_entry and feed then supply the name trees, a current entry and
// the input lines. The remaining helpers read the log, lists and records back for checking.
// open_db has to come first, since the others use the open index files or the log.
void loader_test::open_db(bool embl_db)
{
    clean_state();
    db.reset();
    db = std::make_unique<test_db>();
    dbcreate_options opt = db->default_options();
    opt.embl = embl_db;
    ASSERT_EQ(db->create(opt), 0);
    db->open("WP");
    log_file = std::tmpfile();
}

void loader_test::TearDown()
{
    clean_state();
    db.reset();
}

// Runs at both ends of a test, so each stream is closed only when set and then nulled; a second
// call finds nothing to close.
void loader_test::clean_state()
{
    if (in_flat != nullptr) std::fclose(in_flat);
    in_flat = nullptr;
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
    arbrebin_reset();
    dynlist_reset();
    smj_binary_tree = bib_binary_tree = aut_binary_tree = nullptr;
    dynlist_journals = nullptr;
    organisms_reset();
    references_reset();
    hierarchy_reset();
    names_reset();
}

void loader_test::load_name_trees()
{
    smj_binary_tree = load_index_bt(ksmj, 20, 1);
    bib_binary_tree = load_index_bt(kbib, 40, 1);
    aut_binary_tree = load_index_bt(kaut, 20, 0);
}

void loader_test::load_trees()
{
    load_name_trees();
    dynlist_journals = load_j_code_libel();
}

void loader_test::new_entry(const char *name)
{
    // The header's first value is the last record in use, so the new entry takes the next number.
    seq_num = read_first_rec(ksub, nullptr) + 1;
    loc_num = read_first_rec(kloc, nullptr) + 1;
    non_chargee = 0;
    std::vector<char> sub(LEN_SUBSEQ, 0), loc(LEN_LOCUS, 0);
    padtosize(sub.data(), name, SUB_NAMELEN);
    sub[SUB_NAMELEN] = 0;
    put_int(sub.data(), SUB_LENGTH, 100);
    // The two records point at each other: SUB_PLOC holds the LOCUS number and LOC_SUB the SUBSEQ
    // number.
    put_int(sub.data(), SUB_PLOC, loc_num);
    put_int(loc.data(), LOC_SUB, seq_num);
    ASSERT_EQ(dir_write(ksub, seq_num, 1, sub.data()), 0);
    ASSERT_EQ(dir_write(kloc, loc_num, 1, loc.data()), 0);
    // The headers move on only after both records are written; the next new_entry counts from
    // them.
    write_first_rec(ksub, seq_num, 0);
    write_first_rec(kloc, loc_num, 0);
}

void loader_test::feed(const std::string &text)
{
    if (in_flat != nullptr) std::fclose(in_flat);
    in_flat = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in_flat);
    // A stream just written to must be repositioned before it is read.
    std::rewind(in_flat);
    read_flat_line(ligne, LIGNE_SIZE);
}

std::string loader_test::log_text()
{
    std::fflush(log_file);
    std::rewind(log_file);
    // Reading to the end also leaves the position there, so later log lines are appended.
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log_file)) > 0) s.append(buf, n);
    return s;
}

std::vector<int> loader_test::short_list(int first)
{
    std::vector<int> v;
    // Cell 0 ends the chain; the size limit stops a list that loops back on itself.
    for (int c = first; c != 0 && v.size() < 10000;) {
        EXPECT_EQ(dir_read(kshrt, c, 1, pshrt), 1);
        v.push_back(get_int(pshrt, SHRT_VAL));
        c = get_int(pshrt, SHRT_NEXT);
    }
    return v;
}

std::vector<int> loader_test::long_list(int first)
{
    std::vector<int> v;
    for (int b = first; b != 0 && v.size() < 100000;) {
        EXPECT_EQ(dir_read(klng, b, 1, plng), 1);
        // Values are 4 bytes apart, slot 3 at offset 12, and slots holding zero are left out.
        for (int i = 0; i < LNG_NVALS; ++i)
            if (int x = get_int(plng, 4 * i)) v.push_back(x);
        b = get_int(plng, LNG_NEXT);
    }
    return v;
}

int loader_test::field(dir_file *file, char *buf, int rec, int offset)
{
    EXPECT_EQ(dir_read(file, rec, 1, buf), 1);
    return get_int(buf, offset);
}

std::string loader_test::name_of(dir_file *file, char *buf, int rec, int namelen)
{
    if (rec == 0) return "";
    EXPECT_EQ(dir_read(file, rec, 1, buf), 1);
    char name[64];
    return name_from_record(name, buf, namelen);
}
