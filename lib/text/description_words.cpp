// The word index of entry descriptions: making, checking, reading, writing and matching "DESCWORDS".
#include "text/description_words.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/db_journal.h"
#include "store/dir_sys.h"
#include "store/fnv.h"
#include "store/page_sums.h"
#include "db/division_stamps.h"

namespace {

// Builds a single byte string that holds upper-cased descriptions, a sorted table of their words
// and, for each word, the increasing record numbers it occurs in. Building and reading both end in
// the same parse, which checks the bytes and works out where each section starts; lookups then
// decode numbers from the bytes in place and do no checking of their own. A query is answered by
// intersecting the record lists of its words, then, unless it is one plain word, by searching the
// candidate descriptions for the exact phrase. A separate stamp, hashed from the state of the
// database files, is stored in the header to tie an index to the data it was made from.
constexpr char MAGIC[8] = {'Z', 'L', 'V', 'D', 'E', 'S', 'C', '1'};
constexpr size_t HEADER = 40;
constexpr size_t SUM = 8;

// Writes the high byte first whatever the machine's byte order, so the file reads the same
// everywhere; get32 is the exact reverse. Example: 258 is stored as 0, 0, 1, 2.
void put32(std::string &b, uint32_t v)
{
    char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    b.append(c, 4);
}
void put64(std::string &b, uint64_t v)
{
    put32(b, uint32_t(v >> 32));
    put32(b, uint32_t(v));
}
// Goes through unsigned char because a plain char of 128 or more may be negative and would spoil
// the higher bits when widened. The caller must make sure that at + 4 lies within b.
uint32_t get32(const std::string &b, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b.data()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t get64(const std::string &b, size_t at) { return uint64_t(get32(b, at)) << 32 | get32(b, at + 4); }

// Accessors over a parsed index (every offset checked by desc_words_parse).
int entry_record(const desc_words &x, uint32_t i) { return static_cast<int>(get32(x.bytes, x.entry_at + 8 * size_t(i))); }
// Only start offsets are stored: a description ends where the next one starts, and the last one
// ends at text_len. With offsets 0 and 12 and text_len 30, entry 0 is bytes 0 to 11 and entry 1 is
// bytes 12 to 29. The view points into x.bytes and is valid only while x keeps them.
std::string_view entry_text(const desc_words &x, uint32_t i)
{
    uint32_t from = get32(x.bytes, x.entry_at + 8 * size_t(i) + 4);
    uint32_t to = i + 1 < x.entries ? get32(x.bytes, x.entry_at + 8 * size_t(i + 1) + 4) : x.text_len;
    return std::string_view(x.bytes).substr(x.text_at + from, to - from);
}
std::string_view word_at(const desc_words &x, uint32_t i)
{
    uint32_t from = get32(x.bytes, x.word_at + 8 * size_t(i));
    uint32_t to = i + 1 < x.words ? get32(x.bytes, x.word_at + 8 * size_t(i + 1)) : x.wbytes_len;
    return std::string_view(x.bytes).substr(x.wbytes_at + from, to - from);
}
// Half-open range of list positions, counted in postings rather than bytes; posting() multiplies
// by 4. The last word's list runs to x.posts.
std::pair<uint32_t, uint32_t> posting_range(const desc_words &x, uint32_t i)
{
    uint32_t from = get32(x.bytes, x.word_at + 8 * size_t(i) + 4);
    uint32_t to = i + 1 < x.words ? get32(x.bytes, x.word_at + 8 * size_t(i + 1) + 4) : x.posts;
    return {from, to};
}
int posting(const desc_words &x, uint32_t k) { return static_cast<int>(get32(x.bytes, x.post_at + 4 * size_t(k))); }

// Index of the first word not below w.
uint32_t first_word_from(const desc_words &x, std::string_view w)
{
    // Binary search over [lo, hi). It relies on the strict word order that parsing enforces, and
    // gives x.words when every word is below w, so callers must test the result before using it.
    uint32_t lo = 0, hi = x.words;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (word_at(x, mid) < w) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The records of word w (open: of every word beginning with w), increasing.
std::vector<int> records_of(const desc_words &x, std::string_view w, bool open)
{
    std::vector<int> out;
    uint32_t i = first_word_from(x, w);
    for (; i < x.words; i++) {
        std::string_view have = word_at(x, i);
        // Words sharing a beginning are neighbours in sorted order, so the first one that does not
        // fit ends the search. A closed search stops after one word, since no word is stored
        // twice.
        if (open ? have.substr(0, w.size()) != w : have != w) break;
        auto [from, to] = posting_range(x, i);
        for (uint32_t k = from; k < to; k++) out.push_back(posting(x, k));
        if (!open) break;
    }
    // Each list is sorted, but several joined together are not, and a record can be in more than
    // one: a description with both KINASE and KINASES gives its record twice for the open word
    // KINAS. The intersection in desc_words_match needs sorted input.
    if (open) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

// The description of record r, or none.
bool text_of(const desc_words &x, int r, std::string_view *text)
{
    uint32_t lo = 0, hi = x.entries;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (entry_record(x, mid) < r) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= x.entries || entry_record(x, lo) != r) return false;
    *text = entry_text(x, lo);
    return true;
}

// Bumped whenever the reading of descriptions or the splitting in words changes.
constexpr const char RULE_VERSION[] = "description words 1";

// These names and their order are hashed into the stamp, so adding, removing or moving one gives a
// different stamp for an unchanged database.
const char *const INDEX_FILES[] = {"ACCESS", "AUTHOR", "BIBLIO", "EXTRACT", "KEYWORDS", "LOCUS",
                                   "LONGL",  "SHORTL", "SMJYT",  "SPECIES", "SUBSEQ",   "TEXT"};

// Reads the whole file at path into *bytes: 1; 0 when there is none; -1 with
// errno when it cannot be opened or read.
int file_bytes(const std::string &path, std::string *bytes)
{
    bytes->clear();
    int fd = dir_sys_open(path.c_str(), O_RDONLY, 1);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    // The size only saves reallocations. The loop below reads until read returns 0, so a file
    // whose size differs from what fstat said is still taken whole.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes->reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, and the caller turns errno into its message, so the value is
            // kept across the cleanup.
            int err = errno;
            ::close(fd);
            bytes->clear();
            errno = err;
            return -1;
        }
        if (n == 0) break;
        bytes->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return 1;
}

// The newline marks where each string ends; without it "AB" then "C" would hash the same as "A"
// then "BC".
uint64_t add(uint64_t h, const std::string &s)
{
    h = fnv64_update(h, s.data(), s.size());
    return fnv64_update(h, "\n", 1);
}

// What stat says of path: its size, and with times its modification time and
// identity.  label stands for the path, which may be written in several ways.
uint64_t add_stat(uint64_t h, const std::string &label, const std::string &path, bool times)
{
    struct stat sb;
    // A file that cannot be examined still adds its label, so its later appearance changes the
    // stamp.
    if (::stat(path.c_str(), &sb) != 0) return add(h, label + " none");
    std::string s = label + " " + std::to_string(static_cast<long long>(sb.st_size));
    if (times)
        s += " " + std::to_string(static_cast<long long>(sb.st_mtim.tv_sec)) + "." +
             std::to_string(static_cast<long long>(sb.st_mtim.tv_nsec)) + " " +
             std::to_string(static_cast<unsigned long long>(sb.st_dev)) + ":" +
             std::to_string(static_cast<unsigned long long>(sb.st_ino));
    return add(h, s);
}

// Always returns false, so that a check can set its reason and leave in one statement. why must
// not be null.
bool fail(std::string *why, const std::string &what)
{
    *why = what;
    return false;
}

}   // namespace

// Changes only a to z, whatever the locale, and keeps the length. Descriptions and queries both
// pass through it, which is what makes matching ignore case.
std::string desc_upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Plain substring search with word boundaries, and case-sensitive: both texts are expected in
// upper case. A boundary is required only where the query's own end is a word character. With
// prefix the right end is left open, so KINASE also finds KINASES.
bool desc_holds(std::string_view text, std::string_view words, bool prefix)
{
    if (words.empty()) return false;
    // A rejected hit does not end the search, which resumes one character on. In "PROKINASE
    // KINASE" the hit at 3 follows a letter and fails, while the one at 10 follows a blank and
    // counts.
    for (size_t at = text.find(words); at != std::string_view::npos; at = text.find(words, at + 1)) {
        bool left = at == 0 || !desc_word_char(text[at - 1]) || !desc_word_char(words.front());
        size_t after = at + words.size();
        bool right = prefix || after >= text.size() || !desc_word_char(text[after]) || !desc_word_char(words.back());
        if (left && right) return true;
    }
    return false;
}

bool desc_words_make(const std::vector<std::pair<int, std::string>> &descriptions, uint64_t stamp, desc_words *out,
                     std::string *why)
{
    std::string texts;
    std::vector<uint32_t> text_offsets;
    std::unordered_map<std::string, std::vector<int>> by_word;
    int last = 0;
    for (const auto &[record, description] : descriptions) {
        // Starting from 0, this also refuses records below 1. The order matters twice: text_of
        // searches the entries by record, and the word lists come out sorted merely by appending.
        if (record <= last) return fail(why, "the descriptions are not in increasing record order");
        last = record;
        std::string t = desc_upper(description);
        // Offsets into the descriptions are stored in 32 bits, so the total is tested before the
        // text is added.
        if (texts.size() + t.size() > UINT32_MAX) return fail(why, "the descriptions exceed 4 GB");
        text_offsets.push_back(static_cast<uint32_t>(texts.size()));
        texts += t;
        for (size_t i = 0; i < t.size();) {
            if (!desc_word_char(t[i])) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < t.size() && desc_word_char(t[j])) j++;
            std::vector<int> &list = by_word[t.substr(i, j - i)];
            // Records arrive in increasing order, so looking at the last item is enough to avoid
            // duplicates. "HEAT SHOCK HEAT" in record 7 puts 7 once under HEAT.
            if (list.empty() || list.back() != record) list.push_back(record);
            i = j;
        }
    }
    // Points at the map's own keys instead of copying them. They stay in place because no new word
    // is inserted after this; the later by_word[*w] finds keys that exist.
    std::vector<const std::string *> words;
    words.reserve(by_word.size());
    size_t word_bytes = 0, posts = 0;
    for (const auto &[w, list] : by_word) {
        words.push_back(&w);
        word_bytes += w.size();
        posts += list.size();
    }
    if (word_bytes > UINT32_MAX || posts > UINT32_MAX) return fail(why, "the words exceed 4 GB");
    // The map has no order of its own, while both the binary search and the parse require
    // increasing words.
    std::sort(words.begin(), words.end(), [](const std::string *a, const std::string *b) { return *a < *b; });

    std::string b;
    b.reserve(HEADER + 8 * descriptions.size() + 8 * words.size() + texts.size() + word_bytes + 4 * posts + SUM);
    b.append(MAGIC, sizeof MAGIC);
    put64(b, stamp);
    put32(b, static_cast<uint32_t>(descriptions.size()));
    put32(b, static_cast<uint32_t>(words.size()));
    put32(b, static_cast<uint32_t>(texts.size()));
    put32(b, static_cast<uint32_t>(word_bytes));
    put32(b, static_cast<uint32_t>(posts));
    // Fills the header up to HEADER: 8 bytes of magic, 8 of stamp, five counts of 4 and these 4
    // make 40.
    put32(b, 0);
    for (size_t i = 0; i < descriptions.size(); i++) {
        put32(b, static_cast<uint32_t>(descriptions[i].first));
        put32(b, text_offsets[i]);
    }
    // Running starts of each word's characters and of its record list. For HEAT with 2 records
    // followed by SHOCK with 1, the table holds 0, 0 and then 4, 2. The two loops below must write
    // words and lists in this same order.
    uint32_t woff = 0, poff = 0;
    for (const std::string *w : words) {
        put32(b, woff);
        put32(b, poff);
        woff += static_cast<uint32_t>(w->size());
        poff += static_cast<uint32_t>(by_word[*w].size());
    }
    b += texts;
    for (const std::string *w : words) b += *w;
    for (const std::string *w : words)
        for (int r : by_word[*w]) put32(b, static_cast<uint32_t>(r));
    // Covers everything written so far, so it has to be the last thing appended.
    put64(b, store_fnv64(b.data(), b.size()));
    return desc_words_parse(std::move(b), out, why);
}

bool desc_words_parse(std::string bytes, desc_words *out, std::string *why)
{
    desc_words x;
    x.bytes = std::move(bytes);
    const std::string &b = x.bytes;
    // Must come first: it makes the fixed header reads valid and keeps b.size() - SUM from
    // wrapping below zero.
    if (b.size() < HEADER + SUM) return fail(why, "it is cut short (" + std::to_string(b.size()) + " bytes)");
    if (std::memcmp(b.data(), MAGIC, sizeof MAGIC) != 0) return fail(why, "it does not begin as a word index");
    if (get64(b, b.size() - SUM) != store_fnv64(b.data(), b.size() - SUM))
        return fail(why, "its checksum does not match its bytes");
    x.stamp = get64(b, 8);
    x.entries = get32(b, 16);
    x.words = get32(b, 20);
    x.text_len = get32(b, 24);
    x.wbytes_len = get32(b, 28);
    x.posts = get32(b, 32);
    // Computed in 64 bits so that large counts cannot wrap to a plausible size. Two entries, 3
    // words, 20 text bytes, 14 word bytes and 4 postings need 40 + 16 + 24 + 20 + 14 + 16 + 8 =
    // 138 bytes. Equality puts all the sections inside the buffer, which the reads below depend
    // on.
    uint64_t need = HEADER + 8ull * x.entries + 8ull * x.words + x.text_len + x.wbytes_len + 4ull * x.posts + SUM;
    if (need != b.size())
        return fail(why, "its counts make " + std::to_string(need) + " bytes, not its " + std::to_string(b.size()));
    x.entry_at = HEADER;
    x.word_at = x.entry_at + 8 * size_t(x.entries);
    x.text_at = x.word_at + 8 * size_t(x.words);
    x.wbytes_at = x.text_at + x.text_len;
    x.post_at = x.wbytes_at + x.wbytes_len;
    for (uint32_t i = 0; i < x.entries; i++) {
        uint32_t off = get32(b, x.entry_at + 8 * size_t(i) + 4);
        uint32_t next = i + 1 < x.entries ? get32(b, x.entry_at + 8 * size_t(i + 1) + 4) : x.text_len;
        // The unsigned value is tested before entry_record turns it into an int, so a number too
        // large for a record is refused rather than read as negative.
        if (get32(b, x.entry_at + 8 * size_t(i)) > INT32_MAX || entry_record(x, i) < 1 ||
            (i > 0 && entry_record(x, i) <= entry_record(x, i - 1)))
            return fail(why, "entry " + std::to_string(i + 1) + " has a record out of order");
        // Checked for every entry, this makes the offsets non-decreasing, so the subtraction in
        // entry_text cannot wrap. An empty description, with off equal to next, is accepted.
        if (off > next || next > x.text_len)
            return fail(why, "the description of entry " + std::to_string(i + 1) + " lies outside the descriptions");
    }
    for (uint32_t i = 0; i < x.words; i++) {
        uint32_t off = get32(b, x.word_at + 8 * size_t(i));
        uint32_t next = i + 1 < x.words ? get32(b, x.word_at + 8 * size_t(i + 1)) : x.wbytes_len;
        // Unlike a description, a word may not be empty. This test has to precede word_at below,
        // which trusts the offsets.
        if (off >= next || next > x.wbytes_len) return fail(why, "word " + std::to_string(i + 1) + " is empty or outside the words");
        auto [from, to] = posting_range(x, i);
        if (from > to || to > x.posts) return fail(why, "the records of word " + std::to_string(i + 1) + " lie outside the lists");
        std::string_view w = word_at(x, i);
        // Strict order also rules out a word stored twice, which a closed lookup in records_of
        // would only half read.
        if (i > 0 && !(word_at(x, i - 1) < w)) return fail(why, "word " + std::to_string(i + 1) + " is out of order");
        for (char c : w)
            if (!desc_word_char(c)) return fail(why, "word " + std::to_string(i + 1) + " holds a character of no word");
        for (uint32_t k = from; k < to; k++) {
            if (get32(b, x.post_at + 4 * size_t(k)) > INT32_MAX || posting(x, k) < 1 ||
                (k > from && posting(x, k) <= posting(x, k - 1)))
                return fail(why, "the records of word " + std::to_string(i + 1) + " are out of order");
        }
    }
    // Each list ends where the next begins and the last ends at posts, so a first list starting at
    // 0 means every posting belongs to some word and was checked above.
    if (x.words > 0 && posting_range(x, 0).first != 0) return fail(why, "the lists do not begin with the first word");
    *out = std::move(x);
    return true;
}

std::vector<int> desc_words_match(const desc_words &index, const std::string &words, bool prefix)
{
    std::string w = desc_upper(words);
    std::vector<int> candidates;
    bool any_run = false, one_run = false;
    for (size_t i = 0; i < w.size();) {
        if (!desc_word_char(w[i])) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < w.size() && desc_word_char(w[j])) j++;
        // Only a run that reaches the very end of the query may be left open. With prefix, "HEAT
        // SHO" looks up HEAT exactly and SHO as a beginning; "HEAT-" has its last run closed by
        // the hyphen.
        std::vector<int> of = records_of(index, std::string_view(w).substr(i, j - i), prefix && j == w.size());
        if (!any_run) candidates = std::move(of);
        else {
            std::vector<int> both;
            std::set_intersection(candidates.begin(), candidates.end(), of.begin(), of.end(), std::back_inserter(both));
            candidates.swap(both);
        }
        // True only when the query is a single run from first to last character. The word lists
        // then answer it completely, and the descriptions need not be read.
        one_run = !any_run && i == 0 && j == w.size();
        any_run = true;
        if (candidates.empty()) return candidates;
        i = j;
    }
    if (one_run) return candidates;
    std::vector<int> out;
    if (!any_run) {
        // No word at all ("-", "'"): only the descriptions can tell.
        for (uint32_t i = 0; i < index.entries; i++)
            if (desc_holds(entry_text(index, i), w, prefix)) out.push_back(entry_record(index, i));
        return out;
    }
    // Sharing the words is not enough: a description reading "SHOCK HEAT" is a candidate for "HEAT
    // SHOCK" but does not hold the phrase, so order and separators are checked in the text itself.
    for (int r : candidates) {
        std::string_view text;
        if (text_of(index, r, &text) && desc_holds(text, w, prefix)) out.push_back(r);
    }
    return out;
}

// Equal stamps stand for equal inputs, so whatever alters the descriptions or their splitting must
// enter the hash. The order of divisions counts too.
uint64_t desc_words_stamp(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &divisions)
{
    uint64_t h = add(FNV64_BASIS, RULE_VERSION);
    std::string bytes;
    bool sums = file_bytes(dir + PAGE_SUMS_FILE, &bytes) == 1;
    h = add(h, sums ? "checksums" : "no checksums");
    h = fnv64_update(h, bytes.data(), bytes.size());
    // When the checksum file was read, its contents stand for those of the index files and only
    // their sizes are added, so merely touching or copying them keeps the stamp. Otherwise
    // modification times and file identities are used.
    for (const char *f : INDEX_FILES) h = add_stat(h, f, dir + f, !sums);
    bool stamps = file_bytes(dir + DIVISION_STAMPS_NAME, &bytes) == 1;
    h = add(h, stamps ? "division stamps" : "no division stamps");
    h = fnv64_update(h, bytes.data(), bytes.size());
    // Division files are hashed with times and identity in either case, but under their name, so a
    // different spelling of the path alone changes nothing.
    for (const auto &[name, path] : divisions) h = add_stat(h, name, path, true);
    return h;
}

std::vector<int> desc_words_records(const desc_words &index)
{
    std::vector<int> out;
    out.reserve(index.entries);
    for (uint32_t i = 0; i < index.entries; i++) out.push_back(entry_record(index, i));
    return out;
}

// Returns 1 with *out filled, 0 when there is no file, leaving *why alone, and -1 with a reason
// when the file cannot be read or fails a check. *out is assigned only on success.
int desc_words_read(const std::string &path, desc_words *out, std::string *why)
{
    std::string bytes;
    int r = file_bytes(path, &bytes);
    if (r < 0) *why = std::strerror(errno);
    if (r <= 0) return r;
    return desc_words_parse(std::move(bytes), out, why) ? 1 : -1;
}

int desc_words_write(const std::string &path, const desc_words &index, std::string *why)
{
    // A name of this process's own: two readers building at once each rename a whole file.
    std::string tmp = path + ".TMP." + std::to_string(::getpid());
    // A file left by an earlier process that had the same number would make the O_EXCL open below
    // fail.
    dir_sys_unlink(tmp.c_str());
    int fd = dir_sys_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 1);
    if (fd < 0) {
        *why = "cannot create " + tmp + ": " + std::strerror(errno);
        return -1;
    }
    int rc = dir_sys_pwrite(fd, index.bytes.data(), index.bytes.size(), 0);
    int err = errno;
    // A close error counts as a failed write, since some errors are reported only then, but it
    // does not replace the error of an earlier failed write.
    if (::close(fd) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    // Runs only after the whole file was written and closed, so that a partial index does not take
    // the place of the one at path.
    if (rc == 0 && journal_durable_replace(tmp.c_str(), path.c_str()) != 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0) {
        dir_sys_unlink(tmp.c_str());
        *why = "cannot write " + tmp + ": " + std::strerror(err);
        return -1;
    }
    return 0;
}
