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

// First occurrence of pat in [from, end) of text, or -1.
int find_in(const char *text, int from, int end, const char *pat)
{
    int n = static_cast<int>(std::strlen(pat));
    for (int i = from; i + n <= end; ++i)
        if (std::strncmp(text + i, pat, static_cast<size_t>(n)) == 0) return i;
    return -1;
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

const char *next_auth_name(const char *text, char *out, int max, int first_only)
{
    if (max >= 1) out[0] = 0;
    if (text == nullptr) return nullptr;
    int len = static_cast<int>(std::strlen(text));
    int p = 0;
    for (;;) {
        // 1. the next piece
        while (p < len && (text[p] == ',' || text[p] == ' ')) ++p;
        if (p >= len) return nullptr;
        // 2. it ends at the first comma, else the first semicolon, else the end
        const char *e = std::strchr(text + p, ',');
        if (e == nullptr) e = std::strchr(text + p, ';');
        int end = e != nullptr ? static_cast<int>(e - text) : len;
        const char *finish = end < len ? text + end + 1 : nullptr;
        int c = end - 1;
        // 3. only the first author is wanted: the piece stops before " AND "
        if (first_only) {
            int a = find_in(text, p, len, " AND ");
            if (a >= 0 && a + 3 <= c) c = a - 1;
        }
        if (c < p) return finish;
        // 4. a generation suffix after initials
        if (find_in(text, p, c, ".") >= 0) {
            static const char *const suffixes[] = {" III", " 3RD", " II", " 2ND", " ET"};
            for (const char *s : suffixes) {
                int n = static_cast<int>(std::strlen(s));
                if (c - n + 1 >= p && std::strncmp(text + c - n + 1, s, static_cast<size_t>(n)) == 0) {
                    c = c - n + 1;
                    break;
                }
            }
        }
        // 5. trailing initials
        int step_start = c;
        for (;;) {
            while (c >= p && text[c] == ' ') --c;
            if (c < p) return finish;
            if (!(text[c] == '.' || (c > p && text[c - 1] == '.'))) break;
            --c;
            step_start = c;
            int word = c;
            while (word >= p && text[word] != ' ') --word;
            if (word < p) {
                // A piece of initials only: without first_only it names
                // nobody; the first author keeps its first letter.
                if (!first_only) return finish;
                c = step_start;
            } else {
                c = word;
            }
            if (c < p) return finish;
        }
        // 6. a connective: the next name starts after it
        int a = find_in(text, p > 0 ? p - 1 : p, len, " AND ");
        if (a >= 0 && a + 3 <= c) return text + a + 5;
        // 7. a leading initial glued to the name
        if (text[p] == '.') {
            ++p;
            continue;
        }
        if (p + 1 < len && text[p + 1] == '.') {
            p += 2;
            continue;
        }
        // 8. the surname
        int n = c - p + 1;
        if (n > max - 1) n = max - 1;
        if (n > 0) {
            std::memcpy(out, text + p, static_cast<size_t>(n));
            out[n] = 0;
        }
        return finish;
    }
}

char *format_auteur(char *name)
{
    if (std::strlen(name) > AUT_NAMELEN) name[AUT_NAMELEN] = 0;
    trim_key(name);
    return name;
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
