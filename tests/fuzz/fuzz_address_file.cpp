// Fuzz target: an address file (the input) naming entries of the sample GenBank division, loaded and checked.
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string division = fuzz_source_file("sample/ZVGB.seq");
    const fuzz_area &a = fuzz_scratch();
    fuzz_fresh_database("ZVGB", false);
    fuzz_write(a.div + "/ZVGB.seq", division);
    fuzz_write(a.root + "/run.adr", std::string(reinterpret_cast<const char *>(data), size));
    fuzz_load({"a", a.root + "/run.adr"});
    fuzz_require_sound("address file");
    return 0;
}
