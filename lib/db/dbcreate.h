// Creation of a new, empty database: every index file with the contents it must hold before first use.
//
// A new database holds, besides the header record of each of the twelve index
// files:
//   - SHORTL record 2 = (-hsub, -hkwsp), then the zeroed bucket areas of SUBSEQ,
//     KEYWORDS and SPECIES, then the descendant cell of each hierarchy root;
//   - KEYWORDS record 2 and SPECIES record 2, the roots of the two hierarchies
//     (names DBCREATE_KEYWORDS_ROOT and DBCREATE_SPECIES_ROOT);
//   - LONGL block 2 (the list of entry sequences, empty) and block 3 (the list
//     of invalid sequence records, holding record 1, the SUBSEQ header);
//   - in SMJYT, written in ascending name order and marked "SORTED": the entry
//     type ("04LOCUS" or "04ID"), the six feature types with their TEXT records
//     ".PE", ".RR", ".TR", ".SC", ".SN", ".RN", the requested "07" flags
//     ("07LONG_ACCESSION" or "07ACCESSION", "07BIG_ANNOTS", "07ALLOW_PUNCTUATION"), and one
//     division record per division with its TEXT record "rank:%d size:%u"
//     ("rank:%d" in big-annotations mode).
// The roots are structural nodes: they are not entered in the hash chains, so no
// keyword or taxon read from a flat file can ever be found as, or attach
// sequences to, a root.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "db/records.h"

// Names of the hierarchy roots (KEYWORDS and SPECIES record 2), 40 characters
// once blank-padded.
constexpr const char *DBCREATE_KEYWORDS_ROOT = "ROOT OF KEYWORDS";
constexpr const char *DBCREATE_SPECIES_ROOT = "ROOT OF SPECIES";

// Default hash sizes, and the accepted range of either bucket count.
constexpr int DBCREATE_DEFAULT_HSUB = 9973;
constexpr int DBCREATE_DEFAULT_HKWSP = 1999;
constexpr int DBCREATE_MAX_BUCKETS = 100000000;   // keeps SHORTL's bucket area under 1.2 GB
// Division names are file base names stored in 15 characters.
constexpr int DBCREATE_MAX_DIVNAME = SMJ_DIV_NAMELEN;

struct dbcreate_options {
    std::string db_dir;          // directory of the index files; created (one level) when missing
    std::string divisions_dir;   // directory of the division files, for their sizes; may be empty
    bool embl = false;           // "04ID" (EMBL-style) instead of "04LOCUS" (GenBank-style)
    bool gcg = false;            // GCG-format divisions ("06GCG") instead of flat files ("06FLT")
    bool big_annots = false;     // "07BIG_ANNOTS": plain offsets, no division sizes
    bool acc8 = false;           // "07ACCESSION": 8-character accession numbers
    // "07LONG_ACCESSION": accession numbers of up to 24 characters, 28-byte ACCESS
    // records; takes precedence over acc8.  The library keeps the older layouts as
    // its defaults; idxinit chooses this one and big_annots unless told otherwise.
    bool long_acc = false;
    bool punctuation = false;    // "07ALLOW_PUNCTUATION"
    int hsub = DBCREATE_DEFAULT_HSUB;     // SUBSEQ hash buckets
    int hkwsp = DBCREATE_DEFAULT_HKWSP;   // KEYWORDS and SPECIES hash buckets (each)
    std::vector<std::string> divisions;   // names, in rank order (rank 0 first)
    FILE *log = nullptr;         // notes on what was measured (null: silent)
};

// Writes a new database as described above.  Refuses (message on stderr naming
// the directory and what was found, result 1) a directory that already holds any
// of the index files, and options that are not valid (no division, bad names,
// duplicate names, bucket counts outside 1..DBCREATE_MAX_BUCKETS, packed
// addresses that would not fit in 32 bits).  On a write failure the files it
// created are removed again.  Returns 0 on success.
int create_database(const dbcreate_options &opt);
