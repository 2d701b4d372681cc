// idxcheck: the pair spool: sorted runs in unlinked temporary files, merged back into one sorted stream.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "check/check_marks.h"

size_t check_pairs_in_memory = size_t{1} << 20;

namespace {

// An unlinked temporary file in $TMPDIR (or /tmp): it goes away with the
// process, however the process ends.
FILE *temporary_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/idxcheck-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    unlink(path.c_str());
    FILE *f = fdopen(fd, "w+b");
    if (f == nullptr) close(fd);
    return f;
}

constexpr size_t block_pairs = 8192;   // pairs read from a run at a time (64 KB)

bool heap_after(const std::pair<check_rel, size_t> &x, const std::pair<check_rel, size_t> &y)
{
    return y.first < x.first;
}

}   // namespace

bool pair_spool::spill()
{
    if (buf.empty()) return true;
    std::sort(buf.begin(), buf.end());
    buf.erase(std::unique(buf.begin(), buf.end()), buf.end());
    spool_file f(temporary_file());
    if (!f) return false;
    if (std::fwrite(buf.data(), sizeof(check_rel), buf.size(), f.get()) != buf.size() || std::fflush(f.get()) != 0)
        return false;
    runs.push_back(std::move(f));
    return true;
}

void pair_pool::spill_largest()
{
    pair_spool *big = nullptr;
    for (pair_spool *s : spools)
        if (big == nullptr || s->buf.size() > big->buf.size()) big = s;
    if (big == nullptr) return;
    size_t n = big->buf.size();
    if (!big->spill()) {
        spill_failed = true;   // keep everything in memory rather than lose a pair
        return;
    }
    std::vector<check_rel>().swap(big->buf);
    held -= std::min(held, n);
}

bool pair_stream::source::fill()
{
    if (f == nullptr) return false;
    block.resize(block_pairs);
    len = std::fread(block.data(), sizeof(check_rel), block_pairs, f);
    pos = 0;
    return len > 0;
}

pair_stream::pair_stream(pair_spool &s)
{
    std::sort(s.buf.begin(), s.buf.end());
    s.buf.erase(std::unique(s.buf.begin(), s.buf.end()), s.buf.end());
    if (s.pool != nullptr) s.pool->held -= std::min(s.pool->held, s.buf.size());
    source mem;
    mem.block = std::move(s.buf);
    mem.len = mem.block.size();
    sources_.push_back(std::move(mem));
    for (spool_file &r : s.runs) {
        std::rewind(r.get());
        source src;
        src.f = r.get();
        if (src.fill()) sources_.push_back(std::move(src));
    }
    for (size_t i = 0; i < sources_.size(); i++)
        if (sources_[i].pos < sources_[i].len) heap_.push_back({sources_[i].block[sources_[i].pos], i});
    std::make_heap(heap_.begin(), heap_.end(), heap_after);
    have_ = pull(cur_);
}

bool pair_stream::pull(check_rel &out)
{
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), heap_after);
    out = heap_.back().first;
    size_t i = heap_.back().second;
    heap_.pop_back();
    source &src = sources_[i];
    if (++src.pos < src.len || src.fill()) {
        heap_.push_back({src.block[src.pos], i});
        std::push_heap(heap_.begin(), heap_.end(), heap_after);
    }
    return true;
}

void pair_stream::next()
{
    check_rel r;
    while (pull(r)) {
        if (r != cur_) {
            cur_ = r;
            return;
        }
    }
    have_ = false;
}

void warning_spool::add(const std::string &line)
{
    count++;
    if (!file && !failed) {
        file.reset(temporary_file());
        failed = !file;
    }
    if (file && std::fprintf(file.get(), "%s\n", line.c_str()) >= 0) return;
    if (file) {
        // The disk filled up under us: the lines written so far stay in the
        // file, the rest is kept in memory and printed after them.
        failed = true;
        std::fflush(file.get());
    }
    lines.push_back(line);
}

void warning_spool::print(FILE *out)
{
    if (file) {
        std::fflush(file.get());
        std::rewind(file.get());
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) std::fwrite(block, 1, n, out);
    }
    for (const std::string &l : lines) std::fprintf(out, "%s\n", l.c_str());
}
