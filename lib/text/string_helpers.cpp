// String helpers for flat-file text: blank-insensitive comparison, blank removal, trimming, upper-casing.
#include <cctype>
#include <cstring>

#include "text/annots.h"
#include "db/records.h"

namespace {

// Length of s within its first len characters, stopping at a NUL.
int bounded_length(const char *s, int len)
{
    if (!s || len <= 0) return 0;
    const void *nul = std::memchr(s, 0, static_cast<size_t>(len));
    return nul ? static_cast<int>(static_cast<const char *>(nul) - s) : len;
}

}  // namespace

int strcmptrail(const char *s1, int len1, const char *s2, int len2)
{
    len1 = bounded_length(s1, len1);
    len2 = bounded_length(s2, len2);
    int common = len1 < len2 ? len1 : len2;
    for (int i = 0; i < common; ++i) {
        // Signed characters, as the callers' sort orders expect.
        signed char c1 = static_cast<signed char>(s1[i]);
        signed char c2 = static_cast<signed char>(s2[i]);
        if (c1 != c2) return c1 - c2;
    }
    if (len1 == len2) return 0;
    const char *longer = len1 > len2 ? s1 : s2;
    int longer_len = len1 > len2 ? len1 : len2;
    for (int i = common; i < longer_len; ++i)
        if (longer[i] != ' ') return len1 > len2 ? 1 : -1;
    return 0;
}

char *compact(char *s)
{
    if (!s) return s;
    char *out = s;
    for (const char *in = s; *in; ++in)
        if (*in != ' ') *out++ = *in;
    *out = 0;
    return s;
}

int trim_key(char *s)
{
    if (!s) return 0;
    int n = static_cast<int>(std::strlen(s));
    while (n > 0 && s[n - 1] == ' ') s[--n] = 0;
    return n;
}

void majuscules(char *s)
{
    if (!s) return;
    for (; *s; ++s) *s = upper_ascii(*s);
}
