// The real sequence libraries of the shared data, described once for every test that reads them in place.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// One library of division files under the shared data.  A GCG library keeps
// each division in two files: `annotations` (".ref", the annotation lines
// behind ">>>>NAME" headers) and `extension` (".seq", the headers and residues);
// a flat library has one file per division and both extensions are the same.
struct real_library {
    const char *dir;           // under the shared data; with '-' left out, the name of its tests
    const char *extension;     // of the files that name the divisions
    const char *annotations;   // of the files holding the annotation lines
    const char *first_line;    // what the first line of each entry of a flat file begins with
    bool embl;
    bool gcg;
};

extern const real_library real_genbank;       // GenBank flat files, gb*.seq
extern const real_library real_embl;          // EMBL flat files, *.dat
extern const real_library real_gcg_genbank;   // two GenBank divisions in GCG format, {ba,htg}.{ref,seq}

// The library's folder, and a file in it.
std::string real_data_dir(const real_library &lib);
std::string real_data_file(const real_library &lib, const std::string &file_name);
bool real_data_present(const real_library &lib);

// (division name, path of its `extension` file) for every division file of
// the library, sorted by name; empty when the library is absent.
std::vector<std::pair<std::string, std::string>> real_division_files(const real_library &lib);
// The division names alone, in the same order.
std::vector<std::string> real_division_names(const real_library &lib);

// Name of a test run over a library: its folder without '-'.
std::string real_library_name(const ::testing::TestParamInfo<real_library> &info);

// Shows a library by its folder in the test's description.
void PrintTo(const real_library &lib, std::ostream *os);

// Skips the current test when the library is not there (tests never fail for want of it).
#define SKIP_UNLESS_REAL_DATA(lib) \
    if (!real_data_present(lib)) GTEST_SKIP() << real_data_dir(lib) << " absent"
