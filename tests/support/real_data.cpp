// The real sequence libraries of the shared data: where they lie and which division files they hold.
#include "real_data.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

// Describes each library as a row of constants, from which the functions below derive folders,
// files and division names. Tests can thus be written once and run over any row. An absent library
// gives empty lists, not an error.
const real_library real_genbank{.dir = "genbank", .extension = ".seq", .annotations = ".seq",
                                .first_line = "LOCUS", .embl = false, .gcg = false};
const real_library real_embl{.dir = "embl", .extension = ".dat", .annotations = ".dat",
                             .first_line = "ID   ", .embl = true, .gcg = false};
const real_library real_gcg_genbank{.dir = "gcg-genbank", .extension = ".seq", .annotations = ".ref",
                                    .first_line = "LOCUS", .embl = false, .gcg = true};

std::string real_data_dir(const real_library &lib)
{
    return std::string(ZELVO_SHARED_DATA) + "/" + lib.dir;
}

std::string real_data_file(const real_library &lib, const std::string &file_name)
{
    return real_data_dir(lib) + "/" + file_name;
}

bool real_data_present(const real_library &lib)
{
    return fs::is_directory(real_data_dir(lib));
}

std::vector<std::pair<std::string, std::string>> real_division_files(const real_library &lib)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Iterating over a missing directory would throw, so absence is settled first.
    if (!real_data_present(lib)) return out;
    // In a GCG library ba.ref and ba.seq make one division, because only the ".seq" file matches
    // extension.
    for (const auto &e : fs::directory_iterator(real_data_dir(lib)))
        if (e.path().extension() == lib.extension) out.emplace_back(e.path().stem(), e.path());
    // Directory order is unspecified; sorting keeps the order of divisions the same everywhere.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> real_division_names(const real_library &lib)
{
    std::vector<std::string> out;
    for (const auto &f : real_division_files(lib)) out.push_back(f.first);
    return out;
}

void PrintTo(const real_library &lib, std::ostream *os)
{
    *os << lib.dir;
}

std::string real_library_name(const ::testing::TestParamInfo<real_library> &info)
{
    std::string n = info.param.dir;
    // GoogleTest does not accept '-' in test names: "gcg-genbank" becomes "gcggenbank".
    n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
    return n;
}
