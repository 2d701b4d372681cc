// Division files as stdio streams: plain files as they are, BGZF files through htslib with their ".gzi" index.
//
// A BGZF file is handed out as a stdio stream made with fopencookie, whose
// read and seek go to htslib (bgzf_read, bgzf_useek, bgzf_utell): every reader
// of division files keeps its fseeko / ftello / fread / getc and never learns
// which kind of file it reads.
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
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>

#include "fatal.h"

namespace {

// Entries of the index checked against the file's blocks at each open.
constexpr size_t index_samples = 64;
// Text offsets are stored in 32 bits.
constexpr uint64_t max_text_size = UINT32_MAX;
// stdio buffer of a BGZF stream: small, so that the seek back to an entry just
// read past lands in the block already decompressed far more often than not.
constexpr size_t stream_buffer = 4096;
// Decompressed blocks kept for random reads (a block is at most 64 KB of text).
constexpr int block_cache_bytes = 16 << 20;
// Decompression threads of a sequential reader.
constexpr unsigned max_threads = 4;
// How far forward a threaded reader reads on rather than seeks.
constexpr int64_t skip_ahead = 4 << 20;

// One open BGZF stream.
struct bgzf_text {
    BGZF *fp = nullptr;
    std::string path;
    int64_t size = 0;       // bytes of text
    int64_t past_end = -1;  // a seek at or beyond the end of the text: the position, nothing to read
    FILE *stream = nullptr;
    // The block read before the current one, kept decompressed: readers go
    // back to the start of the line or entry they have just read, often into
    // that block, and a real seek would restart the decompression threads.
    std::vector<char> previous;
    int64_t previous_start = -1;   // text offset of previous[0]; -1: none
    int64_t copy_at = -1;          // reading from previous at this index; -1: reading from the BGZF file
    bool threaded = false;
};

struct divstream_state {
    bool index_writes = false;
    bool htslib_quiet = false;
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

// A seek inside the block held decompressed only moves the offset in it.
bool seek_in_block(bgzf_text &t, int64_t target)
{
    BGZF *fp = t.fp;
    int64_t block_start = fp->uncompressed_address - fp->block_offset;
    if (target < block_start || target > block_start + fp->block_length) return false;
    fp->block_offset = static_cast<int>(target - block_start);
    fp->uncompressed_address = target;
    return true;
}

// Makes the next block the current one; false at the end of the text.  The
// block left behind becomes the previous one.
bool next_block(bgzf_text &t)
{
    BGZF *fp = t.fp;
    if (fp->block_length > 0) {
        const char *block = static_cast<const char *>(fp->uncompressed_block);
        t.previous.assign(block, block + fp->block_length);
        t.previous_start = fp->uncompressed_address - fp->block_offset;
        fp->uncompressed_address = t.previous_start + fp->block_length;
    }
    // As bgzf_read leaves a block it has used up.
    fp->block_offset = fp->block_length = 0;
    if (bgzf_read_block(fp) < 0) damaged(t, fp->uncompressed_address);
    return fp->block_length > 0;
}

void move_to(bgzf_text &t, int64_t target)
{
    if (seek_in_block(t, target)) return;
    // A little way forward, a threaded reader reads on: the blocks are being
    // decompressed already, and a seek would throw that work away.
    int64_t here = bgzf_utell(t.fp);
    if (t.threaded && target > here && target - here <= skip_ahead) {
        while (next_block(t))
            if (seek_in_block(t, target)) return;
    }
    if (bgzf_useek(t.fp, target, SEEK_SET) < 0) damaged(t, target);
}

// Reads at most the rest of the current block, so that a block is never left
// behind unseen: the block a read finishes is kept as the previous one.
ssize_t stream_read(void *cookie, char *buf, size_t size)
{
    bgzf_text &t = *static_cast<bgzf_text *>(cookie);
    if (t.past_end >= 0 || size == 0) return 0;
    if (t.copy_at >= 0) {
        size_t n = std::min(size, t.previous.size() - static_cast<size_t>(t.copy_at));
        std::memcpy(buf, t.previous.data() + t.copy_at, n);
        t.copy_at += static_cast<int64_t>(n);
        if (static_cast<size_t>(t.copy_at) == t.previous.size()) {
            t.copy_at = -1;
            move_to(t, t.previous_start + static_cast<int64_t>(t.previous.size()));
        }
        return static_cast<ssize_t>(n);
    }
    BGZF *fp = t.fp;
    if (fp->block_offset >= fp->block_length && !next_block(t)) return 0;
    size_t available = static_cast<size_t>(fp->block_length - fp->block_offset);
    if (size >= available) {
        const char *block = static_cast<const char *>(fp->uncompressed_block);
        t.previous.assign(block, block + fp->block_length);
        t.previous_start = fp->uncompressed_address - fp->block_offset;
        size = available;
    }
    int64_t at = bgzf_utell(fp);
    ssize_t n = bgzf_read(fp, buf, size);
    if (n < 0) damaged(t, at);
    return n;
}

int stream_seek(void *cookie, off64_t *pos, int whence)
{
    bgzf_text &t = *static_cast<bgzf_text *>(cookie);
    int64_t here = t.past_end >= 0 ? t.past_end
                   : t.copy_at >= 0 ? t.previous_start + t.copy_at
                                    : static_cast<int64_t>(bgzf_utell(t.fp));
    int64_t target = *pos;
    if (whence == SEEK_CUR) target += here;
    else if (whence == SEEK_END) target += t.size;
    else if (whence != SEEK_SET) target = -1;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    *pos = target;
    if (target == here) return 0;   // a tell
    t.past_end = -1;
    t.copy_at = -1;
    if (target >= t.size) {
        t.past_end = target;
    } else if (t.previous_start >= 0 && target >= t.previous_start &&
               target < t.previous_start + static_cast<int64_t>(t.previous.size()) && !seek_in_block(t, target)) {
        t.copy_at = target - t.previous_start;
    } else {
        move_to(t, target);
    }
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

// Reads the index and checks it against the file's blocks; returns the size of
// the text.  Any disagreement is fatal.
int64_t checked_text_size(const std::string &path, const std::string &index)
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
    // From the last listed block to the end of the file.
    uint64_t c = n > 0 ? e[n - 1].c : 0, u = n > 0 ? e[n - 1].u : 0;
    while (c < file_size) {
        uint64_t length = 0, text = 0;
        if (!block_at(in.fd, c, file_size, &length, &text))
            fatal("Error: %s: damaged BGZF block at byte %llu of the file (text offset %llu): compress the file "
                  "again from its plain text\n",
                  path.c_str(), static_cast<unsigned long long>(c), static_cast<unsigned long long>(u));
        c += length;
        u += text;
    }
    return static_cast<int64_t>(u);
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

// The index of path made current (built when allowed) and checked; returns the text size.
int64_t current_index(const std::string &path)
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
    return checked_text_size(path, index);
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
    t->size = current_index(path);
    if (static_cast<uint64_t>(t->size) > max_text_size) too_large(path, static_cast<uint64_t>(t->size));
    if (bgzf_index_load(fp, div_index_path(path).c_str(), nullptr) < 0)
        fatal("Error: cannot read the index %s of %s: %s\n", div_index_path(path).c_str(), path.c_str(),
              remake_hint(path).c_str());
    if (options & DIVOPEN_SEQUENTIAL) {
        unsigned n = std::min(max_threads, std::max(1u, std::thread::hardware_concurrency()));
        if (n > 1 && bgzf_mt(fp, static_cast<int>(n), 256) == 0) t->threaded = true;
        else bgzf_set_cache_size(fp, block_cache_bytes);
    } else {
        bgzf_set_cache_size(fp, block_cache_bytes);
    }

    cookie_io_functions_t io{};
    io.read = stream_read;
    io.seek = stream_seek;
    io.close = stream_close;
    FILE *f = fopencookie(t.get(), "r", io);
    if (f == nullptr) {
        bgzf_close(fp);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, stream_buffer);
    t->stream = f;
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
