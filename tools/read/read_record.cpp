// idxread record, and the description and versions of an entry: its text read straight from its division file.
//
// The annotation reader of the library keeps lines in a buffer of fixed width;
// `record` promises the entry byte for byte, so the division file is read here
// directly, from the entry's first line (its annotation address) on.
#include "read/read.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zelvo.h"
#include "db/division_names.h"
#include "text/starts_with.h"

namespace {

struct file_closer {
    void operator()(FILE *f) const
    {
        if (f != nullptr) std::fclose(f);
    }
};

// Path of the file holding the annotation lines of division rank.
std::string annotation_file(int rank)
{
    const char *dir = std::getenv("gcgzelvo");
    std::string path = dir != nullptr ? dir : "";
    if (!path.empty() && path.back() != '/') path += '/';
    const char *ext = !flat_format ? ".ref" : (embl || nbrf || swissprot) ? ".dat" : ".seq";
    return division_file_path(path, gcgname[rank], ext);
}

// Reads one line with its end of line ("" at the end of the file).
std::string next_line(FILE *f)
{
    char *buf = nullptr;
    size_t size = 0;
    ssize_t n = ::getline(&buf, &size, f);   // keeps NUL bytes, unlike fgets
    std::string line = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    std::free(buf);
    return line;
}

std::string strip(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a);
}

}   // namespace

namespace {

// The lines that end an entry's head: its features and its sequence follow.
bool ends_head(const std::string &line)
{
    return starts_with(line, "FEATURES") || starts_with(line, "FH   ") || starts_with(line, "ORIGIN") ||
           starts_with(line, "SQ   ");
}

// The entry's lines, all of them or (head_only) those before its features and sequence.
bool entry_lines(int entry, bool head_only, std::string *text, std::string *why)
{
    text->clear();
    long long offset = 0;
    int rank = -1;
    read_annot_address(entry, &offset, &rank);
    if (rank < 0 || rank > divisions) {
        *why = "it has no address in a division";
        return false;
    }
    std::string path = annotation_file(rank);
    std::unique_ptr<FILE, file_closer> f(div_open(path));
    if (!f) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        *why = "cannot reach offset " + std::to_string(offset) + " of " + path;
        return false;
    }
    bool first = true;
    for (;;) {
        std::string line = next_line(f.get());
        if (line.empty()) break;
        // The next entry's first line ends an entry that lacks its "//".
        if (!first && (starts_with(line, ">>>>") || starts_with(line, "LOCUS ") || starts_with(line, "ID   "))) break;
        first = false;
        if (head_only && ends_head(line)) break;
        *text += line;
        if (starts_with(line, "//")) break;
    }
    if (std::ferror(f.get())) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (text->empty()) {
        *why = "nothing at offset " + std::to_string(offset) + " of " + path;
        return false;
    }
    return true;
}

}   // namespace

std::string read_annotation_file(int rank) { return annotation_file(rank); }

bool read_entry_text(int entry, std::string *text, std::string *why) { return entry_lines(entry, false, text, why); }

void read_entry_description(int entry, std::string *description, std::vector<std::string> *versions)
{
    description->clear();
    versions->clear();
    std::string text, why;
    // What is read here lies before the features, which may be most of the entry.
    if (!entry_lines(entry, true, &text, &why)) return;
    bool in_definition = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        bool genbank_more = in_definition && starts_with(line, "            ");
        if (starts_with(line, "DEFINITION") || starts_with(line, "DE   ") || genbank_more) {
            std::string piece = strip(line.size() > 12 && line[0] == 'D' && line[1] == 'E' && line[2] == 'F'
                                          ? line.substr(12)
                                          : line.size() > 5 ? line.substr(5) : "");
            if (!piece.empty()) *description += (description->empty() ? "" : " ") + piece;
            in_definition = starts_with(line, "DEFINITION") || genbank_more;
            continue;
        }
        in_definition = false;
        if (starts_with(line, "VERSION ") || starts_with(line, "SV   ")) {
            std::string v = strip(line.substr(line[0] == 'V' ? 7 : 2));
            size_t blank = v.find(' ');
            if (!v.empty()) versions->push_back(v.substr(0, blank));
        } else if (starts_with(line, "ID   ")) {
            // "ID   X59796; SV 1; linear; ..." names the version of the primary accession.
            size_t sv = line.find("; SV ");
            size_t semi = line.find(';');
            if (sv != std::string::npos && semi != std::string::npos) {
                std::string acc = strip(line.substr(5, semi - 5));
                size_t end = line.find(';', sv + 5);
                std::string n = strip(line.substr(sv + 5, end == std::string::npos ? std::string::npos : end - sv - 5));
                if (!acc.empty() && !n.empty()) versions->push_back(acc + "." + n);
            }
        } else if (starts_with(line, "ORIGIN") || starts_with(line, "SQ   ") || starts_with(line, "FEATURES") ||
                   starts_with(line, "FH   ")) {
            break;
        }
    }
}

int idxread_record(FILE *out, const std::string &name)
{
    std::vector<int> entries = read_resolve_entries(name);
    if (entries.empty()) {
        read_report_unknown("entry, subsequence or accession", name);
        return READ_NOT_FOUND;
    }
    int status = READ_OK;
    for (int e : entries) {
        std::string text, why;
        if (!read_entry_text(e, &text, &why)) {
            std::fprintf(stderr, "idxread: the lines of %s cannot be read: %s\n",
                         read_name(psub + SUB_NAME, SUB_NAMELEN).c_str(), why.c_str());
            status = READ_NOT_FOUND;
            continue;
        }
        std::fwrite(text.data(), 1, text.size(), out);
    }
    return status;
}
