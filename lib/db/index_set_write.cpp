// Writing side of the index file set: flushing, header and ACCESS writes, name padding, the SIGTERM flag.
#include "store/db_journal.h"
#include "db/index_set.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include <signal.h>

#include "db/records.h"
#include "store/record_access.h"
#include "exit_status.h"

int dir_zelvoflush(int value)
{
    // In a writer session a flush is a commit point: written back, synced, and
    // the journal emptied (a failure rolls back and ends the program).
    if (journal_session_active()) {
        journal_commit();
        return value;
    }
    // Results are not examined here: a change that cannot be written stays
    // pending and is reported when the set is closed.
    dir_file *first[] = {kshrt, ksub, kloc, kext};
    for (dir_file *d : first)
        if (d != nullptr) dir_flush(d);
    if (ksmj != nullptr) {
        dir_file *rest[] = {ksmj, kkey, kspec, kbib, kacc, ktxt, kaut, klng};
        for (dir_file *d : rest)
            if (d != nullptr) dir_flush(d);
    }
    return value;
}

void write_first_rec(dir_file *dir, int count, int nsorted)
{
    static char rec[LEN_LONGEST];
    if (dir == nullptr || dir->reclen > static_cast<int>(sizeof rec)) std::exit(exit_failure);
    std::memset(rec, 0, sizeof rec);
    put_int(rec, HDR_COUNT, count);
    if (count == nsorted) {
        std::memcpy(rec + HDR_TAG, "SORTED", 6);
    } else if (nsorted != 0) {
        std::memcpy(rec + HDR_TAG, "1/2SOR", 6);
        put_int(rec, HDR_NSORTED, nsorted);
    }
    // Only as much as the record holds: an 8-byte SHORTL header keeps the count alone.
    if (dir_write(dir, 1, 1, rec) != 0) std::exit(exit_failure);
}

void writeacc(int recnum)
{
    char rec[LEN_ACCESS_LONG];
    std::memset(rec, 0, sizeof rec);
    int len = std::clamp(acc_length_on_disk, 1, ACC_NAMELEN);
    std::memcpy(rec, pacc, static_cast<size_t>(len));
    std::memcpy(rec + len, pacc + ACC_PLSUB, 4);
    record_write(kacc, recnum, rec);
}

char *padtosize(char *dest, const char *src, int len)
{
    if (len < 0) len = 0;
    int n = 0;
    if (src != nullptr)
        while (n < len && src[n] != 0) ++n;
    if (n > 0) std::memmove(dest, src, static_cast<size_t>(n));
    std::memset(dest + n, ' ', static_cast<size_t>(len - n));
    dest[len] = 0;
    return dest;
}

namespace {

// The SIGTERM handler check_term installs, and the action it replaced.
struct term_state {
    bool term_handler_installed = false;
    struct sigaction previous_term_action = {};
};
term_state st;

// Only raises the flag: the loaders poll it between entries, so no entry is left half written.
extern "C" void on_sigterm(int) { stop_next_point = 1; }

}   // namespace

int check_term(void)
{
    if (!st.term_handler_installed) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_sigterm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, &st.previous_term_action);
        st.term_handler_installed = true;
        return 0;
    }
    return stop_next_point;
}

// Used by zelvo_reset_state.
void check_term_reset(void)
{
    if (st.term_handler_installed) sigaction(SIGTERM, &st.previous_term_action, nullptr);
    st = {};
    stop_next_point = 0;
}
