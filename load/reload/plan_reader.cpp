// Reading a division file for reload planning: blocks fetched with fread, lines cut with memchr.
#include "reload/plan_reader.h"

#include <algorithm>
#include <cstring>
#include <sys/types.h>

namespace {

// A block: large enough that fetching costs little against the scan, and a
// line of any flat file fits many times over.
constexpr size_t BLOCK = size_t{1} << 20;

}   // namespace

plan_reader::plan_reader(FILE *f) : f_(f)
{
    base_ = f != nullptr ? static_cast<int64_t>(ftello(f)) : 0;
    if (base_ < 0) base_ = 0;
}

void plan_reader::seek(int64_t at)
{
    if (at >= base_ && at <= base_ + static_cast<int64_t>(len_)) {
        pos_ = static_cast<size_t>(at - base_);
        return;
    }
    base_ = at;
    pos_ = len_ = 0;
}

bool plan_reader::fill()
{
    if (f_ == nullptr) return false;
    if (buf_.size() < 2 * BLOCK) buf_.resize(2 * BLOCK);
    // Keep the bytes not read yet at the front.
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        base_ += static_cast<int64_t>(pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    if (len_ >= buf_.size()) return false;
    int64_t end = base_ + static_cast<int64_t>(len_);
    if (static_cast<int64_t>(ftello(f_)) != end && fseeko(f_, static_cast<off_t>(end), SEEK_SET) != 0) return false;
    size_t got = std::fread(buf_.data() + len_, 1, std::min(BLOCK, buf_.size() - len_), f_);
    len_ += got;
    return got > 0;
}

bool plan_reader::peek_line(const char **start, size_t *n, size_t want)
{
    if (pos_ >= len_ && !fill()) return false;
    for (;;) {
        const char *p = buf_.data() + pos_;
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', len_ - pos_));
        if (nl != nullptr) {
            size_t whole = static_cast<size_t>(nl - p) + 1;
            *start = p;
            *n = std::min(whole, want);
            pos_ += whole;
            return true;
        }
        if (len_ - pos_ >= want) {
            // A line longer than what is wanted: hand out its start, pass over the rest.
            // The bytes handed out stay put while the rest is read: they are
            // copied aside first.
            static thread_local std::vector<char> head;
            head.assign(p, p + want);
            pos_ = len_;
            for (;;) {
                if (!fill()) break;
                const char *q = buf_.data() + pos_;
                const char *e = static_cast<const char *>(std::memchr(q, '\n', len_ - pos_));
                if (e != nullptr) {
                    pos_ += static_cast<size_t>(e - q) + 1;
                    break;
                }
                pos_ = len_;
            }
            *start = head.data();
            *n = want;
            return true;
        }
        size_t before = len_ - pos_;
        if (!fill() || len_ - pos_ == before) {
            // The last line of the file, without a newline.
            *start = buf_.data() + pos_;
            *n = std::min(len_ - pos_, want);
            pos_ = len_;
            return *n > 0 || before > 0;
        }
    }
}

bool plan_reader::line(char *buf, int size)
{
    if (buf == nullptr || size < 1) return false;
    buf[0] = 0;
    if (size < 2) return false;
    const char *p = nullptr;
    size_t n = 0;
    if (!peek_line(&p, &n, static_cast<size_t>(size - 1))) return false;
    std::memcpy(buf, p, n);
    std::replace(buf, buf + n, '\0', ' ');
    buf[n] = 0;
    return n > 0;
}

void plan_reader::finish()
{
    if (f_ != nullptr) fseeko(f_, static_cast<off_t>(tell()), SEEK_SET);
}

bool line_starts(const char *p, size_t n, const char *prefix)
{
    for (size_t i = 0; prefix[i] != 0; i++)
        if (i >= n || (p[i] == '\0' ? ' ' : p[i]) != prefix[i]) return false;
    return true;
}
