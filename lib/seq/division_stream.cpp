// Division files as stdio streams: plain files as they are, BGZF files through htslib with their ".gzi" index.
//
// A BGZF file is handed out as a stdio stream made with fopencookie: every
// reader of division files keeps its fseeko / ftello / fread / getc and never
// learns which kind of file it reads.  A seek only moves the stream's offset;
// a read takes the block holding it from the process-wide cache of inflated
// blocks (bgzf_blocks), which inflates it there or has inflated it ahead on its
// worker threads: ahead of a sequential reader always, of a random reader when
// it reads on through blocks in a row or when its caller asks (div_prefetch).
//
// The ".gzi" index lists, for every block but the first, the block's offset in
// the compressed file and the offset of its text, both 64-bit little-endian
// after a 64-bit count:
//
//   OFFSET     SIZE  DESCRIPTION
//   0          8     n, the number of entries
//   8 + 16 i   8     compressed offset of block i + 1
//   16 + 16 i  8     text offset of block i + 1
//
// Each BGZF block is a gzip member whose extra field "BC" holds the block's
// size less one; its last four bytes hold the size of its text (ISIZE).  The
// index is checked against the blocks it names at up to index_samples places,
// and the text size is the text offset of the last block plus the ISIZE of
// the blocks from there to the end: a few reads, whatever the size of the file.
#include "seq/divstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>

#include "fatal.h"
#include "seq/bgzf_blocks.h"

namespace {

// Entries of the index checked against the file's blocks at each open.
constexpr size_t index_samples = 64;
// Text offsets are stored in 32 bits.
constexpr uint64_t max_text_size = UINT32_MAX;
// stdio buffer of a BGZF stream: a seek outside it refills it, from a block
// already inflated, so small is cheap.  stdio seeks to a multiple of its size
// and reads on to the offset asked for.
constexpr size_t stream_buffer = 4096;
// Blocks inflated ahead of a sequential reader (8 MB of text), and of a random
// reader once it reads on through blocks in a row.
constexpr size_t sequential_ahead = 128;
constexpr size_t random_ahead = 8;

// One open BGZF stream.  Its blocks come from the process-wide cache
// (bgzf_blocks): the stream only keeps the block it reads in.
struct bgzf_text {
    BGZF *fp = nullptr;     // the stream's own handle, for blocks inflated in the reading thread
    std::string path;
    int file = -1;          // number in the block cache
    int64_t size = 0;       // bytes of text
    int64_t pos = 0;        // offset in the text of the next byte read
    std::shared_ptr<const bgzf_block> block;   // the block read last, holding pos or not
    size_t block_k = 0;
    size_t ahead_to = 0;    // blocks before this one have been queued by the read-ahead
    int steps = 0;          // moves in a row from a block to the next
    bool sequential = false;
    std::vector<char> buffer;   // the stream's stdio buffer
    FILE *stream = nullptr;
};

struct divstream_state {
    bool index_writes = false;
    bool htslib_quiet = false;
    int bgzf_opened = 0;
    std::vector<bgzf_text *> open;   // owned by their streams: freed when the stream closes
};
divstream_state st;

[[noreturn]] void damaged(const bgzf_text &t, int64_t offset)
{
    fatal("Error: %s: damaged BGZF data at text offset %lld (a block that is cut short or fails its "
          "check): compress the file again from its plain text\n",
          t.path.c_str(), static_cast<long long>(offset));
}

bgzf_text *text_of(FILE *f)
{
    for (bgzf_text *t : st.open)
        if (t->stream == f) return t;
    return nullptr;
}

// ---- the stream's functions -------------------------------------------------

// The blocks after block k that the stream is likely to read next, to be
// queued (none when first > last): for a sequential reader always, for a
// random reader when it has read on through blocks in a row.
void read_ahead(bgzf_text &t, size_t k, size_t *first, size_t *last)
{
    *first = 1;
    *last = 0;
    // One step into the next block is a read that crosses a block's end; two
    // in a row, a read going on.
    bool step = t.block != nullptr && k == t.block_k + 1;
    t.steps = step ? t.steps + 1 : 0;
    size_t depth = t.sequential ? sequential_ahead : t.steps >= 2 ? random_ahead : 0;
    if (depth == 0) return;
    // Back by more than two windows (a second pass over the file): the blocks
    // queued then may be gone from the cache.
    if (k + 1 + 2 * depth < t.ahead_to) t.ahead_to = k + 1;
    size_t from = std::max(k + 1, t.ahead_to);
    if (from > k + depth) return;
    *first = from;
    *last = k + depth;
    t.ahead_to = k + depth + 1;
}

ssize_t stream_read(void *cookie, char *buf, size_t size)
{
    bgzf_text &t = *static_cast<bgzf_text *>(cookie);
    if (size == 0 || t.pos >= t.size) return 0;
    const bgzf_block *b = t.block.get();
    if (b == nullptr || t.pos < b->start || t.pos >= b->start + static_cast<int64_t>(b->text.size())) {
        size_t k = bgzf_blocks_find(t.file, t.pos), first = 0, last = 0;
        read_ahead(t, k, &first, &last);
        std::shared_ptr<const bgzf_block> got = bgzf_blocks_get(t.file, k, t.fp, first, last);
        if (got == nullptr) damaged(t, bgzf_blocks_start(t.file, k));
        t.block = std::move(got);
        t.block_k = k;
        b = t.block.get();
    }
    size_t at = static_cast<size_t>(t.pos - b->start);
    size_t n = std::min(size, b->text.size() - at);
    std::memcpy(buf, b->text.data() + at, n);
    t.pos += static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
}

// A seek only moves the offset: the block is found when a read needs it.
int stream_seek(void *cookie, off64_t *pos, int whence)
{
    bgzf_text &t = *static_cast<bgzf_text *>(cookie);
    int64_t target = *pos;
    if (whence == SEEK_CUR) target += t.pos;
    else if (whence == SEEK_END) target += t.size;
    else if (whence != SEEK_SET) target = -1;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    *pos = target;
    t.pos = target;
    return 0;
}

int stream_close(void *cookie)
{
    std::unique_ptr<bgzf_text> t(static_cast<bgzf_text *>(cookie));
    st.open.erase(std::remove(st.open.begin(), st.open.end(), t.get()), st.open.end());
    return bgzf_close(t->fp) < 0 ? -1 : 0;
}

// ---- the blocks of a BGZF file ---------------------------------------------

bool read_at(int fd, uint64_t offset, unsigned char *buf, size_t n)
{
    while (n > 0) {
        ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

uint64_t le(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The block at offset: its length in the file and the size of its text.
// False when no whole BGZF block starts there.
bool block_at(int fd, uint64_t offset, uint64_t file_size, uint64_t *length, uint64_t *text)
{
    unsigned char h[12];
    if (offset + sizeof h > file_size || !read_at(fd, offset, h, sizeof h)) return false;
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || !(h[3] & 4)) return false;
    size_t xlen = static_cast<size_t>(le(h + 10, 2));
    std::vector<unsigned char> extra(xlen);
    if (offset + 12 + xlen > file_size || !read_at(fd, offset + 12, extra.data(), xlen)) return false;
    for (size_t i = 0; i + 4 <= xlen;) {
        size_t slen = static_cast<size_t>(le(&extra[i + 2], 2));
        if (extra[i] == 'B' && extra[i + 1] == 'C' && slen == 2 && i + 6 <= xlen) {
            uint64_t total = le(&extra[i + 4], 2) + 1;
            unsigned char tail[4];
            if (total < 12 + xlen + 8 || offset + total > file_size || !read_at(fd, offset + total - 4, tail, 4))
                return false;
            *length = total;
            *text = le(tail, 4);
            return *text <= BGZF_MAX_BLOCK_SIZE;
        }
        i += 4 + slen;
    }
    return false;
}

struct index_entry {
    uint64_t c, u;   // offset of a block in the file, of its text
};

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::string remake_hint(const std::string &path)
{
    return "make it again with `bgzip -r " + path + "`";
}

// The blocks of a file: compressed offsets c, text offsets u (one more: the text size).
struct block_table {
    std::vector<uint64_t> c;
    std::vector<int64_t> u;
};

// Reads the index and checks it against the file's blocks; returns the table
// of the blocks that hold text.  Any disagreement is fatal.
block_table checked_blocks(const std::string &path, const std::string &index)
{
    std::string raw;
    {
        fd_closer in{::open(index.c_str(), O_RDONLY)};
        struct stat sb;
        if (in.fd < 0 || ::fstat(in.fd, &sb) != 0)
            fatal("Error: cannot read the index %s of %s: %s\n", index.c_str(), path.c_str(), std::strerror(errno));
        raw.resize(static_cast<size_t>(sb.st_size));
        if (!read_at(in.fd, 0, reinterpret_cast<unsigned char *>(raw.data()), raw.size()))
            fatal("Error: cannot read the index %s of %s: %s\n", index.c_str(), path.c_str(), std::strerror(errno));
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(raw.data());
    uint64_t n = raw.size() >= 8 ? le(p, 8) : 0;
    if (raw.size() < 8 || n > (raw.size() - 8) / 16 || raw.size() != 8 + 16 * n)
        fatal("Error: the index %s of %s is cut short or is not a BGZF index (%zu bytes): %s\n", index.c_str(),
              path.c_str(), raw.size(), remake_hint(path).c_str());
    std::vector<index_entry> e(n);
    for (uint64_t i = 0; i < n; ++i) e[i] = {le(p + 8 + 16 * i, 8), le(p + 16 + 16 * i, 8)};

    fd_closer in{::open(path.c_str(), O_RDONLY)};
    struct stat sb;
    if (in.fd < 0 || ::fstat(in.fd, &sb) != 0)
        fatal("Error: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    const uint64_t file_size = static_cast<uint64_t>(sb.st_size);
    auto mismatch = [&](uint64_t at) {
        fatal("Error: the index %s does not fit %s (at byte %llu of the file): it belongs to another file "
              "or an older copy; %s\n",
              index.c_str(), path.c_str(), static_cast<unsigned long long>(at), remake_hint(path).c_str());
    };
    for (uint64_t i = 1; i < n; ++i)
        if (e[i].c <= e[i - 1].c || e[i].u <= e[i - 1].u || e[i].u - e[i - 1].u > BGZF_MAX_BLOCK_SIZE)
            mismatch(e[i].c);
    // A sampled block must be a whole block, and the next entry must start
    // where it ends, with its text where the block's text ends.
    auto check_block = [&](const index_entry &at, const index_entry *next) {
        uint64_t length = 0, text = 0;
        if (at.c >= file_size || !block_at(in.fd, at.c, file_size, &length, &text)) mismatch(at.c);
        if (next != nullptr && (next->c != at.c + length || next->u != at.u + text)) mismatch(at.c);
    };
    // The first block is not listed: its end is where the first entry starts.
    check_block({0, 0}, n > 0 ? &e[0] : nullptr);
    size_t step = std::max<size_t>(1, static_cast<size_t>(n) / index_samples);
    for (size_t i = 0; i < n; i += step) check_block(e[i], i + 1 < n ? &e[i + 1] : nullptr);
    std::vector<index_entry> all;
    all.reserve(n + 2);
    all.push_back({0, 0});
    all.insert(all.end(), e.begin(), e.end());
    // From the last listed block to the end of the file.
    uint64_t c = all.back().c, u = all.back().u;
    while (c < file_size) {
        uint64_t length = 0, text = 0;
        if (!block_at(in.fd, c, file_size, &length, &text))
            fatal("Error: %s: damaged BGZF block at byte %llu of the file (text offset %llu): compress the file "
                  "again from its plain text\n",
                  path.c_str(), static_cast<unsigned long long>(c), static_cast<unsigned long long>(u));
        if (c != all.back().c) all.push_back({c, u});
        c += length;
        u += text;
    }
    // Blocks without text (the end-of-file block, an empty file's only
    // block) hold no offset: left out, so that every block of the table holds
    // the offsets from its own up to the next one's.
    block_table t;
    t.c.reserve(all.size());
    t.u.reserve(all.size() + 1);
    for (size_t i = 0; i < all.size(); ++i) {
        uint64_t end = i + 1 < all.size() ? all[i + 1].u : u;
        if (end <= all[i].u) continue;
        t.c.push_back(all[i].c);
        t.u.push_back(static_cast<int64_t>(all[i].u));
    }
    t.u.push_back(static_cast<int64_t>(u));
    return t;
}

[[noreturn]] void too_large(const std::string &path, uint64_t size)
{
    fatal("Error: %s holds more than %llu bytes of text (%llu at least): offsets in a division file are 32-bit, "
          "split it into files of less than 4 GB of text\n",
          path.c_str(), static_cast<unsigned long long>(max_text_size), static_cast<unsigned long long>(size));
}

// Writes the index of path by reading the whole file, under a temporary name
// renamed into place.
void build_index(const std::string &path, const std::string &index)
{
    std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0)
        fatal("Error: %s has no current index %s and its directory cannot be written: make the index with "
              "`bgzip -r %s` as a user who may write there\n",
              path.c_str(), index.c_str(), path.c_str());
    BGZF *fp = bgzf_open(path.c_str(), "r");
    if (fp == nullptr) fatal("Error: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    if (bgzf_index_build_init(fp) < 0) fatal("Error: not enough memory to index %s\n", path.c_str());
    std::vector<char> buf(1 << 20);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = bgzf_read(fp, buf.data(), buf.size());
        if (n < 0) {
            bgzf_close(fp);
            fatal("Error: %s: damaged BGZF data at text offset %llu (a block that is cut short or fails its "
                  "check): compress the file again from its plain text\n",
                  path.c_str(), static_cast<unsigned long long>(total));
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > max_text_size) {
            bgzf_close(fp);
            too_large(path, total);
        }
    }
    std::string temp = index + ".tmp" + std::to_string(::getpid());
    int dumped = bgzf_index_dump(fp, temp.c_str(), nullptr);
    int closed = bgzf_close(fp);
    if (dumped < 0 || closed < 0 || ::rename(temp.c_str(), index.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fatal("Error: cannot write the index %s of %s (%s): make it with `bgzip -r %s`\n", index.c_str(),
              path.c_str(), std::strerror(err), path.c_str());
    }
}

bool older(const struct stat &a, const struct stat &b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// The index of path made current (built when allowed) and checked; returns the table of its blocks.
block_table current_index(const std::string &path)
{
    const std::string index = div_index_path(path);
    struct stat file_st, index_st;
    if (::stat(path.c_str(), &file_st) != 0) fatal("Error: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    bool present = ::stat(index.c_str(), &index_st) == 0;
    if (!present || older(index_st, file_st)) {
        if (!st.index_writes)
            fatal("Error: %s has no current index (%s is %s): make it with `bgzip -r %s`\n", path.c_str(),
                  index.c_str(), present ? "older than the file" : "missing", path.c_str());
        build_index(path, index);
    }
    return checked_blocks(path, index);
}

bool gzip_magic(const std::string &path)
{
    fd_closer in{::open(path.c_str(), O_RDONLY)};
    unsigned char m[2];
    return in.fd >= 0 && read_at(in.fd, 0, m, 2) && m[0] == 0x1f && m[1] == 0x8b;
}

std::string recompressed_name(const std::string &path)
{
    std::string stem = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0 ? path.substr(0, path.size() - 3)
                                                                                       : path;
    return stem + ".new.gz";
}

FILE *open_bgzf(const std::string &path, int options)
{
    if (!st.htslib_quiet) {
        // Our own messages name the file and the offset; htslib's would come
        // on top of them.
        hts_set_log_level(HTS_LOG_OFF);
        st.htslib_quiet = true;
    }
    BGZF *fp = bgzf_open(path.c_str(), "r");
    if (fp == nullptr) return nullptr;
    auto t = std::make_unique<bgzf_text>();
    t->fp = fp;
    t->path = path;
    if (bgzf_compression(fp) != 2) {
        bgzf_close(fp);
        std::string fresh = recompressed_name(path);
        fatal("%s is gzip-compressed but not BGZF: recompress it with `zcat %s | bgzip -@ 8 > %s`\n"
              "then replace %s by it\n",
              path.c_str(), path.c_str(), fresh.c_str(), path.c_str());
    }
    int eof = bgzf_check_EOF(fp);
    if (eof == 0)
        fatal("Error: %s is truncated: its BGZF end-of-file block is missing; copy or compress the file again\n",
              path.c_str());
    if (eof < 0) fatal("Error: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    block_table blocks = current_index(path);
    t->size = blocks.u.back();
    if (static_cast<uint64_t>(t->size) > max_text_size) too_large(path, static_cast<uint64_t>(t->size));
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) fatal("Error: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    t->file = bgzf_blocks_register(path, sb, std::move(blocks.c), std::move(blocks.u));
    t->sequential = (options & DIVOPEN_SEQUENTIAL) != 0;

    cookie_io_functions_t io{};
    io.read = stream_read;
    io.seek = stream_seek;
    io.close = stream_close;
    FILE *f = fopencookie(t.get(), "r", io);
    if (f == nullptr) {
        bgzf_close(fp);
        return nullptr;
    }
    // A buffer of our own: with none glibc takes its default size, and the
    // read-ahead must know the span stdio aligns its seeks to.
    t->buffer.resize(stream_buffer);
    std::setvbuf(f, t->buffer.data(), _IOFBF, stream_buffer);
    t->stream = f;
    ++st.bgzf_opened;
    st.open.push_back(t.release());
    return f;
}

}   // namespace

std::string div_index_path(const std::string &bgzf_path)
{
    return bgzf_path + ".gzi";
}

std::string div_file_for(const std::string &path)
{
    struct stat sb;
    if (::stat(path.c_str(), &sb) == 0) return path;
    if (::stat((path + ".gz").c_str(), &sb) == 0) return path + ".gz";
    return "";
}

FILE *div_open(const std::string &path, int options)
{
    std::string file = div_file_for(path);
    if (file.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    if (gzip_magic(file)) return open_bgzf(file, options);
    return std::fopen(file.c_str(), "r");
}

int64_t div_text_size(FILE *f)
{
    if (f == nullptr) return -1;
    if (const bgzf_text *t = text_of(f)) return t->size;
    struct stat sb;
    if (::fstat(::fileno(f), &sb) != 0) return -1;
    return static_cast<int64_t>(sb.st_size);
}

int64_t div_path_text_size(const std::string &path)
{
    std::string file = div_file_for(path);
    struct stat sb;
    if (file.empty() || ::stat(file.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
    if (!gzip_magic(file)) return static_cast<int64_t>(sb.st_size);
    FILE *f = div_open(path);
    int64_t size = div_text_size(f);
    if (f != nullptr) std::fclose(f);
    return size;
}

void div_index_writes(bool allowed)
{
    st.index_writes = allowed;
}

int div_prefetch(FILE *f, int64_t from, int64_t to)
{
    bgzf_text *t = f != nullptr ? text_of(f) : nullptr;
    if (t == nullptr) return 0;
    // stdio seeks to the start of its buffer's span below the offset asked
    // for and fills the buffer from there: that start may lie in the block
    // before.
    from = std::max<int64_t>(from, 0) / static_cast<int64_t>(stream_buffer) * static_cast<int64_t>(stream_buffer);
    to = std::min(to, t->size);
    if (from >= to) return 0;
    return bgzf_blocks_prefetch(t->file, bgzf_blocks_find(t->file, from), bgzf_blocks_find(t->file, to - 1));
}

int div_bgzf_opened()
{
    return st.bgzf_opened;
}

void div_streams_reset()
{
    bgzf_blocks_reset();
    st.bgzf_opened = 0;
}
