/* The scan floor: one pass over a flat division reading it line by line, as little as any loader must do. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints the lines, the entries (LOCUS or ID lines) and the bytes read, so
 * that the work cannot be optimised away and the count can be checked. */
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIVISION_FILE\n", argv[0]);
        return 1;
    }
    FILE *f = fopen(argv[1], "r");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    char *line = NULL;
    size_t cap = 0;
    ssize_t len;
    long long lines = 0, entries = 0, bytes = 0;
    while ((len = getline(&line, &cap, f)) >= 0) {
        ++lines;
        bytes += len;
        if ((len >= 6 && memcmp(line, "LOCUS ", 6) == 0) || (len >= 5 && memcmp(line, "ID   ", 5) == 0)) ++entries;
    }
    free(line);
    fclose(f);
    printf("lines=%lld entries=%lld bytes=%lld\n", lines, entries, bytes);
    return 0;
}
