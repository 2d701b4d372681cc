// Robustness: seeded mutation fuzzing of the loader's inputs (locations, first lines, references, organisms, whole entries, address files, reloads).
//
// Each iteration takes a small division (or its address file), mutates it a
// few times at places chosen for the parser under test (byte flips, very long
// runs, runs of 20 or more digits, deleted or doubled lines, binary bytes),
// loads it into a fresh database and requires what the truncation test
// requires: a clean end (status 0, or 1 with a message), no signal, no
// sanitizer report, and a database idxcheck finds sound.  The generator is
// seeded per target and iteration, so a failure is replayed by its seed: set
// ZELVO_FUZZ_SEED to run that one seed of every target (and ZELVO_FUZZ_KEEP
// to a directory to keep the failing inputs there).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "robust_run.h"
#include "test_db.h"

namespace {

struct fuzz_target {
    const char *name;
    const char *path;                   // base division file, under the source tree
    const char *division;
    const char *extension;
    bool embl;
    const char *first_line;             // what starts an entry
    std::vector<std::string> prefixes;  // lines that may be mutated ("" : any line)
    size_t column;                      // mutations fall at or after this column
    bool address_file;                  // mutate the address file, not the division
    uint32_t seed;
    int iterations;
    bool reload = false;                // load the sample first, then reload the mutated division ("d")
    std::vector<std::string> avoid = {};   // lines never mutated
};

void PrintTo(const fuzz_target &t, std::ostream *os) { *os << t.name; }

struct line_span {
    size_t begin, end;   // end: the newline, or the end of the text
};

std::vector<line_span> lines_of(const std::string &text)
{
    std::vector<line_span> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back({pos, nl});
        pos = nl + 1;
    }
    return out;
}

std::string address_text(const std::string &division, const std::string &text, const std::string &first_line)
{
    std::string adr = division + "\n";
    for (const line_span &l : lines_of(text))
        if (text.compare(l.begin, first_line.size(), first_line) == 0) adr += std::to_string(l.begin) + "\n";
    return adr + "//\n";
}

// The mutator: one generator per iteration, uniform choices by modulo (the
// standard distributions may differ between library versions, a replayed seed
// must not).
class mutator {
public:
    explicit mutator(uint32_t seed) : rng_(seed) {}
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

    // Mutates text once at a line accepted by the target; returns what was done.
    std::string mutate(std::string &text, const fuzz_target &t)
    {
        std::vector<line_span> candidates;
        for (const line_span &l : lines_of(text)) {
            bool wanted = false;
            for (const std::string &p : t.prefixes)
                wanted = wanted || text.compare(l.begin, p.size(), p) == 0;
            for (const std::string &p : t.avoid)
                wanted = wanted && text.compare(l.begin, p.size(), p) != 0;
            if (wanted) candidates.push_back(l);
        }
        if (candidates.empty()) return "no line to mutate";
        line_span l = candidates[below(static_cast<uint32_t>(candidates.size()))];
        size_t from = std::min(l.begin + t.column, l.end);
        size_t pos = from + below(static_cast<uint32_t>(l.end - from + 1));
        std::ostringstream what;
        switch (below(7)) {
        case 0: {   // a byte replaced, or one bit flipped
            if (pos == text.size()) pos = l.begin;
            if (pos >= text.size()) return "empty text";
            // Joining a line to an avoided one would change that one too.
            if (!t.avoid.empty() && pos == l.end) return "newline left alone";
            char old = text[pos];
            text[pos] = below(2) == 0 ? static_cast<char>(below(256)) : static_cast<char>(old ^ (1 << below(8)));
            what << "byte " << pos << " " << static_cast<int>(static_cast<unsigned char>(old)) << " -> "
                 << static_cast<int>(static_cast<unsigned char>(text[pos]));
            break;
        }
        case 1: {   // a very long run of one character
            static const char run_chars[] = "A(),.:<>^1 \"=/;-";
            static const size_t lengths[] = {99, 100, 101, 1000, 70000, 150000};
            char c = run_chars[below(sizeof run_chars - 1)];
            size_t n = lengths[below(6)];
            text.insert(pos, n, c);
            what << "run of " << n << " '" << c << "' at " << pos;
            break;
        }
        case 2: {   // a run of 20 or more digits, in place of a number when there is one
            size_t n = 20 + below(30);
            std::string digits(n, '9');
            for (char &d : digits) d = static_cast<char>('0' + below(10));
            if (below(2) == 0) digits[0] = '9';
            size_t end = pos;
            while (end < l.end && text[end] >= '0' && text[end] <= '9') end++;
            text.replace(pos, end - pos, digits);
            what << n << " digits at " << pos;
            break;
        }
        case 3: {   // the line, or a piece of it, deleted
            if (below(2) == 0) {
                text.erase(l.begin, std::min(l.end + 1, text.size()) - l.begin);
                what << "line at " << l.begin << " deleted";
            } else {
                size_t n = below(static_cast<uint32_t>(l.end - pos + 1));
                text.erase(pos, n);
                what << n << " bytes deleted at " << pos;
            }
            break;
        }
        case 4: {   // binary bytes
            static const char binary[] = {0, '\xff', '\x80', '\r', '\t', '\x1b', '\x7f', '\n'};
            size_t n = 1 + below(8);
            std::string bytes;
            for (size_t i = 0; i < n; i++) bytes += binary[below(sizeof binary)];
            text.insert(pos, bytes);
            what << n << " binary bytes at " << pos;
            break;
        }
        case 5: {   // the line doubled
            std::string copy = text.substr(l.begin, l.end - l.begin) + "\n";
            text.insert(l.begin, copy);
            what << "line at " << l.begin << " doubled";
            break;
        }
        default: {   // the line split in two
            text.insert(pos, 1, '\n');
            what << "line split at " << pos;
            break;
        }
        }
        return what.str();
    }

private:
    std::mt19937 rng_;
};

// The division as a newer release has it: every entry dated later than the
// samples' dates (1990 to 2001), so that every entry is removed and loaded
// again.  (An entry changed under an unchanged date is reloaded too, as
// DivisionReload.ChangedEntryUnderTheSameDateIsReloaded shows.)
std::string newer_release(std::string text)
{
    for (const line_span &l : lines_of(text)) {
        if (text.compare(l.begin, 5, "LOCUS") != 0 && text.compare(l.begin, 2, "DT") != 0) continue;
        for (const char *year : {"-1990", "-1995", "-2000", "-2001"}) {
            size_t at = text.find(year, l.begin);
            if (at != std::string::npos && at < l.end) text.replace(at, 5, "-2020");
        }
    }
    return text;
}

// Loads a division file and an address file into a fresh database; empty when
// the run ended cleanly and the database is sound.
std::string load_and_check(const fuzz_target &t, const std::string &division_text, const std::string &adr,
                           std::string *log = nullptr, const std::string &first_text = "")
{
    test_db db;
    db.write_division_file(std::string(t.division) + t.extension, first_text.empty() ? division_text : first_text);
    dbcreate_options opt = db.default_options();
    opt.divisions = {t.division};
    opt.embl = t.embl;
    opt.hsub = 101;
    opt.hkwsp = 53;
    if (db.create(opt) != 0) return "cannot create the database";
    if (!write_whole_file(db.root() + "/run.adr", adr)) return "cannot write the address file";
    program_result load = load_in_child({"a", "run.adr"}, db.root());
    if (!first_text.empty()) {
        // The division as first loaded, then changed and reloaded whole.
        std::string why = bad_ending(load, {0});
        if (!why.empty()) return "idxload of the unchanged division: " + why;
        db.write_division_file(std::string(t.division) + t.extension, division_text);
        load = load_in_child({"d", t.division}, db.root());
    }
    if (log != nullptr) *log = load.out;
    // An address file whose division lines a mutation broke leaves input unread: status 5.
    std::string why = bad_ending(load, {exit_ok, exit_failure, exit_input_missing});
    if (!why.empty()) return "idxload: " + why;
    // A reload that refuses the changed division leaves the database as it
    // was: sound over the division as first loaded.
    if (!first_text.empty() && load.status == 1)
        db.write_division_file(std::string(t.division) + t.extension, first_text);
    program_result check = check_in_child(db.db_dir(), db.divisions_dir(), true);
    why = bad_ending(check, {0});
    if (!why.empty()) return "idxcheck: " + why + "\n--- idxload log:\n" + load.out;
    return "";
}

// The lines of text that differ from base's, for the failure message.
std::string changed_lines(const std::string &base, const std::string &text)
{
    std::string out;
    std::vector<line_span> b = lines_of(base), m = lines_of(text);
    size_t shown = 0;
    for (size_t i = 0; i < m.size() && shown < 12; i++) {
        std::string line = text.substr(m[i].begin, m[i].end - m[i].begin);
        bool same = i < b.size() && base.compare(b[i].begin, b[i].end - b[i].begin, line) == 0;
        if (same) continue;
        if (line.size() > 160) line = line.substr(0, 160) + "...(" + std::to_string(line.size()) + " bytes)";
        for (char &c : line)
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
        out += "  line " + std::to_string(i + 1) + ": " + line + "\n";
        shown++;
    }
    return out;
}

class LoaderFuzz : public ::testing::TestWithParam<fuzz_target> {};

TEST_P(LoaderFuzz, MutatedInputLoadsCleanly)
{
    const fuzz_target &t = GetParam();
    std::string base = source_file(t.path);
    ASSERT_FALSE(base.empty()) << t.path;
    std::string base_adr = address_text(t.division, base, t.first_line);
    std::vector<uint32_t> seeds;
    if (const char *replay = std::getenv("ZELVO_FUZZ_SEED"); replay != nullptr && replay[0] != 0) {
        seeds.push_back(static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)));
    } else {
        for (int i = 0; i < t.iterations; i++) seeds.push_back(t.seed * 7919u + static_cast<uint32_t>(i));
    }
    int failures = 0;
    for (uint32_t seed : seeds) {
        if (failures >= 3) break;
        mutator m(seed);
        std::string text = t.address_file ? base_adr : base;
        std::string done;
        int count = 1 + static_cast<int>(m.below(3));
        for (int k = 0; k < count; k++) done += "  " + m.mutate(text, t) + "\n";
        if (t.reload) text = newer_release(text);
        std::string why = t.address_file ? load_and_check(t, base, text)
                          : t.reload     ? load_and_check(t, text, address_text(t.division, base, t.first_line), nullptr, base)
                                         : load_and_check(t, text, address_text(t.division, text, t.first_line));
        if (!why.empty()) {
            if (const char *keep = std::getenv("ZELVO_FUZZ_KEEP"); keep != nullptr && keep[0] != 0) {
                std::string stem = std::string(keep) + "/" + t.name + "-" + std::to_string(seed);
                write_whole_file(stem + (t.address_file ? ".adr" : t.extension), text);
            }
            ADD_FAILURE() << t.name << ": seed " << seed << " (replay: ZELVO_FUZZ_SEED=" << seed << ")\n"
                          << done << "changed lines:\n"
                          << changed_lines(t.address_file ? base_adr : base, text) << why;
            failures++;
        }
    }
}

const fuzz_target targets[] = {
    // Feature locations and qualifiers (the key column is mutated too, less often).
    {"GenBankLocations", "tests/data/robust/fuzzgb.seq", "FUZZGB", ".seq", false, "LOCUS", {"     "}, 21, false, 1,
     70},
    {"EmblLocations", "sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   ", {"FT   "}, 21, false, 2, 50},
    {"LocusLines", "sample/ZVGB.seq", "ZVGB", ".seq", false, "LOCUS", {"LOCUS"}, 5, false, 3, 50},
    {"IdLines", "sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   ", {"ID   "}, 3, false, 4, 50},
    {"GenBankReferencesAndOrganisms", "sample/ZVGB.seq", "ZVGB", ".seq", false, "LOCUS",
     {"  AUTHORS", "  JOURNAL", "  ORGANISM", "SOURCE", "REFERENCE", "            ", "ACCESSION", "KEYWORDS"}, 10,
     false, 5, 60},
    {"EmblReferencesAndOrganisms", "sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   ",
     {"RA", "RL", "RN", "OS", "OC", "OG", "DT", "AC", "KW"}, 3, false, 6, 60},
    {"GenBankWholeEntries", "tests/data/robust/fuzzgb.seq", "FUZZGB", ".seq", false, "LOCUS", {""}, 0, false, 7, 40},
    {"EmblWholeEntries", "sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   ", {""}, 0, false, 8, 40},
    {"AddressFiles", "sample/ZVGB.seq", "ZVGB", ".seq", false, "LOCUS", {""}, 0, true, 9, 40},
    // Planning, removal and loading again: the first lines and dates stay
    // readable, so that every entry is seen as newer (see newer_release).
    {"GenBankDivisionReload", "tests/data/robust/fuzzgb.seq", "FUZZGB", ".seq", false, "LOCUS", {""}, 0, false, 10, 40,
     true, {"LOCUS"}},
    {"EmblDivisionReload", "sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   ", {""}, 0, false, 11, 40, true,
     {"ID", "DT"}},
    // Joins of assembled entries and translation exceptions.
    {"GenBankJoinsAndExceptions", "tests/data/robust/fuzzcon.seq", "FUZZCON", ".seq", false, "LOCUS",
     {"CONTIG", "            gap", "                     /transl_except", "LOCUS"}, 12, false, 12, 60},
    {"EmblJoins", "sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   ", {"CO   "}, 5, false, 13, 40},
};

INSTANTIATE_TEST_SUITE_P(Targets, LoaderFuzz, ::testing::ValuesIn(targets),
                         [](const auto &info) { return std::string(info.param.name); });

// Inputs the fuzzer once found faults with, one row each: a change to a
// sample, what the loader must say (empty: nothing in particular), and what
// it must not say.
struct regression_row {
    const char *fault;
    const char *path;
    bool embl;
    const char *find;      // replaced (first occurrence) by replace
    std::string replace;
    const char *log_has;
    const char *log_lacks;
    const char *find2 = "";   // a second change, when not empty
    std::string replace2 = "";
};

void PrintTo(const regression_row &r, std::ostream *os) { *os << r.fault; }

class FuzzRegression : public ::testing::TestWithParam<regression_row> {};

TEST_P(FuzzRegression, LoadsCleanly)
{
    const regression_row &r = GetParam();
    fuzz_target t{"", r.path, r.embl ? "ZVEMBL" : "ZVGB", r.embl ? ".dat" : ".seq", r.embl, r.embl ? "ID   " : "LOCUS",
                  {}, 0, false, 0, 0};
    std::string text = source_file(r.path);
    size_t at = text.find(r.find);
    ASSERT_NE(at, std::string::npos) << r.find;
    text.replace(at, std::strlen(r.find), r.replace);
    if (r.find2[0] != 0) {
        at = text.find(r.find2);
        ASSERT_NE(at, std::string::npos) << r.find2;
        text.replace(at, std::strlen(r.find2), r.replace2);
    }
    std::string log;
    std::string why = load_and_check(t, text, address_text(t.division, text, t.first_line), &log);
    EXPECT_EQ(why, "");
    if (r.log_has[0] != 0) {
        EXPECT_NE(log.find(r.log_has), std::string::npos) << log;
    }
    if (r.log_lacks[0] != 0) {
        EXPECT_EQ(log.find(r.log_lacks), std::string::npos) << log;
    }
}

const regression_row regressions[] = {
    {"ByteAboveAsciiInLocusName", "sample/ZVGB.seq", false, "LOCUS       ZVGB2", "LOCUS       ZV\xacGB2",
     "Warning: entry name with a character that is not printable\n", ""},
    {"ControlByteInIdName", "sample/ZVEMBL.dat", true, "ID   ZVEM2;", "ID   ZV\x01EM2;",
     "Warning: entry name with a character that is not printable\n", ""},
    // The subsequence keeps its numbered name rather than one no one can type.
    {"ByteAboveAsciiInGeneName", "tests/data/robust/fuzzgb.seq", false, "/gene=\"alpha\"", "/gene=\"al\xf6pha\"",
     "", "not inserted"},
    // OS lines broken by a stray line: the second OS block once moved the
    // entry to a second species and left it in the first one's list, where
    // the undo of the rejected entry (a NUL byte ends its lines) left it.
    {"OrganismBlockBrokenInTwoThenRejected", "sample/ZVEMBL.dat", true,
     "Chordata; Mammalia; Rodentia; Muridae; Mus.\nXX\nOS", "Chordata; Mammal\nia; Rodentia; Muridae; Mus.\nXX\nOS",
     "this sequence has not been inserted", "", "RA   Jones A.;\nRT   ;\nRL   Patent",
     // (The entry ends at a "//" before its sequence: assembled entries are
     // loaded now, so the entry after it no longer gives the rejection.)
     std::string("RA   Jon\n\0es A.;\n//\nRT   ;\nRL   Patent", 38)},
    // A NUL byte in the "SQ" line hid its newline: the sequence address
    // skipped the first sequence line.
    {"NulByteInSequenceLine", "sample/ZVEMBL.dat", true, "SQ   Sequence 12 BP;", std::string("SQ   Seq\0uence 12 BP;", 21),
     "", "not inserted"},
    {"SequenceLineLongerThanAnyBuffer", "sample/ZVEMBL.dat", true, "SQ   Sequence 12 BP;",
     "SQ   Sequence 12 BP;" + std::string(150000, ')'), "", "not inserted"},
    {"FeatureLineWithoutItsLeadingBlanks", "tests/data/robust/fuzzgb.seq", false, "     CDS             join(1..10",
     " (   CDS             join(1..10", "", ""},
};

// Planning keeps an entry whose date, first-line position and length are
// unchanged, although its other lines may have changed size: its sequence
// and feature addresses then point into other lines.
TEST(DivisionReload, ChangedEntryUnderTheSameDateIsReloaded)
{
    fuzz_target t{"", "sample/ZVEMBL.dat", "ZVEMBL", ".dat", true, "ID   ", {}, 0, false, 0, 0, true};
    std::string base = source_file(t.path);
    std::string changed = base;
    size_t at = changed.find("DE   Synthetic EMBL hybrid entry");
    ASSERT_NE(at, std::string::npos);
    changed.insert(at + 5, "A longer description. ");
    EXPECT_EQ(load_and_check(t, changed, address_text(t.division, base, t.first_line), nullptr, base), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, FuzzRegression, ::testing::ValuesIn(regressions),
                         [](const auto &info) { return std::string(info.param.fault); });

}   // namespace
