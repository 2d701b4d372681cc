// idxinfo: prints a summary of the database named by zelvo: its kind, options, record counts and divisions.
#include <cstdio>
#include <cstring>

#include "zelvo.h"

namespace {

// Pairs the label to print with the address of the global handle, so one loop can report on every
// index file in the table.
struct counted_file {
    const char *name;
    dir_file **handle;
};

}   // namespace

int main(int argc, char **argv)
{
    // The directory comes from the environment alone, so any argument is refused; a directory
    // typed here would otherwise be ignored without a word.
    if (argc != 1) {
        std::fprintf(stderr, "Usage: %s\n  (reads the database in the directory named by zelvo)\n", argv[0]);
        return 1;
    }
    dir_zelvoopen("RO");   // fatal, with its message, when the database cannot be opened

    std::printf("Database %s\n", prepare_env_var("zelvo"));
    // The flags read from here on describe the opened database, so this must follow dir_zelvoopen.
    // Both flags together are tested first, or such a database would be reported as GenBank-style
    // only.
    const char *kind = genbank && embl ? "GenBank- and EMBL-style"
                       : genbank         ? "GenBank-style"
                       : embl            ? "EMBL-style"
                                         : "no entry type (neither 04LOCUS nor 04ID)";
    std::printf("  kind: %s, %s divisions%s%s%s%s\n", kind, flat_format ? "flat" : "GCG",
                big_annots ? ", big annotations" : "", acc_length_on_disk == 8 ? ", 8-character accessions" : "",
                is_residue('-') ? ", punctuation in sequences" : "",
                nbrf ? ", protein (01PROTEIN)" : swissprot ? ", protein (01PRT)" : "");
    // hkwsp is printed twice because keywords and species use the same bucket count.
    std::printf("  hash buckets: %d sequence names, %d keywords, %d species (%s)\n", hsub, hkwsp, hkwsp,
                hoffst == 2 ? "stored in SHORTL" : "defaults");

    const counted_file files[] = {
        {"SUBSEQ", &ksub}, {"LOCUS", &kloc}, {"EXTRACT", &kext},   {"ACCESS", &kacc},
        {"KEYWORDS", &kkey}, {"SPECIES", &kspec}, {"BIBLIO", &kbib}, {"AUTHOR", &kaut},
        {"SMJYT", &ksmj},  {"TEXT", &ktxt},  {"SHORTL", &kshrt},   {"LONGL", &klng},
    };
    std::printf("  records in use (header included):\n");
    for (const counted_file &f : files) {
        // A null handle marks a file that this database does not have; it must be skipped before
        // read_first_rec uses the handle.
        if (*f.handle == nullptr) {
            std::printf("    %-9s (absent)\n", f.name);
            continue;
        }
        int nsorted = 0;
        int count = read_first_rec(*f.handle, &nsorted);
        // With a count of 500, nsorted 500 prints "sorted", 300 prints "sorted up to 300", and 0
        // prints the count alone. Equality is tested first, or a fully sorted file would be shown
        // as sorted up to its own end.
        if (nsorted == count) std::printf("    %-9s %d, sorted\n", f.name, count);
        else if (nsorted > 0) std::printf("    %-9s %d, sorted up to %d\n", f.name, count, nsorted);
        else std::printf("    %-9s %d\n", f.name, count);
    }
    std::printf("  divisions:\n");
    // The bound is inclusive because divisions holds the highest rank, not the number of
    // divisions: a value of 2 lists ranks 0, 1 and 2.
    for (int r = 0; r <= divisions; r++) {
        if (use_div_sizes) std::printf("    %4d %-15s first address %u\n", r, gcgname[r], div_offset[r]);
        else std::printf("    %4d %s\n", r, gcgname[r]);
    }
    dir_zelvoclose();
    return 0;
}
