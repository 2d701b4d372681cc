// The database identifier file: reading, making at creation or at the first write of an older database.
#include "store/db_ident.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "store/dir_sys.h"
#include "store/fnv.h"

namespace {

constexpr int FILE_LEN = 32;
const char MAGIC[8] = {'Z', 'L', 'V', 'D', 'B', 'I', 'D', '1'};

std::string in_dir(const std::string &dir, const char *name)
{
    std::string p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    return p + name;
}

int sync_dir_of(const std::string &dir) { return dir_sys_sync_dir(dir.empty() ? "." : dir.c_str()); }

}   // namespace

int db_ident_read(const std::string &dir, unsigned char id[DB_IDENT_LEN])
{
    const std::string path = in_dir(dir, DB_IDENT_FILE);
    // Opened as a file that changes (no link followed): it decides which journal may be applied.
    int fd = dir_sys_open(path.c_str(), O_RDWR, 1);
    // Without write permission, or on a read-only file system, the identifier can still be read.
    // Other failures, a missing file among them, keep their errno for the next test.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = dir_sys_open(path.c_str(), O_RDONLY, 1);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    // The extra byte exposes a file that is too long: it reads as 33 bytes, not 32, and is
    // refused.
    unsigned char b[FILE_LEN + 1];
    ssize_t got = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    if (got != FILE_LEN || std::memcmp(b, MAGIC, 8) != 0) return -1;
    uint64_t sum = 0;
    for (int i = 24; i < 32; ++i) sum = sum << 8 | b[i];
    // The checksum covers the magic and the identifier, and id is filled only once it matches.
    if (sum != store_fnv64(b, 24)) return -1;
    std::memcpy(id, b + 8, DB_IDENT_LEN);
    return 1;
}

// id is filled before the file is written, so after -1 it may hold bytes that no file records;
// callers must not use it then.
int db_ident_make(const std::string &dir, unsigned char id[DB_IDENT_LEN])
{
    size_t have = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from
    // what it has.
    while (have < DB_IDENT_LEN) {
        ssize_t r = ::getrandom(id + have, DB_IDENT_LEN - have, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        have += static_cast<size_t>(r);
    }
    unsigned char b[FILE_LEN];
    std::memcpy(b, MAGIC, 8);
    std::memcpy(b + 8, id, DB_IDENT_LEN);
    uint64_t sum = store_fnv64(b, 24);
    // Filling from byte 31 down to 24, lowest byte first, gives the big-endian order that
    // db_ident_read rebuilds.
    for (int i = 31; i >= 24; --i, sum >>= 8) b[i] = static_cast<unsigned char>(sum & 0xff);
    const std::string path = in_dir(dir, DB_IDENT_FILE), tmp = path + ".TMP";
    int fd = dir_sys_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return -1;
    // The content is synced before the rename, so that a crash cannot leave the final name on a
    // half-written file.
    int rc = dir_sys_pwrite(fd, b, sizeof b, 0) == 0 && dir_sys_sync(fd) == 0 ? 0 : -1;
    // The errno of the first failure is kept, since close and unlink may overwrite it.
    int e = errno;
    if (::close(fd) != 0 && rc == 0) {
        rc = -1;
        e = errno;
    }
    if (rc == 0 && dir_sys_rename(tmp.c_str(), path.c_str()) != 0) {
        rc = -1;
        e = errno;
    }
    if (rc != 0) {
        dir_sys_unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    // The rename survives a crash only once the directory is synced. If this fails, the new file
    // is already in place under its final name.
    return sync_dir_of(dir);
}

int db_ident_ensure(const std::string &dir, unsigned char id[DB_IDENT_LEN])
{
    int r = db_ident_read(dir, id);
    if (r == 1) return 0;
    const std::string path = in_dir(dir, DB_IDENT_FILE);
    // Only a missing file (0) goes on to db_ident_make; an unreadable one is never overwritten.
    if (r < 0) {
        // Replacing it would make the journal of an interrupted update of this database look foreign.
        std::fprintf(stderr,
                     "ERROR: %s is not a database identifier file (damaged, a link or not a regular file); "
                     "move it away once no journal of an interrupted update is left in %s\n",
                     path.c_str(), dir.c_str());
        return -1;
    }
    if (db_ident_make(dir, id) != 0) {
        std::fprintf(stderr, "ERROR: cannot write the database identifier %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return -1;
    }
    return 0;
}
