// Page checksums: a CRC-32C of every 4096-byte page of every index file, kept in the file "CHECKSUMS".
//
// They let idxcheck tell which page of which file was changed by anything
// but the programs (a damaged disk, an editor, a copy gone wrong), which the
// structural checks cannot see in names and texts.  Every commit of a writer
// brings the checksums of the pages it changed up to date, through the journal
// like every other change (CHECKSUMS is a journaled file of the directory), so
// that each commit point holds checksums of exactly its files.  A database
// without the file (made by an older version) gets it, whole, at its first
// commit; idxsort, which replaces every file, makes it again after its swap.
//
// Layout of "CHECKSUMS" (records of 8 bytes, integers big-endian):
//   OFFSET SIZE DESCRIPTION
//        0    8 magic "ZLVCSUM1"                         (records 1 to 4: the header)
//        8   16 the database identifier (IDENT)
//       24    8 FNV-1a 64 checksum of bytes 0..23
//       32  ... one record per page of an index file, page p of the file of
//               rank f (ACCESS, AUTHOR, BIBLIO, EXTRACT, KEYWORDS, LOCUS, LONGL,
//               SHORTL, SMJYT, SPECIES, SUBSEQ, TEXT: ranks 0 to 11) at record
//               5 + 12 * p + f: CRC-32C of the page's bytes (4), their number (4;
//               0: the file has no such page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char *PAGE_SUMS_FILE = "CHECKSUMS";

// CRC-32C (Castagnoli), continuing crc (0 to start).
uint32_t crc32c(uint32_t crc, const void *data, size_t n);

// Makes every commit of a writer session bring the checksums up to date
// (installs the journal's commit hook); called by the update open of the set.
void page_sums_arm(void);

// Writes the checksum file of the database in dir whole, outside any session
// (the caller holds the exclusive lock, or the database is new): written
// aside, synced and renamed.  0, or -1 after a message.
int page_sums_make(const char *dir);

// A page whose bytes are not those of the last commit.
struct page_sum_fault {
    std::string file;
    int64_t page;
    int64_t first_record, last_record;
    std::string what;
};

// Verifies every page of every index file of dir.  0: all pages match; 1:
// faults listed; -1: no usable checksum file (problem says why: missing, cut
// short, of another database); *pages receives the pages verified.
int page_sums_verify(const char *dir, std::vector<page_sum_fault> &faults, std::string &problem, int64_t *pages);
