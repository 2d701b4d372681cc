// Death-test patterns built from the fixed fatal messages.
#include "fatal_pattern.h"

#include <cstring>

std::string fatal_pattern(const char *fmt, std::initializer_list<std::string> parts)
{
    std::string out;
    auto part = parts.begin();
    for (const char *p = fmt; *p != 0; ++p) {
        if (*p == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (*p == '%') {
            // Flags, width, precision and length up to the conversion letter.
            ++p;
            while (*p != 0 && std::strchr("-+ #0123456789.hlLqjzt", *p) != nullptr) ++p;
            if (*p == 0) break;
            out += part != parts.end() ? *part++ : std::string(".*");
        } else {
            if (std::strchr(".[]{}()*+?^$|\\", *p) != nullptr) out += '\\';
            out += *p;
        }
    }
    return out;
}
