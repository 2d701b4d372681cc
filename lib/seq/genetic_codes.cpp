// The 17 genetic codes, codon translation and the translation of a whole CDS.
//
// The table is built at compile time from the standard code and, for every
// other code, the short list of codons in which it differs: that keeps each
// code's definition as readable as the table it comes from and leaves no
// 64-entry array to mistype.
#include "seq/gencode.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "seq/fragments.h"
#include "seq/translation_exceptions.h"
#include "db/index_set.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"

namespace {

// ---- compile-time construction of the table ----------------------------

constexpr int base_number(char c)
{
    switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': case 'U': case 'u': return 3;
    default: return -1;
    }
}

constexpr int codon_number(const char *s)
{
    int n = 0;
    for (int i = 0; i < 3; i++) {
        int b = base_number(s[i]);   // a NUL is not a base, so reading stops there
        if (b < 0) return CODON_INVALID;
        n = 4 * n + b;
    }
    return n;
}

constexpr int aa_number(char letter)
{
    for (int i = 0; aminoacids[i] != 0; i++)
        if (aminoacids[i] == letter) return i + 1;
    return AA_UNKNOWN;
}

// Standard code in the usual T, C, A, G order of the three bases.
constexpr const char standard_tcag[] = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";

constexpr char standard_letter(int codon)
{
    // Position of A, C, G, T in the T, C, A, G order.
    constexpr int tcag_rank[4] = {2, 1, 3, 0};
    int a = codon / 16, b = codon / 4 % 4, c = codon % 4;
    return standard_tcag[16 * tcag_rank[a] + 4 * tcag_rank[b] + tcag_rank[c]];
}

struct code_source {
    int ncbi;
    const char *descr;
    const char *changes;   // "CODON=L" items separated by blanks
    const char *starts;    // initiation codons separated by blanks
};

constexpr code_source sources[totcodes] = {
    {1, "Universal genetic code", "", "AUG CUG UUG"},
    {3, "CUN=T  AUA=M  UGA=W", "AUA=M CUA=T CUC=T CUG=T CUU=T UGA=W", "AUA AUG"},
    {2, "AGR=*  AUA=M  UGA=W", "AGA=* AGG=* AUA=M UGA=W", "AUA AUC AUG AUU GUG"},
    {4, "UGA=W", "UGA=W", "AUA AUC AUG AUU CUG GUG UUA UUG"},
    {5, "AUA=M  UGA=W  AGR=S", "AGA=S AGG=S AUA=M UGA=W", "AUA AUC AUG AUU GUG UUG"},
    {12, "CUG=S", "CUG=S", "AUG CUG"},
    {6, "UAR=Q", "UAA=Q UAG=Q", "AUG"},
    {10, "UGA=C", "UGA=C", "AUG"},
    {9, "UGA=W  AGR=S  AAA=N", "AAA=N AGA=S AGG=S UGA=W", "AUG"},
    {13, "UGA=W  AGR=G  AUA=M", "AGA=G AGG=G AUA=M UGA=W", "AUG"},
    {14, "UGA=W  AGR=S  UAA=Y AAA=N", "AAA=N AGA=S AGG=S UAA=Y UGA=W", "AUG"},
    {15, "UAG=Q", "UAG=Q", "AUG"},
    {11, "NUG=AUN=M when initiation codon", "", "AUA AUC AUG AUU CUG GUG UUG"},
    {16, "UAG=Leu", "UAG=L", "AUG"},
    {21, "AUA=M  UGA=W  AGR=S AAA=N", "AAA=N AGA=S AGG=S AUA=M UGA=W", "AUG GUG"},
    {22, "UAG=L UCA=*", "UAG=L UCA=*", "AUG"},
    {23, "UUA=*", "UUA=*", "AUG AUU GUG"},
};

constexpr genetic_code_def build_code(const code_source &src)
{
    genetic_code_def g{};
    int i = 0;
    for (; src.descr[i] != 0 && i < 63; i++) g.descr[i] = src.descr[i];
    g.descr[i] = 0;
    for (int c = 0; c < 64; c++) g.aa[c] = aa_number(standard_letter(c));
    g.aa[CODON_INVALID] = AA_UNKNOWN;
    for (const char *p = src.changes; *p != 0;) {
        if (*p == ' ') { p++; continue; }
        g.aa[codon_number(p)] = aa_number(p[4]);   // "CODON=L"
        p += 5;
    }
    g.ncbi = src.ncbi;
    for (int c = 0; c < 64; c++) g.init[c] = 0;
    for (const char *p = src.starts; *p != 0;) {
        if (*p == ' ') { p++; continue; }
        g.init[codon_number(p)] = aa_number('M');
        p += 3;
    }
    return g;
}

constexpr std::array<genetic_code_def, totcodes> build_table()
{
    std::array<genetic_code_def, totcodes> t{};
    for (int k = 0; k < totcodes; k++) t[k] = build_code(sources[k]);
    return t;
}

constexpr std::array<genetic_code_def, totcodes> built = build_table();

static_assert(built[0].aa[codon_number("AUG")] == 19);
static_assert(built[0].aa[codon_number("UGA")] == AA_STOP);
static_assert(built[2].aa[codon_number("UGA")] == 20);

int valid_code(int code) { return code >= 0 && code < totcodes ? code : 0; }

// The bases an IUPAC code stands for, one bit each (A 1, C 2, G 4, T/U 8), in
// either case; 0 for a character that is no code (a gap, a NUL ending the
// codon early, anything else).
int base_set(char c)
{
    switch (c) {
    case 'A': case 'a': return 1;
    case 'C': case 'c': return 2;
    case 'G': case 'g': return 4;
    case 'T': case 't': case 'U': case 'u': return 8;
    case 'R': case 'r': return 1 | 4;
    case 'Y': case 'y': return 2 | 8;
    case 'K': case 'k': return 4 | 8;
    case 'M': case 'm': return 1 | 2;
    case 'S': case 's': return 2 | 4;
    case 'W': case 'w': return 1 | 8;
    case 'B': case 'b': return 2 | 4 | 8;
    case 'D': case 'd': return 1 | 4 | 8;
    case 'H': case 'h': return 1 | 2 | 8;
    case 'V': case 'v': return 1 | 2 | 4;
    case 'N': case 'n': return 1 | 2 | 4 | 8;
    default: return 0;
    }
}

// Amino acid of codon s in table g: the one every codon it stands for gives
// (TCN is serine whatever its third base), "X" when they disagree or when a
// character is no base code.  With `initiation` each codon is read as a first
// codon.  A plain codon is the one-element case of the same rule.
int codon_aa(const char *s, const genetic_code_def &g, bool initiation)
{
    if (s == nullptr) return AA_UNKNOWN;
    int sets[3];
    for (int i = 0; i < 3; i++) {
        sets[i] = base_set(s[i]);   // a NUL is no code, so nothing is read past it
        if (sets[i] == 0) return AA_UNKNOWN;
    }
    int found = 0;
    for (int a = 0; a < 4; a++) {
        if ((sets[0] >> a & 1) == 0) continue;
        for (int b = 0; b < 4; b++) {
            if ((sets[1] >> b & 1) == 0) continue;
            for (int c = 0; c < 4; c++) {
                if ((sets[2] >> c & 1) == 0) continue;
                int n = 16 * a + 4 * b + c;
                int aa = initiation && g.init[n] != 0 ? g.init[n] : g.aa[n];
                if (found != 0 && aa != found) return AA_UNKNOWN;
                found = aa;
            }
        }
    }
    return found;
}

// ---- translation state -----------------------------------------------

struct gencode_state {
    // Protein buffer of translate_cds, kept between calls.
    std::string protein;
    // KEYWORDS record of "5'-PARTIAL"; 0 while it has not been found.
    int partial_keyword = 0;
};
gencode_state st;

constexpr const char *PARTIAL_KEYWORD = "5'-PARTIAL";

// The remembered record still holds the keyword: a database opened since may
// number its keywords differently, and a stale number would silently read
// another keyword as the 5'-partial mark.
bool partial_keyword_valid()
{
    if (st.partial_keyword == 0 || kkey == nullptr) return false;
    char rec[LEN_KEYWORDS];
    if (dir_read(kkey, st.partial_keyword, 1, rec) < 1) return false;
    char name[KEY_NAMELEN + 1];
    padtosize(name, PARTIAL_KEYWORD, KEY_NAMELEN);
    return std::memcmp(rec + KEY_NAME, name, KEY_NAMELEN) == 0;
}

// 1 when the keyword list of the sequence in psub holds record kw.
bool has_keyword(int kw)
{
    int cell = get_int(psub, SUB_PLKEY);
    // A list can hold no more cells than SHORTL has records, so a longer
    // walk means a damaged file that loops; stop rather than spin.
    long limit = kshrt != nullptr && kshrt->reclen > 0 ? long(kshrt->file_size / kshrt->reclen) : 0;
    for (long steps = 0; cell > 0 && steps < limit; steps++) {
        record_read(kshrt, cell, pshrt);
        if (get_int(pshrt, SHRT_VAL) == kw) return true;
        cell = get_int(pshrt, SHRT_NEXT);
    }
    return false;
}

// translate_init_codon, also telling whether the codon could be read.
char init_codon_at(int num, int code, int pos, bool *read_ok)
{
    char codon[4] = {0, 0, 0, 0};
    int got = gfrag(num, pos, 3, codon);
    if (read_ok != nullptr) *read_ok = got == 3;
    if (pos != 1) return codaa(codon, code);
    if (!partial_keyword_valid()) st.partial_keyword = iknum(PARTIAL_KEYWORD, kkey);
    record_read(ksub, num, psub);
    if (st.partial_keyword != 0 && has_keyword(st.partial_keyword)) return codaa(codon, code);
    return init_codon_to_aa(codon, code);
}

// The translation exceptions stored with sequence num, over the protein of
// codons whole codons in st.protein; leftover bases follow the last of them.
// An exception at the codon the sequence leaves incomplete (a stop completed by
// the poly(A) tail) ends the protein with its letter.
void apply_transl_exceptions(int num, int frame, long long codons, long long leftover)
{
    for (const transl_exception &e : transl_exceptions_of(num)) {
        long long offset = e.position - 1 - frame;
        if (offset < 0 || offset % 3 != 0) continue;
        long long i = offset / 3;
        if (i < codons) {
            st.protein[static_cast<size_t>(i)] = e.aa;
        } else if (i == codons && leftover > 0) {
            st.protein.resize(static_cast<size_t>(codons));
            st.protein.push_back(e.aa);
        }
    }
}

}   // namespace

const genetic_code_def genetic_code[totcodes] = {
    built[0], built[1], built[2], built[3], built[4], built[5], built[6], built[7], built[8],
    built[9], built[10], built[11], built[12], built[13], built[14], built[15], built[16],
};

int calc_codon_number(const char *s)
{
    if (s == nullptr) return CODON_INVALID;
    return codon_number(s);
}

char codaa(const char *s, int code)
{
    return aminoacids[codon_aa(s, genetic_code[valid_code(code)], false) - 1];
}

char init_codon_to_aa(const char *s, int code)
{
    return aminoacids[codon_aa(s, genetic_code[valid_code(code)], true) - 1];
}

char translate_init_codon(int num, int code, int pos)
{
    return init_codon_at(num, code, pos, nullptr);
}

char *translate_cds(int num)
{
    record_read(ksub, num, psub);
    int frame_gc = get_int(psub, SUB_FRAME_GC);
    long long length = get_int(psub, SUB_LENGTH);
    int frame = frame_gc % 100;
    int code = frame_gc / 100;
    long long codons = (length - frame) / 3;
    if (codons < 0) codons = 0;

    try {
        st.protein.assign(static_cast<size_t>(codons) + 1, '\0');
    } catch (const std::bad_alloc &) {
        std::string().swap(st.protein);
        return nullptr;
    }
    if (codons == 0) return st.protein.data();

    bool ok = false;
    st.protein[0] = init_codon_at(num, code, frame + 1, &ok);
    // An unreadable first codon is as much a read failure as any other.
    if (!ok) return nullptr;
    for (long long i = 1; i < codons; i++) {
        char codon[4];
        long long pos = frame + 1 + 3 * i;
        if (gfrag(num, static_cast<int>(pos), 3, codon) == 0) return nullptr;
        st.protein[static_cast<size_t>(i)] = codaa(codon, code);
    }
    for (long long i = 0; i + 1 < codons; i++)
        if (st.protein[static_cast<size_t>(i)] == '*') st.protein[static_cast<size_t>(i)] = 'X';
    st.protein.resize(static_cast<size_t>(codons));
    // Two bases after the last whole codon still name an amino acid when every
    // third base would give the same one (CGN is arginine): a 3'-partial
    // coding sequence ends with it.
    long long leftover = (length - frame) % 3;
    if (leftover == 2) {
        char codon[4] = {0, 0, 'N', 0};
        if (gfrag(num, static_cast<int>(frame + 1 + 3 * codons), 2, codon) == 2) {
            codon[2] = 'N';
            char aa = codaa(codon, code);
            if (aa != 'X' && aa != '*') st.protein.push_back(aa);
        }
    }
    apply_transl_exceptions(num, frame, codons, leftover);
    return st.protein.data();
}

const char *get_code_descr(int code)
{
    if (code < 0 || code >= totcodes) return "Unknown genetic code. Standard code is used.";
    return genetic_code[code].descr;
}

int get_ncbi_gc_number(int code)
{
    return genetic_code[valid_code(code)].ncbi;
}

int get_zelvo_gc_number(int ncbi)
{
    for (int k = 0; k < totcodes; k++)
        if (genetic_code[k].ncbi == ncbi) return k;
    return 0;
}

void gencode_reset(void)
{
    st = {};
}
