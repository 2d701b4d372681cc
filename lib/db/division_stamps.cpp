// Stamps of division files: taking, reading, recording and comparing them (see division_stamps.h).
#include "db/division_stamps.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fatal.h"
#include "store/db_journal.h"
#include "store/fnv.h"

// Detects that a division file no longer holds what the index was built from. A stamp is taken
// through a descriptor as a size, a time and a hash of both ends. The recording side merges new
// stamps into those already in the side file and replaces that file as a whole. The reading side
// loads the side file into a cache for one database directory, takes a fresh stamp of each opened
// file that has a recorded one, and ends the program when size or hash differs. Recording into the
// cached directory drops the cache, so the next check reads the file again.
bool division_stamps_enforced = false;

namespace {

constexpr const char HEADER[] = "zelvo division stamps 1";

// The stamps belong to the directory named in dir and count only while loaded is true. A loaded
// cache with an empty map is valid: it stands for a database without recorded stamps.
struct stamps_cache {
    bool loaded = false;
    std::string dir;
    std::map<std::string, division_stamp> stamps;
};
stamps_cache cache;

// An empty directory stays empty, so the path built from it is relative to the current directory
// instead of starting at the root.
std::string with_slash(const std::string &dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }

// Reads [off, off + n) of fd whole into buf; false on a read error or a short file.
bool read_fully(int fd, char *buf, size_t n, int64_t off)
{
    size_t got = 0;
    while (got < n) {
        // pread leaves the descriptor's offset alone, so taking a stamp does not disturb a stream
        // already reading through it.
        ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(off + static_cast<int64_t>(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // End of file leaves errno untouched, so it is set here to give callers a meaningful
            // error for a file shorter than expected.
            if (r == 0) errno = EIO;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

std::string shown_time(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    char buf[64];
    if (localtime_r(&tt, &tmv) == nullptr || std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tmv) == 0)
        return "an unknown date";
    return buf;
}

bool parse_line(const std::string &line, std::string *file, division_stamp *s)
{
    std::istringstream in(line);
    std::string ends_hex, rest;
    // All six fields must be present, and the extra read must fail: a seventh word makes the line
    // invalid.
    if (!(in >> *file >> s->size >> s->mtime_sec >> s->mtime_nsec >> ends_hex >> s->loaded) || (in >> rest))
        return false;
    // The writer pads the checksum to 16 digits, so any other length means a damaged field.
    if (s->size < 0 || ends_hex.size() != 16) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(ends_hex.c_str(), &end, 16);
    if (errno != 0 || end != ends_hex.c_str() + 16) return false;
    s->ends = v;
    return true;
}

}   // namespace

bool division_stamp_take(int fd, division_stamp *out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    division_stamp s;
    s.size = static_cast<int64_t>(st.st_size);
    s.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    s.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    // The two ends overlap in a file under 128 KB: the same bytes then count twice.
    std::vector<char> buf(static_cast<size_t>(std::min(s.size, DIVISION_STAMP_ENDS)));
    uint64_t h = FNV64_BASIS;
    if (!read_fully(fd, buf.data(), buf.size(), 0)) return false;
    h = fnv64_update(h, buf.data(), buf.size());
    // For a file of 100000 bytes the buffer holds 65536, and this read starts at 34464. An empty
    // file gives an empty buffer, and both reads succeed without touching the file.
    if (!read_fully(fd, buf.data(), buf.size(), s.size - static_cast<int64_t>(buf.size()))) return false;
    h = fnv64_update(h, buf.data(), buf.size());
    s.ends = h;
    *out = s;
    return true;
}

// On failure, out may already hold the stamps parsed before the bad line, so a caller must not use
// the map after false. A name that occurs twice keeps its last line.
bool division_stamps_read(const std::string &db_dir, std::map<std::string, division_stamp> *out, std::string *why)
{
    out->clear();
    std::string path = with_slash(db_dir) + DIVISION_STAMPS_NAME;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *why = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (r == 0) break;
        text.append(buf, static_cast<size_t>(r));
        // The limit of 67108864 bytes is tested after each block, so memory use stays bounded even
        // if the file grows while being read.
        if (text.size() > (64u << 20)) {
            ::close(fd);
            *why = path + " is far too large to be a file of stamps";
            return false;
        }
    }
    ::close(fd);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1) {
            if (line != HEADER) {
                *why = path + " does not begin with \"" + HEADER + "\"";
                return false;
            }
            continue;
        }
        std::string file;
        division_stamp s;
        if (!parse_line(line, &file, &s)) {
            *why = path + " line " + std::to_string(number) + " is not a stamp";
            return false;
        }
        (*out)[file] = s;
    }
    if (number == 0) {
        *why = path + " is empty";
        return false;
    }
    // getline accepts a last line without its newline, and a number cut from 1700000000 to 17000
    // would still parse. The missing newline is what reveals the cut.
    if (!text.empty() && text.back() != '\n') {
        *why = path + " is cut short";
        return false;
    }
    return true;
}

int division_stamps_record(const std::string &db_dir, const std::vector<std::pair<std::string, division_stamp>> &files,
                           std::string *why)
{
    std::map<std::string, division_stamp> stamps;
    // A damaged file of stamps is replaced: it would only ever refuse.
    std::string ignored;
    if (!division_stamps_read(db_dir, &stamps, &ignored)) stamps.clear();
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const auto &[file, stamp] : files) {
        division_stamp s = stamp;
        s.loaded = now;
        stamps[file] = s;
    }
    std::string text = std::string(HEADER) + "\n";
    char line[512];
    for (const auto &[file, s] : stamps) {
        // The file name is appended separately, so its length cannot cause the numbers in this
        // fixed buffer to be truncated.
        std::snprintf(line, sizeof line, " %" PRId64 " %" PRId64 " %" PRId64 " %016" PRIx64 " %" PRId64 "\n", s.size,
                      s.mtime_sec, s.mtime_nsec, s.ends, s.loaded);
        text += file + line;
    }
    std::string final_path = with_slash(db_dir) + DIVISION_STAMPS_NAME;
    std::string tmp = final_path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL makes the open fail if something reappears under the temporary name after the unlink,
    // so an existing file is not overwritten.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += static_cast<size_t>(w);
    }
    // Saved before close and unlink, which can change errno, so that the message reports the first
    // failure.
    int err = errno;
    // close stands before the test of ok so that the descriptor is released after a failed write
    // too; its own error counts only when the writes succeeded.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && journal_durable_replace(tmp.c_str(), final_path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        *why = "cannot write " + final_path + ": " + std::strerror(err);
        return -1;
    }
    if (cache.loaded && cache.dir == db_dir) cache = {};
    return 0;
}

bool division_stamp_of(FILE *f, const std::string &path, division_stamp *out)
{
    // fileno gives -1 for a stream without a descriptor, which leads to the reopening by path
    // below.
    int fd = f != nullptr ? fileno(f) : -1;
    if (fd >= 0) return division_stamp_take(fd, out);
    for (const std::string &p : {path, path + ".gz"}) {
        int g = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (g < 0) continue;
        bool ok = division_stamp_take(g, out);
        ::close(g);
        // The first name that opens decides the result: if its stamp cannot be taken, the .gz name
        // is not tried. For a .gz file the stamp covers the compressed bytes.
        return ok;
    }
    return false;
}

std::string division_stamp_mismatch(const std::map<std::string, division_stamp> &stamps, const std::string &file,
                                    const std::string &path, const division_stamp *now, const std::string &division)
{
    auto it = stamps.find(file);
    if (it == stamps.end()) return "";
    const division_stamp &want = it->second;
    // The time stamp is recorded but not compared: tools that link or copy a
    // release (the release workflow's hard links, a backup) change it without
    // changing a byte, and a refusal there would only stop good answers.
    bool same = now != nullptr && now->size == want.size && now->ends == want.ends;
    if (same) return "";
    return "division file " + path + " changed since it was loaded (on " + shown_time(want.loaded) +
           "): run `idxload d " + division + "`";
}

void division_stamp_require(FILE *f, const char *file, const char *path, const char *division)
{
    if (!division_stamps_enforced) return;
    const char *dir = std::getenv("zelvo");
    if (dir == nullptr || dir[0] == 0) return;
    if (!cache.loaded || cache.dir != dir) {
        // Emptied before reading, so stamps of a previous directory cannot mix with the new ones.
        cache = {};
        std::string why;
        if (!division_stamps_read(dir, &cache.stamps, &why)) {
            fatal("ERROR: %s: the division files cannot be compared with their loads (run `idxload d DIV` for "
                  "each division to record them again)\n",
                  why.c_str());
        }
        cache.loaded = true;
        cache.dir = dir;
    }
    // Tested before the stamp is taken, so a file without a recorded stamp costs no extra reads.
    if (cache.stamps.find(file) == cache.stamps.end()) return;
    division_stamp now;
    bool read = division_stamp_of(f, path, &now);
    // A file that cannot be read is passed as null, which counts as a mismatch and is therefore
    // fatal.
    std::string m = division_stamp_mismatch(cache.stamps, file, path, read ? &now : nullptr, division);
    if (!m.empty()) fatal("%s\n", m.c_str());
}

void division_stamps_reset(void)
{
    cache = {};
    division_stamps_enforced = false;
}
