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
//                       whole words, in any case; WORDS ending with "*": the
//                       last word is the beginning of a word (kinase*)
//   division:NAME       entries of division NAME
//   date:FROM..TO       entries with a date from FROM to TO, each YYYY, YYYY-MM
//                       or YYYY-MM-DD; either side may be left out
//   ref:(CITATION)      the sequences of the references that CITATION, an
//                       expression of journal, year and author terms, holds
//                       for by itself (one paper: journal and year together)
// A value of keyword, species, accession, type, journal, year and author ending
// with "*" is a prefix: every name of the index file beginning with the rest.
// "not" is taken against every sequence of the database.  A term whose value
// names nothing in the database selects nothing, and a note says so; a term
// that cannot be read (unknown field, bad date, --under where it does not
// apply) stops the query.  Sets are bit lists over SUBSEQ records, combined with
// the library's et/ou/non, so the answer does not depend on the order of terms.
#include "read/read.h"

#include <algorithm>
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
    bool citation = false;   // ref:( ... ): value holds the text between the parentheses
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
            if (t.field == "ref" && i < n && text[i] == '(') {
                // The citation's own expression, up to its matching parenthesis.
                size_t open_at = i;
                int depth = 0;
                bool quoted = false;
                for (; i < n; i++) {
                    if (text[i] == '"') quoted = !quoted;
                    if (quoted) continue;
                    if (text[i] == '(') depth++;
                    if (text[i] == ')' && --depth == 0) break;
                }
                if (i >= n) {
                    *why = "unbalanced parentheses: the \"(\" of ref: at position " + std::to_string(open_at + 1) +
                           " is never closed";
                    return false;
                }
                t.value = text.substr(open_at + 1, i - open_at - 1);
                t.citation = true;
                i++;
                tokens->push_back(t);
                continue;
            }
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
        level lv;
        if (!parse_or(answer, 0, &lv)) return fail(why_, why);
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

    // What a set is made of, told by the terms it comes from: entries (species,
    // dates, descriptions, divisions, references, keywords, accessions),
    // subsequences (types), or anything (a not, an or of both kinds).
    enum level { of_entries, of_subsequences, of_any };

    bool parse_or(read_bits *set, int depth, level *lv)
    {
        if (!parse_and(set, depth, lv)) return false;
        while (peek().kind == token::op_or) {
            pos_++;
            read_bits right;
            level rl;
            if (!parse_and(&right, depth, &rl)) return false;
            ou(set->data(), set->data(), right.data(), static_cast<int>(set->size()));
            if (rl != *lv) *lv = of_any;
        }
        return true;
    }

    // Entries met by subsequences ("type:CDS and species:X") stand for the
    // entries with their subsequences, so that the answer is the entries' CDS
    // rather than nothing.
    bool parse_and(read_bits *set, int depth, level *lv)
    {
        if (!parse_unary(set, depth, lv)) return false;
        while (peek().kind == token::op_and) {
            pos_++;
            read_bits right;
            level rl;
            if (!parse_unary(&right, depth, &rl)) return false;
            if (*lv == of_entries && rl == of_subsequences) with_subsequences(set);
            else if (rl == of_entries && *lv == of_subsequences) with_subsequences(&right);
            et(set->data(), set->data(), right.data(), static_cast<int>(set->size()));
            if (*lv == of_any) *lv = rl;
            else if (rl != of_any && rl != *lv) *lv = of_subsequences;
        }
        return true;
    }

    // Adds the subsequences of every entry of s.
    void with_subsequences(read_bits *s)
    {
        int last = dir_record_count(ksub);
        if (size_t(last) > s->size() * 32) last = static_cast<int>(s->size() * 32);
        std::vector<int> add;
        for (int n = irbit(s->data(), 0, last); n != 0; n = irbit(s->data(), n, last)) {
            char rec[LEN_SUBSEQ];
            record_read(ksub, n, rec);
            if (get_int(rec, SUB_PEXT) > 0) continue;
            for (int d : read_long_list(-get_int(rec, SUB_PEXT)))
                if (d >= 1 && d <= last) add.push_back(d);
        }
        for (int d : add) bit1(s->data(), d);
    }

    // True, with the error, once the host asked the query to stop.
    bool stopped()
    {
        if (read_stop_requested == 0) return false;
        error("interrupted");
        return true;
    }

    bool parse_unary(read_bits *set, int depth, level *lv)
    {
        if (stopped()) return false;
        if (depth > MAX_DEPTH)
            return error("the query nests deeper than " + std::to_string(MAX_DEPTH) + " parentheses or nots");
        const token &t = peek();
        switch (t.kind) {
        case token::op_not: {
            pos_++;
            read_bits inner;
            level il;
            if (!parse_unary(&inner, depth + 1, &il)) return false;
            // Not of entries: neither those entries nor their subsequences.
            if (il == of_entries) with_subsequences(&inner);
            *set = read_empty_set();
            non(set->data(), inner.data(), static_cast<int>(set->size()));
            et(set->data(), set->data(), universe_.data(), static_cast<int>(set->size()));
            *lv = of_any;
            return true;
        }
        case token::open: {
            pos_++;
            if (!parse_or(set, depth + 1, lv)) return false;
            if (peek().kind != token::close)
                return error("unbalanced parentheses: the \"(\" at position " + std::to_string(t.at + 1) +
                             " is never closed");
            pos_++;
            return true;
        }
        case token::term:
            pos_++;
            *lv = t.field == "type" ? of_subsequences : of_entries;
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
        if (t.field == "ref") return cited(t, set);
        if (t.field == "description") return words_in_descriptions(t.value, set, label);
        if (t.field == "division") return of_division(t.value, set, label);
        if (t.field == "date") return dated(t.value, set, label);
        std::string why, note;
        int r = read_list_set(t.field, t.value, t.under, set, &why, &note);
        if (r == 2 && why.rfind("cannot list by", 0) != 0) return error(why);
        if (r == 2)
            return error(label + ": unknown field " + t.field +
                         " (fields: keyword, species, accession, type, journal, year, author, description, "
                         "division, date, ref)");
        if (r == 1) notes_.push_back(why + ": " + label + " selects nothing");
        if (!note.empty()) notes_.push_back(note);
        return true;
    }

    // description:WORDS, or description:WORD* for words beginning so.
    bool words_in_descriptions(const std::string &value, read_bits *set, const std::string &label)
    {
        std::string words = value;
        bool prefix = !words.empty() && words.back() == '*';
        if (prefix) words.pop_back();
        if (words.find_first_not_of(" \t") == std::string::npos)
            return error(label + (prefix ? ": a prefix needs a word before \"*\", as description:kinase*"
                                         : ": no word given"));
        std::vector<int> records;
        std::string why;
        if (!read_description_match(words, prefix, &records, &why)) return error(why);
        for (int n : records)
            if (n >= 1 && size_t(n) < set->size() * 32) bit1(set->data(), n);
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
            int d1 = read_stored_date(loc + LOC_DATE1), d2 = read_stored_date(loc + LOC_DATE2);
            if ((d1 && d1 >= from && d1 <= to) || (d2 && d2 >= from && d2 <= to)) bit1(set->data(), n);
        });
    }

    // ref:(EXPRESSION): the sequences of the references that EXPRESSION, over
    // journal, year and author terms, holds for by itself, one reference at a
    // time ("journal:X and year:Y" is a paper of X in Y, not an entry with some
    // paper of X and some paper of Y).
    bool cited(const token &t, read_bits *set)
    {
        std::string label = "ref:(" + t.value + ")";
        if (!t.citation) return error("ref: takes a citation in parentheses, as ref:(journal:\"J. Mol. Biol.\" and year:1976)");
        std::vector<token> inner;
        std::string why;
        if (!tokenize(t.value, &inner, &why)) return error(label + ": " + why);
        std::vector<std::vector<int>> records(inner.size());
        bool any = false;
        for (size_t k = 0; k < inner.size(); k++) {
            const token &it = inner[k];
            if (it.kind != token::term) continue;
            any = true;
            if (it.field == "ref") return error(label + ": a ref: term inside another is not read; combine the terms in one");
            if (it.field != "journal" && it.field != "year" && it.field != "author")
                return error(label + ": a citation term holds journal, year and author terms only, not " + it.field);
            if (it.under) return error(label + ": --under applies to keyword and species terms only");
            records[k] = read_value_records(it.field, it.value);
            std::sort(records[k].begin(), records[k].end());
            if (records[k].empty())
                notes_.push_back(it.field + " " + it.value + " is not in the database: " + label + " selects nothing of it");
        }
        if (!any) return error(label + ": no term in the citation");
        int last_bib = dir_record_count(kbib);
        for (int b = 2; b <= last_bib; b++) {
            char bib[LEN_BIBLIO];
            record_read(kbib, b, bib);
            std::vector<int> authors = read_short_list(get_int(bib, BIB_PLAUT));
            cite_ctx c{inner, records, get_int(bib, BIB_JOURNAL), get_int(bib, BIB_YEAR), authors, 0, ""};
            bool holds = cite_or(c, 0);
            if (c.at < inner.size() && inner[c.at].kind != token::end && c.why.empty())
                c.why = "an operator is missing before position " + std::to_string(inner[c.at].at + 1);
            if (!c.why.empty()) return error(label + ": " + c.why);
            if (!holds) continue;
            for (int x : read_short_list(get_int(bib, BIB_PLSUB)))
                if (x >= 1 && size_t(x) <= set->size() * 32) bit1(set->data(), x);
        }
        return true;
    }

    struct cite_ctx {
        const std::vector<token> &tokens;
        const std::vector<std::vector<int>> &records;
        int journal, year;
        std::vector<int> authors;
        size_t at;
        std::string why;
    };

    static bool has(const std::vector<int> &sorted, int v) { return std::binary_search(sorted.begin(), sorted.end(), v); }

    bool cite_or(cite_ctx &c, int depth)
    {
        bool v = cite_and(c, depth);
        while (c.why.empty() && c.tokens[c.at].kind == token::op_or) {
            c.at++;
            bool r = cite_and(c, depth);
            v = v || r;
        }
        return v;
    }
    bool cite_and(cite_ctx &c, int depth)
    {
        bool v = cite_unary(c, depth);
        while (c.why.empty() && c.tokens[c.at].kind == token::op_and) {
            c.at++;
            bool r = cite_unary(c, depth);
            v = v && r;
        }
        return v;
    }
    bool cite_unary(cite_ctx &c, int depth)
    {
        if (depth > MAX_DEPTH) {
            c.why = "the citation nests deeper than " + std::to_string(MAX_DEPTH) + " parentheses or nots";
            return false;
        }
        const token &t = c.tokens[c.at];
        if (t.kind == token::op_not) {
            c.at++;
            return !cite_unary(c, depth + 1);
        }
        if (t.kind == token::open) {
            c.at++;
            bool v = cite_or(c, depth + 1);
            if (c.why.empty() && c.tokens[c.at].kind != token::close)
                c.why = "unbalanced parentheses in the citation";
            else c.at++;
            return v;
        }
        if (t.kind != token::term) {
            if (c.why.empty()) c.why = "a term is expected in the citation at position " + std::to_string(t.at + 1);
            return false;
        }
        const std::vector<int> &recs = c.records[c.at];
        c.at++;
        if (t.field == "journal") return has(recs, c.journal);
        if (t.field == "year") return has(recs, c.year);
        for (int a : c.authors)
            if (has(recs, a)) return true;
        return false;
    }

    std::vector<token> tokens_;
    size_t pos_ = 0;
    read_bits universe_;
    std::string why_;
    std::vector<std::string> notes_;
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
