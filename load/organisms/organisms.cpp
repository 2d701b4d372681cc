// Loader: GenBank SOURCE/ORGANISM and EMBL OS/OG lines, keyword lines and organelle words.
//
// Lines are read through the loader's line reader (lines/flat_lines.h), which
// joins the pieces of a long line where a processor needs its whole text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "zelvo.h"
#include "text/starts_with.h"
#include "store/record_access.h"
#include "lines/flat_lines.h"

namespace {

// Multi-line field buffer: at most 9999 characters and the terminator.
constexpr int MEM_ONE_REC_TYPE = 10000;
struct organisms_state {
    char rec_text[MEM_ONE_REC_TYPE] = {};
};
organisms_state st;

struct organelle_entry {
    const char *word;
    const char *code_word;
};
constexpr organelle_entry organelle_table[] = {
    {"MITOCHONDRION", "MITOCHONDRION"}, {"KINETOPLAST", "KINETOPLAST"}, {"CHLOROPLAST", "CHLOROPLAST"},
    {"PLASTID", "PLASTID"},             {"APICOPLAST", "PLASTID"},      {"CHROMOPLAST", "PLASTID"},
    {"CYANELLE", "PLASTID"},            {"LEUCOPLAST", "PLASTID"},      {"PROTOPLAST", "PLASTID"},
    {"NUCLEOMORPH", "PLASTID"},
};

void set_locus_field(int offset, int value)
{
    record_read(kloc, loc_num, ploc);
    put_int(ploc, offset, value);
    record_write(kloc, loc_num, ploc);
}

// Links the entry to the organelle code "05" + word.
// Links the entry to its organelle code.  As for the species, a second
// organism block leaves the first code in place: the entry would otherwise stay
// in the first code's list, out of reach of the undo of a rejected entry.
void link_organelle(const char *word)
{
    record_read(kloc, loc_num, ploc);
    if (get_int(ploc, LOC_ORGANELLE) != 0) return;
    char code[50];
    std::snprintf(code, sizeof code, "05%s", word);
    int *extra = nullptr;
    int rec = find_key_or_reject(code, smj_binary_tree, &extra);
    if (rec == 0) return;
    add_to_smjlng(rec, seq_num, extra);
    set_locus_field(LOC_ORGANELLE, rec);
}

// Links the entry to its species.  An entry names one species: a second
// organism block (a second SOURCE line, or OS lines broken in two by a stray
// line) leaves the first in place.  Moving the entry would leave it in the
// first species' list, which neither the undo of a rejected entry nor the
// removal of a changed one could then find.
void link_species(int species)
{
    if (species == 0) return;
    record_read(kloc, loc_num, ploc);
    if (get_int(ploc, LOC_SPECIES) != 0) return;
    fast_add_seq_to_spec(species, seq_num);
    set_locus_field(LOC_SPECIES, species);
}

// Reads the next line, then on while it begins with a blank.
void skip_blank_led_lines(char *line, int size)
{
    entry_next_line(line, size);
    while (line[0] == ' ') entry_next_line(line, size);
}

// Reads the next line, then on while it begins with one of the two prefixes.
void skip_lines(char *line, int size, const char *a, const char *b)
{
    entry_next_line(line, size);
    while (line[0] != 0 && (starts_with(line, a) || starts_with(line, b))) entry_next_line(line, size);
}

}   // namespace

int find_key_or_reject(const char *name, index_bt *tree, int **extra_out)
{
    int rec = find_key(name, tree, 1, extra_out);
    if (rec == 0) {
        std::fprintf(log_file, "cannot create %s\n", name);
        non_chargee = 1;
    }
    return rec;
}

char *read_one_rec_type(char *line, int size)
{
    gather_text_lines(line, size, genbank ? 12 : 5, st.rec_text, MEM_ONE_REC_TYPE - 1, 0);
    return st.rec_text;
}

void process_keywords(char *line, int size)
{
    char *text = read_one_rec_type(line, size);
    if (text[0] == 0) return;
    char keyword[100];
    char *rest = text;
    while (rest != nullptr) {
        rest = next_word(rest, keyword, ";", sizeof keyword, nullptr);
        char *k = keyword;
        while (*k == ' ') ++k;
        int n = static_cast<int>(std::strlen(k));
        while (n > 0 && k[n - 1] == ' ') k[--n] = 0;
        if (n > 0 && k[n - 1] == '.') k[--n] = 0;
        if (n == 0) break;   // an empty piece ends the list
        int rec = crekeyword(nullptr, k);
        if (rec != 0 && mdshrt(ksub, seq_num, SUBSEQ_KEYWORDS, rec, nullptr) != LIST_NOTHING) fast_add_seq_to_keyw(rec, seq_num);
    }
}

char *extract_spec_name(char *text, char *out, int out_size)
{
    if (out_size < 1) return out;
    majuscules(text);
    int c = static_cast<int>(std::strlen(text)) - 1;
    while (c >= 0 && (text[c] == '\n' || text[c] == '\r')) --c;
    while (c >= 0 && text[c] == ' ') --c;
    bool influenza = std::strstr(text, "VIRUS") != nullptr && std::strstr(text, "INFLUENZA") != nullptr;
    if (!influenza && c >= 0 && text[c] == ')') {
        int open = c - 1;
        while (open >= 0 && text[open] != '(') --open;
        if (open >= 0) {
            c = open - 1;
            while (c >= 0 && text[c] == ' ') --c;
        }
    }
    int len = c + 1;
    if (len > out_size - 1) len = out_size - 1;
    if (len < 0) len = 0;
    std::memcpy(out, text, static_cast<size_t>(len));
    out[len] = 0;
    return out;
}

const char *organelle_from_line(const char *line)
{
    char word[100];
    size_t n = 0;
    if (std::strlen(line) > 12) {
        for (const char *p = line + 12; *p && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t'; ++p)
            if (n + 1 < sizeof word) word[n++] = *p;
    }
    word[n] = 0;
    if (n == 0) return nullptr;
    majuscules(word);
    for (const organelle_entry &e : organelle_table)
        if (std::strcmp(word, e.word) == 0) return e.code_word;
    return nullptr;
}

void process_source(char *line, int size)
{
    const char *organelle = organelle_from_line(line);

    // The ORGANISM line belongs to the SOURCE block: a line that does not begin
    // with a blank ends the block, so that an entry without one keeps its
    // remaining lines for the entry processor.
    bool found = false;
    while (entry_next_line(line, size)) {
        if (starts_with(line, "  ORGANISM")) {
            found = true;
            break;
        }
        if (line[0] != ' ') break;
    }
    if (found) {
        std::string whole = join_physical_line(line, size);
        strip_line_end(whole);
        std::string organism = whole.size() > 12 ? whole.substr(12) : std::string();
        if (organelle == nullptr) {
            organelle = organelle_from_line(whole.c_str());
            if (organelle != nullptr) {
                size_t end = organism.find(' ');
                end = end == std::string::npos ? organism.size() : organism.find_first_not_of(' ', end);
                organism = end == std::string::npos ? std::string() : organism.substr(end);
            }
        }
        char name[150];
        std::snprintf(name, sizeof name, "%s", organism.c_str());
        majuscules(name);
        int species = 0;
        if (name[0] == 0) {
            skip_blank_led_lines(line, size);
        } else if (iknum(name, kspec) != 0) {
            skip_blank_led_lines(line, size);
            species = crespecies(nullptr, name);
        } else {
            entry_next_line(line, size);
            char parent[50];
            std::snprintf(parent, sizeof parent, "%s", proc_classif(line, size, nullptr));
            species = crespecies(parent, name);
        }
        link_species(species);
    }
    if (organelle != nullptr) link_organelle(organelle);
}

void process_os(char *line, int size)
{
    char spec_1[300], spec_2[100], organelle[100];
    spec_2[0] = 0;
    organelle[0] = 0;
    {
        std::string text = line_text_from(line, size, 5);
        extract_spec_name(text.data(), spec_1, sizeof spec_1);
    }
    skip_lines(line, size, "OS", "XX");

    char parent[50];
    bool classified = false;
    if (starts_with(line, "OC")) {
        if (spec_1[0] == 0 || iknum(spec_1, kspec) != 0) {
            skip_lines(line, size, "OC", "XX");
        } else {
            std::snprintf(parent, sizeof parent, "%s", proc_classif(line, size, nullptr));
            classified = true;
        }
    }
    if (starts_with(line, "OG")) {
        std::string text = line_text_from(line, size, 5);
        std::snprintf(organelle, sizeof organelle, "%s", text.c_str());
        skip_lines(line, size, "OG", "XX");
    }
    if (starts_with(line, "OS")) {
        std::string text = line_text_from(line, size, 5);
        extract_spec_name(text.data(), spec_2, sizeof spec_2);
        skip_lines(line, size, "O", "XX");
    }

    if (organelle[0] != 0) {
        majuscules(organelle);
        if (starts_with(organelle, "MITOCHONDRION")) link_organelle("MITOCHONDRION");
        else if (starts_with(organelle, "PLASTID")) link_organelle("CHLOROPLAST");
    }

    int species = 0;
    if (spec_1[0] != 0 && spec_2[0] != 0) {
        // A hybrid goes under HYBRIDS; neither parent's classification applies.
        std::string hybrid = std::string(spec_1) + " X " + spec_2;
        species = crespecies("HYBRIDS", hybrid.c_str());
    } else if (spec_1[0] != 0) {
        species = crespecies(classified ? parent : "UNCLASSIFIED", spec_1);
    }
    link_species(species);
}
