// Loader: author lines of a reference block, their surnames, and the links between a reference and its AUTHOR records.
//
// The database indexes authors by surname only: initials, generation suffixes
// and the connective AND are stripped, names are upper case and at most 20
// characters.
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
// at the author's first new link of the run; then the set answers for
// duplicates and the cached last cell takes the new one.  Only this file
// changes authors' lists while entries load.
struct known_refs {
    int tail = 0;
    std::unordered_set<int> refs;
};

struct authors_state {
    char author_text[AUTHOR_TEXT_SIZE] = {};
    // AUTHOR records on the reference's list before this call, 0 once confirmed.
    std::vector<int> old_auteurs;
    int max_old = 0;   // capacity, grown by 50
    std::unordered_map<int, known_refs> author_refs;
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
        k.refs.insert(get_int(buf, SHRT_VAL));
        int next = get_int(buf, SHRT_NEXT);
        if (next == 0) break;
        cell = walk.follow(cell, next);
    }
    k.tail = cell;
    return &st.author_refs.emplace(author, std::move(k)).first->second;
}

// mdshrt(kaut, author, AUTHOR_REFERENCES, bib) with the walk done once per author and run.
void add_ref_to_author(int author, int bib)
{
    known_refs *k = nullptr;
    try {
        k = author_list(author);
        if (k != nullptr && k->refs.count(bib) != 0) return;   // already there: nothing to write
        int cell = k != nullptr ? addshrt_at_tail(k->tail, bib) : 0;
        if (cell != 0) {
            k->tail = cell;
            k->refs.insert(bib);
            return;
        }
    } catch (const std::bad_alloc &) {
        // the general path below still links it
    }
    st.author_refs.erase(author);
    mdshrt(kaut, author, AUTHOR_REFERENCES, bib, nullptr);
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
    mdshrt(kbib, bib, BIBLIO_AUTHORS, author, nullptr);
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
