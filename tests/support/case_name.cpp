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

std::string case_name(size_t index, std::string_view input)
{
    std::string n = std::to_string(index);
    if (!input.empty()) n += "_" + case_name(input.substr(0, 40));
    return n;
}
