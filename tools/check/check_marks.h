// idxcheck: compact marks over record and cell numbers (one bit each), and the pair spool of the relations.
//
// The checker's memory must not grow by more than a few bytes an entry: a
// database of 30 million entries holds about 40 records an entry across its
// files, so anything kept per record is a bit, and anything kept per list
// value (the pairs of the relations that must hold both ways) is sorted in
// runs of a fixed size and spilled to an unlinked temporary file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// One bit per number 0..n.
struct bit_marks {
    std::vector<uint64_t> words;
    void resize(size_t n) { words.assign(n / 64 + 1, 0); }
    bool test(size_t v) const { return v / 64 < words.size() && ((words[v / 64] >> (v % 64)) & 1u) != 0; }
    void set(size_t v)
    {
        if (v / 64 < words.size()) words[v / 64] |= uint64_t{1} << (v % 64);
    }
    void clear(size_t v)
    {
        if (v / 64 < words.size()) words[v / 64] &= ~(uint64_t{1} << (v % 64));
    }
};

// Marks for "seen in the current walk" over a range of numbers: the walk's
// marked numbers are remembered and cleared when the next walk begins, so
// that the cost stays that of the walks and the memory a bit a number.
struct stamp_set {
    bit_marks bits;
    std::vector<int> marked;
    void resize(size_t n)
    {
        bits.resize(n + 1);
        marked.clear();
    }
    void begin()
    {
        for (int v : marked) bits.clear(static_cast<size_t>(v));
        marked.clear();
        if (marked.capacity() > 4096) marked.shrink_to_fit();
    }
    // True when v was already marked in this walk; marks it.
    bool seen(int v)
    {
        if (v < 0 || static_cast<size_t>(v) / 64 >= bits.words.size()) return false;
        if (bits.test(static_cast<size_t>(v))) return true;
        bits.set(static_cast<size_t>(v));
        marked.push_back(v);
        return false;
    }
};

struct check_rel { int a, b; };
inline bool operator<(const check_rel &x, const check_rel &y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }
inline bool operator==(const check_rel &x, const check_rel &y) { return x.a == y.a && x.b == y.b; }
inline bool operator!=(const check_rel &x, const check_rel &y) { return !(x == y); }

struct file_closer {
    void operator()(FILE *f) const
    {
        if (f != nullptr) std::fclose(f);
    }
};
using spool_file = std::unique_ptr<FILE, file_closer>;

struct pair_pool;

// The pairs of one side of a relation.  Pairs gather in memory; when all the
// spools of a pool together hold more than the pool's limit, the largest is
// sorted, rid of repeats and written out as a run.  Reading merges the runs and
// what is left in memory into one sorted stream without repeats.
struct pair_spool {
    pair_pool *pool = nullptr;
    std::vector<check_rel> buf;
    std::vector<spool_file> runs;
    void push_back(check_rel r);
    // Sorts, drops repeats and writes buf as a new run; false (buf kept) when
    // no temporary file can be written.
    bool spill();
};

// Pairs that the spools of a check hold in memory together before the largest
// is written out: 8 MB of pairs, a run of a million.  Process-wide so that a
// test can make every pair go through the temporary files.
extern size_t check_pairs_in_memory;

struct pair_pool {
    size_t limit = check_pairs_in_memory;
    size_t held = 0;
    bool spill_failed = false;        // no temporary files: everything stays in memory
    std::vector<pair_spool *> spools;
    void add(pair_spool &s)
    {
        s.pool = this;
        spools.push_back(&s);
    }
    void spill_largest();
};

inline void pair_spool::push_back(check_rel r)
{
    buf.push_back(r);
    if (pool != nullptr && ++pool->held > pool->limit && !pool->spill_failed) pool->spill_largest();
}

// Sorted stream of the distinct pairs of a spool; consumes the spool.
class pair_stream {
public:
    explicit pair_stream(pair_spool &s);
    bool done() const { return !have_; }
    const check_rel &top() const { return cur_; }
    void next();

private:
    struct source {
        FILE *f = nullptr;                 // a run, or null for the memory part
        std::vector<check_rel> block;
        size_t pos = 0, len = 0;
        bool fill();                       // false at the end
    };
    bool pull(check_rel &out);             // next pair of the merge, repeats included
    std::vector<source> sources_;
    std::vector<std::pair<check_rel, size_t>> heap_;
    check_rel cur_{0, 0};
    bool have_ = false;
};

// Lines kept for later in an unlinked temporary file, or in memory when no
// temporary file can be written.
struct warning_spool {
    spool_file file;
    bool failed = false;
    std::vector<std::string> lines;
    size_t count = 0;
    void add(const std::string &line);
    // Writes every line, each followed by a newline, to out.
    void print(FILE *out);
};
