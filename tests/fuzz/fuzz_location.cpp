// Fuzz target: one feature location (the input, on as many continuation lines as it needs) in an entry that follows another, loaded and checked.
//
// The first entry carries accession FZ000001 and a labelled feature, so that
// locations may name another entry's bases and labels.
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

const char first_entry[] =
    "LOCUS       FZONE        120 bp    DNA             INV       01-JAN-2000\n"
    "DEFINITION  first entry.\n"
    "ACCESSION   FZ000001\n"
    "FEATURES             Location/Qualifiers\n"
    "     misc_feature    10..40\n"
    "                     /label=lab1\n"
    "BASE COUNT       30 a     30 c     30 g     30 t\n"
    "ORIGIN\n"
    "        1 acgtacgtac gtacgtacgt acgtacgtac gtacgtacgt acgtacgtac gtacgtacgt\n"
    "       61 acgtacgtac gtacgtacgt acgtacgtac gtacgtacgt acgtacgtac gtacgtacgt\n"
    "//\n";

const char second_head[] =
    "LOCUS       FZTWO        120 bp    DNA             INV       01-JAN-2000\n"
    "DEFINITION  second entry.\n"
    "ACCESSION   FZ000002\n"
    "FEATURES             Location/Qualifiers\n"
    "     CDS             ";

const char second_tail[] =
    "                     /gene=\"fz\"\n"
    "ORIGIN\n"
    "        1 atggcatgca tgcatgcatg catgcatgca tgcatgcatg catgcatgca tgcatgctaa\n"
    "       61 acgtacgtac gtacgtacgt acgtacgtac gtacgtacgt acgtacgtac gtacgtacgt\n"
    "//\n";

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4000) return 0;
    const fuzz_area &a = fuzz_scratch();
    // The location as a flat file holds it: 58 columns a line, no line breaks of its own.
    std::string loc;
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        loc += (c == '\n' || c == '\r') ? ' ' : c;
    }
    std::string text = std::string(first_entry) + second_head;
    for (size_t at = 0; at < loc.size() || at == 0; at += 58) {
        if (at > 0) text += "                     ";
        text += loc.substr(at, 58) + "\n";
    }
    text += second_tail;
    fuzz_fresh_database("FZGB", false);
    fuzz_write(a.div + "/FZGB.seq", text);
    fuzz_write(a.root + "/run.adr", fuzz_address_text("FZGB", text, "LOCUS"));
    fuzz_load({"a", a.root + "/run.adr"});
    fuzz_require_sound("location");
    return 0;
}
