// Fatal messages as the tests expect them: formatted from the fixed texts, or turned into death-test patterns.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

// The message fmt formatted with args, as the program writes it.
template <typename... Args>
std::string fatal_text(const char *fmt, Args... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return fmt;
    } else {
        int n = std::snprintf(nullptr, 0, fmt, args...);
        std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        std::snprintf(s.data(), s.size() + 1, fmt, args...);
        return s;
    }
}

// A pattern for EXPECT_EXIT that matches message fmt: its literal text escaped,
// its conversions (%s, %d, %.20s, %lld, ...) replaced in order by parts, which
// are patterns themselves (".*SHORTL", "[0-9]+", "7"); conversions past the last
// part match anything.
std::string fatal_pattern(const char *fmt, std::initializer_list<std::string> parts = {});
