// Test names for the rows of a parameterised case table, made from the row's own description.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// why with every character outside [A-Za-z0-9_] turned into '_' ("codon start 2" -> "codon_start_2").
std::string case_name(std::string_view why);

// For rows without a description: the row's index, then at most 40 characters
// of one of its inputs made a name (row 3 of "AB  " -> "3_AB__").
std::string case_name(size_t index, std::string_view input);

// Name generator for INSTANTIATE_TEST_SUITE_P over rows with a `why` field.
struct case_name_of_why {
    template <class Info>
    std::string operator()(const Info &info) const
    {
        return case_name(info.param.why);
    }
};
