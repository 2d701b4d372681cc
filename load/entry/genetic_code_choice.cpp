// The genetic code of an accepted entry's coding sequences, taken from its organism's nuclear or mitochondrial code.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "driver/idxload.h"
#include "zelvo.h"

namespace {

// Code of plastid genomes (NCBI table 11), whatever the species' text says.
constexpr int PLASTID_CODE = 12;

struct genetic_code_state {
    int cds_code = 0;   // SMJYT record of "04CDS", looked up again while absent
    std::vector<int> explicit_code;   // sequences whose feature named its table, this entry
};
genetic_code_state st;

int number_after(const std::string &item, size_t at)
{
    int v = 0;
    for (size_t i = at; i < item.size() && std::isdigit(static_cast<unsigned char>(item[i])) && v < 100000; i++)
        v = v * 10 + (item[i] - '0');
    return v;
}

void set_code(int seq, int code)
{
    if (!record_in_file(ksub, seq)) return;
    // A table named by the feature itself is never overridden by the organism's.
    for (int s : st.explicit_code)
        if (s == seq) return;
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    if (get_int(rec, SUB_TYPE) != st.cds_code) return;
    int frame_gc = get_int(rec, SUB_FRAME_GC);
    put_int(rec, SUB_FRAME_GC, code * 100 + frame_gc % 100);
    record_write(ksub, seq, rec);
}

}   // namespace

void process_genetic_code(int num)
{
    if (!genbank && !embl) return;
    if (st.cds_code == 0) st.cds_code = fcode(ksmj, "04CDS", 0);
    if (st.cds_code == 0) return;

    char sub[LEN_SUBSEQ];
    record_read(ksub, num, sub);
    int loc = get_int(sub, SUB_PLOC);
    if (!record_in_file(kloc, loc)) return;
    char locus[LEN_LOCUS];
    record_read(kloc, loc, locus);
    int species = get_int(locus, LOC_SPECIES);
    if (!record_in_file(kspec, species)) return;
    record_read(kspec, species, pspec);
    int text = get_int(pspec, SPEC_TEXT);
    std::string all;
    if (record_in_file(ktxt, text)) {
        record_read(ktxt, text, ptxt);
        all.assign(ptxt, LEN_TEXT);
    }

    // Items ended by "|"; text after the last one is not an item.
    int nuclear = 0, mito = 0;
    size_t start = 0;
    for (size_t bar = all.find('|'); bar != std::string::npos; start = bar + 1, bar = all.find('|', start)) {
        std::string item = all.substr(start, bar - start);
        size_t at = item.find("mtgc:");
        if (at != std::string::npos) mito = number_after(item, at + 5);
        else if ((at = item.find("gc:")) != std::string::npos) nuclear = number_after(item, at + 3);
    }

    int organelle = get_int(locus, LOC_ORGANELLE);
    bool mitochondrial = false, plastid = false;
    if (record_in_file(ksmj, organelle)) {
        char smj[LEN_SMJYT];
        record_read(ksmj, organelle, smj);
        mitochondrial = std::memcmp(smj, "05MITOCHONDRION ", 16) == 0 || std::memcmp(smj, "05KINETOPLAST ", 14) == 0;
        plastid = std::memcmp(smj, "05CHLOROPLAST ", 14) == 0 || std::memcmp(smj, "05PLASTID ", 10) == 0;
    }
    int code = plastid ? PLASTID_CODE : mitochondrial ? mito : nuclear;
    if (code == 0) return;

    set_code(num, code);
    int pext = get_int(sub, SUB_PEXT);
    if (pext >= 0) return;
    for (int s : long_list_to_vector(-pext)) {
        // Another entry's coding sequence that takes a piece of this one has
        // the code of its own organism.
        if (defining_entry(s) == num) set_code(s, code);
    }
}

void note_explicit_code(int seq) { st.explicit_code.push_back(seq); }

void genetic_code_entry_start(void) { st.explicit_code.clear(); }

void genetic_code_reset(void) { st = {}; }
