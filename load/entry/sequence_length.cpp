// The length of an entry's sequence counted from its sequence lines, set when the first line gives none.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/idxload.h"
#include "entry/entry.h"
#include "zelvo.h"

int64_t count_flat_residues(FILE *stream, int64_t seq_pos)
{
    if (stream == nullptr || seq_pos < 0) return -1;
    off_t saved = ftello(stream);
    if (fseeko(stream, static_cast<off_t>(seq_pos), SEEK_SET) != 0) return -1;
    // Sequence lines hold their residues between position numbers and blanks;
    // the sequence ends at "//", or at the next entry's first line in a file
    // that lacks it.
    const char *entry_start = genbank ? "LOCUS " : "ID   ";
    std::vector<char> buf(1 << 16);
    int64_t residues = 0;
    // What the reader takes for a residue (punctuation too in a database that allows it).
    int (*keep)(int) = is_residue;
    auto count = [&residues, keep](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        bool residue = keep != nullptr ? keep(u) != 0 : std::isalpha(u) != 0;
        if (residue && residues < INT_MAX) ++residues;
    };
    // The first characters of each line are held back until they show that the
    // line is not one that ends the sequence.
    char head[6];
    size_t head_len = 0;
    const size_t start_len = std::strlen(entry_start);
    auto ends_sequence = [&]() {
        if (head_len >= 2 && head[0] == '/' && head[1] == '/') return true;
        return head_len >= start_len && std::memcmp(head, entry_start, start_len) == 0;
    };
    bool done = false;
    bool held = true;   // still holding back the current line's first characters
    auto flush_head = [&]() {
        for (size_t k = 0; k < head_len; ++k) count(head[k]);
        held = false;
    };
    while (!done) {
        size_t got = std::fread(buf.data(), 1, buf.size(), stream);
        if (got == 0) break;
        for (size_t i = 0; i < got && !done; ++i) {
            char c = buf[i];
            if (c == '\n') {
                if (held && ends_sequence()) done = true;
                else if (held) flush_head();
                head_len = 0;
                held = true;
            } else if (held) {
                head[head_len++] = c;
                if (head_len < sizeof head) continue;
                if (ends_sequence()) done = true;
                else flush_head();
            } else {
                count(c);
            }
        }
    }
    if (!done && held && !ends_sequence()) flush_head();
    fseeko(stream, saved, SEEK_SET);
    return residues;
}

void settle_entry_length(int64_t residues, const char *name)
{
    if (residues < 0) return;
    record_read(ksub, seq_num, psub);
    long long stated = get_int(psub, SUB_LENGTH);
    if (stated == residues) return;
    if (residues == 0) {
        // No sequence lines at all: the first line's length is all there is.
        if (stated == 0) std::fprintf(log_file, "Warning: %s: no length on the first line and no residues\n", name);
        return;
    }
    if (stated == 0)
        std::fprintf(log_file, "Warning: %s: no length on the first line; %lld residues counted\n", name,
                     static_cast<long long>(residues));
    else
        std::fprintf(log_file, "Warning: %s: the first line gives %lld residues, the sequence lines hold %lld\n", name,
                     stated, static_cast<long long>(residues));
    put_int(psub, SUB_LENGTH, static_cast<int>(residues));
    record_write(ksub, seq_num, psub);
}
