// Record files: fixed-length records by number through a write-back window, or through a private mapping.
//
// Layout of a record file: record n (from 1) at bytes (n - 1) * reclen ..
// n * reclen - 1; no other header than record 1; records follow without gaps.
//
// Invariants of a handle:
//  1. Buffered mode never holds record 1 in the window: it lives in first_rec.
//  2. The window holds records buff_first .. buff_first + buff_count - 1, and
//     buff_count <= buff_capacity.
//  3. The modified part of the window is one range (dirty_start, dirty_count); a
//     second write widens it to cover both, records in between included.
//  4. A dirty window is written back before the window moves, before a flush or a
//     resize returns, and before the handle closes.  When the file is still empty
//     that write-back writes record 1 first, so that a file always begins with a
//     complete header record.
//  5. Slots of the window beyond buff_count hold no record of the file: a write on
//     an empty window whose record lies inside the file loads the window first,
//     so that the zero-filled gap slots are never written over records on disk.
//  6. Mapped mode (buff_capacity == -1) covers buff_count * reclen bytes from
//     offset 0: a private mapping of the file, continued by anonymous memory as
//     the growth reserve.  The kernel never writes a private mapping back, so
//     no change reaches the file before the journal allows it: the changed
//     pages (map_dirty) are written back with plain writes at a flush, before
//     the mapping is replaced, and when the handle leaves mapped mode or closes.
//     The file itself never holds a reserve.  Once written back, changed pages
//     are given back to the kernel (a write-back that is complete also maps
//     the written part of the reserve from the file), so that what a writer
//     keeps privately is only what changed since its last write-back; a
//     handle with more than MAP_DIRTY_LIMIT changed pages writes them back
//     without waiting for a flush.
//  7. In a journaled handle (journal_id != 0) every change passes
//     journal_before_change before it touches memory, and every write to the
//     file passes journal_before_writeback first.
//
// Every system read of this layer passes through io_read_full, every write
// through write_at (dir_sys_pwrite), which loop on EINTR and short transfers
// and carry the fault countdowns used by the tests.
#include "store/dir_io.h"

#include "store/db_journal.h"
#include "store/dir_sys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int dir_fault_write_countdown = -1;
int dir_fault_read_countdown = -1;
int dir_fault_errno = EIO;

namespace {

// Buffered window size after leaving mapped mode, whatever the file was opened with.
constexpr int NORMAL_BUFSIZE = 8192;
// Growth reserve of a mapped file: appending one record at a time remaps only
// about once per megabyte.
constexpr int MAP_RESERVE = 1000000;
constexpr int64_t PAGE = 4096;
// Changed pages a mapped handle keeps before it writes them back of its own
// accord (8 MB): between two commits a load changes far more than that.  Each
// page given back costs a fault and a copy at its next change, so a smaller
// limit trades time for memory (4 MB: a fifth more CPU time in a load).
constexpr int64_t MAP_DIRTY_LIMIT = (int64_t(8) << 20) / PAGE;
// The prefix buffer of prepare_env_var: prefix plus file name must fit with its NUL.
constexpr size_t PATH_BUFFER = 200;

bool fault_due(int &countdown)
{
    if (countdown > 0 && --countdown == 0) {
        countdown = -1;
        errno = dir_fault_errno;
        return true;
    }
    return false;
}

// Reads up to n bytes; fewer only at end of file.  Returns the bytes read or -1.
int64_t io_read_full(int fd, void *buf, size_t n)
{
    if (fault_due(dir_fault_read_countdown)) return -1;
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

// The one place where handle memory is obtained and released (a C-style handle:
// the caller frees it only through dir_close).
char *dir_alloc(size_t n) { return static_cast<char *>(std::calloc(n == 0 ? 1 : n, 1)); }
void dir_free(void *p) { std::free(p); }

bool is_mapped(const dir_file *d) { return d->buff_capacity == -1; }
int64_t rec_offset(const dir_file *d, int recnum) { return int64_t(recnum - 1) * d->reclen; }

int clamp_records(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// Positions the descriptor at off unless it already stands there.
int seek_to(dir_file *d, int64_t off)
{
    if (d->cur_pos == off) return 0;
    off_t r = ::lseek(d->fd, static_cast<off_t>(off), SEEK_SET);
    if (r != static_cast<off_t>(off)) {
        d->cur_pos = -1;
        return -1;
    }
    d->cur_pos = off;
    return 0;
}

// The one write of the layer: the journal first, then the bytes, at off (the
// descriptor's own position is left alone).
int write_at(dir_file *d, int64_t off, const void *src, size_t n)
{
    if (d->journal_id != 0 && journal_before_writeback(d, off, static_cast<int64_t>(n)) != 0) return -1;
    if (fault_due(dir_fault_write_countdown) || dir_sys_pwrite(d->fd, src, n, off) != 0) {
        dir_note_failure("writing", d->path, errno);
        return -1;
    }
    return 0;
}

// Records the change of [off, off + len) with the journal before memory changes.
int before_change(dir_file *d, int64_t off, int64_t len)
{
    // Appends, the bulk of a load, stay out of the journal without a call.
    if (d->journal_id == 0 || (d->journal_floor >= 0 && off >= d->journal_floor)) return 0;
    return journal_before_change(d, off, len);
}

int64_t disk_size(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Writes back the modified range of the window (record 1 first into an empty file).
int write_mod_part(dir_file *d)
{
    if (d->dirty_count == 0) return 0;
    if (d->file_size == 0) {
        if (write_at(d, 0, d->first_rec, static_cast<size_t>(d->reclen)) != 0) return 1;
        d->first_rec_dirty = 0;
        d->file_size = d->reclen;
    }
    int64_t off = rec_offset(d, d->buff_first) + d->dirty_start;
    size_t n = static_cast<size_t>(d->dirty_count) * static_cast<size_t>(d->reclen);
    if (write_at(d, off, d->buff + d->dirty_start, n) != 0) return 1;
    if (off + static_cast<int64_t>(n) > d->file_size) d->file_size = off + static_cast<int64_t>(n);
    d->dirty_count = 0;
    d->dirty_start = 0;
    return 0;
}

// Sets up buffered mode on an open, unmapped descriptor.
int init_normal(dir_file *d)
{
    int capacity = NORMAL_BUFSIZE / d->reclen;
    if (capacity < 1) capacity = 1;
    char *first = dir_alloc(static_cast<size_t>(d->reclen));
    char *window = dir_alloc(static_cast<size_t>(capacity) * static_cast<size_t>(d->reclen));
    d->buff = nullptr;
    d->first_rec = nullptr;
    d->buff_capacity = 0;   // unusable until both buffers are in place
    d->buff_count = 0;
    d->buff_first = 0;
    d->dirty_count = 0;
    d->dirty_start = 0;
    d->first_rec_dirty = 0;
    if (first == nullptr || window == nullptr) {
        dir_free(first);
        dir_free(window);
        return 1;
    }
    d->first_rec = first;
    d->buff = window;
    d->buff_capacity = capacity;
    d->cur_pos = -1;
    if (seek_to(d, 0) != 0) return 1;
    if (d->file_size >= d->reclen) {
        if (io_read_full(d->fd, d->first_rec, static_cast<size_t>(d->reclen)) != d->reclen) {
            d->cur_pos = -1;
            return 1;
        }
        d->cur_pos = d->reclen;
    }
    return 0;
}

// Pages [from, to) of the file part of the mapping hold what the file holds:
// their private copies go, and the next access reads the file's own pages
// (clean, which the kernel may drop).  A failure only keeps the copies.
void release_written(dir_file *d, int64_t from, int64_t to)
{
    if (to > d->map_file_bytes) to = d->map_file_bytes;
    if (to > from) ::madvise(d->buff + from, static_cast<size_t>(to - from), MADV_DONTNEED);
}

// After a complete write-back the file holds every byte of the mapping below
// file_size, so the whole pages of the reserve below it are mapped from the
// file in place of anonymous memory.
int map_written_reserve(dir_file *d)
{
    int64_t on_disk = disk_size(d->fd);
    if (on_disk < 0) return 0;   // the reserve simply stays anonymous
    int64_t end = (on_disk < d->file_size ? on_disk : d->file_size) / PAGE * PAGE;
    if (end > d->map_pages * PAGE) end = d->map_pages * PAGE;
    if (end <= d->map_file_bytes) return 0;
    char *at = d->buff + d->map_file_bytes;
    size_t n = static_cast<size_t>(end - d->map_file_bytes);
    off_t from = static_cast<off_t>(d->map_file_bytes);
    if (::mmap(at, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, d->fd, from) != MAP_FAILED) {
        d->map_file_bytes = end;
        return 0;
    }
    // A failed fixed mapping may leave the range unmapped: anonymous memory
    // again, refilled from the file, which holds the same bytes.
    int err = errno;
    if (::mmap(at, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        dir_note_failure("mapping", d->path, err);
        return 1;
    }
    d->cur_pos = -1;
    if (seek_to(d, d->map_file_bytes) != 0 || io_read_full(d->fd, at, n) != static_cast<int64_t>(n)) {
        d->cur_pos = -1;
        dir_note_failure("reading", d->path, errno);
        return 1;
    }
    d->cur_pos += static_cast<int64_t>(n);
    return 0;
}

// Writes back the changed pages of the mapping (up to the logical end of the
// file); with release, gives back the memory of what it wrote.  A write-back
// between flushes (between_flushes) starts no disk writes: a page changed
// again before the next commit would only be written twice.
int write_map_pages(dir_file *d, bool release, bool between_flushes = false)
{
    if (d->map_dirty == nullptr) return 0;
    release = release && d->writable;   // an abandoned handle keeps what it holds
    int64_t p = 0;
    while (p < d->map_pages) {
        if ((d->map_dirty[p >> 6] >> (p & 63) & 1) == 0) {
            ++p;
            continue;
        }
        int64_t q = p;
        while (q < d->map_pages && (d->map_dirty[q >> 6] >> (q & 63) & 1) != 0) ++q;
        int64_t off = p * PAGE;
        int64_t end = q * PAGE < d->file_size ? q * PAGE : d->file_size;
        if (end > off && write_at(d, off, d->buff + off, static_cast<size_t>(end - off)) != 0) return 1;
        // Start the disk writes now, so that the sync of the next commit finds little left to wait for.
        if (end > off && d->journal_id != 0 && !between_flushes)
            ::sync_file_range(d->fd, static_cast<off_t>(off), static_cast<off_t>(end - off), SYNC_FILE_RANGE_WRITE);
        for (int64_t i = p; i < q; ++i) d->map_dirty[i >> 6] &= ~(uint64_t(1) << (i & 63));
        if (release && end > off) release_written(d, off, end / PAGE * PAGE);
        p = q;
    }
    d->map_dirty_count = 0;
    if (release && d->file_size > d->map_file_bytes) return map_written_reserve(d);
    return 0;
}

void mark_map_dirty(dir_file *d, int64_t off, int64_t len)
{
    if (d->map_dirty == nullptr || len <= 0) return;
    int64_t last = (off + len - 1) / PAGE;
    for (int64_t p = off / PAGE; p <= last && p < d->map_pages; ++p) {
        uint64_t bit = uint64_t(1) << (p & 63);
        if ((d->map_dirty[p >> 6] & bit) == 0) ++d->map_dirty_count;
        d->map_dirty[p >> 6] |= bit;
    }
}

void drop_mapping(dir_file *d)
{
    if (d->buff != nullptr) ::munmap(d->buff, static_cast<size_t>(d->map_pages * PAGE));
    d->buff = nullptr;
    d->buff_count = 0;
    dir_free(d->map_dirty);
    d->map_dirty = nullptr;
    d->map_pages = 0;
    d->map_file_bytes = 0;
    d->map_dirty_count = 0;
}

// Writes the changed pages back and unmaps (a file left longer than its logical
// size by an older version's reserve is cut to it).
int leave_mapping(dir_file *d)
{
    int rc = write_map_pages(d, false);
    if (rc != 0) return rc;
    drop_mapping(d);
    int64_t on_disk = disk_size(d->fd);
    if (on_disk > d->file_size && d->writable && dir_sys_truncate(d->fd, d->file_size) != 0) {
        dir_note_failure("truncating", d->path, errno);
        rc = 1;
    }
    return rc;
}

// Maps len bytes from offset 0 into d: anonymous memory, with the file's own
// pages mapped privately over its beginning.
int map_file(dir_file *d, int64_t len)
{
    int64_t total = (len + PAGE - 1) / PAGE * PAGE;
    if (total == 0) total = PAGE;
    void *base = ::mmap(nullptr, static_cast<size_t>(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return 1;
    int64_t on_disk = disk_size(d->fd);
    int64_t file_part = on_disk < 0 ? 0 : (on_disk < total ? on_disk : total);
    file_part = (file_part + PAGE - 1) / PAGE * PAGE;
    if (file_part > 0 &&
        ::mmap(base, static_cast<size_t>(file_part), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, d->fd, 0) ==
            MAP_FAILED) {
        ::munmap(base, static_cast<size_t>(total));
        return 1;
    }
    int64_t pages = total / PAGE;
    char *bits = dir_alloc(static_cast<size_t>((pages + 63) / 64) * 8);
    if (bits == nullptr) {
        ::munmap(base, static_cast<size_t>(total));
        return 1;
    }
    d->buff = static_cast<char *>(base);
    d->map_dirty = reinterpret_cast<uint64_t *>(bits);
    d->map_pages = pages;
    d->map_file_bytes = file_part;
    d->map_dirty_count = 0;
    d->buff_count = clamp_records(total / d->reclen);
    return 0;
}

// Mapped write beyond the mapping: changes written back, a longer mapping, then the write.
int dir_write_map(dir_file *d, int recnum, int n, const void *src)
{
    if (write_map_pages(d, false) != 0) return 1;
    int64_t old_size = d->file_size;
    drop_mapping(d);
    int64_t off = rec_offset(d, recnum);
    int64_t bytes = int64_t(n) * d->reclen;
    int64_t need = off + bytes;
    if (need < old_size) need = old_size;
    if (map_file(d, need + MAP_RESERVE) != 0) {
        // No mapping: carry on buffered, the data so far are on disk.
        if (init_normal(d) != 0) return 1;
        return dir_write(d, recnum, n, src);
    }
    std::memcpy(d->buff + off, src, static_cast<size_t>(bytes));
    mark_map_dirty(d, off, bytes);
    if (need > d->file_size) d->file_size = need;
    return 0;
}

struct handle_deleter {
    void operator()(dir_file *d) const
    {
        if (d == nullptr) return;
        if (d->journal_id != 0) journal_untrack(d);
        if (d->fd >= 0) ::close(d->fd);
        if (is_mapped(d))
            drop_mapping(d);
        else
            dir_free(d->buff);
        dir_free(d->first_rec);
        dir_free(d->path);
        dir_free(d);
    }
};

}   // namespace

char *prepare_env_var(const char *env_var)
{
    static char prefix[PATH_BUFFER];
    if (env_var == nullptr) return nullptr;
    const char *value = std::getenv(env_var);
    if (value == nullptr) return nullptr;
    size_t len = std::strlen(value);
    if (len == 0) {
        // An empty value would otherwise make "/" the directory.
        std::fprintf(stderr, "Error: environment variable %s is set but empty; it must name a directory\n",
                     env_var);
        return nullptr;
    }
    bool slash = value[len - 1] != '/';
    if (len + (slash ? 1 : 0) >= PATH_BUFFER) {
        std::fprintf(stderr, "Error: value of environment variable %s is longer than %zu characters: %s\n",
                     env_var, PATH_BUFFER - 2, value);
        return nullptr;
    }
    std::memcpy(prefix, value, len);
    if (slash) prefix[len++] = '/';
    prefix[len] = 0;
    return prefix;
}

dir_file *dir_open(const char *name, const char *env_var, const char *mode, int reclen, int bufsize)
{
    if (name == nullptr || reclen <= 0 || bufsize / reclen < 1) return nullptr;
    std::string path;
    if (env_var != nullptr) {
        const char *prefix = prepare_env_var(env_var);
        if (prefix == nullptr) return nullptr;
        path = prefix;
        path += name;
        if (path.size() >= PATH_BUFFER) {
            std::fprintf(stderr, "Error: path %s is longer than %zu characters\n", path.c_str(),
                         PATH_BUFFER - 1);
            return nullptr;
        }
    } else {
        path = name;
    }
    bool update = mode != nullptr && (std::strchr(mode, '+') != nullptr || std::strchr(mode, 'w') != nullptr);
    int flags = update ? (O_RDWR | O_CREAT) : O_RDONLY;

    std::unique_ptr<dir_file, handle_deleter> d(reinterpret_cast<dir_file *>(dir_alloc(sizeof(dir_file))));
    if (!d) return nullptr;
    d->fd = -1;
    d->reclen = reclen;
    d->buff_capacity = bufsize / reclen;
    d->writable = update ? 1 : 0;
    d->first_rec = dir_alloc(static_cast<size_t>(reclen));
    d->path = dir_alloc(path.size() + 1);
    d->buff = dir_alloc(static_cast<size_t>(d->buff_capacity) * static_cast<size_t>(reclen));
    if (d->first_rec == nullptr || d->path == nullptr || d->buff == nullptr) return nullptr;
    std::memcpy(d->path, path.c_str(), path.size() + 1);

    // Never through a symbolic link when it may create or change the file, and
    // only a regular file (see dir_sys_open).
    int fd = dir_sys_open(d->path, flags);
    if (fd < 0) return nullptr;
    d->fd = fd;
    off_t end = ::lseek(fd, 0, SEEK_END);
    d->file_size = end < 0 ? 0 : static_cast<int64_t>(end);
    d->cur_pos = -1;
    if (seek_to(d.get(), 0) != 0) return nullptr;
    if (d->file_size >= reclen) {
        if (io_read_full(fd, d->first_rec, static_cast<size_t>(reclen)) != reclen) return nullptr;
        d->cur_pos = reclen;
    }
    if (update) journal_track(d.get(), dir_flush);
    return d.release();
}

int dir_record_count(const dir_file *d)
{
    int64_t n = d->file_size / d->reclen;
    if (!is_mapped(d) && d->buff_count > 0) {
        int64_t last = int64_t(d->buff_first) + d->buff_count - 1;
        if (last > n) n = last;
    }
    if (n < 1) n = 1;   // record 1 always exists: first_rec, or written before mapping
    return clamp_records(n);
}

char *dir_read_buff(dir_file *d, int recnum, int *count)
{
    dir_last_failure.op = nullptr;   // a report names this call's failure, not an older one
    int dummy;
    if (count == nullptr) count = &dummy;
    *count = -1;
    if (d == nullptr || d->buff == nullptr || recnum < 1) return nullptr;
    if (is_mapped(d)) {
        int64_t last = d->file_size / d->reclen;
        if (recnum > last) return nullptr;
        *count = clamp_records(last - recnum + 1);
        return d->buff + rec_offset(d, recnum);
    }
    if (recnum == 1) {
        *count = 1;
        return d->first_rec;
    }
    if (d->buff_count > 0 && recnum >= d->buff_first && recnum - d->buff_first < d->buff_count) {
        *count = d->buff_first + d->buff_count - recnum;
        return d->buff + int64_t(recnum - d->buff_first) * d->reclen;
    }
    if (write_mod_part(d) != 0) return nullptr;
    int64_t off = rec_offset(d, recnum);
    d->buff_count = 0;
    d->buff_first = recnum;
    if (off < d->file_size) {
        if (seek_to(d, off) != 0) return nullptr;
        size_t want = static_cast<size_t>(d->buff_capacity) * static_cast<size_t>(d->reclen);
        int64_t got = io_read_full(d->fd, d->buff, want);
        if (got < 0) {
            d->cur_pos = -1;
            return nullptr;
        }
        d->cur_pos += got;
        d->buff_count = static_cast<int>(got / d->reclen);
    }
    *count = d->buff_count;
    return d->buff;
}

int dir_read(dir_file *d, int recnum, int n, void *dest)
{
    dir_last_failure.op = nullptr;   // a report names this call's failure, not an older one
    if (d == nullptr || n < 0 || recnum < 1 || (n > 0 && dest == nullptr)) return -1;
    if (is_mapped(d)) {
        int64_t last = d->file_size / d->reclen;
        if (d->buff == nullptr) return -1;
        if (recnum > last || n == 0) return 0;
        int64_t avail = last - recnum + 1;
        int m = avail < n ? static_cast<int>(avail) : n;
        std::memcpy(dest, d->buff + rec_offset(d, recnum), static_cast<size_t>(m) * d->reclen);
        return m;
    }
    char *out = static_cast<char *>(dest);
    int done = 0;
    do {
        int count;
        char *p = dir_read_buff(d, recnum + done, &count);
        if (p == nullptr) return -1;
        int m = n - done < count ? n - done : count;
        if (m > 0) std::memcpy(out + int64_t(done) * d->reclen, p, static_cast<size_t>(m) * d->reclen);
        done += m;
        if (count == 0) break;
    } while (done < n);
    return done;
}

int dir_write(dir_file *d, int recnum, int n, const void *src)
{
    dir_last_failure.op = nullptr;   // a report names this call's failure, not an older one
    if (d == nullptr || d->buff == nullptr || recnum < 1 || n < 0 || (n > 0 && src == nullptr)) return 1;
    if (n == 0) return 0;
    if (int64_t(recnum) + n - 1 > INT_MAX) return 1;
    const char *in = static_cast<const char *>(src);
    if (is_mapped(d) && !d->writable) {
        errno = EBADF;
        return 1;
    }
    if (before_change(d, rec_offset(d, recnum), int64_t(n) * d->reclen) != 0) return 1;
    if (is_mapped(d)) {
        int64_t last = int64_t(recnum) + n - 1;
        if (last > d->buff_count) return dir_write_map(d, recnum, n, src);
        std::memcpy(d->buff + rec_offset(d, recnum), in, static_cast<size_t>(n) * d->reclen);
        mark_map_dirty(d, rec_offset(d, recnum), int64_t(n) * d->reclen);
        if (last * d->reclen > d->file_size) d->file_size = last * d->reclen;
        if (d->map_dirty_count >= MAP_DIRTY_LIMIT) return write_map_pages(d, true, true);
        return 0;
    }
    while (n > 0) {
        if (recnum == 1) {
            std::memcpy(d->first_rec, in, static_cast<size_t>(d->reclen));
            d->first_rec_dirty = 1;
            in += d->reclen;
            ++recnum;
            --n;
            continue;
        }
        if (d->buff_count == 0) {
            if (rec_offset(d, recnum) < d->file_size) {
                // Load it: the slots of an empty window could otherwise hide records on disk.
                if (dir_read(d, recnum, 0, nullptr) < 0) return 1;
            } else {
                d->buff_first = recnum;
            }
        }
        if (recnum >= d->buff_first && recnum - d->buff_first < d->buff_capacity) {
            int slot = recnum - d->buff_first;
            int m = d->buff_capacity - slot;
            if (m > n) m = n;
            if (slot > d->buff_count)
                std::memset(d->buff + int64_t(d->buff_count) * d->reclen, 0,
                            static_cast<size_t>(slot - d->buff_count) * d->reclen);
            std::memcpy(d->buff + int64_t(slot) * d->reclen, in, static_cast<size_t>(m) * d->reclen);
            if (slot + m > d->buff_count) d->buff_count = slot + m;
            int start = slot * d->reclen;
            int end = (slot + m) * d->reclen;
            if (d->dirty_count > 0) {
                int old_end = d->dirty_start + d->dirty_count * d->reclen;
                if (d->dirty_start < start) start = d->dirty_start;
                if (old_end > end) end = old_end;
            }
            d->dirty_start = start;
            d->dirty_count = (end - start) / d->reclen;
            in += int64_t(m) * d->reclen;
            recnum += m;
            n -= m;
            continue;
        }
        if (dir_read(d, recnum, 0, nullptr) < 0) return 1;
    }
    return 0;
}

int dir_flush(dir_file *d)
{
    dir_last_failure.op = nullptr;   // a report names this call's failure, not an older one
    if (d == nullptr) return 1;
    if (is_mapped(d)) return write_map_pages(d, true);
    if (d->buff == nullptr) return 1;
    if (write_mod_part(d) != 0) return 1;
    if (d->first_rec_dirty) {
        if (write_at(d, 0, d->first_rec, static_cast<size_t>(d->reclen)) != 0) return 1;
        d->first_rec_dirty = 0;
        if (d->file_size < d->reclen) d->file_size = d->reclen;
    }
    return 0;
}

int dir_close(dir_file *d)
{
    if (d == nullptr) return 1;
    int rc = 0;
    if (is_mapped(d)) {
        if (leave_mapping(d) != 0) return 1;
    } else if (d->buff != nullptr) {
        if (dir_flush(d) != 0) return 1;
    }
    int fd = d->fd;
    d->fd = -1;
    if (fd >= 0 && ::close(fd) != 0) rc = 1;
    handle_deleter{}(d);
    return rc;
}

int dir_set_mmap(dir_file *d)
{
    if (d == nullptr || d->buff == nullptr) return 1;
    if (is_mapped(d)) return 0;
    // Unlike a blind switch, keep the window when it cannot be written back: its
    // changes would be lost with it.
    if (dir_flush(d) != 0) return 1;
    if (d->file_size < d->reclen) {
        if (write_at(d, 0, d->first_rec, static_cast<size_t>(d->reclen)) != 0) return 1;
        d->file_size = d->reclen;
    }
    char *window = d->buff;
    if (map_file(d, d->file_size + MAP_RESERVE) != 0) {
        d->buff = window;
        return 1;
    }
    dir_free(window);
    dir_free(d->first_rec);
    d->first_rec = nullptr;
    d->buff_capacity = -1;
    d->buff_first = 1;
    d->dirty_count = 0;
    d->dirty_start = 0;
    return 0;
}

int dir_set_normal(dir_file *d)
{
    if (d == nullptr) return 1;
    if (!is_mapped(d)) return 0;
    if (leave_mapping(d) != 0) return 1;
    return init_normal(d);
}

int dir_resize_buff(dir_file *d, char *buffer, int size)
{
    if (d == nullptr || buffer == nullptr) {
        dir_free(buffer);
        return 1;
    }
    // Mapped mode has no window to replace: the buffer stays the caller's.
    if (is_mapped(d)) return 0;
    if (size / d->reclen < 1 || d->buff == nullptr || write_mod_part(d) != 0) {
        dir_free(buffer);
        return 1;
    }
    dir_free(d->buff);
    d->buff = buffer;
    d->buff_capacity = size / d->reclen;
    d->buff_count = 0;
    d->buff_first = 0;
    d->dirty_count = 0;
    d->dirty_start = 0;
    return 0;
}

namespace {
// A failure the layer recorded during the call that failed names the real
// operation and file: a write-back while a record was being read is reported
// as the write it was, a journal that could not be written as the journal.
[[noreturn]] void report_and_exit(const char *what, dir_file *d, int recnum)
{
    int err = errno;
    const char *path = d != nullptr && d->path != nullptr ? d->path : "(no file)";
    if (dir_last_failure.op != nullptr) {
        what = dir_last_failure.op;
        if (std::strcmp(path, dir_last_failure.path) != 0) recnum = 0;   // the record is not the journal's
        path = dir_last_failure.path;
        err = dir_last_failure.err;
    }
    if (err == 0) err = EIO;
    journal_fail(path, what, recnum, err);
}
}   // namespace

void dir_readerr(dir_file *dir, int recnum) { report_and_exit("reading", dir, recnum); }
void dir_writeerr(dir_file *dir, int recnum) { report_and_exit("writing", dir, recnum); }
