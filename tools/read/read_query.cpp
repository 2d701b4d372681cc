// idxread query: sets of sequences named by terms, combined with and, or, not and parentheses over bit lists.
//
// Grammar (operators in any case; "and" binds tighter than "or"; "not" tightest):
//   query  := or
//   or     := and { "or" and }
//   and    := unary { "and" unary }
//   unary  := "not" unary | "(" or ")" | term
//   term   := FIELD ":" VALUE [ "--under" ]
//   VALUE  := "text in double quotes" | a word ending at a blank or ")"
// FIELD is one of the kinds of `list` (keyword, species, accession, type,
// journal, year, author: the same sets, the value read as `list` reads it), or
//   description:WORDS   entries whose description (DEFINITION / DE) holds WORDS,
//                       whole words, in any case
//   division:NAME       entries of division NAME
//   date:FROM..TO       entries with a date from FROM to TO, each YYYY, YYYY-MM
//                       or YYYY-MM-DD; either side may be left out
// "not" is taken against every sequence of the database.  A term whose value
// names nothing in the database selects nothing, and a note says so; a term
// that cannot be read (unknown field, bad date, --under where it does not
// apply) stops the query.  Sets are bit lists over SUBSEQ records, combined with
// the library's et/ou/non, so the answer does not depend on the order of terms.
#include "read/read.h"

#include <map>
#include <cstring>

#include "zelvo.h"

volatile sig_atomic_t read_stop_requested = 0;

namespace {

// Long enough for any query a person writes; beyond these the text is more
// likely a generated mistake, and the depth bound keeps the recursion small.
constexpr int MAX_TERMS = 1000;
constexpr int MAX_DEPTH = 100;

struct token {
    enum kind_t { end, open, close, op_and, op_or, op_not, term } kind = end;
    std::string field, value;
    bool under = false;
    size_t at = 0;   // position in the text, for messages
};

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits the text into tokens; false with *why on an unterminated quote or a
// word that is neither an operator nor a FIELD:VALUE term.
bool tokenize(const std::string &text, std::vector<token> *tokens, std::string *why)
{
    size_t i = 0, n = text.size();
    while (true) {
        while (i < n && is_blank(text[i])) i++;
        token t;
        t.at = i;
        if (i >= n) {
            tokens->push_back(t);
            return true;
        }
        if (text[i] == '(' || text[i] == ')') {
            t.kind = text[i] == '(' ? token::open : token::close;
            i++;
            tokens->push_back(t);
            continue;
        }
        size_t start = i;
        while (i < n && !is_blank(text[i]) && text[i] != '(' && text[i] != ')' && text[i] != ':' && text[i] != '"')
            i++;
        std::string word = text.substr(start, i - start);
        std::string w = lower(word);
        if (i < n && text[i] == ':') {
            t.kind = token::term;
            t.field = w;
            i++;
            if (i < n && text[i] == '"') {
                size_t close = text.find('"', i + 1);
                if (close == std::string::npos) {
                    *why = "unbalanced quotes: the quote at position " + std::to_string(i + 1) + " is never closed";
                    return false;
                }
                t.value = text.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                size_t v = i;
                while (i < n && !is_blank(text[i]) && text[i] != ')' && text[i] != '(') {
                    if (text[i] == '"') {
                        *why = "a quote inside the value at position " + std::to_string(i + 1) +
                               ": quote the whole value, as species:\"ESCHERICHIA COLI\"";
                        return false;
                    }
                    i++;
                }
                t.value = text.substr(v, i - v);
            }
            size_t j = i;
            while (j < n && is_blank(text[j])) j++;
            if (text.compare(j, 7, "--under") == 0 && (j + 7 == n || is_blank(text[j + 7]) || text[j + 7] == ')')) {
                t.under = true;
                i = j + 7;
            }
        } else if (word.empty() && i < n && text[i] == '"') {
            *why = "a quoted text at position " + std::to_string(i + 1) + " without a FIELD: before it";
            return false;
        } else if (w == "and" || w == "or" || w == "not") {
            t.kind = w == "and" ? token::op_and : w == "or" ? token::op_or : token::op_not;
        } else {
            *why = "\"" + word + "\" at position " + std::to_string(start + 1) +
                   " is neither and, or, not nor a FIELD:VALUE term";
            return false;
        }
        tokens->push_back(t);
    }
}

// A date given by the user as the first (or, for the end of a range, the
// last) day it names, as YYYYMMDD; false when it cannot be read.
bool parse_date(const std::string &s, bool end, int *out)
{
    int y = 0, m = end ? 12 : 1, d = end ? 31 : 1;
    int parts[3] = {0, 0, 0}, count = 0;
    size_t i = 0;
    while (i < s.size() && count < 3) {
        size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') j++;
        if (j == i || j - i > 4) return false;
        parts[count++] = std::stoi(s.substr(i, j - i));
        if (j < s.size() && s[j] != '-') return false;
        i = j + 1;
        if (j == s.size()) break;
    }
    if (count == 0 || i < s.size()) return false;
    y = parts[0];
    if (y < 1000) return false;
    if (count >= 2) m = parts[1];
    if (count >= 3) d = parts[2];
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    *out = y * 10000 + m * 100 + d;
    return true;
}

// A stored date "MM/DD/YY" as YYYYMMDD (years before 70 in this century); 0 when unreadable.
int stored_date(const char *p)
{
    auto two = [&](int at) {
        return p[at] >= '0' && p[at] <= '9' && p[at + 1] >= '0' && p[at + 1] <= '9'
                   ? (p[at] - '0') * 10 + (p[at + 1] - '0')
                   : -1;
    };
    int m = two(0), d = two(3), y = two(6);
    if (m < 1 || d < 1 || y < 0) return 0;
    return (y < 70 ? 2000 + y : 1900 + y) * 10000 + m * 100 + d;
}

// True when text holds words as whole words (case ignored).
bool holds_words(const std::string &text, const std::string &words)
{
    std::string t = upper(text), w = upper(words);
    if (w.empty()) return false;
    auto word_char = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    for (size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
        bool left = at == 0 || !word_char(t[at - 1]) || !word_char(w.front());
        size_t after = at + w.size();
        bool right = after >= t.size() || !word_char(t[after]) || !word_char(w.back());
        if (left && right) return true;
    }
    return false;
}

class query_eval {
public:
    query_eval(std::vector<token> tokens) : tokens_(std::move(tokens)) {}

    // 0 with the answer; 1 with *why.
    int run(read_bits *answer, std::string *why)
    {
        int terms = 0;
        for (const token &t : tokens_)
            if (t.kind == token::term) terms++;
        if (terms == 0) return fail("no term: a query is made of FIELD:VALUE terms, as type:CDS", why);
        if (terms > MAX_TERMS)
            return fail("the query has " + std::to_string(terms) + " terms; at most " + std::to_string(MAX_TERMS) +
                            " are read",
                        why);
        universe_ = read_all_sequences();
        if (!parse_or(answer, 0)) return fail(why_, why);
        if (tokens_[pos_].kind != token::end) {
            const token &t = tokens_[pos_];
            return fail(t.kind == token::close ? "unbalanced parentheses: \")\" at position " +
                                                     std::to_string(t.at + 1) + " closes nothing"
                                               : "an operator is missing before position " + std::to_string(t.at + 1),
                        why);
        }
        return 0;
    }
    const std::vector<std::string> &notes() const { return notes_; }

private:
    int fail(const std::string &what, std::string *why)
    {
        *why = what;
        return 1;
    }
    bool error(const std::string &what)
    {
        if (why_.empty()) why_ = what;
        return false;
    }
    const token &peek() const { return tokens_[pos_]; }

    bool parse_or(read_bits *set, int depth)
    {
        if (!parse_and(set, depth)) return false;
        while (peek().kind == token::op_or) {
            pos_++;
            read_bits right;
            if (!parse_and(&right, depth)) return false;
            ou(set->data(), set->data(), right.data(), static_cast<int>(set->size()));
        }
        return true;
    }

    bool parse_and(read_bits *set, int depth)
    {
        if (!parse_unary(set, depth)) return false;
        while (peek().kind == token::op_and) {
            pos_++;
            read_bits right;
            if (!parse_unary(&right, depth)) return false;
            et(set->data(), set->data(), right.data(), static_cast<int>(set->size()));
        }
        return true;
    }

    // True, with the error, once the host asked the query to stop.
    bool stopped()
    {
        if (read_stop_requested == 0) return false;
        error("interrupted");
        return true;
    }

    bool parse_unary(read_bits *set, int depth)
    {
        if (stopped()) return false;
        if (depth > MAX_DEPTH)
            return error("the query nests deeper than " + std::to_string(MAX_DEPTH) + " parentheses or nots");
        const token &t = peek();
        switch (t.kind) {
        case token::op_not: {
            pos_++;
            read_bits inner;
            if (!parse_unary(&inner, depth + 1)) return false;
            *set = read_empty_set();
            non(set->data(), inner.data(), static_cast<int>(set->size()));
            et(set->data(), set->data(), universe_.data(), static_cast<int>(set->size()));
            return true;
        }
        case token::open: {
            pos_++;
            if (!parse_or(set, depth + 1)) return false;
            if (peek().kind != token::close)
                return error("unbalanced parentheses: the \"(\" at position " + std::to_string(t.at + 1) +
                             " is never closed");
            pos_++;
            return true;
        }
        case token::term:
            pos_++;
            return evaluate(t, set);
        case token::end:
            return error("the query ends where a term is expected");
        default:
            return error("a term is expected at position " + std::to_string(t.at + 1));
        }
    }

    bool evaluate(const token &t, read_bits *set)
    {
        *set = read_empty_set();
        std::string label = t.field + ":" + t.value;
        if (t.under && t.field != "keyword" && t.field != "species")
            return error(label + ": --under applies to keyword and species terms only");
        if (t.field == "description") return words_in_descriptions(t.value, set, label);
        if (t.field == "division") return of_division(t.value, set, label);
        if (t.field == "date") return dated(t.value, set, label);
        std::string why, note;
        int r = read_list_set(t.field, t.value, t.under, set, &why, &note);
        if (r == 2)
            return error(label + ": unknown field " + t.field +
                         " (fields: keyword, species, accession, type, journal, year, author, description, "
                         "division, date)");
        if (r == 1) notes_.push_back(why + ": " + label + " selects nothing");
        if (!note.empty()) notes_.push_back(note);
        return true;
    }

    bool words_in_descriptions(const std::string &words, read_bits *set, const std::string &label)
    {
        if (words.find_first_not_of(" \t") == std::string::npos) return error(label + ": no word given");
        if (descriptions_.empty()) {
            read_bits entries = read_all_entries();
            int last = dir_record_count(ksub);
            for (int n = irbit(entries.data(), 0, last); n != 0; n = irbit(entries.data(), n, last)) {
                if (stopped()) return false;
                std::vector<std::string> versions;
                read_entry_description(n, &descriptions_[n], &versions);
            }
        }
        for (const auto &[n, d] : descriptions_)
            if (holds_words(d, words)) bit1(set->data(), n);
        return true;
    }

    // False when the query was stopped on the way.
    template <typename F> bool for_each_entry(F f)
    {
        read_bits entries = read_all_entries();
        int last = dir_record_count(ksub);
        for (int n = irbit(entries.data(), 0, last); n != 0; n = irbit(entries.data(), n, last)) {
            if (stopped()) return false;
            char sub[LEN_SUBSEQ], loc[LEN_LOCUS];
            record_read(ksub, n, sub);
            int locnum = get_int(sub, SUB_PLOC);
            if (!record_in_file(kloc, locnum)) continue;
            record_read(kloc, locnum, loc);
            f(n, loc);
        }
        return true;
    }

    bool of_division(const std::string &name, read_bits *set, const std::string &label)
    {
        int rank = -1;
        for (int i = 0; i <= divisions; i++)
            if (upper(gcgname[i]) == upper(name)) rank = i;
        if (rank < 0) {
            notes_.push_back("division " + name + " is not in the database: " + label + " selects nothing");
            return true;
        }
        return for_each_entry([&](int n, const char *loc) {
            int r = -1;
            if (big_annots) r = get_int(loc, LOC_DIVISION);
            else goffset(get_uint(loc, LOC_ANNOT_ADDR), &r, nullptr);
            if (r == rank) bit1(set->data(), n);
        });
    }

    bool dated(const std::string &range, read_bits *set, const std::string &label)
    {
        size_t dots = range.find("..");
        int from = 0, to = 99999999;
        std::string a = dots == std::string::npos ? range : range.substr(0, dots);
        std::string b = dots == std::string::npos ? range : range.substr(dots + 2);
        if ((!a.empty() && !parse_date(a, false, &from)) || (!b.empty() && !parse_date(b, true, &to)) ||
            (a.empty() && b.empty()))
            return error(label + ": give dates as FROM..TO, each YYYY, YYYY-MM or YYYY-MM-DD, as 1990..1999-06");
        if (from > to) return error(label + ": the range ends before it starts");
        return for_each_entry([&](int n, const char *loc) {
            int d1 = stored_date(loc + LOC_DATE1), d2 = stored_date(loc + LOC_DATE2);
            if ((d1 && d1 >= from && d1 <= to) || (d2 && d2 >= from && d2 <= to)) bit1(set->data(), n);
        });
    }

    std::vector<token> tokens_;
    size_t pos_ = 0;
    read_bits universe_;
    std::string why_;
    std::vector<std::string> notes_;
    std::map<int, std::string> descriptions_;
};

}   // namespace

bool read_query_set(const std::string &expression, read_bits *answer, std::string *why,
                    std::vector<std::string> *notes)
{
    std::vector<token> tokens;
    if (!tokenize(expression, &tokens, why)) return false;
    query_eval q(std::move(tokens));
    if (q.run(answer, why) != 0) return false;
    *notes = q.notes();
    return true;
}

int idxread_query(FILE *out, const std::string &expression, bool fasta)
{
    std::string why;
    read_bits answer;
    std::vector<std::string> notes;
    if (!read_query_set(expression, &answer, &why, &notes)) {
        std::fprintf(stderr, "idxread: query: %s\n", why.c_str());
        return READ_NOT_FOUND;
    }
    for (const std::string &n : notes) std::fprintf(stderr, "idxread: note: %s\n", n.c_str());
    if (!fasta) {
        read_print_set(out, answer);
        return READ_OK;
    }
    int status = READ_OK;
    int last = dir_record_count(ksub);
    for (int n = irbit(answer.data(), 0, last); n != 0; n = irbit(answer.data(), n, last)) {
        char rec[LEN_SUBSEQ];
        record_read(ksub, n, rec);
        if (read_print_fasta(out, n, read_name(rec + SUB_NAME, SUB_NAMELEN)) != READ_OK) status = READ_NOT_FOUND;
    }
    return status;
}
