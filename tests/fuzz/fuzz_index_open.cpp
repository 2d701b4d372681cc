// Fuzz target: the index files of a small database damaged as the input says, then opened, read and checked.
//
// The input is a list of patches, each: one byte choosing the file, three
// bytes of offset (big-endian), one byte of length n, then n bytes written
// there; a length of 0 cuts the file at the offset instead.  After the
// patches the set is opened read-only, `info` is answered and idxcheck runs:
// none of them may crash, whatever they say.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "check/check.h"
#include "db/index_set.h"
#include "fuzz_support.h"
#include "read/read.h"

namespace {

const char *const index_names[] = {"SMJYT",    "TEXT",   "SUBSEQ",  "LOCUS",  "KEYWORDS", "SPECIES",
                                   "BIBLIO",   "ACCESS", "EXTRACT", "AUTHOR", "SHORTL",   "LONGL"};

std::map<std::string, std::string> pristine;

void make_database()
{
    const fuzz_area &a = fuzz_scratch();
    fuzz_load_sample();
    for (const char *name : index_names) {
        FILE *f = std::fopen((a.db + "/" + name).c_str(), "rb");
        std::string content;
        char buf[65536];
        for (size_t n; f != nullptr && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
        if (f != nullptr) std::fclose(f);
        pristine[name] = content;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool made = (make_database(), true);
    (void)made;
    const fuzz_area &a = fuzz_scratch();
    std::map<std::string, std::string> files = pristine;
    for (size_t at = 0; at + 5 <= size;) {
        std::string &file = files[index_names[data[at] % 12]];
        size_t offset = (size_t(data[at + 1]) << 16) | (size_t(data[at + 2]) << 8) | data[at + 3];
        size_t n = data[at + 4];
        at += 5;
        if (!file.empty()) offset %= file.size() + 1;
        if (n == 0) {
            if (offset < file.size()) file.resize(offset);
            continue;
        }
        std::string bytes(reinterpret_cast<const char *>(data + at), std::min(n, size - at));
        at += bytes.size();
        if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
        file.replace(offset, bytes.size(), bytes);
    }
    for (const auto &[name, content] : files) fuzz_write(a.db + "/" + name, content);
    static FILE *null_out = std::fopen("/dev/null", "w");
    fuzz_run([&]() {
        dir_zelvoopen("RO");
        int status = idxread_info(null_out);
        dir_zelvoclose();
        return status;
    });
    fuzz_run([&]() {
        check_options opt;
        opt.db_dir = a.db;
        opt.divisions_dir = a.div;
        opt.files = true;
        return run_idxcheck_checks(opt, null_out);
    });
    return 0;
}
