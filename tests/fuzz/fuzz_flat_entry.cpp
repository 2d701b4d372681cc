// Fuzz target: a flat file (GenBank, or EMBL when it starts with "ID") loaded into an empty database, in address mode and in division mode, each time followed by idxcheck.
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz_area &a = fuzz_scratch();
    std::string text(reinterpret_cast<const char *>(data), size);
    bool embl = text.compare(0, 2, "ID") == 0;
    const std::string division = embl ? "FZEMBL" : "FZGB";
    const std::string file = a.div + "/" + division + (embl ? ".dat" : ".seq");

    fuzz_fresh_database(division, embl);
    fuzz_write(file, text);
    fuzz_write(a.root + "/run.adr", fuzz_address_text(division, text, embl ? "ID   " : "LOCUS"));
    fuzz_load({"a", a.root + "/run.adr"});
    fuzz_require_sound("address-mode load");

    fuzz_fresh_database(division, embl);
    fuzz_load({"d", division});
    fuzz_require_sound("division-mode load");
    return 0;
}
