// idxsort: rewrites every index file of the database named by zelvo sorted, renumbered and compact; no arguments.
#include <cstdio>

#include "idxsort.h"

int main(int argc, char **argv)
{
    if (argc > 1) {
        std::fprintf(stderr, "Usage: %s (no arguments; the database is the directory named by zelvo)\n", argv[0]);
        return 1;
    }
    return idxsort_main();
}
