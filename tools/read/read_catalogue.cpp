// idxread over several databases: reading a catalogue file and holding it while the databases it names are read.
#include "read/read_catalogue.h"
#include "db/division_names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Splits s at every occurrence of sep (empty fields kept).
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    // Each pass adds the field up to the next sep, or the rest of s when none is left, so an empty
    // s still gives one empty part and "a  b" split at a blank gives "a", "" and "b".
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Opens path and takes a shared lock on it.  The workflow replaces a catalogue
// by renaming a new file over it: a file that is no longer the one the path
// names once the lock is held has been replaced, and the new one is opened.
int open_locked(const std::string &path)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        while (::flock(fd, LOCK_SH) != 0) {
            if (errno != EINTR) return fd;   // a file system without locks: read unlocked
        }
        struct stat held, now;
        // Inode numbers are unique only within one file system, so the device is compared too. A
        // failed stat also leads to another try, whose open then reports a path that is gone.
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return fd;
        ::close(fd);
    }
    // The caller prints strerror(errno), so giving up after 100 replaced files needs a reason set
    // here.
    errno = EAGAIN;
    return -1;
}

// The slash is kept so that resolved can simply append: "/data/cat.txt" gives "/data/". A path
// without a slash gives "", which leaves relative names to the working directory.
std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

// An empty p would name base itself, which is why parse_database_line refuses empty directory
// fields before calling this.
std::string resolved(const std::string &base, const std::string &p) { return p[0] == '/' ? p : base + p; }

// Returns false in every case, so that a parser can report a line and fail in one return
// statement.
bool bad_line(const std::string &path, int line, const std::string &why)
{
    std::fprintf(stderr, "idxread: %s line %d: %s\n", path.c_str(), line, why.c_str());
    return false;
}

bool parse_database_line(const std::string &path, int line_no, const std::string &line, catalogue *cat)
{
    std::vector<std::string> f = split(line, '\t');
    // Since split keeps empty fields, a trailing tab makes a fifth field and the line is refused.
    if (f.size() != 4)
        return bad_line(path, line_no,
                        "expected 4 tab-separated fields (directory, division directory, divisions, entries), found " +
                            std::to_string(f.size()));
    if (f[0].empty() || f[1].empty()) return bad_line(path, line_no, "empty directory field");
    long long entries = 0;
    // The end pointer must reach the end of the field: "12x" parses as 12 but stops at the x, so
    // it is refused. An empty field fails through ec.
    auto [end, ec] = std::from_chars(f[3].data(), f[3].data() + f[3].size(), entries);
    if (ec != std::errc() || end != f[3].data() + f[3].size() || entries < 0)
        return bad_line(path, line_no, "entry count \"" + f[3] + "\" is not a number");
    catalogue_database db;
    const std::string base = directory_of(path);
    db.dir = resolved(base, f[0]);
    db.divisions_dir = resolved(base, f[1]);
    for (const std::string &d : split(f[2], ' ')) {
        // Repeated, leading or trailing blanks between names yield empty parts, which are not
        // names.
        if (d.empty()) continue;
        // Checked as every other place a division name enters checks it.
        if (std::string why = division_name_check(d); !why.empty())
            return bad_line(path, line_no, "bad division name \"" + d + "\": " + why);
        db.divisions.push_back(d);
    }
    if (db.divisions.empty()) return bad_line(path, line_no, "no division named");
    // Compared after resolving: in /data/cat.txt, "db1" and "/data/db1" are the same directory and
    // count as a duplicate.
    for (const catalogue_database &other : cat->databases)
        if (other.dir == db.dir) return bad_line(path, line_no, "database " + f[0] + " is named twice");
    db.where = path + " line " + std::to_string(line_no);
    cat->databases.push_back(db);
    return true;
}

}   // namespace

// Databases are added to cat line by line, so after a failure it may hold the ones read before the
// bad line, and the caller must not run it.
bool catalogue_read(const std::string &path, catalogue *cat)
{
    cat->path = path;
    int fd = open_locked(path);
    if (fd < 0) {
        std::fprintf(stderr, "idxread: cannot read the catalogue %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // The descriptor stays open, and the lock held, until the process ends.
    std::string text;
    char buf[65536];
    for (;;) {
        // The text gathered so far gives the offset, so a short read or an interrupted call
        // resumes at the right byte.
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "idxread: cannot read the catalogue %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    if (text.find('\0') != std::string::npos) return bad_line(path, 1, "not a text file");
    std::vector<std::string> lines = split(text, '\n');
    // A final newline leaves an empty last part that is no line of the file; dropping it keeps
    // lines.size() right for the message below.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    bool header = false;
    for (size_t i = 0; i < lines.size(); i++) {
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        const int line_no = static_cast<int>(i) + 1;
        std::string line = lines[i];
        // Without this, a file with CRLF line ends would fail the exact header comparison, and its
        // entry counts would end in a stray character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            if (line == "zelvo-catalogue 1 genbank") cat->embl = 0;
            else if (line == "zelvo-catalogue 1 embl") cat->embl = 1;
            else return bad_line(path, line_no, "expected \"zelvo-catalogue 1 genbank\" or \"zelvo-catalogue 1 embl\"");
            header = true;
            continue;
        }
        if (!parse_database_line(path, line_no, line, cat)) return false;
    }
    if (!header) return bad_line(path, 1, "empty catalogue: expected \"zelvo-catalogue 1 genbank\" or \"zelvo-catalogue 1 embl\"");
    if (cat->databases.empty()) return bad_line(path, static_cast<int>(lines.size()), "the catalogue names no database");
    return true;
}

int catalogue_main(const std::vector<std::string> &db_options, const std::string &catalogue_option,
                   const catalogue_command &cmd)
{
    if (!catalogue_option.empty() && !db_options.empty()) {
        std::fprintf(stderr, "idxread: --catalogue and --db exclude each other\n");
        return 1;
    }
    catalogue cat;
    // These databases share the one gcgzelvo directory, and embl stays -1, so the first database
    // opened decides the format the others must have.
    if (db_options.size() > 1) {
        const char *div = std::getenv("gcgzelvo");
        for (const std::string &d : db_options) {
            catalogue_database db;
            db.dir = d;
            db.divisions_dir = div != nullptr ? div : "";
            db.where = "--db " + d;
            cat.databases.push_back(db);
        }
        return catalogue_run(cat, cmd);
    }
    std::string path = catalogue_option;
    // The environment counts only when neither option is given. A single --db leaves path empty
    // and so returns -1, even with ZELVO_CATALOGUE set.
    if (path.empty() && db_options.empty()) {
        const char *env = std::getenv("ZELVO_CATALOGUE");
        if (env != nullptr) path = env;
    }
    if (path.empty()) return -1;
    if (!catalogue_read(path, &cat)) return 1;
    return catalogue_run(cat, cmd);
}
