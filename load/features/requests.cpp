// Cross-entry requests: features waiting for an accession number, the list of entries' own sequences, daughters to make again after a reload.
//
// Invariants:
//  1. acc_request[0 .. tot_request - 1] holds at most one request per
//     (feature, accession); a feature whose location resolved has none left.
//  2. Every retry of the requests either makes a subsequence, withdraws
//     requests, or moves on to the next request, so a retry always ends.
//  3. Each daughter request is owned by this module from its creation until
//     its mother's chain is released; the chain in a list node only links them.
//  4. The request index counts, per accession number and per feature, the
//     requests of acc_request[0 .. indexed - 1]; it is brought level with
//     tot_request (which the entry processor may lower) before every use.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/annots.h"
#include "features/features.h"
#include "zelvo.h"
#include "store/record_access.h"

acc_request_entry *acc_request = nullptr;
int tot_request = 0;
int max_request = 0;

namespace {

// Room added to the request table each time it is full.
constexpr int REQUEST_GROWTH = 100;

// The pending requests counted by accession number and by feature, so that an
// accession line, a parsed feature or an accepted entry that no request waits
// for costs one lookup instead of a walk of the whole table, which grows with
// every number that never arrives.
struct feature_id {
    int64_t offset;
    int rank;
    bool operator==(const feature_id &o) const { return offset == o.offset && rank == o.rank; }
};
struct feature_id_hash {
    size_t operator()(const feature_id &f) const
    {
        return std::hash<int64_t>()(f.offset) * 31u + std::hash<int>()(f.rank);
    }
};

struct requests_state {
    std::vector<acc_request_entry> request_store;
    // Block of LONGL list 2 that was last seen as its last block.
    int last_meres_block = 2;
    // Owner of every daughter request still alive.
    std::unordered_map<fille_request *, std::unique_ptr<fille_request>> fille_owner;
    // The request index (invariant 4).
    std::unordered_map<std::string, int> requests_by_acc;
    std::unordered_map<feature_id, int, feature_id_hash> requests_by_feature;
    int indexed = 0;
};
requests_state st;

void count_request(const acc_request_entry &r, int delta)
{
    auto a = st.requests_by_acc.try_emplace(r.acc, 0).first;
    if ((a->second += delta) <= 0) st.requests_by_acc.erase(a);
    auto f = st.requests_by_feature.try_emplace(feature_id{r.annot_offset, r.annot_rank}, 0).first;
    if ((f->second += delta) <= 0) st.requests_by_feature.erase(f);
}

// Brings the index level with the table: requests withdrawn by lowering
// tot_request still lie, unchanged, beyond it.
void sync_request_index()
{
    for (; st.indexed > tot_request; --st.indexed) count_request(acc_request[st.indexed - 1], -1);
    for (; st.indexed < tot_request; ++st.indexed) count_request(acc_request[st.indexed], 1);
}

bool feature_has_requests(int64_t annot_offset, int annot_rank)
{
    sync_request_index();
    return st.requests_by_feature.count(feature_id{annot_offset, annot_rank}) != 0;
}

void copy_text(char *dest, size_t size, const char *src)
{
    std::snprintf(dest, size, "%s", src ? src : "");
}

std::string mother_of(const char *name)
{
    std::string m(name);
    size_t dot = m.find('.');
    if (dot != std::string::npos) m.resize(dot);
    return m;
}

}  // namespace

int extend_acc_requests(void)
{
    if (tot_request < max_request) return 0;
    try {
        st.request_store.resize(size_t(max_request) + REQUEST_GROWTH);
    } catch (const std::bad_alloc &) {
        return 1;
    } catch (const std::length_error &) {
        return 1;
    }
    max_request += REQUEST_GROWTH;
    acc_request = st.request_store.data();
    return 0;
}

int file_acc_request(int64_t annot_offset, int annot_rank, int entry, int type, const char *acc, const char *name)
{
    if (feature_has_requests(annot_offset, annot_rank)) {
        for (int i = 0; i < tot_request; ++i) {
            const acc_request_entry &r = acc_request[i];
            if (r.annot_offset == annot_offset && r.annot_rank == annot_rank && std::strcmp(r.acc, acc) == 0)
                return 0;
        }
    }
    if (extend_acc_requests() != 0) {
        std::fprintf(log_file, "Warning: not enough memory for new accession request\n");
        return 1;
    }
    acc_request_entry &r = acc_request[tot_request++];
    r.annot_offset = annot_offset;
    r.annot_rank = annot_rank;
    r.entry = entry;
    r.type = type;
    copy_text(r.acc, sizeof r.acc, acc);
    copy_text(r.name, sizeof r.name, name);
    count_request(r, 1);
    st.indexed = tot_request;
    return 0;
}

void drop_acc_requests(int64_t annot_offset, int annot_rank)
{
    if (!feature_has_requests(annot_offset, annot_rank)) return;
    int kept = 0;
    for (int i = 0; i < tot_request; ++i) {
        const acc_request_entry &r = acc_request[i];
        if (r.annot_offset == annot_offset && r.annot_rank == annot_rank) {
            count_request(r, -1);
            continue;
        }
        if (kept != i) acc_request[kept] = r;
        ++kept;
    }
    tot_request = kept;
    st.indexed = kept;
}

int pending_acc_request(const char *acc)
{
    sync_request_index();
    return st.requests_by_acc.count(acc) != 0 ? 1 : 0;
}

int find_feature_request(int64_t annot_offset, int annot_rank)
{
    if (!feature_has_requests(annot_offset, annot_rank)) return -1;
    for (int i = 0; i < tot_request; ++i)
        if (acc_request[i].annot_offset == annot_offset && acc_request[i].annot_rank == annot_rank) return i;
    return -1;
}

void complete_acc_request(int locus, int *lastsub, char *loc, char *qual, int buf_size)
{
    if (!record_in_file(kloc, locus)) return;
    record_read(kloc, locus, ploc);
    std::vector<int> accessions = short_list_to_vector(get_int(ploc, LOC_PLACC));
    for (int rec : accessions) {
        if (!record_in_file(kacc, rec)) continue;
        readacc(rec);
        char number[ACC_NAMELEN + 1];
        name_from_record(number, pacc + ACC_ACC, ACC_NAMELEN);
        if (!pending_acc_request(number)) continue;
        int i = 0;
        while (i < tot_request) {
            if (std::strcmp(acc_request[i].acc, number) != 0) {
                ++i;
                continue;
            }
            acc_request_entry req = acc_request[i];
            // Where the scan goes on when the feature's requests are withdrawn
            // without a subsequence: the request that followed this one, which
            // has moved down by the withdrawn requests up to this one.
            int after = i + 1;
            for (int k = 0; k <= i; ++k)
                if (acc_request[k].annot_offset == req.annot_offset && acc_request[k].annot_rank == req.annot_rank)
                    --after;
            char key[FEATURE_KEY_SIZE];
            int before = tot_request;
            if (read_addr_loc_qualif(req.annot_offset, req.annot_rank, loc, buf_size, key, qual, buf_size) != 0) {
                // It was filed from the same buffers, so it cannot fit better
                // on a later retry: it goes.
                std::fprintf(log_file, "Warning: increase parameter MAX_LOC_QUAL\n");
                std::fprintf(log_file, "%s %s\n", key, loc);
                drop_acc_requests(req.annot_offset, req.annot_rank);
                i = after;
                continue;
            }
            int made = mkextr(loc, req.entry, lastsub, req.name, req.type, key, req.annot_offset, req.annot_rank,
                              qual);
            if (made)
                i = 0;   // the table has changed: from the first request again
            else if (tot_request < before)
                i = after;
            else
                ++i;
        }
    }
}

void list_unsatisfied_requests(FILE *log, char *loc, int buf_size)
{
    if (tot_request <= 0) return;
    std::fprintf(log, "\nWarning: %d accession # requests remain unsatisfied; list follows\n", tot_request);
    for (int i = 0; i < tot_request; ++i) {
        const acc_request_entry &r = acc_request[i];
        char name[SUB_NAMELEN + 1] = "";
        if (record_in_file(ksub, r.entry)) {
            record_read(ksub, r.entry, psub);
            std::memcpy(name, psub + SUB_NAME, SUB_NAMELEN);
            name[SUB_NAMELEN] = 0;
        }
        read_addr_loc_qualif(r.annot_offset, r.annot_rank, loc, buf_size, nullptr, nullptr, 0);
        std::fprintf(log, "%.16s calls %s in %s\n", name, r.acc, loc);
    }
}

int add_liste_meres(int num)
{
    int count = list_record_count(klng);
    if (count < 2) {
        addlng(2, num);
        st.last_meres_block = 2;
        return num;
    }
    int block = st.last_meres_block >= 2 && st.last_meres_block <= count ? st.last_meres_block : 2;
    chain_walk walk(klng, count, block);
    for (;;) {
        record_read(klng, block, plng);
        int next = get_int(plng, LNG_NEXT);
        if (next == 0) break;
        block = walk.follow(block, next);
    }
    addlng(block, num);
    // A full block gets a successor, which is then the last.
    record_read(klng, block, plng);
    int next = get_int(plng, LNG_NEXT);
    if (next != 0 && record_in_file(klng, next)) block = next;
    st.last_meres_block = block;
    return num;
}

int add_fille_request(int num, dynlist **list)
{
    if (list == nullptr || !record_in_file(ksub, num)) return 1;
    if (*list == nullptr) {
        *list = init_dynlist();
        if (*list == nullptr) return 1;
    }
    std::unique_ptr<fille_request> req;
    try {
        req = std::make_unique<fille_request>();
    } catch (const std::bad_alloc &) {
        return 1;
    }
    // The defining entry by name, also for a stem that is no entry's name.
    int mother = defining_entry(num);
    if (mother != 0) {
        record_read(ksub, mother, psub);
        name_from_record(req->mother, psub + SUB_NAME, SUB_NAMELEN);
    }
    uint32_t offset = 0;
    int rank = -1;
    seq_to_annots(num, &offset, &rank);
    // Read again: finding the annotations may have used the buffer for others.
    record_read(ksub, num, psub);
    name_from_record(req->name, psub + SUB_NAME, SUB_NAMELEN);
    req->annot_offset = offset;
    req->annot_rank = rank;
    req->type = get_int(psub, SUB_TYPE);
    req->next = nullptr;
    if (mother == 0) std::snprintf(req->mother, sizeof req->mother, "%s", mother_of(req->name).c_str());

    dynlist_node *node = nullptr;
    if (find_g_dynlist(req->mother, *list, 1, &node) == nullptr || node == nullptr) return 1;
    fille_request *raw = req.get();
    try {
        st.fille_owner.emplace(raw, std::move(req));
    } catch (const std::bad_alloc &) {
        return 1;
    }
    auto *head = static_cast<fille_request *>(dynlist_get_extra(node));
    if (head == nullptr) {
        dynlist_set_extra(node, raw);
    } else {
        while (head->next != nullptr) head = head->next;
        head->next = raw;
    }
    std::printf("Ajoute fille=%s annots=%ld div=%d type=%d\n", raw->name, static_cast<long>(raw->annot_offset),
                raw->annot_rank, raw->type);
    return 0;
}

void free_fille_chain(fille_request *chain)
{
    while (chain != nullptr) {
        fille_request *next = chain->next;
        st.fille_owner.erase(chain);
        chain = next;
    }
}

const char *sup_fille_request_from_mere(const char *name, dynlist *list)
{
    if (list == nullptr || name == nullptr) return name;
    dynlist_node *node = nullptr;
    if (find_g_dynlist(name, list, 0, &node) == nullptr || node == nullptr) return name;
    auto *chain = static_cast<fille_request *>(dynlist_get_extra(node));
    for (fille_request *r = chain; r != nullptr; r = r->next)
        std::printf("Enleve %s pannots=%ld div=%d\n", r->name, static_cast<long>(r->annot_offset), r->annot_rank);
    dynlist_set_extra(node, nullptr);
    free_fille_chain(chain);
    remove_dynlist(name, list);
    return name;
}

void process_fille_request(fille_request *chain, char *loc, char *qual, int buf_size, int *lastsub, int *created,
                           FILE *log)
{
    for (fille_request *r = chain; r != nullptr; r = r->next) {
        int mother = isenum(r->mother);
        if (mother == 0) continue;
        record_read(ksub, mother, psub);
        int pext_field = get_int(psub, SUB_PEXT);
        bool exists = false;
        if (pext_field < 0) {
            for (int sub : long_list_to_vector(-pext_field)) {
                if (!record_in_file(ksub, sub)) continue;
                uint32_t offset = 0;
                int rank = -1;
                seq_to_annots(sub, &offset, &rank);
                if (int64_t(offset) == r->annot_offset && rank == r->annot_rank) {
                    exists = true;
                    break;
                }
            }
        }
        if (exists) continue;
        char key[FEATURE_KEY_SIZE];
        if (read_addr_loc_qualif(r->annot_offset, r->annot_rank, loc, buf_size, key, qual, buf_size) != 0) continue;
        if (mkextr(loc, mother, lastsub, r->name, r->type, key, r->annot_offset, r->annot_rank, qual) == 1) {
            write_first_rec(ksub, *lastsub, 0);
            if (created) ++*created;
            record_read(ksub, *lastsub, psub);
            std::fprintf(log, "Created %.16s\n", psub + SUB_NAME);
        }
    }
}

// The other state of this module (partial keywords) is in the location part.
extern int feat_kw_partial5;
extern int feat_kw_partial3;

void features_reset(void)
{
    st = {};
    acc_request = nullptr;
    tot_request = 0;
    max_request = 0;
    feat_kw_partial5 = 0;
    feat_kw_partial3 = 0;
    fille_frags.count = 0;
    fille_frags.capacity = MAX_FILLE_FRAGS;
    feature_keywords_reset();
}
