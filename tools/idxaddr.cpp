// idxaddr: writes the address file that idxload reads, from flat GenBank or EMBL division files.
//
// For every file given, in order: a line with the division name, one line per
// entry with the byte offset of its first line ("LOCUS" or "ID"), then "//".
// Every file is read through before anything is written, so a refused file
// leaves no half-made address file behind.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/dbcreate.h"
#include "db/division_names.h"
#include "exit_status.h"
#include "cli/command_line.h"
#include "seq/divstream.h"

namespace {

const char help_text[] =
    "Usage: idxaddr FILE... [-o ADDRESS-FILE]\n"
    "\n"
    "Writes the address file that \"idxload a ADDRESS-FILE\" loads: for every flat\n"
    "GenBank (.seq) or EMBL (.dat) division file, the division name, the byte offset\n"
    "of every entry's first line (LOCUS or ID), one a line, then \"//\":\n"
    "\n"
    "  SAMPLE\n"
    "  0\n"
    "  843\n"
    "  //\n"
    "\n"
    "The division name is the file name without its directory and extension,\n"
    "upper-cased (sample.seq gives SAMPLE): idxload finds $gcgzelvo/NAME.seq\n"
    "whatever the case of the file name when only one file matches; otherwise the\n"
    "name keeps the case of the file name, and a note says so.  Give idxinit the\n"
    "same names.\n"
    "\n"
    "A file compressed with bgzip (NAME.seq.gz, read when NAME.seq is not there) is\n"
    "read as its text, and its index NAME.seq.gz.gzi is made when it is missing or\n"
    "older than the file.  A file that is otherwise compressed (plain gzip, bzip2,\n"
    "xz, zstd), binary, or that holds no entry is refused with a message, and then\n"
    "no address file is written.\n"
    "\n"
    "Options:\n"
    "  -o ADDRESS-FILE   write to ADDRESS-FILE (default: standard output)\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Exit status: 0 written; 1 bad command line or a file refused.\n";

struct file_closer {
    void operator()(FILE *f) const
    {
        if (f != nullptr) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Offsets above this cannot be written in an address file: idxload reads them as 32-bit numbers.
constexpr uint64_t MAX_OFFSET = 4294967295u;

struct division_file {
    std::string path, name;
    std::vector<uint64_t> offsets;
};

int refuse(const std::string &path, const std::string &why)
{
    std::fprintf(stderr, "idxaddr: %s: %s\n", path.c_str(), why.c_str());
    return exit_failure;
}

// Name of a compression format whose magic number starts the file, or null.
const char *compression_of(const unsigned char *b, size_t n)
{
    if (n >= 2 && b[0] == 0x1f && b[1] == 0x8b) return "gzip";
    if (n >= 2 && b[0] == 0x1f && b[1] == 0x9d) return "compress (.Z)";
    if (n >= 3 && std::memcmp(b, "BZh", 3) == 0) return "bzip2";
    if (n >= 6 && std::memcmp(b, "\xfd" "7zXZ\0", 6) == 0) return "xz";
    if (n >= 4 && std::memcmp(b, "\x28\xb5\x2f\xfd", 4) == 0) return "zstd";
    if (n >= 4 && std::memcmp(b, "PK\x03\x04", 4) == 0) return "zip";
    return nullptr;
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The division name of a file: its name without extension, upper-cased when
// that names the same file for idxload (which finds NAME plus the extension in
// the division directory whatever the case of the file name, when only one
// file matches), as it stands otherwise.
std::string division_name_of(const std::string &path, std::string *note)
{
    std::string base = base_name(path);
    // NAME.seq.gz is the compressed NAME.seq: the same division.
    std::string gz;
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".gz") == 0) {
        gz = ".gz";
        base.resize(base.size() - 3);
    }
    size_t dot = base.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    std::string upper = stem;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == stem) return stem;
    std::string dir = path.substr(0, path.size() - base.size() - gz.size());
    struct stat a, b;
    if (::stat(path.c_str(), &a) == 0 && ::stat((division_file_path(dir, upper, ext) + gz).c_str(), &b) == 0 &&
        a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return upper;
    *note = "division " + stem + " keeps the case of its file name: idxload looks for " + stem + ext +
            " (rename the file " + upper + ext + " to have the division called " + upper + ")";
    return stem;
}

// Reads a whole division file, noting the offset of every line that starts an
// entry.  The first such line decides the format: "LOCUS" (GenBank) or "ID   "
// (EMBL); lines of the other kind are then ordinary lines.
int scan(division_file &d)
{
    file_ptr f(div_open(d.path, DIVOPEN_SEQUENTIAL));
    if (!f) return refuse(d.path, std::string("cannot open it: ") + std::strerror(errno));
    struct stat st;
    if (::fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) return refuse(d.path, "is a directory");

    std::vector<unsigned char> buf(1 << 16);
    uint64_t pos = 0;          // offset of buf[0] in the file
    bool at_line_start = true;
    std::string head;          // the start of the current line, enough to tell its kind
    uint64_t line_start = 0;
    int kind = 0;              // 0 unknown, 1 GenBank, 2 EMBL
    auto end_of_head = [&]() {
        bool genbank = head.rfind("LOCUS", 0) == 0 && (head.size() == 5 || head[5] == ' ' || head[5] == '\t');
        bool embl = head.rfind("ID   ", 0) == 0;
        if (kind == 0 && (genbank || embl)) kind = genbank ? 1 : 2;
        if ((kind == 1 && genbank) || (kind == 2 && embl)) d.offsets.push_back(line_start);
    };
    bool first = true;
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
        if (n == 0) break;
        if (first) {
            first = false;
            if (const char *c = compression_of(buf.data(), n))
                return refuse(d.path, std::string("is ") + c + "-compressed: decompress it first (idxload reads "
                                                                 "plain text division files)");
            // A stray NUL or control byte may stand in a flat file, as idxload
            // reads it; many of them make a binary file.
            size_t controls = 0;
            for (size_t i = 0; i < n; i++)
                if (buf[i] < 0x20 && buf[i] != '\n' && buf[i] != '\r' && buf[i] != '\t' && buf[i] != '\f' &&
                    buf[i] != '\v')
                    controls++;
            if (controls * 50 > n)
                return refuse(d.path, "is a binary file (" + std::to_string(controls) +
                                          " NUL or control bytes in its first " + std::to_string(n) +
                                          "), not a flat GenBank or EMBL division");
        }
        for (size_t i = 0; i < n; i++) {
            unsigned char c = buf[i];
            if (at_line_start) {
                line_start = pos + i;
                head.clear();
                at_line_start = false;
            }
            if (c == '\n') {
                end_of_head();
                at_line_start = true;
                head = "\n";   // marks the head as done
            } else if (head.size() < 6 && head != "\n") {
                head += static_cast<char>(c);
            }
        }
        pos += n;
    }
    if (std::ferror(f.get())) return refuse(d.path, std::string("cannot read it: ") + std::strerror(errno));
    if (!at_line_start && head != "\n") end_of_head();
    if (d.offsets.empty())
        return refuse(d.path, "holds no entry (no line starts with LOCUS or ID): not a flat division file");
    if (d.offsets.back() > MAX_OFFSET)
        return refuse(d.path, "has entries beyond 4 GB, which an address file cannot name: split the file");
    return exit_ok;
}

int usage(const std::string &why)
{
    std::fprintf(stderr, "idxaddr: %s\n(idxaddr --help says how to use it)\n", why.c_str());
    return exit_failure;
}

}   // namespace

int main(int argc, char **argv)
{
    std::vector<division_file> files;
    std::string output;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help_text, stdout);
            return exit_ok;
        }
        if (cli_version(argv[i], "idxaddr")) return exit_ok;
        if (a == "-o") {
            if (i + 1 >= argc || argv[i + 1][0] == 0) return usage("-o needs the name of the address file");
            if (!output.empty()) return usage("-o given twice");
            output = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            files.push_back({a, "", {}});
        }
    }
    if (files.empty()) return usage("no division file given");
    // The index of a compressed division is made here, before idxload needs it.
    div_index_writes(true);

    for (division_file &d : files) {
        std::string note;
        d.name = division_name_of(d.path, &note);
        std::string why = division_name_check(d.name);
        if (!why.empty()) return refuse(d.path, "its name gives the division name \"" + d.name + "\": " + why);
        for (const division_file &other : files) {
            if (&other == &d) break;
            if (other.name == d.name) return refuse(d.path, "gives the division " + d.name + " a second time");
        }
        if (int status = scan(d); status != exit_ok) return status;
        if (!note.empty()) std::fprintf(stderr, "idxaddr: note: %s\n", note.c_str());
    }

    file_ptr out_file;
    FILE *out = stdout;
    if (!output.empty()) {
        out_file.reset(std::fopen(output.c_str(), "w"));
        if (!out_file) return refuse(output, std::string("cannot create it: ") + std::strerror(errno));
        out = out_file.get();
    }
    for (const division_file &d : files) {
        std::fprintf(out, "%s\n", d.name.c_str());
        for (uint64_t o : d.offsets) std::fprintf(out, "%llu\n", static_cast<unsigned long long>(o));
        std::fputs("//\n", out);
    }
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    if (out_file) ok = std::fclose(out_file.release()) == 0 && ok;
    if (!ok && output.empty()) {
        std::fprintf(stderr, "idxaddr: cannot write standard output: %s\n", std::strerror(errno));
        return exit_failure;
    }
    if (!ok) return refuse(output, std::string("cannot write: ") + std::strerror(errno));
    return exit_ok;
}
