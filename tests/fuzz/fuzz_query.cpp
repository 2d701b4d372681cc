// Fuzz target: a query expression of idxread (the input) over a database of the sample GenBank division, its answer as names and as FASTA.
#include <cstdint>
#include <cstdio>
#include <string>

#include "db/index_set.h"
#include "fuzz_support.h"
#include "read/read.h"

namespace {

FILE *null_out()
{
    static FILE *f = std::fopen("/dev/null", "w");
    return f;
}

void make_database()
{
    const fuzz_area &a = fuzz_scratch();
    std::string division = fuzz_source_file("sample/ZVGB.seq");
    fuzz_fresh_database("ZVGB", false);
    fuzz_write(a.div + "/ZVGB.seq", division);
    fuzz_write(a.root + "/run.adr", fuzz_address_text("ZVGB", division, "LOCUS"));
    fuzz_load({"a", a.root + "/run.adr"});
    fuzz_require_sound("sample division");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool made = (make_database(), true);
    (void)made;
    std::string expression(reinterpret_cast<const char *>(data), size);
    fuzz_run([&]() {
        dir_zelvoopen("RO");
        int status = idxread_query(null_out(), expression, size % 2 == 1);
        dir_zelvoclose();
        return status;
    });
    return 0;
}
