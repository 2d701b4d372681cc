// Author surnames as the database files them: the next surname of an author text, and a surname cut to its stored width.
//
// The loader files references' authors with these, and readers look an
// author up with them, so that a name given by a user finds the record the
// loader made for it.
#include "text/author_names.h"

#include <cstring>

#include "db/records.h"
#include "text/annots.h"

namespace {

// First occurrence of pat in [from, end) of text, or -1.  The range lies
// within the text's own characters (no NUL before end); memmem rather than a
// compare at every position, since " AND " is looked for from each name of an
// author list to its end.
int find_in(const char *text, int from, int end, const char *pat)
{
    size_t n = std::strlen(pat);
    if (from < 0 || end - from < static_cast<int>(n)) return -1;
    const void *at = memmem(text + from, static_cast<size_t>(end - from), pat, n);
    return at != nullptr ? static_cast<int>(static_cast<const char *>(at) - text) : -1;
}

}   // namespace

const char *next_auth_name(const char *text, char *out, int max, int first_only)
{
    if (max >= 1) out[0] = 0;
    if (text == nullptr) return nullptr;
    int len = static_cast<int>(std::strlen(text));
    int p = 0;
    for (;;) {
        // 1. the next piece
        while (p < len && (text[p] == ',' || text[p] == ' ')) ++p;
        if (p >= len) return nullptr;
        // 2. it ends at the first comma, else the first semicolon, else the end
        const char *e = std::strchr(text + p, ',');
        if (e == nullptr) e = std::strchr(text + p, ';');
        int end = e != nullptr ? static_cast<int>(e - text) : len;
        const char *finish = end < len ? text + end + 1 : nullptr;
        int c = end - 1;
        // 3. only the first author is wanted: the piece stops before " AND "
        if (first_only) {
            int a = find_in(text, p, len, " AND ");
            if (a >= 0 && a + 3 <= c) c = a - 1;
        }
        if (c < p) return finish;
        // 4. a generation suffix after initials
        if (find_in(text, p, c, ".") >= 0) {
            static const char *const suffixes[] = {" III", " 3RD", " II", " 2ND", " ET"};
            for (const char *s : suffixes) {
                int n = static_cast<int>(std::strlen(s));
                if (c - n + 1 >= p && std::strncmp(text + c - n + 1, s, static_cast<size_t>(n)) == 0) {
                    c = c - n + 1;
                    break;
                }
            }
        }
        // 5. trailing initials
        int step_start = c;
        for (;;) {
            while (c >= p && text[c] == ' ') --c;
            if (c < p) return finish;
            if (!(text[c] == '.' || (c > p && text[c - 1] == '.'))) break;
            --c;
            step_start = c;
            int word = c;
            while (word >= p && text[word] != ' ') --word;
            if (word < p) {
                // A piece of initials only: without first_only it names
                // nobody; the first author keeps its first letter.
                if (!first_only) return finish;
                c = step_start;
            } else {
                c = word;
            }
            if (c < p) return finish;
        }
        // 6. a connective: the next name starts after it
        int a = find_in(text, p > 0 ? p - 1 : p, len, " AND ");
        if (a >= 0 && a + 3 <= c) return text + a + 5;
        // 7. a leading initial glued to the name
        if (text[p] == '.') {
            ++p;
            continue;
        }
        if (p + 1 < len && text[p + 1] == '.') {
            p += 2;
            continue;
        }
        // 8. the surname
        int n = c - p + 1;
        if (n > max - 1) n = max - 1;
        if (n > 0) {
            std::memcpy(out, text + p, static_cast<size_t>(n));
            out[n] = 0;
        }
        return finish;
    }
}

char *format_auteur(char *name)
{
    if (std::strlen(name) > AUT_NAMELEN) name[AUT_NAMELEN] = 0;
    trim_key(name);
    return name;
}
