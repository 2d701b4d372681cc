// idxread info: database kind and flags, record counts and sort states, divisions, hash sizes.
#include "read/read.h"
#include "read/read_json.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "zelvo.h"

namespace {

// Holds the address of a global handle rather than its value, so a file that is not open shows up
// as a null handle when the loop looks at it.
struct index_file {
    const char *name;
    dir_file **handle;
};

bool has_code(const char *code)
{
    return fcode(ksmj, code, SMJ_NAMELEN) != 0;
}

// Value after tag ("rank:", "size:") in a division's TEXT record, or "".
std::string text_item(const char *text, const char *tag)
{
    // Only digits directly after the first occurrence of tag are taken: "rank:12 size:900" with
    // "rank:" gives "12", while "rank: 12" gives "" because blanks are not skipped. The text must
    // end in a zero byte.
    const char *p = std::strstr(text, tag);
    if (!p) return "";
    p += std::strlen(tag);
    std::string v;
    while (*p >= '0' && *p <= '9') v.push_back(*p++);
    return v;
}

}   // namespace

int idxread_info(FILE *out)
{
    // In JSON the same values, one object: scalars by name, "files" and
    // "divisions" arrays of objects.
    std::string json_files, json_divisions;
    // The case with both flags set must be tested before the single ones, or a mixed database
    // would be reported as GenBank-style only.
    const char *kind = nbrf                ? "protein (01PROTEIN)"
                       : swissprot         ? "protein (01PRT)"
                       : genbank && embl   ? "GenBank- and EMBL-style (04LOCUS and 04ID)"
                       : genbank           ? "GenBank-style (04LOCUS)"
                       : embl              ? "EMBL-style (04ID)"
                                           : "unknown (neither 04LOCUS nor 04ID)";
    std::string flags;
    std::vector<std::string> flag_list;
    for (const char *f : {"07LONG_ACCESSION", "07ACCESSION", "07BIG_ANNOTS", "07ALLOW_PUNCTUATION"})
        if (has_code(f)) {
            // Adding 2 skips the category digits, so "07BIG_ANNOTS" is shown as "BIG_ANNOTS".
            flags += std::string(flags.empty() ? "" : " ") + (f + 2);
            flag_list.push_back(f + 2);
        }
    // Keeps the stream for the closing part of the JSON object, since out itself is set to null in
    // JSON mode.
    FILE *text_out = out;
    if (read_json) {
        // The object is left open here and is closed by the last fprintf of the function, so a
        // return added in between would leave invalid JSON.
        std::fprintf(out, "{\"database\": %s, \"kind\": %s, \"format\": %s, \"flags\": %s, \"accession_length\": %d, "
                          "\"hash_buckets\": {\"sequences\": %d, \"keywords\": %d, \"species\": %d}",
                     json_quote(prepare_env_var("zelvo")).c_str(), json_quote(kind).c_str(),
                     json_quote(flat_format ? "flat" : "GCG").c_str(), json_strings(flag_list).c_str(),
                     acc_length_on_disk, hsub, hkwsp, hkwsp);
        // The text lines below are not written; the values go into the object.
        out = nullptr;
    }
    // Captures out by reference, so once out is null each call writes nothing. The arguments are
    // still evaluated in JSON mode.
    auto line = [&](const char *fmt, auto... args) {
        if (out != nullptr) std::fprintf(out, fmt, args...);
    };
    line("database\t%s\n", prepare_env_var("zelvo"));
    line("kind\t%s\n", kind);
    line("format\t%s\n", flat_format ? "flat" : "GCG");
    line("flags\t%s\n", flags.empty() ? "none" : flags.c_str());
    line("accession length\t%d\n", acc_length_on_disk);
    line("layout\t%s accession numbers (ACCESS records of %d bytes), %s addresses\n",
                 acc_length_on_disk == ACC_LEN_LONG ? "long (up to 24 characters)"
                 : acc_length_on_disk == ACC_LEN_8  ? "8-character"
                                                    : "6-character",
                 lracc_on_disk, big_annots ? "plain (big annotations)" : "packed");
    // Keywords and species share one bucket count, hence hkwsp twice.
    line("hash buckets\tsequences %d, keywords %d, species %d (%s)\n", hsub, hkwsp, hkwsp,
                 hoffst == 2 ? "stored in SHORTL" : "defaults");

    const index_file files[] = {
        {"SUBSEQ", &ksub},   {"LOCUS", &kloc},    {"EXTRACT", &kext}, {"ACCESS", &kacc},
        {"KEYWORDS", &kkey}, {"SPECIES", &kspec}, {"BIBLIO", &kbib},  {"AUTHOR", &kaut},
        {"SMJYT", &ksmj},    {"TEXT", &ktxt},     {"SHORTL", &kshrt}, {"LONGL", &klng},
    };
    for (const index_file &f : files) {
        if (*f.handle == nullptr) {
            line("file\t%s\tabsent\n", f.name);
            json_files += std::string(json_files.empty() ? "" : ", ") + "{\"name\": \"" + f.name + "\", \"absent\": true}";
            continue;
        }
        int nsorted = 0;
        // The sort count is requested only when records have at least 14 bytes. For shorter ones
        // nsorted stays 0 and the state is given as "-".
        int count = read_first_rec(*f.handle, (*f.handle)->reclen >= 14 ? &nsorted : nullptr);
        // Equality is tested first: 500 sorted of 500 gives "sorted", 320 of 500 gives "sorted up
        // to 320", and 0 of 500 gives "unsorted".
        std::string state = (*f.handle)->reclen < 14 ? "-"
                            : nsorted == count     ? "sorted"
                            : nsorted > 0          ? "sorted up to " + std::to_string(nsorted)
                                                   : "unsorted";
        line("file\t%s\t%d records\t%s\n", f.name, count, state.c_str());
        json_files += std::string(json_files.empty() ? "" : ", ") + "{\"name\": \"" + f.name +
                      "\", \"records\": " + std::to_string(count) + ", \"sort\": " + json_quote(state) + "}";
    }
    size_t entries = read_long_list(2).size();
    line("entries\t%zu\n", entries);
    std::vector<int> invalid = read_long_list(3);
    size_t deleted = 0;
    // Long list 3 can hold the value 1, which is not counted as a deleted sequence.
    for (int v : invalid)
        if (v != 1) deleted++;
    line("deleted sequences\t%zu\n", deleted);

    // Division records, in SMJYT order, with what their TEXT says.
    int count = read_first_rec(ksmj, nullptr);
    char rec[LEN_SMJYT];
    for (int i = 2; i <= count; i++) {
        record_read(ksmj, i, rec);
        // Division records are the SMJYT records whose name starts with category "06"; the three
        // characters after it give the format.
        if (rec[0] != '0' || rec[1] != '6') continue;
        std::string format(rec + 2, 3);
        std::string name = read_name(rec + SMJ_DIV_NAME, SMJ_DIV_NAMELEN);
        std::string rank = "?", size = "-";
        int text = get_int(rec, SMJ_TEXT);
        if (record_in_file(ktxt, text)) {
            // One byte longer than the record, because text_item searches with strstr and needs
            // the terminator set below.
            char t[LEN_TEXT + 1];
            record_read(ktxt, text, t);
            t[LEN_TEXT] = 0;
            rank = text_item(t, "rank:");
            if (!big_annots) size = text_item(t, "size:");
        }
        // Both a division without a TEXT record ("?") and one without a rank in it ("") become -1,
        // which is also the rank written in JSON.
        int r = rank.empty() || rank == "?" ? -1 : std::atoi(rank.c_str());
        // The range test comes before the subscript, so div_offset is never indexed with -1 or
        // with a rank above divisions.
        std::string offset = r >= 0 && r <= divisions && use_div_sizes ? std::to_string(div_offset[r]) : "-";
        line("division\t%s\trank %s\t%s\tsize %s\toffset %s\n", name.c_str(), rank.c_str(),
             format == "FLT" ? "flat" : "GCG", size.empty() ? "?" : size.c_str(), offset.c_str());
        // Size and offset are written without quotes, as JSON numbers, so the placeholders must
        // turn into null: an empty size (no "size:" digits) and "-" (not applicable) both do.
        json_divisions += std::string(json_divisions.empty() ? "" : ", ") + "{\"name\": " + json_quote(name) +
                          ", \"rank\": " + std::to_string(r) + ", \"format\": " +
                          json_quote(format == "FLT" ? "flat" : "GCG") + ", \"size\": " +
                          (size.empty() || size == "-" ? "null" : size) + ", \"offset\": " +
                          (offset == "-" ? "null" : offset) + "}";
    }
    if (read_json)
        std::fprintf(text_out, ", \"files\": [%s], \"entries\": %zu, \"deleted_sequences\": %zu, \"divisions\": [%s]}\n",
                     json_files.c_str(), entries, deleted, json_divisions.c_str());
    return READ_OK;
}
