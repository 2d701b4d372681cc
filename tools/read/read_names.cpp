// Names given in a file or on standard input: "@FILE" and "-" among a command's names stand for the names they hold, one a line.
#include "read/read.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct file_closer {
    void operator()(FILE *f) const
    {
        if (f != nullptr && f != stdin) std::fclose(f);
    }
};

// Blanks and the CR of a CRLF line around a name are not part of it.
std::string trimmed(const std::string &line)
{
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = line.find_last_not_of(" \t\r");
    return line.substr(a, b - a + 1);
}

bool read_names_of(FILE *f, std::vector<std::string> *out)
{
    std::string line;
    int c;
    for (;;) {
        c = std::getc(f);
        if (c == EOF || c == '\n') {
            std::string name = trimmed(line);
            if (!name.empty()) out->push_back(name);
            line.clear();
            if (c == EOF) break;
        } else {
            line += static_cast<char>(c);
        }
    }
    return !std::ferror(f);
}

}   // namespace

bool read_expand_names(const std::vector<std::string> &words, std::vector<std::string> *names, std::string *why)
{
    bool stdin_used = false;
    for (const std::string &w : words) {
        if (w != "-" && (w.size() < 2 || w[0] != '@')) {
            names->push_back(w);
            continue;
        }
        if (w == "-") {
            if (stdin_used) {
                *why = "- (standard input) given twice";
                return false;
            }
            stdin_used = true;
            if (!read_names_of(stdin, names)) {
                *why = std::string("cannot read names from standard input: ") + std::strerror(errno);
                return false;
            }
            continue;
        }
        std::unique_ptr<FILE, file_closer> f(std::fopen(w.c_str() + 1, "r"));
        if (!f) {
            *why = "cannot open the names file " + w.substr(1) + ": " + std::strerror(errno);
            return false;
        }
        if (!read_names_of(f.get(), names)) {
            *why = "cannot read the names file " + w.substr(1) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}
