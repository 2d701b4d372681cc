// Division names: the one check of a name, and the division file of a name whatever the case of the file.
#include "db/division_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>

namespace {

bool is_file(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ends_with_ignoring_case(const std::string &s, const char *suffix)
{
    size_t n = std::char_traits<char>::length(suffix);
    return s.size() > n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

struct dir_closer {
    void operator()(DIR *d) const
    {
        if (d != nullptr) ::closedir(d);
    }
};

}   // namespace

std::string division_name_check(const std::string &name)
{
    if (name.empty()) return "empty name";
    if (name.size() > static_cast<size_t>(DIVISION_NAME_MAX)) return "longer than 15 characters";
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f) return "blanks and control characters are not allowed";
        if (c == '/') return "a division name is a file base name, without '/'";
    }
    if (name == "." || name == "..") return "a division name is a file base name, not a directory";
    // The extensions of division files and of compressed files: the name is
    // what comes before them.
    static const char *const extensions[] = {".seq", ".dat", ".ref", ".gz", ".bgz", ".bz2", ".xz", ".zst", ".zip"};
    for (const char *ext : extensions)
        if (ends_with_ignoring_case(name, ext))
            return "a division name is its file name without the extension (" +
                   name.substr(0, name.size() - std::char_traits<char>::length(ext)) + " for " + name + ")";
    return "";
}

std::string division_file_path(const std::string &dir, const std::string &name, const std::string &ext,
                               int *matches)
{
    if (matches != nullptr) *matches = 0;
    std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::string wanted = name + ext;
    std::string exact = prefix + wanted;
    if (is_file(exact)) return exact;
    // A division kept compressed is NAME.gz beside where NAME would be (the
    // stream layer opens it for NAME): it is matched the same way.
    if (is_file(exact + ".gz")) return exact;
    std::unique_ptr<DIR, dir_closer> d(::opendir(prefix.empty() ? "." : prefix.c_str()));
    if (!d) return exact;
    std::string found, found_gz;
    int count = 0, count_gz = 0;
    std::string wanted_gz = wanted + ".gz";
    while (struct dirent *e = ::readdir(d.get())) {
        bool plain = ::strcasecmp(e->d_name, wanted.c_str()) == 0;
        bool gz = !plain && ::strcasecmp(e->d_name, wanted_gz.c_str()) == 0;
        if ((!plain && !gz) || !is_file(prefix + e->d_name)) continue;
        if (plain) {
            found = e->d_name;
            count++;
        } else {
            found_gz = e->d_name;
            count_gz++;
        }
    }
    if (count == 0 && count_gz == 1) {
        found = found_gz.substr(0, found_gz.size() - 3);
        count = 1;
    }
    if (matches != nullptr) *matches = count;
    return count == 1 ? prefix + found : exact;
}
