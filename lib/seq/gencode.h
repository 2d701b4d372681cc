// Genetic codes: the table of 17 codes, codon numbering, NCBI numbers and CDS translation.
//
// A code is named by its position in this system's own table (0 = standard
// code); that number times 100 plus the reading frame is what SUBSEQ frame_gc
// holds.  Amino acids are kept as 1-based positions in `aminoacids`, so that 0
// can mean "no entry" in the initiation column.
#pragma once

constexpr int totcodes = 17;

// "R" is 1, "*" (stop) is 21, "X" (undetermined) is 22.
inline constexpr char aminoacids[] = "RLSTPAGVKNQHEDYCFIMW*X";
constexpr int AA_STOP = 21;
constexpr int AA_UNKNOWN = 22;
constexpr int CODON_INVALID = 64;

struct genetic_code_def {
    char descr[64];   // NUL-terminated description
    int aa[65];       // amino acid of codon numbers 0..63; aa[64] (invalid codon) is "X"
    int ncbi;         // NCBI translation-table number
    int init[64];     // amino acid as initiation codon; 0 = not an initiation codon
};

extern const genetic_code_def genetic_code[totcodes];

// 16 * first + 4 * second + third base, with A = 0, C = 1, G = 2, T/U = 3 in
// either case; 64 when one of the first three characters is anything else
// (the string ending early included).
int calc_codon_number(const char *s);

// Letter of codon s in code (a code outside 0..16 means code 0).  A codon
// holding IUPAC ambiguity codes (N R Y K M S W B D H V, either case) gives the
// letter that every codon it stands for gives (TCN is "S", TAR is "*"), "X"
// when they differ (ANG); a character that is no base code, or a codon shorter
// than three characters, gives "X".
char codaa(const char *s, int code);

// Letter of codon s used as the first codon of a CDS: for each codon it stands
// for, the initiation column when it has an entry, else the ordinary one; the
// letter they all give, else "X" (ambiguity codes as in codaa).
char init_codon_to_aa(const char *s, int code);

// Letter of the codon at 1-based position pos of SUBSEQ record num, read from
// the division files; translated as an initiation codon when pos is 1 and the
// sequence does not carry the keyword "5'-PARTIAL".  "X" when fewer than three
// residues can be read there.
char translate_init_codon(int num, int code, int pos);

// Protein of SUBSEQ record num in its own frame and code, NUL-terminated.  A
// stop inside the protein becomes "X"; a final stop stays "*".  The string
// lives in a buffer of this module that the next call replaces.  Null when
// memory runs out or a codon cannot be read.
char *translate_cds(int num);

// Description of the code, or "Unknown genetic code. Standard code is used."
const char *get_code_descr(int code);

// NCBI number of the code; a code outside the table answers 1, the NCBI
// number of the standard code that every other operation falls back to.
int get_ncbi_gc_number(int code);

// First code of the table whose NCBI number is ncbi; 0 when none is.
int get_zelvo_gc_number(int ncbi);

// Forgets the translation buffer and the remembered "5'-PARTIAL" record.
void gencode_reset(void);
