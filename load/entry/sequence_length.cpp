// The length of an entry's sequence counted from its sequence lines, set when the first line gives none.
#include <cstdint>
#include <cstdio>

#include "driver/idxload.h"
#include "entry/entry.h"
#include "zelvo.h"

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
