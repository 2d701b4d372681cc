// Byte layouts of every index record, and big-endian field access in the record buffers.
//
// Every index record is a fixed-length byte string.  Integers are 32-bit signed,
// big-endian, at offsets that are multiples of 4 (except in ACCESS on disk).  Names
// are upper case, blank-padded, not terminated.  No C++ object is ever written to
// disk: records live in the global byte buffers (psub, ploc, ...) and fields are
// read and written with get_int / put_int at the offsets below.
//
// Field numbers: the list operations address a field by number; f1 is the first
// integer after the name (LOCUS has no name, its f1 is at offset 0), so field f of
// a record whose name is N bytes long lies at N + 4 * (f - 1).  Each record's list
// fields are named beside its offsets (SUBSEQ_KEYWORDS, ...) and checked against them.
#pragma once

#include <cstdint>
#include <cstring>

// ---- big-endian integers -------------------------------------------------

inline int32_t get_int(const void *rec, int offset)
{
    const unsigned char *p = static_cast<const unsigned char *>(rec) + offset;
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return static_cast<int32_t>(v);
}

inline void put_int(void *rec, int offset, int32_t value)
{
    unsigned char *p = static_cast<unsigned char *>(rec) + offset;
    uint32_t v = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint32_t get_uint(const void *rec, int offset) { return static_cast<uint32_t>(get_int(rec, offset)); }
inline void put_uint(void *rec, int offset, uint32_t value) { put_int(rec, offset, static_cast<int32_t>(value)); }

// Offset of list-operation field number f (1-based) in a record whose name is namelen bytes.
constexpr int field_offset(int namelen, int f) { return namelen + 4 * (f - 1); }

// ---- record lengths ------------------------------------------------------

constexpr int LEN_SUBSEQ = 44;
constexpr int LEN_LOCUS = 68;
constexpr int LEN_EXTRACT = 20;
constexpr int LEN_ACCESS = 14;        // on disk with 6- or 8-character accession numbers
constexpr int LEN_ACCESS_LONG = 28;   // on disk with "07LONG_ACCESSION": 24 characters and plsub
constexpr int LEN_KEYWORDS = 60;
constexpr int LEN_SPECIES = 64;
constexpr int LEN_BIBLIO = 56;
constexpr int LEN_AUTHOR = 28;
constexpr int LEN_SMJYT = 28;
constexpr int LEN_TEXT = 60;
constexpr int LEN_SHORTL = 8;
constexpr int LEN_LONGL = 256;
constexpr int LEN_LONGEST = LEN_LONGL;   // room for a record of any file

// ---- SUBSEQ (44 bytes), buffer psub ---------------------------------------
// OFFSET SIZE FIELD            f#  MEANING
//   0    16   name                 entry name, or ENTRY.SUFFIX for a subsequence
//  16     4   length           f1  bases
//  20     4   type             f2  SMJYT record of the type ("04LOCUS", "04CDS", ...)
//  24     4   pext             f3  >0: first EXTRACT record; <=0: -(first LONGL block of subsequence list)
//  28     4   plkey            f4  SHORTL list of KEYWORDS
//  32     4   ploc_or_annots   f5  entry: LOCUS record; subsequence: SHORTL list of feature addresses
//  36     4   frame_gc         f6  frame + 100 * genetic code
//  40     4   hash_next        f7  next record on the hash chain
constexpr int SUB_NAMELEN = 16;
constexpr int SUB_NAME = 0;
constexpr int SUB_LENGTH = 16;
constexpr int SUB_TYPE = 20;
constexpr int SUB_PEXT = 24;
constexpr int SUB_PLKEY = 28;
constexpr int SUB_PLOC = 32;   // ploc_or_annots
constexpr int SUB_FRAME_GC = 36;
constexpr int SUB_HASH_NEXT = 40;
static_assert(SUB_HASH_NEXT + 4 == LEN_SUBSEQ);
static_assert(field_offset(SUB_NAMELEN, 7) == SUB_HASH_NEXT);
constexpr int SUB_NFIELDS = 7;        // integer fields after the name
static_assert(field_offset(SUB_NAMELEN, SUB_NFIELDS) + 4 == LEN_SUBSEQ);
// List fields (mdshrt / mdlng field numbers).
constexpr int SUBSEQ_SUBSEQS = 3;     // LONGL: subsequences using the entry, kept negated in pext
constexpr int SUBSEQ_KEYWORDS = 4;    // SHORTL: KEYWORDS records
constexpr int SUBSEQ_FEATURES = 5;    // SHORTL: feature addresses of a subsequence
static_assert(field_offset(SUB_NAMELEN, SUBSEQ_SUBSEQS) == SUB_PEXT);
static_assert(field_offset(SUB_NAMELEN, SUBSEQ_KEYWORDS) == SUB_PLKEY);
static_assert(field_offset(SUB_NAMELEN, SUBSEQ_FEATURES) == SUB_PLOC);

// ---- LOCUS (68 bytes), buffer ploc ----------------------------------------
// OFFSET SIZE FIELD       f#   MEANING
//   0     4   sub         f1   SUBSEQ record of the entry's sequence
//   4     4   seq_addr    f2   address of the sequence
//   8     4   annot_addr  f3   address of the annotations
//  12     4   next_locus  f4
//  16     4   prev_locus  f5
//  20     4   species     f6   SPECIES record (protein databases: SHORTL list)
//  24     4   host        f7   SPECIES record of the host
//  28     4   plref       f8   SHORTL list of BIBLIO
//  32     4   molecule    f9   SMJYT "01"
//  36     4   placc       f10  SHORTL list of ACCESS
//  40     4   status      f11  SMJYT "00"
//  44     4   organelle   f12  SMJYT "05"
//  48     4   division    f13  division rank (big-annotations mode only)
//  52     8   date1            "MM/DD/YY"
//  60     8   date2            same form
constexpr int LOC_NAMELEN = 0;
constexpr int LOC_SUB = 0;
constexpr int LOC_SEQ_ADDR = 4;
constexpr int LOC_ANNOT_ADDR = 8;
constexpr int LOC_NEXT_LOCUS = 12;
constexpr int LOC_PREV_LOCUS = 16;
constexpr int LOC_SPECIES = 20;
constexpr int LOC_HOST = 24;
constexpr int LOC_PLREF = 28;
constexpr int LOC_MOLECULE = 32;
constexpr int LOC_PLACC = 36;
constexpr int LOC_STATUS = 40;
constexpr int LOC_ORGANELLE = 44;
constexpr int LOC_DIVISION = 48;
constexpr int LOC_DATE1 = 52;
constexpr int LOC_DATE2 = 60;
static_assert(LOC_DATE2 + 8 == LEN_LOCUS);
static_assert(field_offset(LOC_NAMELEN, 13) == LOC_DIVISION);
constexpr int LOC_NFIELDS = 13;       // integer fields before the dates
static_assert(field_offset(LOC_NAMELEN, LOC_NFIELDS) + 4 == LOC_DATE1);
// List fields.
constexpr int LOCUS_SPECIES = 6;      // SHORTL: SPECIES records (protein databases)
constexpr int LOCUS_REFERENCES = 8;   // SHORTL: BIBLIO records
constexpr int LOCUS_ACCESSIONS = 10;  // SHORTL: ACCESS records
static_assert(field_offset(LOC_NAMELEN, LOCUS_SPECIES) == LOC_SPECIES);
static_assert(field_offset(LOC_NAMELEN, LOCUS_REFERENCES) == LOC_PLREF);
static_assert(field_offset(LOC_NAMELEN, LOCUS_ACCESSIONS) == LOC_PLACC);
// The two dates: "MM/DD/YY", not terminated.
constexpr int LOC_DATE_LEN = 8;
static_assert(LOC_DATE1 + LOC_DATE_LEN == LOC_DATE2);

// ---- EXTRACT (20 bytes), buffer pext --------------------------------------
// OFFSET SIZE FIELD      MEANING
//   0     4   mere       SUBSEQ record holding the fragment
//   4     4   first      first base, from 1
//   8     4   last       last base; last < first: complementary strand
//  12     4   mere_addr  sequence address of the holding sequence
//  16     4   next       next EXTRACT record of the subsequence, 0 for the last
constexpr int EXT_MERE = 0;
constexpr int EXT_FIRST = 4;
constexpr int EXT_LAST = 8;
constexpr int EXT_MERE_ADDR = 12;
constexpr int EXT_NEXT = 16;
static_assert(EXT_NEXT + 4 == LEN_EXTRACT);

// ---- ACCESS, memory form in pacc (see readacc / writeacc) ------------------
// OFFSET SIZE FIELD   MEANING
//   0    24   acc     accession, blank-padded to 24 whatever the layout on disk
//  24     4   plsub   f1  SHORTL list of SUBSEQ records
// On disk: acc_length_on_disk characters (6, 8 or 24), the 4 bytes of plsub
// (unaligned), zeros up to lracc_on_disk (14, or 28 in the long layout).
constexpr int ACC_NAMELEN = 24;
constexpr int ACC_ACC = 0;
constexpr int ACC_PLSUB = 24;
constexpr int ACC_MEMLEN = 28;      // size of pacc
constexpr int ACC_LEN_SHORT = 6;    // the layouts: no flag,
constexpr int ACC_LEN_8 = 8;        // "07ACCESSION",
constexpr int ACC_LEN_LONG = 24;    // "07LONG_ACCESSION"
constexpr int ACC_DEAD_LEN = 8;     // a dead record is all "x" over its first 8 (or 6) characters
// List field.
constexpr int ACCESS_SUBSEQS = 1;     // SHORTL: SUBSEQ records
static_assert(field_offset(ACC_NAMELEN, ACCESS_SUBSEQS) == ACC_PLSUB);
constexpr int ACC_NFIELDS = 1;
static_assert(field_offset(ACC_NAMELEN, ACC_NFIELDS) + 4 == ACC_MEMLEN);

// ---- KEYWORDS (60 bytes), buffer pkey; SPECIES (64 bytes), buffer pspec ------
// OFFSET SIZE FIELD      f#  MEANING
//   0    40   name
//  40     4   text       f1  TEXT record, 0 if none
//  44     4   plong      f2  LONGL list of sequences
//  48     4   desc       f3  first SHORTL cell of the descendant list
//  52     4   syno       f4  >0: record this name is a synonym of
//  56     4   hash_next  f5  next record on the hash chain
//  60     4   plhost     f6  SPECIES only: LONGL list of sequences with this host
constexpr int KEY_NAMELEN = 40;
constexpr int KEY_NAME = 0;
constexpr int KEY_TEXT = 40;
constexpr int KEY_PLONG = 44;
constexpr int KEY_DESC = 48;
constexpr int KEY_SYNO = 52;
constexpr int KEY_HASH_NEXT = 56;
static_assert(KEY_HASH_NEXT + 4 == LEN_KEYWORDS);
constexpr int KEY_NFIELDS = 5;
static_assert(field_offset(KEY_NAMELEN, KEY_NFIELDS) + 4 == LEN_KEYWORDS);
constexpr int SPEC_NAMELEN = 40;
constexpr int SPEC_NAME = 0;
constexpr int SPEC_TEXT = 40;
constexpr int SPEC_PLONG = 44;
constexpr int SPEC_DESC = 48;
constexpr int SPEC_SYNO = 52;
constexpr int SPEC_HASH_NEXT = 56;
constexpr int SPEC_PLHOST = 60;
static_assert(SPEC_PLHOST + 4 == LEN_SPECIES);
constexpr int SPEC_NFIELDS = 6;
static_assert(field_offset(SPEC_NAMELEN, SPEC_NFIELDS) + 4 == LEN_SPECIES);
// List fields; the sequence lists of both lie in the same field.
constexpr int KEYWORDS_SEQS = 2;      // LONGL: sequences
constexpr int SPECIES_SEQS = 2;       // LONGL: sequences
constexpr int SPECIES_HOSTED = 6;     // LONGL: sequences with this host
static_assert(field_offset(KEY_NAMELEN, KEYWORDS_SEQS) == KEY_PLONG);
static_assert(field_offset(SPEC_NAMELEN, SPECIES_SEQS) == SPEC_PLONG);
static_assert(field_offset(SPEC_NAMELEN, SPECIES_HOSTED) == SPEC_PLHOST);
static_assert(KEYWORDS_SEQS == SPECIES_SEQS && KEY_NAMELEN == SPEC_NAMELEN);   // one field for either file

// ---- BIBLIO (56 bytes), buffer pbib ---------------------------------------
// OFFSET SIZE FIELD    f#  MEANING
//   0    40   name         reference key
//  40     4   plsub    f1  SHORTL list of entry sequences citing it
//  44     4   plaut    f2  SHORTL list of AUTHOR records, in author order
//  48     4   journal  f3  SMJYT "02"
//  52     4   year     f4  SMJYT "03"
constexpr int BIB_NAMELEN = 40;
constexpr int BIB_NAME = 0;
constexpr int BIB_PLSUB = 40;
constexpr int BIB_PLAUT = 44;
constexpr int BIB_JOURNAL = 48;
constexpr int BIB_YEAR = 52;
static_assert(BIB_YEAR + 4 == LEN_BIBLIO);
constexpr int BIB_NFIELDS = 4;
static_assert(field_offset(BIB_NAMELEN, BIB_NFIELDS) + 4 == LEN_BIBLIO);
// List fields.
constexpr int BIBLIO_SEQS = 1;        // SHORTL: entry sequences
constexpr int BIBLIO_AUTHORS = 2;     // SHORTL: AUTHOR records
static_assert(field_offset(BIB_NAMELEN, BIBLIO_SEQS) == BIB_PLSUB);
static_assert(field_offset(BIB_NAMELEN, BIBLIO_AUTHORS) == BIB_PLAUT);

// ---- AUTHOR (28 bytes), buffer paut ---------------------------------------
// OFFSET SIZE FIELD   f#  MEANING
//   0    20   name
//  20     4   plref   f1  SHORTL list of BIBLIO records
//  24     4   spare   f2  0
constexpr int AUT_NAMELEN = 20;
constexpr int AUT_NAME = 0;
constexpr int AUT_PLREF = 20;
constexpr int AUT_SPARE = 24;
static_assert(AUT_SPARE + 4 == LEN_AUTHOR);
constexpr int AUT_NFIELDS = 2;
static_assert(field_offset(AUT_NAMELEN, AUT_NFIELDS) + 4 == LEN_AUTHOR);
// List field.
constexpr int AUTHOR_REFERENCES = 1;  // SHORTL: BIBLIO records
static_assert(field_offset(AUT_NAMELEN, AUTHOR_REFERENCES) == AUT_PLREF);

// ---- SMJYT (28 bytes), buffer psmj ----------------------------------------
// OFFSET SIZE FIELD   f#  MEANING
//   0    20   name        two-digit category + value
//  20     4   plong   f1  LONGL list of sequences
//  24     4   text    f2  TEXT record, 0 if none
constexpr int SMJ_NAMELEN = 20;
constexpr int SMJ_NAME = 0;
constexpr int SMJ_PLONG = 20;
constexpr int SMJ_TEXT = 24;
static_assert(SMJ_TEXT + 4 == LEN_SMJYT);
constexpr int SMJ_NFIELDS = 2;
static_assert(field_offset(SMJ_NAMELEN, SMJ_NFIELDS) + 4 == LEN_SMJYT);
// Division names ("06" records): "06", "FLT" or "GCG", then the division's name.
constexpr int SMJ_DIV_NAME = 5;
constexpr int SMJ_DIV_NAMELEN = SMJ_NAMELEN - SMJ_DIV_NAME;   // 15
// List field.
constexpr int SMJYT_SEQS = 1;         // LONGL: sequences
static_assert(field_offset(SMJ_NAMELEN, SMJYT_SEQS) == SMJ_PLONG);

// ---- TEXT (60 bytes), buffer ptxt: 60 characters, blank-padded ---------------

// ---- SHORTL (8 bytes): val, next ------------------------------------------
constexpr int SHRT_VAL = 0;
constexpr int SHRT_NEXT = 4;

// ---- LONGL (256 bytes): 63 values then next --------------------------------
constexpr int LNG_NVALS = 63;
constexpr int LNG_NEXT = 4 * LNG_NVALS;   // 252
static_assert(LNG_NEXT + 4 == LEN_LONGL);

// The longest name field of any record: KEYWORDS, SPECIES, BIBLIO.
constexpr int NAMELEN_MAX = 40;
static_assert(NAMELEN_MAX == KEY_NAMELEN && NAMELEN_MAX == SPEC_NAMELEN && NAMELEN_MAX == BIB_NAMELEN);
static_assert(NAMELEN_MAX >= SUB_NAMELEN && NAMELEN_MAX >= AUT_NAMELEN && NAMELEN_MAX >= SMJ_NAMELEN);

// ---- header record (record 1 of every file) --------------------------------
// OFFSET SIZE  MEANING
//   0     4    number of the last record in use
//   4     6    "SORTED", "1/2SOR" or zeros
//  10     4    with "1/2SOR": last sorted record
constexpr int HDR_COUNT = 0;
constexpr int HDR_TAG = 4;
constexpr int HDR_NSORTED = 10;

// Deleted-record marks.
constexpr const char *DELETED_NAME = "xxxxxxxxxxxxxxxx";   // 16 'x': deleted SUBSEQ name, deleted LOCUS dates
static_assert(SUB_NAMELEN == 16 && 2 * LOC_DATE_LEN == 16);

// c in upper case as toupper gives it in the "C" locale, the only one these
// programs run in (none sets another), without a library call per character:
// names and texts are upper-cased character by character on every entry.
inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Copy a blank-padded on-disk name of width w into a NUL-terminated string
// with trailing blanks removed; dest must hold w + 1 bytes.
inline char *name_from_record(char *dest, const char *rec, int w)
{
    std::memcpy(dest, rec, static_cast<size_t>(w));
    dest[w] = 0;
    int n = w;
    while (n > 0 && dest[n - 1] == ' ') dest[--n] = 0;
    return dest;
}
