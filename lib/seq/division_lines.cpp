// Line reading of division files: lines and pieces of lines, NUL bytes read as blanks, never past the newline.
#include "seq/divlines.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads bytes of f into dst until a newline has been stored or room bytes are
// held; NUL becomes a blank.  Returns the count held; *newline tells whether
// the last byte held is the line's newline, *any whether a byte was read.  dst
// has room + 1 bytes.  One fgets rather than a byte at a time (this reads every
// line of a division): dst is filled with newlines first, so that the
// terminator fgets writes is its last NUL byte even when the line holds NUL
// bytes of its own.
size_t read_bytes(FILE *f, char *dst, size_t room, bool *newline, bool *any)
{
    *newline = false;
    if (room == 0) return 0;
    std::memset(dst, '\n', room + 1);
    if (std::fgets(dst, static_cast<int>(room + 1), f) == nullptr) return 0;
    *any = true;
    const char *end = static_cast<const char *>(memrchr(dst, 0, room + 1));
    size_t n = end != nullptr ? static_cast<size_t>(end - dst) : room;
    // NUL bytes are rare: looked for first, replaced only when there is one.
    if (std::memchr(dst, 0, n) != nullptr) std::replace(dst, dst + n, '\0', ' ');
    *newline = n > 0 && dst[n - 1] == '\n';
    return n;
}

// Reads and drops the rest of the current line.
void drop_rest(FILE *f)
{
    int c;
    while ((c = getc_unlocked(f)) != EOF && c != '\n') {
    }
}

}   // namespace

int div_fgets(FILE *f, char *buf, int size, int rest)
{
    if (buf == nullptr || size < 1) return 0;
    buf[0] = 0;
    if (f == nullptr || size < 2) return 0;
    bool newline = false, any = false;
    size_t n = read_bytes(f, buf, static_cast<size_t>(size - 1), &newline, &any);
    buf[n] = 0;
    if (n > 0 && !newline && rest == DIVLINE_WHOLE) drop_rest(f);
    return static_cast<int>(n);
}

bool div_getline(FILE *f, std::string &line, size_t cap, bool *cut)
{
    int64_t consumed = 0;
    return div_getline_counted(f, line, cap, cut, &consumed);
}

bool div_getline_counted(FILE *f, std::string &line, size_t cap, bool *cut, int64_t *consumed)
{
    line.clear();
    if (cut != nullptr) *cut = false;
    if (f == nullptr) return false;
    bool any = false;
    // Whole pieces of the line at a time rather than a byte at a time.  The
    // piece is filled with newlines first, so that the terminator fgets writes
    // is its last NUL byte even when the line holds NUL bytes of its own.
    char piece[256];
    for (;;) {
        std::memset(piece, '\n', sizeof piece);
        if (std::fgets(piece, sizeof piece, f) == nullptr) break;
        any = true;
        const char *end = static_cast<const char *>(memrchr(piece, 0, sizeof piece));
        size_t n = static_cast<size_t>(end - piece);
        *consumed += static_cast<int64_t>(n);
        bool eol = n > 0 && piece[n - 1] == '\n';
        size_t keep = eol ? n - 1 : n;
        size_t room = cap > line.size() ? cap - line.size() : 0;
        if (keep > room) {
            if (cut != nullptr) *cut = true;
            keep = room;
        }
        size_t old = line.size();
        line.append(piece, keep);
        if (std::memchr(piece, 0, keep) != nullptr)
            std::replace(line.begin() + static_cast<std::ptrdiff_t>(old), line.end(), '\0', ' ');
        if (eol) break;
    }
    return any;
}
