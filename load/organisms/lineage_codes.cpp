// Genetic codes of a species from the taxa of its lineage, written into the species' text when it is created.
//
// The rules follow the assignments of the NCBI taxonomy: each names a taxon and
// the nuclear and mitochondrial translation tables (NCBI numbers) of everything
// under it; the deepest taxon of the lineage that a rule names decides, for each
// of the two codes on its own.  A species created without a lineage, or whose
// lineage names none of these taxa, keeps the standard code (no text).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "zelvo.h"

namespace {

constexpr int KEEP = -1;   // the rule leaves this code as its ancestors set it

struct lineage_rule {
    const char *taxon;   // upper case, as the classification lines are stored
    int nuclear;         // NCBI translation table, or KEEP
    int mito;
};

constexpr lineage_rule rules[] = {
    {"BACTERIA", 11, KEEP},
    {"ARCHAEA", 11, KEEP},
    // Mollicutes that read UGA as tryptophan.
    {"MYCOPLASMATALES", 4, KEEP},
    {"MYCOPLASMOIDALES", 4, KEEP},
    {"ENTOMOPLASMATALES", 4, KEEP},
    {"SPIROPLASMATACEAE", 4, KEEP},
    {"SPIROPLASMA", 4, KEEP},
    // Eukaryotes: protists' mitochondria use table 4 unless a group says otherwise.
    {"EUKARYOTA", 1, 4},
    {"VIRIDIPLANTAE", KEEP, 1},
    {"FUNGI", KEEP, 4},
    {"SACCHAROMYCETACEAE", KEEP, 3},
    {"METAZOA", KEEP, 5},
    {"PORIFERA", KEEP, 4},
    {"CNIDARIA", KEEP, 4},
    {"CTENOPHORA", KEEP, 4},
    {"PLACOZOA", KEEP, 4},
    {"ECHINODERMATA", KEEP, 9},
    {"PLATYHELMINTHES", KEEP, 9},
    {"TUNICATA", KEEP, 13},
    {"UROCHORDATA", KEEP, 13},
    {"CRANIATA", KEEP, 2},
    {"VERTEBRATA", KEEP, 2},
};

}   // namespace

void lineage_codes(const std::vector<std::string> &taxa, int *nuclear, int *mito)
{
    int n = KEEP, m = KEEP;
    for (const std::string &taxon : taxa) {
        for (const lineage_rule &r : rules) {
            if (taxon != r.taxon) continue;
            if (r.nuclear != KEEP) n = r.nuclear;
            if (r.mito != KEEP) m = r.mito;
        }
    }
    // The table's own numbers; NCBI table 1 is code 0, as is any table the
    // table does not hold.
    *nuclear = n == KEEP ? 0 : get_zelvo_gc_number(n);
    *mito = m == KEEP ? 0 : get_zelvo_gc_number(m);
}

std::string genetic_code_text(int nuclear, int mito)
{
    std::string text;
    if (nuclear != 0) text += "gc:" + std::to_string(nuclear) + "|";
    if (mito != 0) text += "mtgc:" + std::to_string(mito) + "|";
    return text;
}

void set_species_codes(int species, const std::vector<std::string> &taxa)
{
    if (species < 2 || ktxt == nullptr || !record_in_file(kspec, species)) return;
    int nuclear = 0, mito = 0;
    lineage_codes(taxa, &nuclear, &mito);
    std::string text = genetic_code_text(nuclear, mito);
    if (text.empty()) return;
    record_read(kspec, species, pspec);
    if (get_int(pspec, SPEC_TEXT) != 0) return;   // a text of its own stays
    int rec = read_first_rec(ktxt, nullptr) + 1;
    char padded[LEN_TEXT + 1];
    padtosize(padded, text.c_str(), LEN_TEXT);
    record_write(ktxt, rec, padded);
    write_first_rec(ktxt, rec, 0);
    record_read(kspec, species, pspec);
    put_int(pspec, SPEC_TEXT, rec);
    record_write(kspec, species, pspec);
}
