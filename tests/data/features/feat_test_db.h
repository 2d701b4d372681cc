// Test fixture of the feature tests: a fresh database over the fixture division, entries written by hand, and readers of what features made.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "text/annots.h"
#include "names/dynlist.h"
#include "features/features.h"
#include "entry/entry.h"
#include "names/accession_hash.h"
#include "reset_all.h"
#include "test_db.h"
#include "zelvo.h"

namespace feat_test {

// Builds and opens a new database for each test, lets the test add entries by hand, and turns
// linked records back into plain vectors and strings for comparison. SetUp must succeed before the
// helpers are used, since they work on the open index files and the loaded feature types. Helpers
// read and write through the shared record buffers such as psub and pshrt, so a later read
// overwrites what an earlier one left there.
inline std::string fixture_dir() { return std::string(ZELVO_SOURCE_DIR) + "/tests/data/features"; }

struct piece {
    std::string mere;
    int first, last;
    bool operator==(const piece &o) const { return mere == o.mere && first == o.first && last == o.last; }
};
// GoogleTest prints a piece through this operator when a comparison fails, for example as "FZONE
// 10..40".
inline std::ostream &operator<<(std::ostream &os, const piece &p)
{
    return os << p.mere << " " << p.first << ".." << p.last;
}

// Holds its own copies of everything, so it stays valid when the record buffers are reused.
struct sub_info {
    std::string name;
    int length = 0, type = 0, frame_gc = 0, pext = 0;
    std::vector<piece> pieces;
    std::vector<std::string> keywords;
};

inline void reset_all()
{
    reset_all_state();
    seq_num = loc_num = non_chargee = 0;
}

// Name fields have a fixed width and need no terminator, so the width must be passed. Trailing
// blanks and null bytes go; blanks inside the name stay.
inline std::string trimmed(const char *p, int w)
{
    std::string s(p, static_cast<size_t>(w));
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}

// A fresh database over the fixture division "locfix", the log in a temporary file.
class FeatDb : public ::testing::Test {
protected:
    temp_dir tmp;
    std::string dir;
    FILE *log = nullptr;
    // Highest record numbers in use in SUBSEQ and LOCUS; make_entry advances them and writes them
    // to the file headers.
    int lastsub = 1;
    int lastloc = 1;
    int ntypes = 0;
    int *type_nums = nullptr;
    char **type_names = nullptr;
    char **type_abbrevs = nullptr;
    // One counter for each loaded type, at the same index as in type_names.
    std::vector<int> counters;

    void SetUp() override
    {
        reset_all();
        dir = tmp.path();
        dbcreate_options opt;
        opt.db_dir = dir + "/db";
        opt.divisions_dir = fixture_dir();
        opt.divisions = {"locfix"};
        ASSERT_EQ(create_database(opt), 0);
        // dir_zelvoopen is given no directory, so the environment must name the new database
        // before the call.
        setenv("zelvo", opt.db_dir.c_str(), 1);
        setenv("gcgzelvo", fixture_dir().c_str(), 1);
        dir_zelvoopen("WP");
        ASSERT_NE(init_acchash(), nullptr);
        ntypes = loadtypes(&type_nums, &type_names, &type_abbrevs);
        ASSERT_GT(ntypes, 0);
        counters.assign(size_t(ntypes), 0);
        log = std::tmpfile();
        // Sends the log of the code under test to the temporary file that log_text reads.
        log_file = log;
        lastsub = read_first_rec(ksub, nullptr);
        lastloc = read_first_rec(kloc, nullptr);
    }
    void TearDown() override
    {
        // The reset comes first, while log_file still points to an open file. A null log, left by
        // a SetUp that stopped early, is not closed.
        reset_all();
        if (log) std::fclose(log);
        log_file = stdout;
    }

    std::string log_text()
    {
        std::fflush(log);
        // The position is the length of the text only because the stream stands at its end; the
        // final fseek restores that, so later messages are appended.
        long end = std::ftell(log);
        std::string s(static_cast<size_t>(end), '\0');
        std::rewind(log);
        size_t n = std::fread(s.data(), 1, s.size(), log);
        s.resize(n);
        std::fseek(log, 0, SEEK_END);
        return s;
    }

    // Gives the type's number as stored in records, or 0 when the name is unknown. type_index
    // gives the place in the loaded arrays instead, with -1 for unknown because 0 is a valid
    // index.
    int type_of(const char *name)
    {
        for (int i = 0; i < ntypes; ++i)
            if (std::strcmp(type_names[i], name) == 0) return type_nums[i];
        return 0;
    }
    int type_index(const char *name)
    {
        for (int i = 0; i < ntypes; ++i)
            if (std::strcmp(type_names[i], name) == 0) return i;
        return -1;
    }

    // Offset of the LOCUS line of entry name in the fixture file.
    static int64_t entry_offset(const std::string &name)
    {
        FILE *f = std::fopen((fixture_dir() + "/locfix.seq").c_str(), "r");
        if (!f) return -1;
        char buf[256];
        int64_t pos = 0, found = -1;
        // The blank after the name keeps "AB1" from matching the line of "AB12".
        std::string want = "LOCUS       " + name + " ";
        // The position is taken before the line is read, so it is the offset of the line's start.
        while ((pos = ftello(f)), std::fgets(buf, sizeof buf, f)) {
            if (std::strncmp(buf, want.c_str(), want.size()) == 0) {
                found = pos;
                break;
            }
        }
        std::fclose(f);
        return found;
    }

    // Writes the SUBSEQ, LOCUS and ACCESS records of an entry of the fixture,
    // as the entry processor does up to its feature table.
    int make_entry(const std::string &name, int length, const std::vector<std::string> &accs)
    {
        int64_t off = entry_offset(name);
        EXPECT_GE(off, 0) << name;
        // Numbers come from the fixture's counters, not from the file headers. If other code has
        // added records, lastsub and lastloc must be updated first, or those records are
        // overwritten.
        int sub = ++lastsub;
        int loc = ++lastloc;
        // Zeroing leaves each link not set below at 0, which the readers take as an empty list.
        std::memset(psub, 0, LEN_SUBSEQ);
        char padded[SUB_NAMELEN + 1];
        padtosize(padded, name.c_str(), SUB_NAMELEN);
        std::memcpy(psub, padded, SUB_NAMELEN);
        put_int(psub, SUB_LENGTH, length);
        put_int(psub, SUB_PLOC, loc);
        dir_write(ksub, sub, 1, psub);
        std::memset(ploc, 0, LEN_LOCUS);
        put_int(ploc, LOC_SUB, sub);
        put_int(ploc, LOC_SEQ_ADDR, static_cast<int>(poffset(0, static_cast<uint32_t>(off + 7))));
        put_int(ploc, LOC_ANNOT_ADDR, static_cast<int>(poffset(0, static_cast<uint32_t>(off))));
        dir_write(kloc, loc, 1, ploc);
        write_first_rec(ksub, lastsub, 0);
        write_first_rec(kloc, lastloc, 0);
        addhsh(sub, ksub);
        for (const std::string &a : accs) {
            int rec = find_cre_acc(a.c_str(), 1);
            EXPECT_NE(rec, 0);
            // Links both ways: the accession lists the sequence, and the locus lists the
            // accession.
            mdshrt(kacc, rec, ACCESS_SUBSEQS, sub, nullptr);
            mdshrt(kloc, loc, LOCUS_ACCESSIONS, rec, nullptr);
        }
        return sub;
    }

    std::string sub_name(int rec)
    {
        dir_read(ksub, rec, 1, psub);
        return trimmed(psub, SUB_NAMELEN);
    }

    std::vector<int> short_values(int first)
    {
        std::vector<int> v;
        // The size limit ends the walk even if the chain loops back on itself. Values of 0 are
        // kept, unlike in long_values.
        for (int c = first; c > 0 && v.size() < 10000;) {
            dir_read(kshrt, c, 1, pshrt);
            v.push_back(get_int(pshrt, SHRT_VAL));
            c = get_int(pshrt, SHRT_NEXT);
        }
        return v;
    }
    std::vector<int> long_values(int first)
    {
        std::vector<int> v;
        for (int b = first; b > 0 && v.size() < 100000;) {
            dir_read(klng, b, 1, plng);
            // A block may be partly filled; a slot holding 0 is empty and is skipped.
            for (int i = 0; i < LNG_NVALS; ++i)
                if (get_int(plng, 4 * i)) v.push_back(get_int(plng, 4 * i));
            b = get_int(plng, LNG_NEXT);
        }
        return v;
    }
    // Subsequence list of an entry's own sequence.
    std::vector<int> subseqs_of(int entry)
    {
        dir_read(ksub, entry, 1, psub);
        int p = get_int(psub, SUB_PEXT);
        // The sign of SUB_PEXT selects the list: -12 means LONGL block 12, whereas a positive
        // value is the first EXTRACT record, as info reads it. Anything not negative gives an
        // empty result here.
        return p < 0 ? long_values(-p) : std::vector<int>();
    }

    sub_info info(int rec)
    {
        sub_info s;
        dir_read(ksub, rec, 1, psub);
        // sub_name reads other records into psub while the pieces are collected, so the fields
        // used later must come from a copy.
        char copy[LEN_SUBSEQ];
        std::memcpy(copy, psub, LEN_SUBSEQ);
        s.name = trimmed(copy, SUB_NAMELEN);
        s.length = get_int(copy, SUB_LENGTH);
        s.type = get_int(copy, SUB_TYPE);
        s.frame_gc = get_int(copy, SUB_FRAME_GC);
        s.pext = get_int(copy, SUB_PEXT);
        if (s.pext > 0) {
            int n = 0;
            // The limit of 1000 pieces ends the walk on a circular chain.
            for (int e = s.pext; e > 0 && n < 1000; ++n) {
                dir_read(kext, e, 1, pext);
                int mere = get_int(pext, EXT_MERE), first = get_int(pext, EXT_FIRST), last = get_int(pext, EXT_LAST);
                int next = get_int(pext, EXT_NEXT);
                s.pieces.push_back({sub_name(mere), first, last});
                e = next;
            }
        }
        for (int k : short_values(get_int(copy, SUB_PLKEY))) {
            dir_read(kkey, k, 1, pkey);
            s.keywords.push_back(trimmed(pkey, KEY_NAMELEN));
        }
        return s;
    }
};

}  // namespace feat_test
