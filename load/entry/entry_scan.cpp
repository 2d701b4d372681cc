// Loader: the one pass over an entry's lines that finds its sequence and its "//" line and counts its residues.
//
// Sequence lines are most of a division.  Before an entry's lines are
// processed, the loader reads on from its first line to find where the
// sequence starts and whether a "//" line ends it (calc_addr_seq), counting the
// residues on the way; count_flat_residues then takes that count instead of
// reading the lines again.  The pass reads the stream in blocks and looks at
// the first bytes of each line, skipping the rest with memchr; residues are
// counted with a table of bytes.  Line starts are judged as the line reader
// would see them: a NUL byte reads as a blank, and a line longer than any
// buffer is one line.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/idxload.h"
#include "entry/entry.h"
#include "zelvo.h"

namespace {

// The count of the last pass that reached its "//" line, for the next
// count_flat_residues of the same stream, position and residue rule.
struct residue_memo {
    FILE *stream = nullptr;
    int64_t pos = -1;
    int (*keep)(int) = nullptr;
    int64_t residues = 0;
};
residue_memo memo;

// Where the last pass found the sequence lines to start, and whether the first
// of them can be a CONTIG or CO line (its first two bytes are "CO", or were not
// seen).
struct sequence_start_memo {
    int64_t pos = -1;
    bool maybe_contig = true;
};
sequence_start_memo start_memo;

// 1 for every byte the reader takes for a residue under keep (isalpha without one).
struct residue_table {
    int (*keep)(int) = nullptr;
    bool built = false;
    bool letters = false;   // the residues are exactly the ASCII letters
    std::array<unsigned char, 256> is{};
};
residue_table table;

const std::array<unsigned char, 256> &residues_of(int (*keep)(int))
{
    if (!table.built || table.keep != keep) {
        for (int c = 0; c < 256; ++c) table.is[c] = (keep != nullptr ? keep(c) != 0 : std::isalpha(c) != 0) ? 1 : 0;
        table.keep = keep;
        table.built = true;
        table.letters = true;
        for (int c = 0; c < 256; ++c)
            if (table.is[c] != (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 1 : 0)) table.letters = false;
    }
    return table.is;
}

// What the last pass read of a plain file, kept for the next: entries follow
// one another, and the block that ends one entry holds the start of the next.
struct scan_buffer {
    std::vector<char> buf;
    int fd = -1;   // the descriptor read, -1 when nothing is kept
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t base = 0;   // offset in the file of buf[0]
    size_t len = 0;     // bytes of buf read from there
};

// Reads a stream forward in blocks, from offset `at`, its position.  A plain
// file is read with pread on its descriptor, which leaves the stream (its
// position and its buffer, which holds the entry's first lines for the line
// reader) as it was, in blocks of 64 KB kept for the next pass.  A stream
// without a descriptor of its own (a compressed division) is read through
// stdio, in blocks that grow from a size most entries fit in, and the caller
// puts it back.
struct block_reader {
    FILE *f;
    int fd = -1;
    scan_buffer &s;
    std::vector<char> &buf;
    int64_t base;   // offset in the file of buf[0]
    size_t pos = 0;
    size_t len = 0;
    size_t block = 1 << 14;

    block_reader(FILE *stream, int64_t at, scan_buffer &storage) : f(stream), s(storage), buf(storage.buf), base(at)
    {
        if (buf.size() < (1 << 16)) buf.resize(1 << 16);
        struct stat sb;
        int d = plain_descriptor(stream, &sb);
        if (d >= 0 && d == s.fd && sb.st_dev == s.dev && sb.st_ino == s.ino && at >= s.base &&
            at < s.base + static_cast<int64_t>(s.len)) {
            fd = d;
            base = s.base;
            len = s.len;
            pos = static_cast<size_t>(at - s.base);
            return;
        }
        s.fd = -1;
        s.len = 0;
        if (d < 0) return;
        fd = d;
        s.fd = d;
        s.dev = sb.st_dev;
        s.ino = sb.st_ino;
        s.base = at;
    }
    static int plain_descriptor(FILE *stream, struct stat *sb)
    {
        int d = fileno(stream);
        if (d < 0 || fstat(d, sb) != 0 || !S_ISREG(sb->st_mode)) return -1;
        return d;
    }
    bool uses_stream() const { return fd < 0; }
    bool fill()
    {
        if (pos < len) return true;
        base += static_cast<int64_t>(len);
        pos = 0;
        len = 0;
        if (fd < 0) {
            len = std::fread(buf.data(), 1, block, f);
            if (block < buf.size()) block *= 2;
            return len > 0;
        }
        for (;;) {
            ssize_t got = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(base));
            if (got < 0 && errno == EINTR) continue;
            len = got > 0 ? static_cast<size_t>(got) : 0;   // an error reads as the end of the file
            break;
        }
        s.base = base;
        s.len = len;
        return len > 0;
    }
    int64_t offset() const { return base + static_cast<int64_t>(pos); }
    // The next byte, or EOF.
    int next()
    {
        if (!fill()) return EOF;
        return static_cast<unsigned char>(buf[pos++]);
    }
    // Past the next newline; false at the end of the file.
    bool skip_line()
    {
        while (fill()) {
            const char *p = buf.data() + pos;
            const void *nl = std::memchr(p, '\n', len - pos);
            if (nl != nullptr) {
                pos += static_cast<size_t>(static_cast<const char *>(nl) - p) + 1;
                return true;
            }
            pos = len;
        }
        return false;
    }
};

scan_buffer block_storage;

// The first bytes of the next line (a NUL as a blank), at most 7, the reader
// then past them; *whole when they are the whole line (its newline read).
// 0 bytes and not whole: the end of the file.
size_t line_head(block_reader &in, char *head, bool *whole)
{
    size_t n = 0;
    *whole = false;
    while (n < 7) {
        int c = in.next();
        if (c == EOF) return n;
        if (c == '\n') {
            *whole = true;
            return n;
        }
        head[n++] = c == 0 ? ' ' : static_cast<char>(c);
    }
    return n;
}

bool head_is(const char *head, size_t n, const char *word)
{
    size_t w = std::strlen(word);
    return n >= w && std::memcmp(head, word, w) == 0;
}

// Residues in [p, stop).  Letters are told by a test that the compiler turns
// into vector instructions; any other rule goes through the table.
int64_t count_residues(const std::array<unsigned char, 256> &is, bool letters, const char *p, const char *stop)
{
    int64_t count = 0;
    if (letters) {
        for (; p < stop; ++p) {
            unsigned char folded = static_cast<unsigned char>(static_cast<unsigned char>(*p) | 0x20);
            count += static_cast<unsigned char>(folded - 'a') < 26 ? 1 : 0;
        }
        return count;
    }
    for (; p < stop; ++p) count += is[static_cast<unsigned char>(*p)];
    return count;
}

// Outcome of a pass over sequence lines.
constexpr int SCAN_END_LINE = 1;      // a "//" line ends the sequence
constexpr int SCAN_NEXT_ENTRY = 0;    // a line starting with the next entry's first word does
constexpr int SCAN_END_OF_FILE = -1;  // the file ends first (or cannot be read further)

// Reads on over sequence lines, up to a line that starts with "//" or with
// entry_start, or to the end of the file.  residues counts the residue bytes
// of the lines before it (at most INT_MAX).
int scan_sequence_lines(block_reader &in, const char *entry_start, int64_t &residues)
{
    const std::array<unsigned char, 256> &is = residues_of(is_residue);
    const bool letters = table.letters;
    const size_t start_len = std::strlen(entry_start);
    // The first characters of each line are held back until they show that the
    // line is not one that ends the sequence.
    char head[6];
    size_t head_len = 0;
    bool held = true;
    int64_t count = 0;
    auto ending = [&]() {
        if (head_len >= 2 && head[0] == '/' && head[1] == '/') return SCAN_END_LINE;
        if (head_len >= start_len && std::memcmp(head, entry_start, start_len) == 0) return SCAN_NEXT_ENTRY;
        return 2;
    };
    auto flush_head = [&]() {
        for (size_t k = 0; k < head_len; ++k) count += is[static_cast<unsigned char>(head[k])];
        held = false;
    };
    int outcome = SCAN_END_OF_FILE;
    for (bool done = false; !done && in.fill();) {
        const char *p = in.buf.data() + in.pos;
        const char *end = in.buf.data() + in.len;
        while (p < end) {
            if (held) {
                char c = *p++;
                if (c != '\n') {
                    head[head_len++] = c;
                    if (head_len < sizeof head) continue;
                }
                int e = ending();
                if (e != 2) {
                    outcome = e;
                    done = true;
                    break;
                }
                flush_head();
                if (c == '\n') {
                    head_len = 0;
                    held = true;
                }
                continue;
            }
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *stop = nl != nullptr ? nl : end;
            count += count_residues(is, letters, p, stop);
            p = stop;
            if (nl != nullptr) {
                p = nl + 1;
                head_len = 0;
                held = true;
            }
        }
        in.pos = static_cast<size_t>(p - in.buf.data());
    }
    if (outcome == SCAN_END_OF_FILE && held) {
        int e = ending();
        if (e != 2) outcome = e;
        else flush_head();
    }
    residues = count < INT_MAX ? count : INT_MAX;
    return outcome;
}

}   // namespace

int64_t calc_addr_seq(char *line, int size)
{
    (void)line;
    (void)size;
    memo = {};
    start_memo = {};
    if (in_flat == nullptr) return -1;
    off_t start = ftello(in_flat);
    if (start < 0) return NO_END_LINE;
    const char *sequence_start = genbank ? "ORIGIN" : "SQ";
    const char *entry_start = genbank ? "LOCUS " : "ID   ";
    block_reader in(in_flat, static_cast<int64_t>(start), block_storage);
    int64_t result = -1;
    bool ended = false;
    char head[7];
    for (;;) {
        int64_t line_start = in.offset();
        bool whole = false;
        size_t n = line_head(in, head, &whole);
        if (n == 0 && !whole) break;   // the end of the file
        // On to the "//" line, past the sequence too: an entry cut short would
        // otherwise take the lines of the next entry (or nothing at all) for its
        // sequence, and the reader would answer with them.
        if (head_is(head, n, "//")) {
            ended = true;
            break;
        }
        if (head_is(head, n, entry_start)) break;
        // An assembled entry's sequence is its join, from its first line on.
        bool contig = head_is(head, n, "CONTIG ") || head_is(head, n, "CO   ");
        if (contig || head_is(head, n, sequence_start)) {
            if (!whole && !in.skip_line()) break;
            result = contig ? line_start : in.offset();
            if (!contig) {
                start_memo.pos = result;
                if (in.fill() && in.pos + 1 < in.len)
                    start_memo.maybe_contig = in.buf[in.pos] == 'C' && in.buf[in.pos + 1] == 'O';
                else if (!in.fill())
                    start_memo.maybe_contig = false;   // nothing after the line: no line at all
            }
            int64_t residues = 0;
            ended = scan_sequence_lines(in, entry_start, residues) == SCAN_END_LINE;
            if (ended && !contig) memo = {in_flat, result, is_residue, residues};
            break;
        }
        if (!whole && !in.skip_line()) break;
    }
    if (in.uses_stream()) fseeko(in_flat, start, SEEK_SET);
    return ended ? result : NO_END_LINE;
}

int64_t count_flat_residues(FILE *stream, int64_t seq_pos)
{
    if (stream == nullptr || seq_pos < 0) return -1;
    if (memo.stream == stream && memo.pos == seq_pos && memo.keep == is_residue) {
        int64_t residues = memo.residues;
        memo = {};
        return residues;
    }
    memo = {};
    off_t saved = ftello(stream);
    if (fseeko(stream, static_cast<off_t>(seq_pos), SEEK_SET) != 0) return -1;
    // Sequence lines hold their residues between position numbers and blanks;
    // the sequence ends at "//", or at the next entry's first line in a file
    // that lacks it.
    block_reader in(stream, seq_pos, block_storage);
    int64_t residues = 0;
    scan_sequence_lines(in, genbank ? "LOCUS " : "ID   ", residues);
    fseeko(stream, saved, SEEK_SET);
    return residues;
}

bool sequence_may_start_with_contig(int64_t seq_pos)
{
    return seq_pos != start_memo.pos || start_memo.maybe_contig;
}

void entry_scan_reset(void)
{
    memo = {};
    start_memo = {};
    table = {};
    block_storage = {};
}

void flat_stream_buffer(FILE *stream)
{
    // A new stream: what an earlier pass read may be of a file since rewritten.
    block_storage.fd = -1;
    block_storage.len = 0;
    memo = {};
    start_memo = {};
    // Static storage: stdio may touch a stream's buffer until the stream is
    // closed, which for the last division happens at the program's exit.
    static char buffer[1 << 16];
    struct stat sb;
    if (stream != nullptr && block_reader::plain_descriptor(stream, &sb) >= 0)
        std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
}
