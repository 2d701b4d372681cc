// Prefix test for lines, names and records.
#pragma once

#include <cstring>
#include <string_view>

// A line or a record buffer that need not be terminated: the comparison stops
// at the first difference, so it never reads past the prefix's length.
inline bool starts_with(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A view or a std::string (which may hold NULs).
inline bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
