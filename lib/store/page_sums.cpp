// Page checksums: CRC-32C, the commit hook that keeps CHECKSUMS up to date, its whole rewrite, its verification.
#include "store/page_sums.h"

#include <cerrno>
#include <cstdio>
#include <array>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include "store/db_ident.h"
#include "store/db_journal.h"
#include "store/dir_io.h"
#include "store/dir_sys.h"
#include "store/fnv.h"

namespace {

// Reduces each 4096-byte page to an 8-byte record with page_record and places it with record_of,
// so that the commit hook, the whole rewrite and the verification share one layout. The hook
// page_sums_commit, installed by page_sums_arm, asks the journal which files changed, gathers the
// new records in memory and only then writes them through the record layer. page_sums_make builds
// the same image in a buffer, outside a session, and renames it into place. page_sums_verify
// recomputes the records and compares them with the stored ones. The header ties the records to
// one database identifier, so that is obtained first.
constexpr int64_t PAGE = 4096;
constexpr int REC = 8;
constexpr int HEADER_RECORDS = 4;
constexpr int FILES = 12;
// The position in this list is the rank that record_of turns into a place on disk. Reordering,
// inserting or removing a name moves the records of existing checksum files while their header
// still matches, and RECLEN has to follow the same order.
const char *const INDEX_FILES[FILES] = {"ACCESS", "AUTHOR", "BIBLIO", "EXTRACT", "KEYWORDS", "LOCUS",
                                        "LONGL",  "SHORTL", "SMJYT",  "SPECIES", "SUBSEQ",   "TEXT"};
// Record lengths, for the records a damaged page holds (ACCESS: see record_length).
const int RECLEN[FILES] = {14, 28, 56, 20, 60, 68, 256, 8, 28, 64, 44, 60};
const char MAGIC[8] = {'Z', 'L', 'V', 'C', 'S', 'U', 'M', '1'};

uint32_t crc_table[256];

// Fills entry i with the effect of byte i on an otherwise zero register, lowest bit first. Entry
// 128 shows it: seven shifts bring 128 down to 1, and the eighth step shifts that bit out and
// leaves 0x82F63B78.
void make_table()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        crc_table[i] = c;
    }
}

uint32_t crc_soft(uint32_t crc, const unsigned char *p, size_t n)
{
    static const bool ready = (make_table(), true);
    (void)ready;
    for (size_t i = 0; i < n; ++i) crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
// The target attribute lets this one function use SSE4.2 while the rest is built for any x86-64;
// crc32c calls it only after asking the processor, as the instruction would fault elsewhere.
__attribute__((target("sse4.2"))) uint32_t crc_hard(uint32_t crc, const unsigned char *p, size_t n)
{
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t v;
        // memcpy permits an unaligned p. Loaded in little-endian order, the lowest byte goes
        // through the CRC first, so eight bytes here equal eight steps of crc_soft.
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    while (n > 0) {
        c32 = _mm_crc32_u8(c32, *p++);
        --n;
    }
    return c32;
}
#endif

int rank_of(const std::string &name)
{
    for (int f = 0; f < FILES; ++f)
        if (name == INDEX_FILES[f]) return f;
    return -1;
}

// Record numbers count from 1 and pages from 0. Page 2 of LOCUS, rank 5, gives 4 + 1 + 24 + 5 =
// 34, which starts at byte (34 - 1) * 8 = 264. Files are interleaved page by page, so one that
// grows never moves the records of another.
int64_t record_of(int f, int64_t page) { return HEADER_RECORDS + 1 + int64_t(FILES) * page + f; }

void put32(unsigned char *p, uint32_t v)
{
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xff);
}
uint32_t get32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void make_header(unsigned char *h, const unsigned char *id)
{
    std::memcpy(h, MAGIC, 8);
    std::memcpy(h + 8, id, DB_IDENT_LEN);
    uint64_t sum = store_fnv64(h, 24);
    for (int i = 31; i >= 24; --i, sum >>= 8) h[i] = static_cast<unsigned char>(sum & 0xff);
}

int64_t size_of(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// The checksum record of page p of the file open as fd (its size given).
bool page_record(int fd, int64_t size, int64_t p, unsigned char *rec)
{
    unsigned char page[PAGE];
    // The last page may be short: in a file of 10000 bytes page 2 has 10000 - 8192 = 1808. Only
    // these bytes are summed, without padding, and their count goes into the record.
    int64_t n = size - p * PAGE < PAGE ? size - p * PAGE : PAGE;
    // A page past the end gets an all-zero record. Its count of 0 is what tells it from a real
    // page, since n is at least 1 from here on.
    if (n <= 0) {
        std::memset(rec, 0, REC);
        return true;
    }
    int64_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, page + got, static_cast<size_t>(n - got), static_cast<off_t>(p * PAGE + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += r;
    }
    put32(rec, crc32c(0, page, static_cast<size_t>(n)));
    put32(rec + 4, static_cast<uint32_t>(n));
    return true;
}

// 1 when the file at path has the header of the database id.
bool header_of(const std::string &path, const unsigned char *id)
{
    int fd = dir_sys_open(path.c_str(), O_RDONLY, 1);
    if (fd < 0) return false;
    unsigned char h[32], want[32];
    ssize_t got = ::pread(fd, h, sizeof h, 0);
    ::close(fd);
    make_header(want, id);
    return got == 32 && std::memcmp(h, want, 32) == 0;
}

// ---- the commit hook ----------------------------------------------------------

// The records a commit changes, written in record order at its end: the
// records of one file lie 12 apart, and in that order the window of the
// checksum file moves forward only.
using record_updates = std::map<int64_t, std::array<unsigned char, REC>>;

int write_rec(record_updates &out, int64_t rec, const unsigned char *data)
{
    // dir_write takes an int record number, so the limit is enforced here, before write_updates
    // narrows the key.
    if (rec > 0x7fffffff) {
        errno = EFBIG;
        return -1;
    }
    std::memcpy(out[rec].data(), data, REC);
    return 0;
}

int write_updates(dir_file *cs, const record_updates &updates)
{
    auto it = updates.begin();
    std::vector<unsigned char> run;
    while (it != updates.end()) {
        // Consecutive records in one write.
        int64_t first = it->first, next = first;
        run.clear();
        // Stops at the first gap. Keys 1 to 6 and 17 become a write of six records at 1 and a
        // write of one at 17.
        while (it != updates.end() && it->first == next) {
            run.insert(run.end(), it->second.begin(), it->second.end());
            ++next;
            ++it;
        }
        if (dir_write(cs, static_cast<int>(first), static_cast<int>(next - first), run.data()) != 0) return -1;
    }
    return 0;
}

// The index file of rank f open for reading its pages, with its size.
struct index_reader {
    std::string path;
    int fd = -1;
    int64_t size = 0;
    index_reader(const std::string &dir, int f) : path(dir + INDEX_FILES[f])
    {
        fd = dir_sys_open(path.c_str(), O_RDONLY, 1);
        size = size_of(path);
    }
    ~index_reader()
    {
        if (fd >= 0) ::close(fd);
    }
    index_reader(const index_reader &) = delete;
    index_reader &operator=(const index_reader &) = delete;
};

// The checksums of pages [from, to) of the file of rank f into the updates.
int sum_pages(record_updates &cs, const index_reader &in, int f, int64_t from, int64_t to)
{
    if (in.fd < 0) return 0;   // no such file: no pages
    for (int64_t p = from; p < to; ++p) {
        unsigned char rec[REC];
        if (!page_record(in.fd, in.size, p, rec)) {
            dir_note_failure("reading", in.path.c_str(), errno != 0 ? errno : EIO);
            return -1;
        }
        if (write_rec(cs, record_of(f, p), rec) != 0) return -1;
    }
    return 0;
}

// Rounds up: 8192 bytes are 2 pages, 10000 are 3. The -1 of size_of for a missing file gives 0.
int64_t pages_of(int64_t size) { return size <= 0 ? 0 : (size + PAGE - 1) / PAGE; }

int page_sums_commit(void)
{
    const std::string dir = journal_session_dir();
    if (dir.empty()) return 0;
    unsigned char id[DB_IDENT_LEN];
    if (db_ident_read(dir, id) != 1) return 0;   // nothing to bind the checksums to
    std::vector<journal_changed_file> changed;
    journal_changed_files(changed);
    const std::string path = dir + PAGE_SUMS_FILE;
    bool any = false;
    for (const journal_changed_file &c : changed) any = any || rank_of(c.name) >= 0;
    // Whole when missing, of another database or cut short of the pages of the files.
    bool whole = !header_of(path, id);
    int64_t have = size_of(path) / REC;
    for (int f = 0; f < FILES && !whole; ++f) {
        int64_t pages = pages_of(size_of(dir + INDEX_FILES[f]));
        // For a changed file only the pages present both before and now must be covered, since
        // pages added by this commit have no record yet. ACCESS growing from 8192 to 12288 bytes
        // needs page 1, record 17, and not page 2, record 29.
        for (const journal_changed_file &c : changed)
            if (c.name == INDEX_FILES[f]) pages = pages_of(c.committed) < pages ? pages_of(c.committed) : pages;
        if (pages > 0 && have < record_of(f, pages - 1)) whole = true;
    }
    if (!whole && !any) return 0;
    dir_file *cs = dir_open(path.c_str(), nullptr, "r+", REC, 65536);
    if (cs == nullptr) {
        dir_note_failure("opening", path.c_str(), errno != 0 ? errno : EIO);
        return -1;
    }
    int rc = 0;
    record_updates updates;
    if (whole) {
        unsigned char h[32];
        make_header(h, id);
        for (int r = 0; r < HEADER_RECORDS; ++r) write_rec(updates, r + 1, h + r * REC);
        int64_t last = HEADER_RECORDS;
        for (int f = 0; rc == 0 && f < FILES; ++f) {
            index_reader in(dir, f);
            int64_t pages = pages_of(in.size);
            rc = sum_pages(updates, in, f, 0, pages);
            if (pages > 0 && record_of(f, pages - 1) > last) last = record_of(f, pages - 1);
        }
        // Records of an older, longer file for pages that are no more.
        const unsigned char zero[REC] = {};
        for (int64_t r = last + 1; rc == 0 && r <= dir_record_count(cs); ++r) {
            int64_t f = (r - HEADER_RECORDS - 1) % FILES, p = (r - HEADER_RECORDS - 1) / FILES;
            if (pages_of(size_of(dir + INDEX_FILES[f])) <= p) rc = write_rec(updates, r, zero);
        }
    } else {
        for (const journal_changed_file &c : changed) {
            int f = rank_of(c.name);
            if (f < 0 || rc != 0) continue;
            index_reader in(dir, f);
            int64_t now = pages_of(in.size);
            int64_t old_pages = pages_of(c.committed);
            // Pages before-imaged below the committed size, then every page from the committed end on.
            for (int64_t p = 0; rc == 0 && p < old_pages; ++p) {
                // Stops before the page that holds the old end of the file; that page and the ones
                // after it are summed by the last call below, whether their bit is set or not.
                if (p == c.committed / PAGE) break;
                // The saved pages form a bitmap with 64 pages to a word: page 70 is bit 6 of word
                // 1. A page beyond the end of the bitmap counts as not saved.
                size_t w = static_cast<size_t>(p >> 6);
                if (w < c.saved.size() && (c.saved[w] >> (p & 63) & 1)) rc = sum_pages(updates, in, f, p, p + 1);
            }
            int64_t from = c.committed / PAGE;
            // If the file now ends before its old last page, the old count keeps that page in the
            // range and page_record gives it a zero record.
            int64_t to = now > old_pages ? now : old_pages;
            if (rc == 0) rc = sum_pages(updates, in, f, from, to);
        }
    }
    if (rc == 0) rc = write_updates(cs, updates);
    int e = errno;
    if (dir_close(cs) != 0 && rc == 0) {
        rc = -1;
        e = errno;
    }
    errno = e;
    return rc;
}

}   // namespace

uint32_t crc32c(uint32_t crc, const void *data, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // Inverting on entry undoes the inversion of the previous return, so crc32c(crc32c(0, a), b)
    // equals the sum of a followed by b. The two loops work on the raw register and know nothing
    // of this.
    crc = ~crc;
#if defined(__x86_64__)
    static const bool hard = __builtin_cpu_supports("sse4.2");
    crc = hard ? crc_hard(crc, p, n) : crc_soft(crc, p, n);
#else
    crc = crc_soft(crc, p, n);
#endif
    return ~crc;
}

void page_sums_arm(void) { journal_set_commit_hook(page_sums_commit); }

int page_sums_make(const char *dir_arg)
{
    std::string dir = dir_arg != nullptr ? dir_arg : "";
    if (dir.empty() || dir.back() != '/') dir += '/';
    unsigned char id[DB_IDENT_LEN];
    if (db_ident_ensure(dir, id) != 0) return -1;
    std::vector<unsigned char> out(static_cast<size_t>(HEADER_RECORDS) * REC, 0);
    make_header(out.data(), id);
    for (int f = 0; f < FILES; ++f) {
        const std::string path = dir + INDEX_FILES[f];
        int fd = dir_sys_open(path.c_str(), O_RDONLY, 1);
        if (fd < 0) continue;
        int64_t size = size_of(path);
        for (int64_t p = 0; p < pages_of(size); ++p) {
            size_t at = static_cast<size_t>(record_of(f, p) - 1) * REC;
            // Growth is filled with zeros, so the slots of files with fewer pages read as no such
            // page. A later file may need slots below the present end, hence the test before
            // resizing.
            if (out.size() < at + REC) out.resize(at + REC, 0);
            if (!page_record(fd, size, p, out.data() + at)) {
                std::fprintf(stderr, "ERROR: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
                ::close(fd);
                return -1;
            }
        }
        ::close(fd);
    }
    const std::string path = dir + PAGE_SUMS_FILE, tmp = path + ".TMP";
    int fd = dir_sys_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    // Synced before the rename, so that the final name cannot come to refer to contents that a
    // crash has lost.
    bool ok = fd >= 0 && dir_sys_pwrite(fd, out.data(), out.size(), 0) == 0 && dir_sys_sync(fd) == 0;
    int e = errno;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && (dir_sys_rename(tmp.c_str(), path.c_str()) != 0 || dir_sys_sync_dir(dir.c_str()) != 0)) ok = false;
    if (!ok) {
        if (errno == 0) errno = e;
        std::fprintf(stderr, "ERROR: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        dir_sys_unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int page_sums_verify(const char *dir_arg, std::vector<page_sum_fault> &faults, std::string &problem, int64_t *pages)
{
    faults.clear();
    *pages = 0;
    std::string dir = dir_arg != nullptr ? dir_arg : "";
    if (dir.empty() || dir.back() != '/') dir += '/';
    const std::string path = dir + PAGE_SUMS_FILE;
    unsigned char id[DB_IDENT_LEN];
    if (db_ident_read(dir, id) != 1) {
        problem = "the database has no identifier file (IDENT) to bind checksums to";
        return -1;
    }
    int cfd = dir_sys_open(path.c_str(), O_RDONLY, 1);
    if (cfd < 0) {
        problem = errno == ENOENT ? "there is no checksum file " + path : path + ": " + std::strerror(errno);
        return -1;
    }
    std::vector<unsigned char> sums;
    int64_t csize = size_of(path);
    sums.resize(static_cast<size_t>(csize > 0 ? csize : 0));
    size_t got = 0;
    while (got < sums.size()) {
        ssize_t r = ::pread(cfd, sums.data() + got, sums.size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(cfd);
    sums.resize(got);
    unsigned char want[32];
    make_header(want, id);
    if (sums.size() < 32 || std::memcmp(sums.data(), want, 32) != 0) {
        // Tells the two causes apart: a header whose own sum is right was written whole, so only
        // its identifier differs.
        uint64_t stored = 0;
        for (size_t i = 24; i < 32 && i < sums.size(); ++i) stored = stored << 8 | sums[i];
        bool whole_header = sums.size() >= 32 && std::memcmp(sums.data(), MAGIC, 8) == 0 && stored == store_fnv64(sums.data(), 24);
        problem = whole_header ? path + " belongs to another database (its identifier is not that of IDENT)"
                               : path + " has no valid header (cut short or damaged)";
        return -1;
    }
    for (int f = 0; f < FILES; ++f) {
        const std::string fpath = dir + INDEX_FILES[f];
        int64_t size = size_of(fpath);
        if (size < 0) continue;
        int fd = dir_sys_open(fpath.c_str(), O_RDONLY, 1);
        if (fd < 0) continue;
        int reclen = RECLEN[f];
        if (f == 0 && size % 28 == 0) reclen = 28;   // ACCESS with long accession numbers
        int64_t records = size / reclen;
        // Pages of the file, and pages the checksums know of beyond its end.
        int64_t known = 0;
        // Finds the last page with a non-zero count. The slots of one file lie 96 bytes apart, and
        // the loop ends when the next one would pass the end of the sums.
        for (int64_t p = 0;; ++p) {
            size_t at = static_cast<size_t>(record_of(f, p) - 1) * REC;
            if (at + REC > sums.size()) break;
            if (get32(sums.data() + at + 4) != 0) known = p + 1;
        }
        // Going on to the known pages is what reveals a file that has been cut: its lost pages
        // have a stored count but give a zero record now.
        int64_t last_page = pages_of(size) > known ? pages_of(size) : known;
        for (int64_t p = 0; p < last_page; ++p) {
            size_t at = static_cast<size_t>(record_of(f, p) - 1) * REC;
            unsigned char rec[REC];
            if (!page_record(fd, size, p, rec)) break;
            // The tests run from coarse to fine. Coverage comes first because the others read the
            // stored record; the count comes before the CRC, so a cut or grown page is reported as
            // such and not as altered bytes.
            ++*pages;
            std::string what;
            if (at + REC > sums.size())
                what = "not covered by the checksum file (cut short)";
            else if (std::memcmp(rec + 4, sums.data() + at + 4, 4) != 0)
                what = get32(rec + 4) == 0 ? "missing: the file is shorter than at its last commit"
                                           : "holds " + std::to_string(get32(rec + 4)) + " bytes, " +
                                                 std::to_string(get32(sums.data() + at + 4)) + " at its last commit";
            else if (std::memcmp(rec, sums.data() + at, 4) != 0)
                what = "changed outside the programs (its checksum differs)";
            if (!what.empty()) {
                // Records that straddle a page edge belong to both pages. For AUTHOR, 28 bytes a
                // record, page 1 covers 4096 / 28 + 1 = 147 to 8191 / 28 + 1 = 293.
                int64_t first = p * PAGE / reclen + 1;
                int64_t last = ((p + 1) * PAGE - 1) / reclen + 1;
                // For a page wholly past the end this leaves last below first, an empty range.
                if (last > records) last = records;
                faults.push_back({INDEX_FILES[f], p, first, last, what});
            }
        }
        ::close(fd);
    }
    return faults.empty() ? 0 : 1;
}
