// idxcheck: reporting, read-only opening of the index files, header records and sort states, and the run order.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "check/check.h"
#include "db/index_set.h"
#include "db/records.h"

namespace {

// Opens the index files read-only, validates their headers, and runs the whole check from
// run_idxcheck_checks, with the reporting and record helpers the other checks use. check_open
// reads SMJYT first, because its records decide the layout of ACCESS and whether EXTRACT is
// needed, and takes the hash sizes from SHORTL last. Everything is passed along in one check_db.
// Records are read through check_file::rec, which has a single buffer per file, so a pointer it
// returned lasts only until the next read of that file. Violations are printed at once and decide
// the exit status, while warnings are saved for the end.
struct file_desc {
    check_fileid id;
    const char *name;
    int reclen;
};

// Rows are matched by id, not by position. The ACCESS length is only a starting value, which
// check_open replaces for long accession numbers.
const file_desc file_table[F_COUNT] = {
    {F_SMJYT, "SMJYT", LEN_SMJYT},     {F_TEXT, "TEXT", LEN_TEXT},         {F_SUBSEQ, "SUBSEQ", LEN_SUBSEQ},
    {F_LOCUS, "LOCUS", LEN_LOCUS},     {F_KEYWORDS, "KEYWORDS", LEN_KEYWORDS}, {F_SPECIES, "SPECIES", LEN_SPECIES},
    {F_BIBLIO, "BIBLIO", LEN_BIBLIO},  {F_ACCESS, "ACCESS", LEN_ACCESS},   {F_EXTRACT, "EXTRACT", LEN_EXTRACT},
    {F_AUTHOR, "AUTHOR", LEN_AUTHOR},  {F_SHORTL, "SHORTL", LEN_SHORTL},   {F_LONGL, "LONGL", LEN_LONGL},
};

std::string vformat(const char *fmt, va_list ap)
{
    va_list copy;
    // Measuring the text uses up an argument list, so the first pass works on a copy and the
    // second on the original.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return fmt;
    // The extra byte is for the terminating NUL that vsnprintf writes; the resize below drops it
    // again.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

// A negative record number means the message concerns the file as a whole.
std::string place(check_db &db, int file, long rec)
{
    std::string s = db.f[file].name;
    if (rec >= 0) s += " record " + std::to_string(rec);
    return s;
}

// Does no length check: the record must be at least as long as the prefix.
bool has_prefix(const char *rec, const char *prefix) { return std::memcmp(rec, prefix, std::strlen(prefix)) == 0; }

// Scans SMJYT for the records whose presence is a database option or kind.
void read_database_kind(check_db &db)
{
    check_file &s = db.f[F_SMJYT];
    for (int r = 2; r <= s.count; r++) {
        const char *p = s.rec(r);
        if (has_prefix(p, "01PROTEIN ") || has_prefix(p, "01PRT ")) db.protein = true;
        // The long form wins whichever record comes first, so this test must not shorten a length
        // already set to ACC_LEN_LONG.
        if (has_prefix(p, "07ACCESSION ") && db.acc_len != ACC_LEN_LONG) db.acc_len = ACC_LEN_8;
        if (has_prefix(p, "07LONG_ACCESSION ")) db.acc_len = ACC_LEN_LONG;
        if (has_prefix(p, "07BIG_ANNOTS ")) db.big = true;
        if (has_prefix(p, "04LOCUS ")) db.genbank_kind = true;
        if (has_prefix(p, "04ID  ")) db.embl_kind = true;
    }
}

// Opens one index file read-only and reads its header.  False when the file
// cannot serve at all (missing, no header, header counting records it lacks).
bool open_one(check_db &db, check_fileid id)
{
    check_file &cf = db.f[id];
    std::string path = db.opt.db_dir + "/" + cf.name;
    // Cleared so that a failure which sets no errno is not explained by an older error.
    errno = 0;
    cf.d = dir_open(path.c_str(), nullptr, "r", cf.reclen, 65536);
    if (cf.d == nullptr) {
        violation(db, id, -1, "cannot open %s (%s)", path.c_str(), errno ? std::strerror(errno) : "unknown error");
        return false;
    }
    cf.buf.assign(static_cast<size_t>(cf.reclen), 0);
    int64_t size = cf.d->file_size;
    if (size < cf.reclen) {
        violation(db, id, -1, "the file holds no header record (%lld bytes)", static_cast<long long>(size));
        return false;
    }
    if (size % cf.reclen != 0)
        violation(db, id, -1, "its size %lld is not a multiple of its record length %d", static_cast<long long>(size),
                  cf.reclen);
    // An incomplete record at the end is not counted: 110 bytes of 20-byte records hold 5.
    int64_t held = size / cf.reclen;
    // This must be set before rec(1) below, since rec gives zeros for any record beyond held.
    cf.held = held > INT32_MAX ? INT32_MAX : static_cast<int>(held);
    dir_set_mmap(cf.d);   // read-only mapping; on failure the window serves
    const char *h = cf.rec(1);
    cf.count = get_int(h, HDR_COUNT);
    // The count includes the header itself, so 1 means a file with no data records, and the data
    // run from 2 to count.
    if (cf.count < 1) {
        violation(db, id, 1, "the header counts %d records", cf.count);
        return false;
    }
    // This is fatal because the later checks loop up to count and would take the zeros that rec
    // supplies for real records. Surplus records are only a warning, as those loops never reach
    // them.
    if (cf.count > cf.held) {
        violation(db, id, 1, "the header counts %d records but the file holds only %d (truncated)", cf.count,
                  cf.held);
        return false;
    }
    if (cf.count < cf.held)
        warning(db, id, -1, "%d records lie past the last record in use (%d)", cf.held - cf.count, cf.count);
    if (cf.reclen >= 14) {
        // The tag becomes 1 for a fully sorted file, 2 for one sorted up to nsorted, and -1 for an
        // unknown state; it keeps its initial value when the field is all zero bytes.
        if (std::memcmp(h + HDR_TAG, "SORTED", 6) == 0) {
            cf.tag = 1;
            cf.nsorted = cf.count;
        } else if (std::memcmp(h + HDR_TAG, "1/2SOR", 6) == 0) {
            cf.tag = 2;
            cf.nsorted = get_int(h, HDR_NSORTED);
            if (cf.nsorted < 1 || cf.nsorted > cf.count) {
                violation(db, id, 1, "the header says \"1/2SOR\" up to record %d of %d", cf.nsorted, cf.count);
                // With 0 here the loop in check_sort_states, which starts at record 2, compares
                // nothing for this file.
                cf.nsorted = 0;
            }
        } else if (!all_bytes(h + HDR_TAG, 6, 0)) {
            cf.tag = -1;
            violation(db, id, 1, "the sort state is neither \"SORTED\", \"1/2SOR\" nor empty");
        }
    } else if (id == F_SHORTL && get_int(h, SHRT_NEXT) != 0) {
        warning(db, id, 1, "the header's second value is %d, not 0", get_int(h, SHRT_NEXT));
    }
    db.records_checked += cf.count;
    return true;
}

// Finds the bucket area at the front of SHORTL. A negative first value in record 2 means that the
// bucket counts are stored there, negated; otherwise the values already in db are kept.
bool read_hash_layout(check_db &db)
{
    check_file &s = db.f[F_SHORTL];
    if (s.count < 2) {
        violation(db, F_SHORTL, -1, "there is no record 2 (the hash sizes): the database was never initialised");
        return false;
    }
    const char *r2 = s.rec(2);
    int a = get_int(r2, SHRT_VAL), b = get_int(r2, SHRT_NEXT);
    if (a < 0) {
        db.hoffst = 2;
        // Negating INT32_MIN would overflow, so it becomes 0, which the range test below rejects.
        db.hsub = a == INT32_MIN ? 0 : -a;
        db.hkwsp = b == INT32_MIN ? 0 : (b < 0 ? -b : b);
        if (b >= 0) violation(db, F_SHORTL, 2, "the SUBSEQ bucket count is stored but the keyword count %d is not negative", b);
    }
    if (db.hsub < 1 || db.hkwsp < 1 || db.hsub > 100000000 || db.hkwsp > 100000000) {
        violation(db, F_SHORTL, 2, "bucket counts %d and %d are not usable", db.hsub, db.hkwsp);
        return false;
    }
    // Two buckets fit in a record, and keywords and species have the same number. With hoffst 2,
    // hsub 5 and hkwsp 3, the end is 2 + 3 + 2 * 2 = 9. The sum is made in long long and narrowed
    // only once it is known to lie within the file.
    long long end = db.hoffst + (db.hsub + 1LL) / 2 + 2 * ((db.hkwsp + 1LL) / 2);
    if (end > s.count) {
        violation(db, F_SHORTL, 1, "the bucket area ends at record %lld, past the %d records in use", end, s.count);
        return false;
    }
    // Last record of the bucket area: list cells start right after it, and cell numbers up to this
    // one are refused as list cells.
    db.hash_end = static_cast<int>(end);
    // the library's hash functions read these
    hsub = db.hsub;
    hkwsp = db.hkwsp;
    hoffst = db.hoffst;
    return true;
}

// Byte order over n bytes (memcmp), or the order of sequence names: signed
// bytes, and names equal up to a full stop ordered by their first annotation address.
int compare_subseq(check_db &db, const char *a, uint32_t addr_a, const char *b, uint32_t addr_b)
{
    for (int i = 0; i < SUB_NAMELEN; i++) {
        // Signed comparison puts bytes from 0x80 up before ASCII, the opposite of memcmp: 0xE9
        // counts as -23 and sorts before 'A'.
        signed char x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        // Reached only when both names have the full stop at the same place. What follows it is
        // ignored: "AB.X" at address 500 sorts after "AB.Y" at 300. In protein databases the full
        // stop is an ordinary byte.
        if (x == '.' && !db.protein) return addr_a < addr_b ? -1 : addr_a > addr_b ? 1 : 0;
    }
    return 0;
}

// Gives 0, which sorts before any other address, when SUB_PEXT is not positive or the cell lies
// outside the list cells. Reading SHORTL leaves sub intact, because each file has its own buffer.
uint32_t first_annot_address(check_db &db, const char *sub)
{
    if (get_int(sub, SUB_PEXT) <= 0) return 0;
    int cell = get_int(sub, SUB_PLOC);
    if (cell <= db.hash_end || cell > db.f[F_SHORTL].count) return 0;
    return get_uint(db.f[F_SHORTL].rec(cell), SHRT_VAL);
}

}   // namespace

// ---- check_file ----------------------------------------------------------

const char *check_file::rec(int n)
{
    // Zeroing first means that a record out of range reads as all zeros, and a shorter-lived value
    // from the previous record can never show through. The pointer returned is overwritten by the
    // next call on the same file, so callers copy what they must keep.
    std::fill(buf.begin(), buf.end(), 0);
    if (d != nullptr && n >= 1 && n <= held) {
        // A failed read may have filled part of the buffer, so it is zeroed again.
        if (dir_read(d, n, 1, buf.data()) != 1) std::fill(buf.begin(), buf.end(), 0);
    }
    return buf.data();
}

// ---- reporting -------------------------------------------------------------

void violation(check_db &db, int file, long rec, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string what = vformat(fmt, ap);
    va_end(ap);
    // Printed immediately, so violations appear in the order they are found, ahead of the
    // collected warnings.
    std::fprintf(db.out, "%s: %s\n", place(db, file, rec).c_str(), what.c_str());
    db.violations++;
}

// Only collected here; run_idxcheck_checks prints the warnings after the files are closed. They
// leave the violation count, and so the exit status, unchanged.
void warning(check_db &db, int file, long rec, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string what = vformat(fmt, ap);
    va_end(ap);
    db.warnings.add("warning: " + place(db, file, rec) + ": " + what);
}

// For files outside the table of twelve, which have no file id and are reported by name.
void violation_named(check_db &db, const char *name, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string what = vformat(fmt, ap);
    va_end(ap);
    std::fprintf(db.out, "%s: %s\n", name, what.c_str());
    db.violations++;
}

void warning_named(check_db &db, const char *name, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string what = vformat(fmt, ap);
    va_end(ap);
    db.warnings.add(std::string("warning: ") + name + ": " + what);
}

// ---- record helpers --------------------------------------------------------

bool all_bytes(const char *p, int n, char c)
{
    for (int i = 0; i < n; i++)
        if (p[i] != c) return false;
    return true;
}

// Gives "12 (NAME)" for messages, or just the number when the file has no names or the record is
// not valid. It reads through rec, so it overwrites any pointer the caller holds into the same
// file.
std::string rec_name(check_db &db, int file, int rec)
{
    int w = 0;
    switch (file) {
    case F_SUBSEQ: w = SUB_NAMELEN; break;
    case F_KEYWORDS: case F_SPECIES: case F_BIBLIO: w = NAMELEN_MAX; break;
    case F_SMJYT: case F_AUTHOR: w = SMJ_NAMELEN; break;
    case F_ACCESS: w = db.acc_len; break;
    default: return std::to_string(rec);
    }
    if (!db.f[file].valid(rec)) return std::to_string(rec);
    char name[NAMELEN_MAX + 1];
    name_from_record(name, db.f[file].rec(rec), w);
    for (int i = 0; name[i]; i++)
        if (static_cast<unsigned char>(name[i]) < 32 || static_cast<unsigned char>(name[i]) > 126) name[i] = '?';
    return std::to_string(rec) + " (" + name + ")";
}

// The value follows directly after the accession number, so its offset is acc_len, which is
// settled only once SMJYT has been scanned.
int32_t access_plsub(check_db &db, int n) { return get_int(db.f[F_ACCESS].rec(n), db.acc_len); }

// Compares just the two leading characters, such as "04" in "04LOCUS"; cat must supply at least
// two.
bool smjyt_category(check_db &db, int n, const char *cat)
{
    return db.f[F_SMJYT].valid(n) && std::memcmp(db.f[F_SMJYT].rec(n), cat, 2) == 0;
}

// ---- opening ---------------------------------------------------------------

bool check_open(check_db &db)
{
    for (const file_desc &fd : file_table) {
        db.f[fd.id].name = fd.name;
        db.f[fd.id].reclen = fd.reclen;
    }
    bool ok = open_one(db, F_SMJYT);
    if (ok) read_database_kind(db);
    // Must come before ACCESS is opened, because open_one derives the record count and the buffer
    // size from reclen.
    if (db.acc_len == ACC_LEN_LONG) db.f[F_ACCESS].reclen = LEN_ACCESS_LONG;
    for (const file_desc &fd : file_table) {
        if (fd.id == F_SMJYT) continue;
        if (fd.id == F_EXTRACT && ok && db.protein) continue;   // protein databases have no fragments
        // A failure does not stop the loop, so one run reports all the unusable files it meets.
        if (!open_one(db, fd.id)) ok = false;
    }
    if (ok && !read_hash_layout(db)) ok = false;
    if (!ok) return false;
    check_file &sub = db.f[F_SUBSEQ];
    // The extra slot lets record numbers serve directly as indexes. Kinds start as SK_BAD, so
    // checks that depend on sub_kind must run after it has been filled in.
    db.sub_kind.assign(static_cast<size_t>(sub.count) + 1, SK_BAD);
    db.in_list2.assign(static_cast<size_t>(sub.count) + 1, 0);
    db.in_list3.assign(static_cast<size_t>(sub.count) + 1, 0);
    db.cell_used.resize(static_cast<size_t>(db.f[F_SHORTL].count) + 1);
    db.block_used.resize(static_cast<size_t>(db.f[F_LONGL].count) + 1);
    db.ext_used.assign(static_cast<size_t>(db.f[F_EXTRACT].count) + 1, 0);
    // Lists name records of these files only: the others need no marks.
    for (int i : {F_SMJYT, F_TEXT, F_SUBSEQ, F_KEYWORDS, F_SPECIES, F_BIBLIO, F_ACCESS, F_AUTHOR})
        db.dedup[i].resize(static_cast<size_t>(db.f[i].count));
    for (pair_spool *s : {&db.acc_expected, &db.acc_actual, &db.bib_expected, &db.bib_actual, &db.aut_expected,
                          &db.aut_actual, &db.key_expected, &db.key_actual, &db.spec_expected, &db.spec_actual,
                          &db.host_expected, &db.host_actual, &db.smj_expected, &db.smj_actual, &db.sub_expected,
                          &db.sub_actual})
        db.pairs.add(*s);
    db.key_has_seqs.assign(static_cast<size_t>(db.f[F_KEYWORDS].count) + 1, 0);
    db.spec_has_seqs.assign(static_cast<size_t>(db.f[F_SPECIES].count) + 1, 0);
    return true;
}

// Also called after a failed check_open, when some files have no handle. Clearing the handle makes
// later rec calls return zeros instead of reading a closed file.
void check_close(check_db &db)
{
    close_division_files(db);
    for (check_file &cf : db.f) {
        if (cf.d != nullptr) dir_close(cf.d);
        cf.d = nullptr;
    }
}

// ---- sort states -----------------------------------------------------------

void check_sort_states(check_db &db)
{
    for (int id = 0; id < F_COUNT; id++) {
        check_file &cf = db.f[id];
        // Skips files that were not opened and those with no usable sort state.
        if (cf.d == nullptr || cf.tag <= 0) continue;
        int width = 0;
        switch (id) {
        case F_SUBSEQ: width = SUB_NAMELEN; break;
        case F_SMJYT: case F_AUTHOR: width = SMJ_NAMELEN; break;
        case F_BIBLIO: case F_KEYWORDS: case F_SPECIES: width = NAMELEN_MAX; break;
        case F_ACCESS: width = db.acc_len; break;
        case F_TEXT: width = LEN_TEXT; break;
        default:
            warning(db, id, 1, "carries a sort state although its records have no names");
            continue;
        }
        // Holds a copy of the previous record, since rec keeps only the latest one.
        std::vector<char> prev(static_cast<size_t>(cf.reclen));
        uint32_t prev_addr = 0;
        for (int r = 2; r <= cf.nsorted; r++) {
            const char *p = cf.rec(r);
            uint32_t addr = id == F_SUBSEQ ? first_annot_address(db, p) : 0;
            if (r > 2) {
                int c = id == F_SUBSEQ ? compare_subseq(db, prev.data(), prev_addr, p, addr)
                                       : std::memcmp(prev.data(), p, static_cast<size_t>(width));
                // Equal neighbours are accepted; repeated names are the concern of
                // check_hash_chains.
                if (c > 0) {
                    violation(db, id, r, "out of order: the header says %s up to record %d, but %s sorts after it",
                              cf.tag == 1 ? "\"SORTED\"" : "\"1/2SOR\"", cf.nsorted,
                              rec_name(db, id, r - 1).c_str());
                }
            }
            // Read again rather than copied from p, because rec_name above may have loaded record
            // r - 1 into the same buffer.
            std::memcpy(prev.data(), cf.rec(r), prev.size());
            prev_addr = addr;
        }
    }
}

// ---- the run ---------------------------------------------------------------

int run_idxcheck_checks(const check_options &opt, FILE *out)
{
    check_db db;
    db.opt = opt;
    db.out = out;
    int status;
    if (!check_open(db)) {
        status = 2;
    } else {
        // The order matters: check_hash_chains needs the kinds in sub_kind, check_hierarchies
        // needs the key_has_seqs and spec_has_seqs marks, and check_description_words needs the
        // final kinds to tell live entries. A new check must come after those whose results it
        // reads.
        check_divisions(db);
        if (db.opt.files) check_division_stamps(db);
        check_sort_states(db);
        check_subseq_records(db);
        check_fixed_lists(db);
        check_hash_chains(db);
        check_records(db);
        check_hierarchies(db);
        check_relations(db);
        check_meres(db);
        check_description_words(db);
        // The status is 0 when there are no violations, even with warnings, 1 when there are some,
        // and 2 when the database could not be opened.
        status = db.violations > 0 ? 1 : 0;
    }
    check_close(db);
    db.warnings.print(out);
    std::fprintf(out, "idxcheck: %lld records checked, %lld violations, %zu warnings%s\n", db.records_checked,
                 db.violations, db.warnings.count, status == 2 ? "; the database cannot be read" : "");
    std::fflush(out);
    return status;
}
