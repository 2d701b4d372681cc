// Growing the hash tables of a database while it is loaded: when, by how much, and the re-sort that does it.
#include "growth/hash_growth.h"

#include <algorithm>

#include "db/index_set.h"
#include "idxsort.h"
#include "names/hash_sizes.h"
#include "reload/reload.h"

namespace {

long long names_of(dir_file *d) { return d != nullptr ? std::max(read_first_rec(d, nullptr) - 1, 0) : 0; }

bool over(long long names, int buckets) { return names > static_cast<long long>(HASH_MAX_LOAD) * buckets; }

}   // namespace

long long hash_growth_expected_names(long long incoming)
{
    long long names = names_of(ksub), entries = names_of(kloc);
    // Entries bring their subsequences' names too: as many as those already
    // loaded have, an estimate the check after the run corrects.
    long long per_entry = entries > 0 ? std::max(names / entries, 1LL) : 1;
    return names + std::max(incoming, 0LL) * per_entry;
}

int hash_growth_due(long long expected_subseq)
{
    if (ksub == nullptr) return 0;
    return over(expected_subseq, hsub) || over(names_of(kkey), hkwsp) || over(names_of(kspec), hkwsp) ? 1 : 0;
}

void hash_growth_run(long long expected_subseq, FILE *log, void (*reopen)(void))
{
    const int old_hsub = hsub, old_hkwsp = hkwsp;
    if (ksub != nullptr) dir_zelvoclose();
    sort_expect_names(expected_subseq);
    const int quiet = sort_quiet;
    sort_quiet = 1;
    idxsort_main();
    sort_quiet = quiet;
    std::fprintf(log,
                 "Hash tables grown: %d buckets for sequence names (were %d), %d for keywords and species (were "
                 "%d); the database was re-sorted\n",
                 sort_hsub, old_hsub, sort_hkwsp, old_hkwsp);
    std::fflush(log);
    if (reopen != nullptr) reopen();
}

long long hash_growth_new_entries(dynlist *plan)
{
    long long n = 0;
    dynlist_node *node = nullptr;
    while (next_dynlist(plan, &node) != nullptr) {
        auto *t = static_cast<to_do *>(dynlist_get_extra(node));
        if (t != nullptr && t->in_base == TODO_NEW) ++n;
    }
    return n;
}
