// Loader: author lines of a reference block, their surnames, and the links between a reference and its AUTHOR records.
//
// The database indexes authors by surname only: initials, generation suffixes
// and the connective AND are stripped, names are upper case and at most 20
// characters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "zelvo.h"
#include "store/record_access.h"
#include "lines/flat_lines.h"

namespace {

// The joined author text: at most 9997 characters, the terminator, and room
// for the " ," that may separate two lines.
constexpr int AUTHOR_TEXT_SIZE = 10000;

// The references of an author as this run knows them.  A prolific author has
// a long list, and adding a reference walks it cell by cell to refuse a
// duplicate: for every new reference of every entry.  Each list is walked once,
// at the author's first new link of the run, for its last cell and the largest
// magnitude of its values.  A reference above that cannot be on the list yet
// (new references take the next BIBLIO record), so it goes after the last
// cell at once; any other goes the general way, which refuses a duplicate.
// A few words an author, whatever the length of the list.  Only this file
// changes authors' lists while entries load.
struct known_refs {
    int tail = 0;
    long long max_abs = 0;
    int last_added = 0;   // the reference this run appended last (a name twice in one reference)
};

long long magnitude(int v) { return v < 0 ? -static_cast<long long>(v) : v; }

// The authors already linked to a reference whose list this run starts: a
// name twice in one author line links once.  Small lists are scanned, long
// ones (consortia of thousands) looked up in a set.
struct linked_authors {
    static constexpr size_t SCAN_LIMIT = 64;
    std::vector<int> order;
    std::unordered_set<int> set;
    bool contains(int author) const
    {
        if (order.size() <= SCAN_LIMIT) {
            for (int a : order)
                if (a == author) return true;
            return false;
        }
        return set.count(author) != 0;
    }
    void add(int author)
    {
        order.push_back(author);
        if (order.size() == SCAN_LIMIT + 1) set.insert(order.begin(), order.end());
        else if (order.size() > SCAN_LIMIT) set.insert(author);
    }
    void clear()
    {
        order.clear();
        set.clear();
    }
};

struct authors_state {
    char author_text[AUTHOR_TEXT_SIZE] = {};
    // AUTHOR records on the reference's list before this call, 0 once confirmed.
    std::vector<int> old_auteurs;
    int max_old = 0;   // capacity, grown by 50
    std::unordered_map<int, known_refs> author_refs;
    // A reference without authors before this call: its list is built here,
    // its last cell kept so that each author is appended without a walk.
    bool fresh_list = false;
    int list_tail = 0;
    linked_authors linked;
};
authors_state st;

// The known list of author, read on first use; null when it has no list yet.
known_refs *author_list(int author)
{
    auto it = st.author_refs.find(author);
    if (it != st.author_refs.end()) return &it->second;
    record_read(kaut, author, paut);
    int first = get_int(paut, AUT_PLREF);
    if (first == 0) return nullptr;
    known_refs k;
    int count = list_record_count(kshrt);
    chain_walk walk(kshrt, count, first);
    int cell = walk.follow(0, first);
    char buf[LEN_SHORTL];
    for (;;) {
        record_read(kshrt, cell, buf);
        k.max_abs = std::max(k.max_abs, magnitude(get_int(buf, SHRT_VAL)));
        int next = get_int(buf, SHRT_NEXT);
        if (next == 0) break;
        cell = walk.follow(cell, next);
    }
    k.tail = cell;
    return &st.author_refs.emplace(author, k).first->second;
}

// mdshrt(kaut, author, AUTHOR_REFERENCES, bib) with the walk done once per author and run.
void add_ref_to_author(int author, int bib)
{
    bool had_list = true;
    try {
        known_refs *k = author_list(author);
        had_list = k != nullptr;
        if (k != nullptr && bib != 0 && bib == k->last_added) return;   // already there: nothing to write
        if (k != nullptr && magnitude(bib) > k->max_abs) {
            int cell = addshrt_at_tail(k->tail, bib);
            if (cell != 0) {
                k->tail = cell;
                k->max_abs = magnitude(bib);
                k->last_added = bib;
                return;
            }
        }
    } catch (const std::bad_alloc &) {
        // the general path below still links it
    }
    st.author_refs.erase(author);
    int fresh = list_record_count(kshrt) + 1;
    int list = 0;
    mdshrt(kaut, author, AUTHOR_REFERENCES, bib, &list);
    // An author's first reference starts its list at the next cell, which is
    // then its last: known without reading it back.
    if (!had_list && list == fresh && list_record_count(kshrt) == fresh) {
        try {
            st.author_refs[author] = known_refs{fresh, magnitude(bib), bib};
        } catch (const std::bad_alloc &) {
            st.author_refs.erase(author);
        }
    }
}

// mdshrt(kbib, bib, BIBLIO_AUTHORS, author) for a list that this call builds:
// the same cells written in the same order, without walking the list.
void add_author_to_fresh_list(int bib, int author)
{
    try {
        if (st.linked.contains(author)) return;   // already there: nothing to write
        if (st.list_tail != 0) {
            int cell = addshrt_at_tail(st.list_tail, author);
            if (cell != 0) {
                st.list_tail = cell;
                st.linked.add(author);
                return;
            }
        }
        int list = 0;
        mdshrt(kbib, bib, BIBLIO_AUTHORS, author, &list);
        // The first author starts the list at a new cell: its own.
        st.list_tail = st.list_tail == 0 && list != 0 ? list : 0;
        if (st.list_tail == 0) st.fresh_list = false;
        st.linked.add(author);
    } catch (const std::bad_alloc &) {
        st.fresh_list = false;
        st.linked.clear();
        mdshrt(kbib, bib, BIBLIO_AUTHORS, author, nullptr);
    }
}

bool collect_old_authors(int bib)
{
    st.old_auteurs.clear();
    record_read(kbib, bib, pbib);
    int first = get_int(pbib, BIB_PLAUT);
    if (first == 0) return true;
    int count = list_record_count(kshrt);
    chain_walk walk(kshrt, count, first);
    int cell = walk.follow(0, first);
    for (;;) {
        record_read(kshrt, cell, pshrt);
        if (static_cast<int>(st.old_auteurs.size()) == st.max_old) {
            try {
                st.old_auteurs.reserve(static_cast<size_t>(st.max_old) + 50);
                st.max_old += 50;
            } catch (const std::bad_alloc &) {
                std::vector<int>().swap(st.old_auteurs);
                st.max_old = 0;
                return false;
            }
        }
        st.old_auteurs.push_back(get_int(pshrt, SHRT_VAL));
        int next = get_int(pshrt, SHRT_NEXT);
        if (next == 0) return true;
        cell = walk.follow(cell, next);
    }
}

void link_author(const char *surname, int bib)
{
    if (surname[0] == 0) return;
    int author = find_key(surname, aut_binary_tree, 1, nullptr);
    if (author == 0) {
        std::fprintf(log_file, "cannot create author %s\n", surname);
        non_chargee = 1;
        return;
    }
    for (int &old : st.old_auteurs) {
        if (old == author) {
            old = 0;   // already linked
            return;
        }
    }
    add_ref_to_author(author, bib);
    if (st.fresh_list) add_author_to_fresh_list(bib, author);
    else mdshrt(kbib, bib, BIBLIO_AUTHORS, author, nullptr);
}

}   // namespace

char *read_author_lines(char *line, int size)
{
    gather_text_lines(line, size, genbank ? 11 : 4, st.author_text, AUTHOR_TEXT_SIZE - 3, 1);
    majuscules(st.author_text);
    return st.author_text;
}

void process_authors(const char *authors, int bib, int single)
{
    if (authors == nullptr || authors[0] == 0) return;
    bool reconcile = collect_old_authors(bib);
    if (!reconcile) st.old_auteurs.clear();
    st.fresh_list = reconcile && st.old_auteurs.empty();
    st.list_tail = 0;
    st.linked.clear();
    if (single) {
        char surname[AUT_NAMELEN + 1];
        std::snprintf(surname, sizeof surname, "%s", authors);
        link_author(format_auteur(surname), bib);
    } else {
        char auteur[100];
        const char *p = authors;
        while (p != nullptr) {
            p = next_auth_name(p, auteur, sizeof auteur, 0);
            if (auteur[0] != 0) link_author(format_auteur(auteur), bib);
        }
    }
    for (int old : st.old_auteurs) {
        if (old == 0) continue;
        st.author_refs.erase(old);
        mdshrt(kaut, old, -AUTHOR_REFERENCES, bib, nullptr);
        mdshrt(kbib, bib, -BIBLIO_AUTHORS, old, nullptr);
    }
    st.old_auteurs.clear();
    st.fresh_list = false;
    st.linked.clear();
}

void authors_reset(void)
{
    st = {};
}

void references_reset(void)
{
    journals_reset();
    authors_reset();
}
