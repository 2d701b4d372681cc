// Test names for the rows of a parameterised case table.
#include "case_name.h"

std::string case_name(std::string_view why)
{
    std::string n;
    for (char c : why) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        n += ok ? c : '_';
    }
    return n.empty() ? std::string("empty") : n;
}
