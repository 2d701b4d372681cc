// Entries that only moved in a reloaded division: their addresses follow them, nothing else changes.
//
// Planning (reload_plan.cpp) takes a flat entry for moved when the division file
// holds it with the date, division and length the database has for it, at
// another position, with its sequence moved by as much as its first line.  Such
// an entry is the one the database holds, shifted: reloading it would remove and
// rebuild every record and list it touches for nothing.  Its addresses are:
//   - LOCUS `annot_addr` and `seq_addr` of the entry;
//   - the feature addresses (SUBSEQ `ploc_or_annots` lists) of its own
//     subsequences, those named after it; a subsequence of another entry that
//     takes a fragment from it keeps the features of its own entry;
//   - `mere_addr` of every fragment taken from its sequence, found through the
//     entry's subsequence list (LONGL, SUBSEQ `pext`), which names every
//     subsequence, of this entry or another, with a fragment from it;
//   - the feature positions of the daughter requests the removals left for
//     its subsequences (they are made again from those features).
// A feature address is shifted only when it lies within the entry's old lines
// before its sequence: an address pointing elsewhere is left as it was.
#include <cstring>
#include <string>
#include <vector>

#include "driver/idxload.h"
#include "features/features.h"
#include "reload/reload.h"
#include "zelvo.h"
#include "store/record_access.h"

namespace {

// Addresses are encoded for one division (packed) or plain offsets.
uint32_t encode(int division, int64_t offset)
{
    uint32_t o = static_cast<uint32_t>(offset);
    return big_annots ? o : poffset(division, o);
}

// The offset of address a, and whether it lies in division `division`.
bool decode(uint32_t a, int division, int64_t *offset)
{
    if (big_annots) {
        *offset = a;
        return true;
    }
    int rank = -1;
    uint32_t o = 0;
    goffset(a, &rank, &o);
    *offset = o;
    return rank == division;
}

// Shifts the feature addresses of subsequence sub that lie in [from, to).
void shift_features(int sub, int division, int64_t from, int64_t to, int64_t delta)
{
    record_read(ksub, sub, psub);
    int first = get_int(psub, SUB_PLOC);
    if (!record_counted(kshrt, first)) return;
    chain_walk walk(kshrt, list_record_count(kshrt), first);
    unsigned char cell[LEN_SHORTL];
    for (int c = walk.follow(0, first); c != 0;) {
        record_read(kshrt, c, cell);
        int64_t offset = 0;
        uint32_t a = get_uint(cell, SHRT_VAL);
        if (decode(a, division, &offset) && offset >= from && offset < to) {
            put_uint(cell, SHRT_VAL, encode(division, offset + delta));
            record_write(kshrt, c, cell);
        }
        int next = get_int(cell, SHRT_NEXT);
        c = next == 0 ? 0 : walk.follow(c, next);
    }
}

// Gives every fragment of subsequence sub taken from entry seq the address new_seq_addr.
void readdress_fragments(int sub, int seq, uint32_t new_seq_addr)
{
    record_read(ksub, sub, psub);
    int first = get_int(psub, SUB_PEXT);
    if (kext == nullptr || !record_counted(kext, first)) return;
    chain_walk walk(kext, read_first_rec(kext, nullptr), first);
    for (int e = walk.follow(0, first); e != 0;) {
        record_read(kext, e, pext);
        if (get_int(pext, EXT_MERE) == seq && get_uint(pext, EXT_MERE_ADDR) != new_seq_addr) {
            put_uint(pext, EXT_MERE_ADDR, new_seq_addr);
            record_write(kext, e, pext);
        }
        int next = get_int(pext, EXT_NEXT);
        e = next == 0 ? 0 : walk.follow(e, next);
    }
}

void move_entry(const std::string &name, const moved_entry &m, int division)
{
    record_read(ksub, m.seq, psub);
    int loc = get_int(psub, SUB_PLOC);
    int pext_field = get_int(psub, SUB_PEXT);
    if (pext_field > 0 || !record_counted(kloc, loc)) return;
    const uint32_t new_seq_addr = encode(division, m.new_seq);
    record_read(kloc, loc, ploc);
    put_uint(ploc, LOC_ANNOT_ADDR, encode(division, m.new_pos));
    put_uint(ploc, LOC_SEQ_ADDR, new_seq_addr);
    record_write(kloc, loc, ploc);
    if (pext_field == 0) return;
    const std::string own_prefix = name + ".";
    for (int sub : long_list_to_vector(-pext_field)) {
        if (!record_counted(ksub, sub)) continue;
        record_read(ksub, sub, psub);
        if (get_int(psub, SUB_PEXT) <= 0) continue;
        char sub_name[SUB_NAMELEN + 1];
        name_from_record(sub_name, psub + SUB_NAME, SUB_NAMELEN);
        if (std::strncmp(sub_name, own_prefix.c_str(), own_prefix.size()) == 0)
            shift_features(sub, division, m.old_pos, m.old_seq, m.new_pos - m.old_pos);
        readdress_fragments(sub, m.seq, new_seq_addr);
    }
}

// The daughter requests that the removals left for the subsequences of the
// moved entry (those taking a fragment from a removed entry) name features of
// the entry: they follow it too.
void shift_requests(const std::string &name, const moved_entry &m, int division, dynlist *requests)
{
    dynlist_node *node = nullptr;
    if (requests == nullptr || find_g_dynlist(name.c_str(), requests, 0, &node) == nullptr || node == nullptr) return;
    for (auto *r = static_cast<fille_request *>(dynlist_get_extra(node)); r != nullptr; r = r->next)
        if (r->annot_rank == division && r->annot_offset >= m.old_pos && r->annot_offset < m.old_seq)
            r->annot_offset += m.new_pos - m.old_pos;
}

}  // namespace

int move_planned_entries(int division, dynlist *requests, FILE *log)
{
    const auto &moves = planned_moves();
    for (const auto &[name, m] : moves) {
        move_entry(name, m, division);
        shift_requests(name, m, division, requests);
    }
    // Feature addresses changed in place: what the list module remembers of
    // list values no longer holds.
    if (!moves.empty()) {
        short_tails_forget_all();
        std::fprintf(log, "%zu entr%s moved in the division file: addresses updated\n", moves.size(),
                     moves.size() == 1 ? "y" : "ies");
    }
    int moved = static_cast<int>(moves.size());
    // Their records hold the new addresses now: the loading that follows
    // needs none of this, and it is about 120 bytes a moved entry.
    forget_planned_moves();
    return moved;
}
