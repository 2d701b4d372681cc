// idxcheck: the division records, and every annotation and sequence address against its division file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "check/check.h"
#include "seq/divfiles.h"
#include "db/division_names.h"
#include "seq/divstream.h"
#include "db/index_set.h"
#include "db/records.h"

namespace {

// Takes the first occurrence of key, skips blanks and needs a digit next, so a sign or missing
// number fails and leaves value as the caller set it. For "rank: 12" with key "rank:" it gives 12.
// A number too large for strtoull comes back as the largest value, which the range tests in
// check_divisions then reject.
bool number_after(const std::string &text, const char *key, unsigned long long &value)
{
    size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const char *p = text.c_str() + at + std::strlen(key);
    while (*p == ' ') p++;
    if (*p < '0' || *p > '9') return false;
    char *end = nullptr;
    value = std::strtoull(p, &end, 10);
    return true;
}

// The extension follows the format: ".ref" when the divisions are not flat, otherwise ".dat" for
// protein or purely EMBL databases and ".seq" for the rest. It depends on db.flat, so it gives the
// right name only once check_divisions has settled that flag.
std::string annot_name(check_db &db, const check_division &d)
{
    if (!db.flat) return d.name + ".ref";
    return d.name + ((db.embl_kind && !db.genbank_kind) || db.protein ? ".dat" : ".seq");
}

// A flat division keeps annotations and sequences in one file, so both names are then the same.
std::string seq_name(check_db &db, const check_division &d) { return db.flat ? annot_name(db, d) : d.name + ".seq"; }

// Reads up to n bytes at offset; returns the number read.
size_t read_at(FILE *f, int64_t off, char *buf, size_t n)
{
    if (f == nullptr || off < 0 || fseeko(f, off, SEEK_SET) != 0) return 0;
    return std::fread(buf, 1, n, f);
}

// Opens a division file at its first use and keeps the handle in db.divs until
// close_division_files. In flat format both kinds share d.annot and d.seq stays null, so the one
// file is neither opened nor closed twice. A failed open leaves the slot null, and the caller gets
// null.
FILE *division_file(check_db &db, int rank, bool seq)
{
    check_division &d = db.divs[static_cast<size_t>(rank)];
    FILE *&f = seq && !db.flat ? d.seq : d.annot;
    if (f == nullptr) {
        std::string file = seq ? seq_name(db, d) : annot_name(db, d);
        // Both name functions put the extension right after d.name, so cutting off that many
        // characters leaves just the extension, such as ".seq".
        std::string path = division_file_path(db.opt.divisions_dir, d.name, file.substr(d.name.size()));
        f = div_open(path);
    }
    return f;
}

bool at_line_start(FILE *f, int64_t off)
{
    if (off == 0) return true;
    char c = 0;
    return read_at(f, off - 1, &c, 1) == 1 && c == '\n';
}

// Start (at most 255 characters) of the line before the one starting at off.
// The line may be of any length: its start is searched back in blocks, so a
// long "SQ" line is still recognised.
std::string previous_line(FILE *f, int64_t off)
{
    // The caller must already know that off starts a line, because the byte at off - 1 is taken to
    // be a newline without looking.
    if (off < 2) return "";
    int64_t end = off - 1;   // the '\n' that ends the previous line
    int64_t start = 0;
    char buf[4096];
    // Each pass reads the block that ends where the last one began. With off 10000, end is 9999
    // and the first block covers 5903 to 9998; without a newline there, the next covers 1807 to
    // 5902. The newline at end is left out, or it would be found at once. Reaching byte 0 leaves
    // start at 0, the first line of the file.
    for (int64_t to = end; to > 0;) {
        int64_t from = to - static_cast<int64_t>(sizeof buf) < 0 ? 0 : to - static_cast<int64_t>(sizeof buf);
        size_t n = read_at(f, from, buf, static_cast<size_t>(to - from));
        if (n != static_cast<size_t>(to - from)) return "";
        // i ends just past the last newline of the block, or at 0 when the block has none.
        size_t i = n;
        while (i > 0 && buf[i - 1] != '\n') i--;
        if (i > 0) {
            start = from + static_cast<int64_t>(i);
            break;
        }
        to = from;
    }
    size_t len = static_cast<size_t>(std::min<int64_t>(end - start, 255));
    std::string s(len, '\0');
    s.resize(read_at(f, start, s.data(), len));
    return s;
}

// What the division file holds at off for an address of this kind; empty when fine.
std::string file_content_problem(check_db &db, FILE *f, int64_t off, char kind)
{
    char buf[16] = {0};
    size_t n = read_at(f, off, buf, sizeof buf - 1);
    std::string line(buf, n);
    // As the programs read lines: a NUL byte is a blank ("ID\0" starts an entry).
    std::replace(line.begin(), line.end(), '\0', ' ');
    // This test has to come before previous_line, which relies on it.
    if (!at_line_start(f, off)) return "does not start a line";
    // An assembled entry: its sequence, and the subsequence made of it, are its join.
    bool join_line = line.compare(0, 7, "CONTIG ") == 0 || line.compare(0, 5, "CO   ") == 0;
    // An annotation address gets no such exemption: it must still point at a "LOCUS" or "ID" line.
    // Without the flat format, a sequence address must point at its ">>>>" header even for a
    // joined entry.
    if (join_line && (kind == 'f' || (kind != 'a' && db.flat))) return "";
    if (kind == 'a') {
        if (line.compare(0, 5, "LOCUS") == 0 || line.compare(0, 3, "ID ") == 0) return "";
        return "does not start a \"LOCUS\" or \"ID\" line";
    }
    if (kind == 'f') {
        // As the loader reads a feature table: any line of it that begins with
        // a blank (GenBank) or "FT" (EMBL) and has its key in column 6 starts a
        // feature, even when columns 2 to 5 are not blank as they should be.
        bool genbank_feature = line.size() > 5 && line[0] == ' ' && line[5] != ' ';
        // Column 6 is index 5, as in "FT   source", where line[5] is 's'. The size test guards
        // that index when the file ends within the line.
        bool embl_feature = line.size() > 5 && line.compare(0, 2, "FT") == 0 && line[5] != ' ';
        return genbank_feature || embl_feature ? "" : "does not start a feature";
    }
    if (!db.flat) return line.compare(0, 4, ">>>>") == 0 ? "" : "does not start a \">>>>\" header line";
    std::string before = previous_line(f, off);
    if (before.compare(0, 6, "ORIGIN") == 0 || before.compare(0, 2, "SQ") == 0) return "";
    return "does not follow an \"ORIGIN\" or \"SQ\" line";
}

}   // namespace

// Works in two passes: the first files each division under its rank in db.divs, the second lays
// out the address space and fills the library's globals. It must run before check_address, which
// needs both.
void check_divisions(check_db &db)
{
    check_file &smj = db.f[F_SMJYT];
    int formats_flat = 0, formats_gcg = 0;
    for (int r = 2; r <= smj.count; r++) {
        char p[LEN_SMJYT];
        // rec returns the file's one buffer, which the next rec on the same file overwrites, hence
        // the copy.
        std::memcpy(p, smj.rec(r), sizeof p);
        if (std::memcmp(p, "06", 2) != 0) continue;
        bool is_flat = std::memcmp(p + 2, "FLT", 3) == 0;
        (is_flat ? formats_flat : formats_gcg)++;
        char name[SMJ_DIV_NAMELEN + 1];
        name_from_record(name, p + SMJ_DIV_NAME, SMJ_DIV_NAMELEN);
        int t = get_int(p, SMJ_TEXT);
        if (!db.f[F_TEXT].valid(t)) {
            violation(db, F_SMJYT, r, "division %s has no TEXT record (text %d)", name, t);
            continue;
        }
        std::string text(db.f[F_TEXT].rec(t), LEN_TEXT);
        unsigned long long rank = 0, size = 0;
        // The rank is bounded before it sizes db.divs, so a damaged number cannot cause a huge
        // allocation.
        if (!number_after(text, "rank:", rank) || rank >= MAX_DIVISIONS) {
            violation(db, F_SMJYT, r, "division %s: its TEXT record %d holds no rank 0..%d", name, t, MAX_DIVISIONS - 1);
            continue;
        }
        bool has_size = number_after(text, "size:", size) && size <= 0xFFFFFFFFull;
        if (!db.big && !has_size) violation(db, F_TEXT, t, "division %s: no size after \"size:\"", name);
        // Ranks may arrive in any order; a slot that no record fills keeps present false and is
        // reported as a gap below.
        if (db.divs.size() <= rank) db.divs.resize(rank + 1);
        check_division &d = db.divs[rank];
        // The first record to claim a rank keeps it.
        if (d.present) {
            violation(db, F_SMJYT, r, "division %s has rank %llu, like SMJYT record %d", name, rank, d.smjyt);
            continue;
        }
        d.present = true;
        d.name = name;
        d.smjyt = r;
        d.size = static_cast<uint32_t>(size);
        d.has_size = has_size;
    }
    if (formats_flat > 0 && formats_gcg > 0)
        violation(db, F_SMJYT, -1, "divisions of both formats (%d flat, %d GCG)", formats_flat, formats_gcg);
    // A single division that is not flat makes the whole database count as not flat.
    db.flat = formats_gcg == 0;
    if (db.divs.empty()) violation(db, F_SMJYT, -1, "no division record");
    for (size_t r = 0; r < db.divs.size(); r++)
        if (!db.divs[r].present) violation(db, F_SMJYT, -1, "no division of rank %zu (ranks run from 0 without gaps)", r);

    // the library's address decoding reads the division table
    divisions = static_cast<int>(db.divs.size()) - 1;
    big_annots = db.big ? 1 : 0;
    use_div_sizes = db.big ? 0 : 1;
    flat_format = db.flat ? 1 : 0;
    uint64_t start = 0;
    for (size_t r = 0; r < db.divs.size(); r++) {
        check_division &d = db.divs[r];
        std::snprintf(gcgname[r], sizeof gcgname[r], "%s", d.name.c_str());
        div_offset[r] = db.big ? 0 : static_cast<uint32_t>(start);
        // start has 64 bits so that the running total can pass the 32-bit limit and be noticed.
        if (!db.big && start > 0xFFFFFFFFull)
            violation(db, F_SMJYT, d.smjyt, "division %s starts beyond the 32-bit address space", d.name.c_str());
        // Each division takes its size rounded down to a multiple of 1024, plus 1024. Sizes 5000
        // and 2048 take 5120 and 3072, so the bases run 0, 5120, 8192.
        start += (d.size & ~1023u) + 1024;
        if (d.present && !db.opt.divisions_dir.empty()) {
            d.annot_size = div_path_text_size(db.opt.divisions_dir + "/" + annot_name(db, d));
            d.seq_size = div_path_text_size(db.opt.divisions_dir + "/" + seq_name(db, d));
        }
    }
}

// Turns the address into a rank and an offset, then tests the offset against the real file size,
// or the recorded size when that is unknown, and with --files looks at the text found there. At
// most one violation is reported per address.
void check_address(check_db &db, int file, int rec, const char *field, uint32_t addr, int big_rank, char kind)
{
    if (db.divs.empty()) return;
    int rank;
    uint32_t off;
    if (db.big) {
        rank = big_rank;
        off = addr;
        if (rank < 0 || rank >= static_cast<int>(db.divs.size())) return;   // the LOCUS check reports it
    } else {
        goffset(addr, &rank, &off);
    }
    check_division &d = db.divs[static_cast<size_t>(rank)];
    if (!d.present) return;
    int64_t size = kind == 's' ? d.seq_size : d.annot_size;
    if (size < 0) {
        if (!d.warned && !db.opt.divisions_dir.empty())
            warning_named(db, d.name.c_str(), "division file %s not found in %s: its addresses are not checked",
                          (kind == 's' ? seq_name(db, d) : annot_name(db, d)).c_str(), db.opt.divisions_dir.c_str());
        d.warned = true;
        // The recorded size stands in for the file here, but the last division (rank equal to
        // divisions) is not held to it.
        if (!db.big && d.has_size && rank < divisions && off >= d.size)
            violation(db, file, rec, "%s %u decodes to offset %u of division %s, past its recorded size %u", field,
                      addr, off, d.name.c_str(), d.size);
        return;
    }
    // Offsets count from 0, so one equal to the size is already past the end.
    if (off >= size) {
        violation(db, file, rec, "%s %u decodes to offset %u of division %s, past the end of its file (%lld bytes)",
                  field, addr, off, d.name.c_str(), static_cast<long long>(size));
        return;
    }
    if (!db.opt.files) return;
    FILE *f = division_file(db, rank, kind == 's');
    if (f == nullptr) return;
    std::string problem = file_content_problem(db, f, off, kind);
    if (!problem.empty())
        violation(db, file, rec, "%s %u (offset %u of division %s) %s", field, addr, off, d.name.c_str(),
                  problem.c_str());
}

void close_division_files(check_db &db)
{
    for (check_division &d : db.divs) {
        if (d.annot != nullptr) std::fclose(d.annot);
        if (d.seq != nullptr) std::fclose(d.seq);
        // Clearing the handles makes a second call harmless and lets division_file open the files
        // again.
        d.annot = d.seq = nullptr;
    }
}
