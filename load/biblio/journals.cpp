// Loader: journal citations (journal articles, books, theses, patents, unpublished work), their reference names, and the journal list.
//
// A journal is known by its key, the title upper-cased without ".", "," and
// blanks; its code is the key's first 18 characters, so that "02" + code fits
// the 20-character SMJYT name.  Two titles whose keys share those 18
// characters get distinct codes, so that each keeps its own title: the first
// to be stored takes the 18 characters, a later one the first 15 followed by
// "~" and two digits, "~01" to "~99", the first of these free or already its
// own (told apart by the key of the title stored in TEXT).  A title is stored
// once per code: a later run that meets the journal again rewrites that TEXT
// record in place (with the title as this run first met it), never appends
// another, so that a run repeated after an interruption ends as one that was
// not interrupted.
//
// Every value cut out of a citation goes into a buffer of fixed size; a value
// that does not fit is never cut silently into something else:
//  - a volume of more than 19 digits makes no reference;
//  - a first page of more than 19 characters, or an empty one, is "0";
//  - a year of more than 18 characters is "0", so that its code "03" + year
//    always fits the SMJYT name.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "zelvo.h"
#include "store/record_access.h"
#include "text/starts_with.h"
#include "fatal.h"

namespace {

constexpr size_t LC_LIGNE_SIZE = 500;   // the text as written, at most 499 characters
constexpr size_t MAX_VALUE = 19;        // volume, first page: 20-byte buffers
constexpr size_t MAX_YEAR = 18;         // "03" + year within 20 characters
constexpr size_t MAX_KEY = 60;
constexpr size_t MAX_CODE = 18;

// The journal descriptors attached to dynlist_journals, owned here for the run.
struct journals_state {
    std::vector<std::unique_ptr<j_code>> journal_codes;
};
journals_state st;

std::string without_blanks(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

// Journal key of a title: "." and "," become blanks, upper case, blanks removed.
std::string journal_key(const std::string &title)
{
    std::string key;
    for (char c : title) {
        if (c == '.' || c == ',' || c == ' ' || c == 0) continue;
        key += upper_ascii(c);
    }
    return key;
}

// The 4 characters after the first mark found (the first of marks a, b), or "0"
// when neither is there or the text ends first; with close_paren the character
// after them must also be ")".  Searching starts at from.
std::string year_after(const std::string &text, size_t from, const char *a, const char *b, bool close_paren)
{
    size_t at = text.find(a, from);
    if (at == std::string::npos) at = text.find(b, from);
    if (at == std::string::npos || at + 5 > text.size()) return "0";
    if (close_paren && (at + 5 >= text.size() || text[at + 5] != ')')) return "0";
    return text.substr(at + 1, 4);
}

// First surname of the author text for the kinds named after their first author.
std::string first_surname(const char *authors, int max)
{
    std::vector<char> buffer(static_cast<size_t>(max), 0);
    next_auth_name(authors, buffer.data(), max, 1);
    format_auteur(buffer.data());
    return buffer.data();
}

// The kinds named KIND/year/first surname.
void named_by_author(const char *kind, const char *smj_name, const std::string &year, const char *authors)
{
    if (authors == nullptr) return;
    std::string surname = first_surname(authors, 50);
    if (surname.empty()) return;
    char name[100];
    std::snprintf(name, sizeof name, "%s/%s/%s", kind, year.c_str(), surname.c_str());
    set_reference(name, smj_name, 0, nullptr, year.c_str(), surname.c_str(), 1);
}

// The TEXT record of a journal code (0: none yet), checked against the file.
int journal_text_of(int smj)
{
    record_read(ksmj, smj, psmj);
    int text = get_int(psmj, SMJ_TEXT);
    return record_in_file(ktxt, text) ? text : 0;
}

// The key of the title stored in a TEXT record.
std::string stored_key(int text)
{
    char rec[LEN_TEXT + 1] = {};
    record_read(ktxt, text, rec);
    return journal_key(std::string(rec, LEN_TEXT)).substr(0, MAX_KEY);
}

// The key a title has once stored (cut to a TEXT record).
std::string key_as_stored(const std::string &title)
{
    return journal_key(title.substr(0, LEN_TEXT)).substr(0, MAX_KEY);
}

// Writes the journal title as the code's text: in place over the code's TEXT
// record when it has one, else as a new record.
void set_journal_text(int smj, const std::string &title)
{
    char padded[LEN_TEXT + 1];
    padtosize(padded, title.c_str(), LEN_TEXT);
    int text = journal_text_of(smj);
    if (text != 0) {
        record_write(ktxt, text, padded);
        return;
    }
    text = read_first_rec(ktxt, nullptr) + 1;
    record_write(ktxt, text, padded);
    write_first_rec(ktxt, text, 0);
    record_read(ksmj, smj, psmj);
    put_int(psmj, SMJ_TEXT, text);
    record_write(ksmj, smj, psmj);
}

// The code of a journal key: the first candidate (see the top of the file)
// that is free or already holds a title of this key.  Empty when all are taken.
std::string code_for(const std::string &key, const std::string &title_as_written)
{
    const std::string own = key_as_stored(title_as_written);
    for (int n = 0; n <= 99; ++n) {
        char code[MAX_CODE + 1];
        if (n == 0)
            std::snprintf(code, sizeof code, "%s", key.substr(0, MAX_CODE).c_str());
        else
            std::snprintf(code, sizeof code, "%s~%02d", key.substr(0, MAX_CODE - 3).c_str(), n);
        char aux[50];
        std::snprintf(aux, sizeof aux, "02%s", code);
        int *extra = nullptr;
        int smj = find_key(aux, smj_binary_tree, 0, &extra);
        if (smj == 0) return code;   // free
        int text = journal_text_of(smj);
        if (text == 0 || stored_key(text) == own) return code;
    }
    return std::string();
}

// The journal of a key: its code record and extra word, found in the list or
// made.  0 when it cannot be made (message written, entry not loadable).
int journal_code(const std::string &key, const std::string &title, const std::string &title_as_written,
                 const char **code_text, int **extra)
{
    dynlist_node *node = nullptr;
    if (dynlist_journals == nullptr || find_g_dynlist(key.c_str(), dynlist_journals, 1, &node) == nullptr) {
        std::fprintf(log_file, "cannot create new journal %s\n", title.c_str());
        non_chargee = 1;
        return 0;
    }
    if (auto *known = static_cast<j_code *>(dynlist_get_extra(node))) {
        *code_text = known->code;
        *extra = get_smj_extra(known->smj);
        return known->smj;
    }
    j_code *jc = nullptr;
    try {
        st.journal_codes.push_back(std::make_unique<j_code>());
        jc = st.journal_codes.back().get();
    } catch (const std::bad_alloc &) {
        std::fprintf(log_file, "cannot create new journal %s\n", title.c_str());
        non_chargee = 1;
        return 0;
    }
    const std::string code = code_for(key, title_as_written);
    if (code.empty()) {
        st.journal_codes.pop_back();
        std::fprintf(log_file, "cannot create new journal %s (100 journals share its code)\n", title.c_str());
        non_chargee = 1;
        return 0;
    }
    std::snprintf(jc->code, sizeof jc->code, "%s", code.c_str());
    char aux[50];
    std::snprintf(aux, sizeof aux, "02%s", jc->code);
    int smj = find_key_or_reject(aux, smj_binary_tree, extra);
    if (smj == 0) {
        st.journal_codes.pop_back();
        return 0;
    }
    jc->smj = smj;
    dynlist_set_extra(node, jc);
    set_journal_text(smj, title_as_written);
    *code_text = jc->code;
    return smj;
}

void process_article(const std::string &text, const std::string &lc_ligne, const char *authors)
{
    size_t volume_end = genbank ? text.rfind(',') : text.find(':');
    size_t blank = text.find(' ');
    if (volume_end == std::string::npos || blank == std::string::npos) return;

    std::string volume = "0";
    std::string title;
    size_t run = text.find_first_of("0123456789", blank);
    if (run == std::string::npos) {
        title = text;
    } else {
        size_t run_end = text.find_first_not_of("0123456789", run);
        if (run_end == std::string::npos) run_end = text.size();
        if (run_end - 1 > volume_end) return;   // the first digits lie beyond the volume part
        if (run_end - run > MAX_VALUE) return;
        volume = text.substr(run, run_end - run);
        title = text.substr(0, run - 1);
    }

    std::string first_page = "0";
    size_t stop = text.find_first_of("-(", volume_end + 1);
    if (stop != std::string::npos && stop - (volume_end + 1) <= MAX_VALUE) {
        first_page = without_blanks(text.substr(volume_end + 1, stop - (volume_end + 1)));
        if (first_page.empty()) first_page = "0";
    }

    std::string year = "0";
    size_t open = text.find('(', stop == std::string::npos ? text.size() : stop);
    if (open != std::string::npos) {
        size_t close = text.find(')', open);
        if (close != std::string::npos && close - open - 1 <= MAX_VALUE) {
            year = text.substr(open + 1, close - open - 1);
            if (year.size() > 4) year = without_blanks(year);
            if (year.size() > MAX_YEAR || year.empty()) year = "0";
        }
    }

    if (title.size() > LC_LIGNE_SIZE - 1) title.resize(LC_LIGNE_SIZE - 1);
    std::string title_as_written = lc_ligne.substr(0, title.size());
    std::string key = journal_key(title);
    if (key.size() > MAX_KEY) key.resize(MAX_KEY);
    if (key.empty()) return;   // no title: nothing to name the journal by

    const char *code = nullptr;
    int *extra = nullptr;
    int smj = journal_code(key, title, title_as_written, &code, &extra);
    if (smj == 0) return;

    char name[100];
    if (volume != "0" && first_page != "0") {
        std::snprintf(name, sizeof name, "%s/%s/%s", code, volume.c_str(), first_page.c_str());
        set_reference(name, nullptr, smj, extra, year.c_str(), authors, 0);
    } else if (authors != nullptr) {
        std::string surname = first_surname(authors, 100);
        if (surname.empty()) return;
        std::snprintf(name, sizeof name, "%s/%s/%s", code, year.c_str(), surname.c_str());
        set_reference(name, nullptr, smj, extra, year.c_str(), surname.c_str(), 1);
    }
}

}   // namespace

void process_book(const char *text, const char *authors)
{
    named_by_author("BOOK", "02BOOK", year_after(text, 0, "(19", "(20", false), authors);
}

void process_thesis(const char *text, const char *authors)
{
    named_by_author("THESIS", "02THESIS", year_after(text, 0, "(19", "(20", false), authors);
}

void process_unpublished(const char *text, const char *authors, int refno)
{
    // A submission is dated DD-MMM-YYYY; other unpublished work carries (YYYY).
    bool submitted = std::strstr(text, "SUBMITTED") != nullptr || std::strstr(text, "SUBMISSION") != nullptr;
    std::string year = submitted ? year_after(text, 0, "-19", "-20", true) : year_after(text, 0, "(19", "(20", true);
    if (year == "0" && refno > 1) return;
    named_by_author("UNPUBL", "02UNPUBL", year, authors);
}

void process_patent(const char *text_in, const char *authors)
{
    std::string text(text_in);
    std::string number;
    size_t number_end = 0;
    if (genbank) {
        size_t at = text.find("PATENT:");
        if (at == std::string::npos) return;
        size_t start = at + 7;
        // Up to the blank that ends the second word (or the end of the text).
        size_t p = text.find_first_not_of(' ', start);
        for (int word = 0; word < 2 && p != std::string::npos; ++word) {
            p = text.find(' ', p);
            if (p == std::string::npos) break;
            if (word == 0) p = text.find_first_not_of(' ', p);
        }
        number_end = p == std::string::npos ? text.size() : p;
        number = text.substr(start, number_end - start);
    } else {
        size_t at = text.find("PATENT NUMBER");
        if (at == std::string::npos) return;
        size_t start = text.find_first_not_of(' ', at + 13);
        if (start == std::string::npos) start = text.size();
        number_end = text.find_first_of(",/", start);
        if (number_end == std::string::npos) number_end = text.size();
        number = text.substr(start, number_end - start);
    }
    if (number.size() > 99) number.resize(99);
    std::string year = year_after(text, number_end, "-19", "-20", false);
    char reference[200];
    std::snprintf(reference, sizeof reference, "PATENT/%s", number.c_str());
    set_reference(reference, "02PATENT", 0, nullptr, year.c_str(), authors, 0);
}

void process_journal(char *line, int size, const char *authors, int refno)
{
    char *joined = read_one_rec_type(line, size);
    std::string lc_ligne(joined, strnlen(joined, LC_LIGNE_SIZE - 1));
    majuscules(joined);
    std::string text(joined);
    const char *t = text.c_str();

    if (starts_with(t, "(IN)")) process_book(t, authors);
    else if (starts_with(t, "THESIS")) process_thesis(t, authors);
    else if (genbank ? text.find("PATENT:") != std::string::npos : starts_with(t, "PATENT NUMBER"))
        process_patent(t, authors);
    else if (starts_with(t, "SUBMITTED") || starts_with(t, "SUBMISSION") || text.find("IN PRESS") != std::string::npos ||
             text.find("PERSONAL COMMUNICATION") != std::string::npos || text.find("UNPUBLISHED") != std::string::npos)
        process_unpublished(t, authors, refno);
    else process_article(text, lc_ligne, authors);
}

dynlist *load_j_code_libel(void)
{
    auto out_of_memory = []() {
        fatal_to(log_file != nullptr ? log_file : stderr, "ERROR: not enough memory for load_j_code_libel\n");
    };
    dynlist *list = init_dynlist();
    if (list == nullptr) out_of_memory();
    int count = read_first_rec(ksmj, nullptr);
    char name[SMJ_NAMELEN + 1];
    for (int rec = 2; rec <= count; ++rec) {
        record_read(ksmj, rec, psmj);
        name_from_record(name, psmj, SMJ_NAMELEN);
        if (!starts_with(name, "02") || std::strcmp(name, "02BOOK") == 0 || std::strcmp(name, "02THESIS") == 0 ||
            std::strcmp(name, "02UNPUBL") == 0 || std::strcmp(name, "02PATENT") == 0)
            continue;
        int text = get_int(psmj, SMJ_TEXT);
        std::string key;
        if (text >= 2 && text <= read_first_rec(ktxt, nullptr)) {
            record_read(ktxt, text, ptxt);
            key = journal_key(std::string(ptxt, LEN_TEXT));
        } else {
            key = name + 2;   // a code without its title is known by the code itself
        }
        if (key.empty()) continue;
        dynlist_node *node = nullptr;
        if (find_g_dynlist(key.c_str(), list, 1, &node) == nullptr) out_of_memory();
        try {
            st.journal_codes.push_back(std::make_unique<j_code>());
        } catch (const std::bad_alloc &) {
            out_of_memory();
        }
        j_code *jc = st.journal_codes.back().get();
        std::snprintf(jc->code, sizeof jc->code, "%s", name + 2);
        jc->smj = rec;
        dynlist_set_extra(node, jc);
    }
    return list;
}

void journals_reset(void) { st = {}; }
