// End-to-end feature loading through idxload: requests between entries, and every feature of the real divisions checked base by base.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/annots.h"
#include "seq/fragments.h"
#include "idxcheck_run.h"
#include "load_support.h"
#include "real_data.h"
#include "test_db.h"
#include "zelvo.h"

namespace {

// The result serves as a comparison form: feature keys go through here so that they can be matched
// with the library's type names and with the keys quoted in the loader's log.
std::string upper(std::string s)
{
    // The cast to unsigned char is required because toupper is undefined for a negative value,
    // which a plain char above 127 may give.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Cuts blanks and carriage returns from the end but only blanks from the start. Used on names kept
// in fixed-width, blank-padded fields, so that "D" followed by 15 blanks becomes "D".
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    // The end is already trimmed here, so a string of blanks alone has become empty. The search
    // then gives npos, and substr(npos) would throw without the test below.
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

// ---- the test's own reading of a flat file ----------------------------------

struct flat_feature {
    std::string key;     // upper case
    std::string loc;     // blanks removed, upper case
    // Byte position in the division file. Together with the entry's rank it forms the key under
    // which the loaded subsequences are looked up, so it must count the bytes of the file exactly
    // as they lie there.
    long offset = 0;     // of its first line
};

struct flat_entry {
    std::string name;
    int header_length = 0;   // as the first line gives it
    std::vector<std::string> accessions;
    std::string seq;         // residues, lower case
    std::vector<flat_feature> features;
    std::string division;
    int rank = 0;
};

// Takes the length from the word just before the unit, wherever that stands in the line: "LOCUS E
// 500 bp DNA" gives 500. The two formats differ in the unit's spelling, "bp" or "BP.".
int header_length(const std::string &line, bool embl)
{
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    const std::string unit = embl ? "BP." : "bp";
    // Starts at 1 so that w[i - 1] exists even if the unit were the first word.
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i] == unit) return std::atoi(w[i - 1].c_str());
    // No unit in the line. Any endpoint compared with this length later counts as beyond the
    // entry.
    return -1;
}

// Goes through the text line by line as a small state machine: an entry line opens a new entry,
// then header, feature table and residues follow, and "//" closes it. It shares no parsing with
// the loader, so that a misreading by the loader shows up as a difference. The rank given is
// copied to the entries unchanged and must be the division's position in the database.
std::vector<flat_entry> read_flat(const std::string &path, bool embl, const std::string &division, int rank)
{
    std::vector<flat_entry> out;
    std::string text = read_whole_file(path);
    size_t pos = 0;
    // Points into out, whose elements may move when it grows. It is therefore set again after each
    // emplace_back and is not kept across one.
    flat_entry *e = nullptr;
    enum { NONE, FEATURES, SEQUENCE } part = NONE;
    bool in_qualifiers = false;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Taken before pos moves on to the next line, so it is the offset of the line's first
        // byte.
        long offset = static_cast<long>(pos);
        // A last line without its newline is still handled; pos then goes to the end of the text
        // and stops the loop.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.rfind(embl ? "ID   " : "LOCUS", 0) == 0) {
            out.emplace_back();
            e = &out.back();
            std::istringstream words(line);
            std::string w;
            words >> w >> e->name;
            if (!e->name.empty() && e->name.back() == ';') e->name.pop_back();
            e->header_length = header_length(line, embl);
            e->division = division;
            e->rank = rank;
            part = NONE;
            continue;
        }
        // Whatever precedes the first entry line, such as a heading of the file, belongs to no
        // entry.
        if (e == nullptr) continue;
        if (line.rfind("//", 0) == 0) {
            part = NONE;
            continue;
        }
        // Tested ahead of the header and feature lines, so that up to "//" a line is read for its
        // residues alone. Keeping just the letters drops position numbers and blanks.
        if (part == SEQUENCE) {
            for (char c : line)
                if (std::isalpha(static_cast<unsigned char>(c)))
                    e->seq.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            continue;
        }
        // The first accession line that gives a number is the one read. Later ones fail the
        // empty() test and are passed over further down. The order of the numbers matters, since
        // the first one decides between entries that share a number.
        if (line.rfind(embl ? "AC   " : "ACCESSION", 0) == 0 && e->accessions.empty()) {
            std::string rest = line.substr(embl ? 5 : 9);
            for (char &c : rest)
                if (c == ';') c = ' ';
            std::istringstream words(rest);
            for (std::string w; words >> w;) e->accessions.push_back(w);
            continue;
        }
        if (line.rfind(embl ? "SQ" : "ORIGIN", 0) == 0) {
            part = SEQUENCE;
            continue;
        }
        if (!embl && line.rfind("FEATURES", 0) == 0) {
            part = FEATURES;
            continue;
        }
        if (embl && line.rfind("FH", 0) == 0) {
            part = FEATURES;
            continue;
        }
        if (part != FEATURES) continue;
        bool feature_line = embl ? line.rfind("FT", 0) == 0 : line.rfind("  ", 0) == 0;
        if (!feature_line) {
            // In GenBank form the first line that is not indented ends the table. In EMBL form
            // other line types may stand between "FH" and the "FT" lines, so the state is kept
            // until the sequence or the end of the entry.
            if (!embl) part = NONE;
            continue;
        }
        // A key begins in column 5 after three blanks, which holds for both "     CDS" and "FT
        // CDS". Continuation lines have a blank in column 5, and their text starts at column 21.
        bool key_line = line.size() > 5 && line[5] != ' ' && line.substr(2, 3) == "   ";
        std::string body = line.size() > 21 ? line.substr(21) : "";
        if (key_line) {
            flat_feature f;
            size_t end = line.find(' ', 5);
            f.key = upper(line.substr(5, end == std::string::npos ? std::string::npos : end - 5));
            f.offset = offset;
            e->features.push_back(f);
            // Set afresh for each feature, so that the qualifiers of the one before do not
            // suppress this location.
            in_qualifiers = !body.empty() && body[0] == '/';
        } else if (!body.empty() && body[0] == '/') {
            // From the first "/" to the next key the lines are qualifiers, including continuations
            // of a long value that do not begin with "/" themselves.
            in_qualifiers = true;
        }
        // Location text is gathered over its continuation lines without blanks and in upper case,
        // the form in which it is later compared with the locations quoted in the log.
        if (!in_qualifiers && !e->features.empty())
            for (char c : body)
                if (c != ' ') e->features.back().loc.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// ---- the test's own location reader ----------------------------------------

struct xpiece {
    int entry;          // index into the library's entries, -1 when its accession is not loaded
    std::string acc;    // the accession named, or ""
    long from, to;      // as written
    bool comp;          // read on the complementary strand
    int order;          // position in the text
};

// What the reader makes of a location, by the reaction the loader is held to: ok is judged piece
// by piece, silent must leave no trace, syntax must give a warning, and label (a part that is no
// number) may end as a subsequence or as a warning.
enum class xform { ok, silent, label, syntax };

struct xloc {
    xform form = xform::ok;
    std::vector<xpiece> pieces;   // in reading order
};

// Reads locations made of ranges, single bases, ACC:ranges, JOIN and
// COMPLEMENT nested in any way, with their biological meaning.
class loc_reader {
public:
    // Keeps references to the text and the map, so both must outlive the reader. A reader serves
    // for one location, as its position, piece count and failure form are not reset.
    loc_reader(const std::string &s, int self, const std::map<std::string, int> &acc_entry)
        : s_(s), self_(self), acc_entry_(acc_entry)
    {
    }
    xloc read()
    {
        xloc out;
        // These operators and marks are looked for anywhere in the text before parsing, so one of
        // them nested inside a JOIN makes the whole location silent.
        static const char *const forms[] = {"ORDER(", "GROUP(", "ONE-OF(", "ONE_OF(", "REPLACE(", "^", "\""};
        for (const char *f : forms)
            if (contains(s_, f)) out.form = xform::silent;
        // Looks for a single dot, as in "12.20", which makes the location silent. The pairs in
        // "12..20" are skipped, and so is a version number, recognised by digits and a ":" after
        // the dot: in "J1.2:5..9" the scan from the dot passes "2" and stops at ":".
        for (size_t i = 0; i < s_.size() && out.form == xform::ok; ++i) {
            if (s_[i] != '.') continue;
            if ((i + 1 < s_.size() && s_[i + 1] == '.') || (i > 0 && s_[i - 1] == '.')) continue;
            size_t j = i + 1;
            while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
            if (!(j > i + 1 && j < s_.size() && s_[j] == ':')) out.form = xform::silent;
        }
        if (out.form != xform::ok) return out;
        // A parse that succeeds but leaves text behind, as in "1..5)", also fails. No failure has
        // been recorded then, and form_ still has its starting value, syntax.
        if (!parse(out.pieces) || p_ != s_.size()) out.form = form_;
        return out;
    }

private:
    bool fail(xform f)
    {
        form_ = f;
        return false;
    }
    // Reads one location at p_, calling itself for what stands inside COMPLEMENT and JOIN, and
    // appends its pieces to v in reading order. On success at least one piece has been added,
    // which the test relies on when it takes pieces[0].
    bool parse(std::vector<xpiece> &v)
    {
        if (s_.compare(p_, 11, "COMPLEMENT(") == 0) {
            p_ += 11;
            // A vector of its own, because only the pieces inside this COMPLEMENT may be reversed,
            // not those an enclosing JOIN has already put in v.
            std::vector<xpiece> in;
            if (!parse(in)) return false;
            if (p_ >= s_.size() || s_[p_] != ')') return fail(xform::syntax);
            ++p_;
            // The complementary strand is read backwards, so the last piece comes first.
            // COMPLEMENT(JOIN(1..5,10..12)) gives 10..12 and then 1..5, both marked comp, with
            // order 1 and 0. The mark is toggled rather than set, so a COMPLEMENT within a
            // COMPLEMENT returns to the direct strand.
            std::reverse(in.begin(), in.end());
            for (xpiece &x : in) x.comp = !x.comp;
            v.insert(v.end(), in.begin(), in.end());
            return true;
        }
        if (s_.compare(p_, 5, "JOIN(") == 0) {
            p_ += 5;
            for (;;) {
                if (!parse(v)) return false;
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == ')') {
                    ++p_;
                    return true;
                }
                return fail(xform::syntax);
            }
        }
        // The part also ends at "(", so an operator unknown here, such as "FOO(1..5)", yields the
        // part "FOO". It is no number and makes the location a label.
        size_t q = p_;
        while (q < s_.size() && s_[q] != ',' && s_[q] != ')' && s_[q] != '(') ++q;
        std::string atom = s_.substr(p_, q - p_);
        p_ = q;
        return piece(atom, v);
    }
    static bool number(std::string t, long *out)
    {
        // The marks of a partial end are dropped: "<10" counts as 10.
        if (!t.empty() && (t[0] == '<' || t[0] == '>')) t.erase(0, 1);
        // At most 9 digits, so that the value fits a long even where that has 32 bits.
        if (t.empty() || t.size() > 9) return false;
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        *out = std::atol(t.c_str());
        return true;
    }
    // Turns one part into a piece. A range that is not two numbers is a syntax failure, a part
    // without ".." that is no number is a label. Endpoints are kept as written, so from may be
    // greater than to.
    bool piece(std::string atom, std::vector<xpiece> &v)
    {
        // Without an accession prefix the piece lies in the entry that holds the feature. The
        // running order keeps the position in the text, which COMPLEMENT would otherwise lose.
        xpiece x{self_, "", 0, 0, false, order_++};
        size_t colon = atom.find(':');
        if (colon != std::string::npos) {
            x.acc = atom.substr(0, colon);
            size_t dot = x.acc.find('.');
            // The version is ignored in the lookup: "J1.2:5..9" is searched as "J1".
            if (dot != std::string::npos) x.acc.resize(dot);
            auto it = acc_entry_.find(x.acc);
            x.entry = it == acc_entry_.end() ? -1 : it->second;
            atom = atom.substr(colon + 1);
        }
        size_t dots = atom.find("..");
        if (dots != std::string::npos) {
            if (!number(atom.substr(0, dots), &x.from) || !number(atom.substr(dots + 2), &x.to))
                return fail(xform::syntax);
        } else if (!number(atom, &x.from)) {
            return fail(xform::label);
        } else {
            // A single base is a range of one: "7" becomes 7..7.
            x.to = x.from;
        }
        v.push_back(x);
        return true;
    }

    const std::string &s_;
    size_t p_ = 0;
    int self_;
    int order_ = 0;
    xform form_ = xform::syntax;
    const std::map<std::string, int> &acc_entry_;
};

// Gives the opposite strand in its own reading direction: the text is reversed, then each base
// replaced, so "aacg" becomes "cgtt". Input must be lower case. Codes other than a, c, g, t, u, r
// and y turn into n.
std::string complement(const std::string &s)
{
    std::string out(s.rbegin(), s.rend());
    for (char &c : out) {
        switch (c) {
        case 'a': c = 't'; break;
        case 'c': c = 'g'; break;
        case 'g': c = 'c'; break;
        case 't': case 'u': c = 'a'; break;
        case 'r': c = 'y'; break;
        case 'y': c = 'r'; break;
        default: c = 'n';
        }
    }
    return out;
}

// ---- what the loader's log says ---------------------------------------------

struct log_facts {
    std::vector<std::string> entries;   // the "---->" names, in order
    // Kept by entry name, taken from the last "---->" line before the message.
    std::set<std::string> rejected, already;
    // "Warning: cannot process feature:" as (key + " " + location) -> reasons
    std::multimap<std::string, std::string> warnings;
    std::set<std::string> too_long;     // names of "subsequence name too long"
    // An entry may appear several times, once for each accession number that one of its features
    // still waits for.
    std::multimap<std::string, std::string> pending;   // entry name -> location
    std::vector<std::string> other;     // lines of no known kind
};

// Sorts the lines of the loader's output by their wording. Lines it does not recognise go to
// other, so a changed message shows itself in the test as a feature without its expected trace.
log_facts read_log(const std::string &out)
{
    log_facts f;
    std::vector<std::string> lines = lines_of(out);
    const std::string cannot = "Warning: cannot process feature: ";
    const std::string too_long = "Warning: subsequence name too long: ";
    bool listing = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.rfind("---->", 0) == 0) {
            f.entries.push_back(l.substr(5));
        } else if (l == "this sequence has not been inserted" && !f.entries.empty()) {
            f.rejected.insert(f.entries.back());
        } else if (l == "already in database" && !f.entries.empty()) {
            f.already.insert(f.entries.back());
        } else if (l.rfind(cannot, 0) == 0 && i + 1 < lines.size()) {
            // The message covers two lines. "CDS Endpoints go beyond parent sequence" followed by
            // "Q1:1..500" is stored under "CDS Q1:1..500" with the rest of the first line as
            // reason. The extra step of i keeps the location line from being read as a message.
            std::string rest = l.substr(cannot.size());
            size_t sp = rest.find(' ');
            f.warnings.emplace(rest.substr(0, sp) + " " + lines[i + 1], rest.substr(sp + 1));
            ++i;
        } else if (l.rfind(too_long, 0) == 0) {
            f.too_long.insert(l.substr(too_long.size()));
        } else if (l.rfind("Warning: ", 0) == 0 && contains(l, "accession # requests remain unsatisfied")) {
            // Lines of the form "name calls accession in location" are accepted only after this
            // heading.
            listing = true;
        } else if (listing && l.size() > 23 && l.compare(16, 7, " calls ") == 0) {
            // The name fills 16 columns and " calls " seven more, so the accession starts at 23.
            // Searching from there keeps the name from being taken for the " in " that precedes
            // the location.
            size_t in = l.find(" in ", 23);
            f.pending.emplace(trim(l.substr(0, 16)), in == std::string::npos ? "" : l.substr(in + 4));
        } else {
            f.other.push_back(l);
        }
    }
    return f;
}

// Whether the end-of-run listing names feature loc of entry name.
bool pending_for(const log_facts &f, const std::string &name, const std::string &loc)
{
    auto [from, to] = f.pending.equal_range(name);
    for (auto it = from; it != to; ++it)
        if (it->second == loc) return true;
    return false;
}

// ---- a database loaded through idxload ---------------------------------------

class LoadedDb {
public:
    test_db db;
    std::string data;     // division directory
    program_result run;

    // Loads the given divisions (name, path) in that order.
    void load(const std::vector<std::pair<std::string, std::string>> &divisions, const std::string &first_line,
              dbcreate_options opt)
    {
        // The order of the divisions given here fixes their ranks. The caller must number its own
        // reading of the files in the same order, or the (rank, offset) keys will not meet.
        opt.divisions.clear();
        for (const auto &d : divisions) opt.divisions.push_back(d.first);
        opt.divisions_dir = data;
        opt.db_dir = db.db_dir();
        // The fatal assertions leave only this function, so callers must test HasFatalFailure()
        // before they use the database.
        ASSERT_EQ(create_database(opt), 0);
        ASSERT_TRUE(write_whole_file(db.root() + "/all.adr", address_file_for(divisions, first_line)));
        run = run_program("idxload", {"a", "all.adr"}, {{"gcgzelvo", data}}, db.root());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        program_result check = run_idxcheck(db.db_dir(), data);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        // The loader was handed this variable for its own run. The test process needs it as well,
        // and before the database is opened here.
        setenv("gcgzelvo", data.c_str(), 1);
        db.open("RO");
    }

    // Residues of a subsequence as the library reads them.
    static std::string residues(int sub)
    {
        // Reads into the shared buffer psub, so whatever record the caller had there is gone
        // afterwards.
        dir_read(ksub, sub, 1, psub);
        int length = get_int(psub, SUB_LENGTH);
        std::string buf(static_cast<size_t>(length) + 1, '\0');
        int n = gfrag(sub, 1, length, buf.data());
        // Cut to the count gfrag returns, which also removes the spare byte for the terminator. A
        // negative count gives an empty string, which then shows as a difference in residues.
        buf.resize(static_cast<size_t>(std::max(n, 0)));
        for (char &c : buf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return buf;
    }
    static std::string name_of(int sub)
    {
        dir_read(ksub, sub, 1, psub);
        return trim(std::string(psub + SUB_NAME, SUB_NAMELEN));
    }
    // Subsequences by (rank, offset) of their feature.
    static std::map<std::pair<int, long>, std::vector<int>> subsequences_by_feature()
    {
        std::map<std::pair<int, long>, std::vector<int>> out;
        int last = read_first_rec(ksub, nullptr);
        for (int r = 2; r <= last; ++r) {
            dir_read(ksub, r, 1, psub);
            // Empty and deleted records keep their number but stand for no sequence.
            if (psub[0] == 0 || std::memcmp(psub, DELETED_NAME, SUB_NAMELEN) == 0) continue;
            // Records without a positive SUB_PEXT are left out, which keeps the entries themselves
            // from being taken for subsequences.
            if (get_int(psub, SUB_PEXT) <= 0) continue;
            uint32_t off = 0;
            int rank = -1;
            seq_to_annots(r, &off, &rank);
            // A list for each address, since two subsequences made from one feature must be seen
            // and reported by the test rather than overwrite each other.
            out[{rank, static_cast<long>(off)}].push_back(r);
        }
        return out;
    }
};

// ---- requests between entries ---------------------------------------------

std::string bases(int length, unsigned seed)
{
    std::string s;
    for (int i = 0; i < length; ++i) {
        // A linear congruential step: the same seed gives the same residues on each run, and
        // unsigned arithmetic may wrap without harm.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 and 17, because the lowest bits of such a generator repeat after very few
        // steps.
        s.push_back("acgt"[(seed >> 16) & 3]);
    }
    return s;
}

// Builds a complete flat file entry whose stated length is that of seq. The features text must
// already have its key and location columns and end in a newline, as "ORIGIN" is put directly
// after it.
std::string genbank_entry(const std::string &name, const std::string &acc, const std::string &seq,
                          const std::string &features)
{
    char locus[100];
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%11zu bp    DNA     linear   INV 12-MAR-2021\n", name.c_str(),
                  seq.size());
    std::string out = std::string(locus) + "DEFINITION  Entry " + name + ".\nACCESSION   " + acc +
                      "\nFEATURES             Location/Qualifiers\n     source          1.." +
                      std::to_string(seq.size()) + "\n" + features + "ORIGIN\n";
    // Sixty residues a line in groups of ten, preceded by the number of the first: 200 residues
    // give lines numbered 1, 61, 121 and 181. A short last group is cut by substr.
    for (size_t i = 0; i < seq.size(); i += 60) {
        char num[24];
        std::snprintf(num, sizeof num, "%9zu", i + 1);
        out += num;
        for (size_t j = i; j < std::min(seq.size(), i + 60); j += 10) out += " " + seq.substr(j, 10);
        out += "\n";
    }
    return out + "//\n";
}

TEST(FeatureRequests, ResolvedWhenTheirEntriesArriveAndListedWhenNot)
{
    LoadedDb l;
    l.data = l.db.divisions_dir();
    const std::string a1 = bases(100, 1), a2 = bases(100, 2), b = bases(200, 3), c = bases(200, 4), d = bases(200, 5);
    // The entries that refer to A1 and A2 come before them in the file, so their features cannot
    // be made at once and must wait as requests. C needs two later entries, and Z9 never arrives.
    std::string text = genbank_entry("B", "B00001", b, "     CDS             join(A1:1..50,1..30)\n") +
                       genbank_entry("C", "C00001", c, "     CDS             join(A1:1..50,\n"
                                                       "                     A2:1..40)\n") +
                       genbank_entry("D", "D00001", d, "     CDS             join(Z9:1..10,1..20)\n") +
                       genbank_entry("A1", "A1", a1, "") + genbank_entry("A2", "A2", a2, "");
    std::string path = l.db.write_division_file("DIV1.seq", text);
    dbcreate_options opt = l.db.default_options();
    l.load({{"DIV1", path}}, "LOCUS", opt);
    if (HasFatalFailure()) return;
    const std::string &log = l.run.out;
    EXPECT_EQ(count_line_starts(log, "this sequence has not been inserted"), 0) << log;

    int pe_b = isenum("B.PE1"), pe_c = isenum("C.PE1");
    ASSERT_NE(pe_b, 0) << log;
    ASSERT_NE(pe_c, 0) << log;
    // The residues prove the join: 50 from A1 and then 30 from B, in the order of the location and
    // not of the entries.
    EXPECT_EQ(LoadedDb::residues(pe_b), a1.substr(0, 50) + b.substr(0, 30));
    EXPECT_EQ(LoadedDb::residues(pe_c), a1.substr(0, 50) + a2.substr(0, 40));
    EXPECT_EQ(isenum("D.PE1"), 0);
    // B.PE1 was made while A1 was loaded, C.PE1 while A2 was: after their own entries.
    EXPECT_GT(pe_b, isenum("A1"));
    // Record numbers grow as records are made, so a number above A2's shows that the subsequence
    // waited for the last accession it needed.
    EXPECT_GT(pe_c, isenum("A2"));
    EXPECT_TRUE(contains(log, "\nWarning: 1 accession # requests remain unsatisfied; list follows\n"
                              "D                calls Z9 in JOIN(Z9:1..10,1..20)\n"))
        << log;
    EXPECT_TRUE(contains(log, "created subsequences=2 ")) << log;
}

// ---- the real divisions ----------------------------------------------------

struct division_tally {
    std::map<std::string, int> seen;      // features of a type, by type
    int made = 0, whole = 0, checked = 0;
    std::map<std::string, int> skipped;   // by reason
};

class RealFeatures : public ::testing::TestWithParam<real_library> {};

TEST_P(RealFeatures, EverySubsequenceHasTheBasesOfItsLocation)
{
    real_library lib = GetParam();
    SKIP_UNLESS_REAL_DATA(lib);
    LoadedDb l;
    l.data = real_data_dir(lib);
    std::vector<std::pair<std::string, std::string>> divisions = real_division_files(lib);
    dbcreate_options opt = l.db.default_options();
    opt.embl = lib.embl;
    opt.acc8 = true;
    l.load(divisions, lib.first_line, opt);
    if (HasFatalFailure()) return;

    std::vector<flat_entry> entries;
    for (size_t r = 0; r < divisions.size(); ++r) {
        std::vector<flat_entry> part = read_flat(divisions[r].second, lib.embl, divisions[r].first, int(r));
        entries.insert(entries.end(), part.begin(), part.end());
    }
    log_facts facts = read_log(l.run.out);
    // One name in the log for each entry read from the files. Without this match the rejected and
    // already loaded names could not be relied on to describe the same entries.
    ASSERT_EQ(facts.entries.size(), entries.size());

    // Accession numbers of the loaded entries, resolved as a location resolves
    // them: the only entry carrying one, or the one whose first number it is.
    std::map<std::string, std::vector<int>> carriers;
    std::vector<bool> loaded(entries.size());
    std::set<std::string> names_seen;
    for (size_t i = 0; i < entries.size(); ++i) {
        const flat_entry &e = entries[i];
        // The name is claimed last, after the two log tests, so an entry refused by the loader
        // does not use it up. A further entry with a claimed name counts as not loaded.
        loaded[i] = !facts.rejected.count(e.name) && !facts.already.count(e.name) && names_seen.insert(e.name).second;
        if (!loaded[i]) continue;
        for (const std::string &a : e.accessions) carriers[a].push_back(int(i));
    }
    std::map<std::string, int> acc_entry;
    for (const auto &[acc, list] : carriers) {
        if (list.size() == 1) acc_entry[acc] = list[0];
        // With several carriers the number goes to an entry that has it in first place. If there
        // is none it stays out of the map, and a piece naming it is treated like one whose entry
        // was never loaded.
        for (int i : list)
            if (list.size() > 1 && entries[size_t(i)].accessions[0] == acc) acc_entry[acc] = i;
    }

    int *type_nums = nullptr;
    char **type_names = nullptr, **type_abbrevs = nullptr;
    int ntypes = loadtypes(&type_nums, &type_names, &type_abbrevs);
    ASSERT_GT(ntypes, 0);
    auto subs = LoadedDb::subsequences_by_feature();
    // Subsequences reached from a typed feature. What is left over at the end is reported as
    // unexplained.
    std::set<int> accounted;
    std::map<std::string, division_tally> tallies;
    std::vector<std::string> mismatches, unexplained;

    for (size_t i = 0; i < entries.size(); ++i) {
        const flat_entry &e = entries[i];
        division_tally &t = tallies[e.division];
        std::map<int, int> counter;   // per type, as the loader numbers names
        for (const flat_feature &f : e.features) {
            int ti = -1;
            for (int k = 0; k < ntypes; ++k)
                if (f.key == type_names[k]) ti = k;
            if (ti < 0) continue;
            ++t.seen[f.key];
            // Counts before any reason to skip is looked at, because a feature that makes nothing
            // still uses up its number: if the first two CDS fail, the third is still number 3.
            int number = ++counter[ti];
            std::string where = e.name + " " + f.key + " " + f.loc;
            if (!loaded[i]) {
                ++t.skipped[facts.already.count(e.name) || !facts.rejected.count(e.name) ? "entry already in database"
                                                                                          : "entry rejected"];
                continue;
            }
            if (type_nums[ti] == 0) {
                unexplained.push_back(where + ": type missing in SMJYT");
                continue;
            }
            // What the test's reader expects.
            xloc x = loc_reader(f.loc, int(i), acc_entry).read();
            std::string expect, cause;
            // The expected residues, put together from the test's own reading of the files.
            std::string want;
            if (x.form == xform::silent) {
                expect = "silent";
            } else if (x.form == xform::label) {
                expect = "label";
            } else if (x.form == xform::syntax) {
                expect = "warning";
            } else {
                std::vector<xpiece> text_order = x.pieces;
                // The first piece in the text that cannot be used decides the outcome, while
                // pieces are held in reading order. In COMPLEMENT(JOIN(Z9:1..5,1..9999)) with Z9
                // absent the text order gives "pending"; the reversed order would meet the
                // endpoint 9999 first and give "warning".
                std::sort(text_order.begin(), text_order.end(),
                          [](const xpiece &a, const xpiece &b) { return a.order < b.order; });
                for (const xpiece &p : text_order) {
                    // The database was created with acc8 set, and a longer accession number in a
                    // location is expected to be refused with a warning.
                    if (!p.acc.empty() && p.acc.size() > 8) {
                        expect = "warning";
                        break;
                    }
                    if (p.entry < 0) {
                        expect = "pending";
                        break;
                    }
                    // Endpoints are checked against the length stated on the entry's first line,
                    // not against the residues counted.
                    long len = entries[size_t(p.entry)].header_length;
                    if (p.from < 1 || p.to < 1 || p.from > len || p.to > len) {
                        expect = "warning";
                        break;
                    }
                }
                if (expect.empty()) {
                    // A single direct piece from 1 to the entry's length is the entry itself, so
                    // no subsequence is expected. A single piece whose ends differ by 3 or less is
                    // too short: 10..13, four bases, is dropped in silence, and 10..14 is made.
                    // Short pieces within a join do not matter.
                    const xpiece &p = x.pieces[0];
                    if (x.pieces.size() == 1 && p.entry == int(i) && !p.comp && p.from == 1 &&
                        p.to == e.header_length)
                        expect = "whole";
                    else if (x.pieces.size() == 1 && std::labs(p.to - p.from) <= 3)
                        expect = "silent";
                    else
                        expect = "made";
                    // Runs over the pieces in reading order, not text_order, so that complemented
                    // joins come out in the right sequence.
                    for (const xpiece &q : x.pieces) {
                        const std::string &s = entries[size_t(q.entry)].seq;
                        // Endpoints may be written in descending order. Positions count from 1:
                        // 10..12 becomes substr(9, 3). A piece beyond the residues actually
                        // present adds nothing, and the comparison then fails.
                        long lo = std::min(q.from, q.to), hi = std::max(q.from, q.to);
                        std::string part = hi <= long(s.size()) ? s.substr(size_t(lo - 1), size_t(hi - lo + 1)) : "";
                        want += q.comp ? complement(part) : part;
                    }
                }
            }

            // What the loader did.
            std::string name = e.name + "." + type_abbrevs[ti] + std::to_string(number);
            // Matched by the place of the feature in the files and not by name, since a gene may
            // have named the subsequence.
            auto it = subs.find({e.rank, f.offset});
            std::string got;
            if (it != subs.end()) {
                got = "made";
                ++t.made;
                // More than one subsequence for a feature is a mismatch, though the residues of
                // each are still examined.
                if (it->second.size() != 1)
                    mismatches.push_back(where + ": " + std::to_string(it->second.size()) + " subsequences");
                for (int sub : it->second) {
                    accounted.insert(sub);
                    if (expect == "made" || expect == "label") {
                        std::string have = LoadedDb::residues(sub);
                        if (expect == "made") {
                            ++t.checked;
                            if (have != want)
                                mismatches.push_back(where + " (" + LoadedDb::name_of(sub) + "): residues differ, " +
                                                     std::to_string(have.size()) + " read, " +
                                                     std::to_string(want.size()) + " expected");
                        }
                    }
                }
            } else if (auto w = facts.warnings.find(f.key + " " + f.loc); w != facts.warnings.end()) {
                got = "warning";
                ++t.skipped[w->second];
                // Each logged warning may explain one feature only. Two equal features need two
                // warnings, and a warning that no feature claims is reported below.
                facts.warnings.erase(w);
            } else if (facts.too_long.count(name)) {
                // The loader gave up on the name, not on the location, so a feature that should
                // have been made, or whose label left this open, counts as explained.
                got = expect == "made" || expect == "label" ? expect : "too long";
                ++t.skipped["name too long"];
            } else if (pending_for(facts, e.name, f.loc)) {
                got = "pending";
                ++t.skipped["accession never loaded"];
            } else {
                // No subsequence and no message. The feature may have given its type to the
                // entry's own record, which is checked there; otherwise it left no trace.
                int entry_rec = isenum(e.name.c_str());
                dir_read(ksub, entry_rec, 1, psub);
                if (expect == "whole" && get_int(psub, SUB_TYPE) == type_nums[ti]) {
                    got = "whole";
                    ++t.whole;
                } else {
                    got = "silent";
                    ++t.skipped[expect == "silent" && x.form == xform::silent ? "unsupported location form"
                                : expect == "silent"                          ? "four bases or fewer"
                                                                              : "no trace"];
                }
            }
            // A label may end either way, because the test's reader does not look labels up. Any
            // other expectation must be met exactly.
            if (got != expect && !(expect == "label" && (got == "made" || got == "warning")))
                mismatches.push_back(where + ": expected " + expect + ", loader: " + got);
        }
    }
    // Subsequences made for no typed feature of their place (exons used elsewhere).
    for (const auto &[addr, list] : subs)
        for (int sub : list)
            if (!accounted.count(sub))
                unexplained.push_back("subsequence " + LoadedDb::name_of(sub) + " at " + std::to_string(addr.first) +
                                      ":" + std::to_string(addr.second) + " matches no typed feature");
    for (const auto &[key, reason] : facts.warnings) unexplained.push_back("log: " + key + " " + reason);

    // Printed whether or not the test passes, so that a drop in the number of features made or
    // checked can be seen.
    for (const auto &[division, t] : tallies) {
        std::printf("%s/%s:", lib.dir, division.c_str());
        for (const auto &[type, n] : t.seen) std::printf(" %s=%d", type.c_str(), n);
        std::printf("; subsequences made=%d (residues checked %d), whole entries typed=%d\n", t.made, t.checked,
                    t.whole);
        for (const auto &[reason, n] : t.skipped) std::printf("    skipped %d: %s\n", n, reason.c_str());
    }
    int checked = 0;
    for (const auto &[division, t] : tallies) checked += t.checked;
    // Guards against a pass in which no residues were compared at all.
    EXPECT_GT(checked, 0);
    // Differences are collected and reported at the end, so one run over the divisions shows them
    // together instead of stopping at the first.
    for (const std::string &m : mismatches) ADD_FAILURE() << "mismatch: " << m;
    for (const std::string &u : unexplained) ADD_FAILURE() << "unexplained: " << u;
}

INSTANTIATE_TEST_SUITE_P(Libraries, RealFeatures, ::testing::Values(real_genbank, real_embl), real_library_name);

}  // namespace
