// Loader: the flat-file line reader of every line processor: lines and pieces of lines of in_flat, whole lines, multi-line fields.
#include "lines/flat_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/idxload.h"
#include "entry/entry.h"
#include "zelvo.h"

int read_flat_line(char *line, int size)
{
    if (size < 1) return 0;
    int n = 0;
    if (in_flat == nullptr || size < 2 || (n = div_fgets(in_flat, line, size, DIVLINE_PIECE)) == 0) {
        line[0] = 0;
        return 0;
    }
    // A file with CRLF line ends reads as one with LF ends: otherwise the
    // carriage return stays on the last word of every line (an accession
    // number that is then never found).
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
        line[n - 2] = '\n';
        line[n - 1] = 0;
    }
    return 1;
}

std::string join_physical_line(char *line, int size)
{
    std::string whole(line);
    while (size >= 2 && std::strlen(line) == static_cast<size_t>(size - 1) && line[size - 2] != '\n') {
        if (!read_flat_line(line, size)) break;
        if (whole.size() < MAX_JOINED_LINE) whole.append(line, std::min(std::strlen(line), MAX_JOINED_LINE));
    }
    if (whole.size() > MAX_JOINED_LINE) whole.resize(MAX_JOINED_LINE);
    return whole;
}

int entry_next_line(char *line, int size)
{
    size_t n = strnlen(line, static_cast<size_t>(size));
    if (in_flat != nullptr && size >= 2 && n == static_cast<size_t>(size - 1) && line[n - 1] != '\n') {
        std::string rest;
        div_getline(in_flat, rest, 0);
    }
    return read_flat_line(line, size);
}

// Removes the newline (and a carriage return before it) and trailing blanks.
void strip_line_end(std::string &s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
}

std::string line_text_from(char *line, int size, size_t column)
{
    std::string whole = join_physical_line(line, size);
    strip_line_end(whole);
    return whole.size() > column ? whole.substr(column) : std::string();
}

int gather_text_lines(char *line, int size, int column, char *out, int limit, int comma_break)
{
    char rec_type[3] = {line[0], line[0] != 0 ? line[1] : '\0', 0};
    size_t n = 0;
    out[0] = 0;
    bool first = true;
    for (;;) {
        std::string text = line_text_from(line, size, static_cast<size_t>(column));
        std::string piece;
        if (!first) {
            if (comma_break) {
                // Lines are wrapped at blanks, so a name may go on from one
                // line to the next ("de" / "Kleine,A."): only a line that ends
                // a name (with its comma, its initials' "." or a ";") ends it.
                char last = n == 0 ? ',' : out[n - 1];
                if (last == '.' || last == ';') piece = " ,";
                else if (last != ',' && (text.empty() || text[0] != ' ')) piece = " ";
            } else {
                piece = " ";
            }
        }
        piece += text;
        if (n + piece.size() > static_cast<size_t>(limit)) {
            std::fprintf(log_file, "Warning: increase parameter MEM_ONE_REC_TYPE\n");
            non_chargee = 1;
            return 1;
        }
        std::memcpy(out + n, piece.data(), piece.size());
        n += piece.size();
        out[n] = 0;
        if (!entry_next_line(line, size)) return 0;
        bool continuation = genbank ? line[0] == ' ' && line[1] != 0 && line[2] == ' '
                                    : line[0] != 0 && line[0] == rec_type[0] && line[1] == rec_type[1];
        if (!continuation) return 0;
        first = false;
    }
}
