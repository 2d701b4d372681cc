// Translation exceptions kept as keywords of a coding sequence: their names, and reading them back.
#include "seq/translation_exceptions.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "db/index_set.h"
#include "db/records.h"
#include "lists/lists.h"
#include "store/record_access.h"

namespace {

struct amino_acid_name {
    const char *name;
    char letter;
};

// The names must stay in upper case, because the lookup folds only its argument. Letters may
// repeat: OTHER and XAA both give X.
constexpr amino_acid_name amino_acid_names[] = {
    {"ALA", 'A'}, {"ARG", 'R'}, {"ASN", 'N'}, {"ASP", 'D'}, {"CYS", 'C'}, {"GLN", 'Q'}, {"GLU", 'E'},
    {"GLY", 'G'}, {"HIS", 'H'}, {"ILE", 'I'}, {"LEU", 'L'}, {"LYS", 'K'}, {"MET", 'M'}, {"PHE", 'F'},
    {"PRO", 'P'}, {"SER", 'S'}, {"THR", 'T'}, {"TRP", 'W'}, {"TYR", 'Y'}, {"VAL", 'V'}, {"SEC", 'U'},
    {"PYL", 'O'}, {"ASX", 'B'}, {"GLX", 'Z'}, {"XLE", 'J'}, {"TERM", '*'}, {"OTHER", 'X'}, {"XAA", 'X'},
};

}   // namespace

char amino_acid_letter(const std::string &name)
{
    std::string u;
    // The cast keeps a negative char from reaching toupper, which is undefined for it.
    for (char c : name) u.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    for (const amino_acid_name &a : amino_acid_names)
        if (u == a.name) return a.letter;
    return 0;
}

std::string transl_exception_keyword(const transl_exception &e)
{
    // The prefix ends with its own blank, so position 12 with letter U gives "TRANSL_EXCEPT 12 U".
    return std::string(TRANSL_EXCEPT_PREFIX) + std::to_string(e.position) + " " + e.aa;
}

bool transl_exception_of_keyword(const char *name, int len, transl_exception *out)
{
    size_t plen = std::strlen(TRANSL_EXCEPT_PREFIX);
    // The name may fill its field without a NUL, so the length is bounded by len.
    std::string_view n(name, strnlen(name, static_cast<size_t>(len)));
    while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
    // After the prefix come at least three characters: a digit, a blank and the letter.
    if (n.size() < plen + 3 || n.compare(0, plen, TRANSL_EXCEPT_PREFIX) != 0) return false;
    n.remove_prefix(plen);
    long long pos = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), pos);
    // Overflow sets ec; zero and negative numbers parse, so they are refused here.
    if (ec != std::errc() || pos < 1) return false;
    size_t used = static_cast<size_t>(end - n.data());
    // Exactly one blank and one letter must follow the digits: "12 U" has size 4 with used 2.
    // Nothing is written to out before this check passes.
    if (n.size() != used + 2 || n[used] != ' ') return false;
    out->position = pos;
    out->aa = n[used + 1];
    return true;
}

std::vector<transl_exception> transl_exceptions_of(int num)
{
    std::vector<transl_exception> out;
    if (kkey == nullptr || !record_in_file(ksub, num)) return out;
    char sub[LEN_SUBSEQ];
    record_read(ksub, num, sub);
    int first = get_int(sub, SUB_PLKEY);
    if (!record_in_file(kshrt, first)) return out;
    char rec[LEN_KEYWORDS];
    for (int kw : short_list_to_vector(first)) {
        // A keyword number outside the file is skipped, and the rest of the list is still read.
        if (!record_in_file(kkey, kw)) continue;
        record_read(kkey, kw, rec);
        transl_exception e{};
        if (transl_exception_of_keyword(rec + KEY_NAME, KEY_NAMELEN, &e)) out.push_back(e);
    }
    return out;
}
