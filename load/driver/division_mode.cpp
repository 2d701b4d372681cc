// Division mode of idxload: the reload planned, the division brought up to date and the changed entries removed, then the plan walked.
//
// The driver calls three hooks: division_mode_start once its division files are
// open, division_next_entry for each turn of its loading loop, and
// division_replay_requests first thing at the end of the run.
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "features/features.h"
#include "growth/hash_growth.h"
#include "driver/idxload.h"
#include "reload/reload.h"
#include "zelvo.h"
#include "fatal.h"

namespace {

// The plan of the division and the requests its removals left, walked once.
struct division_mode_state {
    dynlist *plan = nullptr;
    dynlist *requests = nullptr;
    dynlist_node *cursor = nullptr;
    bool plan_done = false;
};
division_mode_state st;

}   // namespace

int division_mode_start(const char *name, int found, FILE *flat, FILE *seq_file, FILE *log)
{
    // Planning comes first: it only reads, so a division file it refuses leaves
    // the database as it was, not even with a new division or a new size.  A
    // division still to be created gets the next number; no entry has it yet.
    int number = found >= 0 ? found : divisions + 1;
    st.plan = calc_meres_to_do(flat, number, seq_file, log);
    if (st.plan == nullptr) {
        fatal_to(log, "Not enough memory in calc_meres_to_do\n");
    }
    // Planning only read: the tables can grow first, and the plan is made
    // again over the renumbered files.
    if (long long expected = hash_growth_expected_names(hash_growth_new_entries(st.plan));
        hash_growth_due(expected) != 0) {
        free_to_do_list(st.plan);
        hash_growth_run(expected, log, idxload_reopen);
        if (fseeko(flat, 0, SEEK_SET) != 0 || (seq_file != nullptr && fseeko(seq_file, 0, SEEK_SET) != 0))
            fatal_to(log, "ERROR: cannot read the division file again after growing the hash tables\n");
        st.plan = calc_meres_to_do(flat, number, seq_file, log);
        if (st.plan == nullptr) fatal_to(log, "Not enough memory in calc_meres_to_do\n");
    }
    if (found < 0) {
        if (divisions >= 0) update_div_size(divisions);
        cre_new_division(name);
        std::fprintf(log, "New division created: %s\n", name);
        found = divisions;
    } else if (found == divisions) {
        update_div_size(found);
    }
    dir_zelvoflush(0);
    remove_modified_seqs(st.plan, &st.requests, log);
    move_planned_entries(found, st.requests, log);
    st.cursor = nullptr;
    st.plan_done = false;
    return found;
}

int division_next_entry(char *line, int size, int64_t *entry_pos, int64_t *seq_pos)
{
    if (st.plan == nullptr || st.plan_done || in_flat == nullptr) return 0;
    for (;;) {
        if (next_dynlist(st.plan, &st.cursor) == nullptr) {
            st.plan_done = true;
            return 0;
        }
        auto *t = static_cast<to_do *>(dynlist_get_extra(st.cursor));
        if (t == nullptr || t->in_base == TODO_GONE) continue;
        *entry_pos = fpos_from_to_do(st.cursor);
        *seq_pos = gcg_fpos_from_to_do(st.cursor);
        line[0] = 0;
        // The entry processor reads on from the second line.
        if (fseeko(in_flat, static_cast<off_t>(*entry_pos), SEEK_SET) != 0 ||
            div_fgets(in_flat, line, size, DIVLINE_WHOLE) == 0) {
            std::fprintf(log_file, "Warning: cannot read the first line of %s again\n", st.cursor->name.c_str());
            continue;
        }
        sup_fille_request_from_mere(st.cursor->name.c_str(), st.requests);
        return 1;
    }
}

void division_replay_requests(char *loc, char *qual, int buf_size, int *lastsub, int *created, FILE *log)
{
    if (st.requests == nullptr) return;
    dynlist_node *node = nullptr;
    while (next_dynlist(st.requests, &node) != nullptr)
        process_fille_request(static_cast<fille_request *>(dynlist_get_extra(node)), loc, qual, buf_size, lastsub,
                              created, log);
}

dynlist *division_plan(void) { return st.plan; }
dynlist *division_requests(void) { return st.requests; }

void reload_reset(void)
{
    // The two lists themselves belong to the dynamic-list module, which
    // releases them in dynlist_reset, and the daughter requests to the
    // request module (features_reset): either may already have run.
    st = {};
    reload_plan_reset();
    entry_removal_reset();
}
