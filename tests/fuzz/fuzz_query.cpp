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

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool made = (fuzz_load_sample(), true);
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
