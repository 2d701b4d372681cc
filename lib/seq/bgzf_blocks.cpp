// The cache of inflated BGZF blocks and the worker threads that inflate them ahead of need (see bgzf_blocks.h).
//
// One mutex guards the whole store; it is held only to look up, queue or file
// a block, never while a block is inflated.  A block's slot is queued (waiting
// in the queue for a worker), busy (being inflated, by a worker or by the
// reading thread) or ready (in the cache and its LRU list).  The queue may hold
// keys whose slot has since been taken by the reading thread or dropped: a
// worker skips any key whose slot is not queued.
#include "seq/bgzf_blocks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <pthread.h>

namespace {

constexpr unsigned max_workers = 4;
// How long the reading thread waits for a block a worker is inflating (a
// block takes some 65 microseconds) before it inflates the block itself.
constexpr std::chrono::microseconds busy_wait{300};

struct block_file {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t bytes = 0;
    struct timespec mtime {};
    std::vector<uint64_t> c;   // compressed offset of each block
    std::vector<int64_t> u;    // text offset of each block, then the text size
};

enum class slot_state { queued, busy, ready };

struct slot {
    slot_state state = slot_state::queued;
    std::shared_ptr<const bgzf_block> block;   // when ready
    std::list<uint64_t>::iterator in_lru;      // when ready
};

struct block_store {
    std::mutex m;
    std::condition_variable settled;   // a busy block became ready or was given up
    std::condition_variable work;      // a block was queued, or the workers must stop
    std::vector<std::shared_ptr<const block_file>> files;   // by number; null once replaced
    std::unordered_map<uint64_t, slot> slots;
    std::list<uint64_t> lru;           // ready blocks, least recently used first
    std::deque<uint64_t> queue;        // for the workers, in the order queued
    size_t queued = 0;                 // slots in state queued
    size_t bytes = 0;                  // text held by ready slots
    std::vector<std::thread> workers;
    int idle = 0;                      // workers waiting for a block
    bool stop = false;
    bool exit_hook = false;
};
block_store store;

uint64_t key_of(int file, size_t k)
{
    return static_cast<uint64_t>(file) << 32 | static_cast<uint64_t>(k);
}

// Under the lock, or in the reading thread (which alone changes the list).
const std::shared_ptr<const block_file> &file_of(int file)
{
    static const std::shared_ptr<const block_file> none;
    if (file < 0 || static_cast<size_t>(file) >= store.files.size()) return none;
    return store.files[static_cast<size_t>(file)];
}

size_t blocks_of(const block_file &f)
{
    return f.u.empty() ? 0 : f.u.size() - 1;
}

// Block k of f inflated with fp; null when it cannot be, or when its text is
// not the size the table gives (the index then does not fit the file there).
std::shared_ptr<const bgzf_block> inflate(BGZF *fp, const block_file &f, size_t k)
{
    if (bgzf_seek(fp, static_cast<int64_t>(f.c[k] << 16), SEEK_SET) < 0) return nullptr;
    if (bgzf_read_block(fp) < 0) return nullptr;
    if (fp->block_length != f.u[k + 1] - f.u[k]) return nullptr;
    auto b = std::make_shared<bgzf_block>();
    b->start = f.u[k];
    const char *text = static_cast<const char *>(fp->uncompressed_block);
    b->text.assign(text, text + fp->block_length);
    return b;
}

// Under the lock: slot s of key becomes ready with b; the least recently used
// blocks beyond the cache's size are dropped (never the one just filed).
void settle(uint64_t key, slot &s, std::shared_ptr<const bgzf_block> b)
{
    if (s.state == slot_state::queued) --store.queued;
    if (s.state == slot_state::ready) {
        store.bytes -= s.block->text.size();
        store.lru.erase(s.in_lru);
    }
    s.state = slot_state::ready;
    store.bytes += b->text.size();
    s.block = std::move(b);
    s.in_lru = store.lru.insert(store.lru.end(), key);
    while (store.bytes > BGZF_CACHE_BYTES && store.lru.size() > 1) {
        auto old = store.slots.find(store.lru.front());
        store.lru.pop_front();
        store.bytes -= old->second.block->text.size();
        store.slots.erase(old);
    }
}

// Under the lock: forgets the slot of key, whatever its state.
void drop(std::unordered_map<uint64_t, slot>::iterator it)
{
    slot &s = it->second;
    if (s.state == slot_state::queued) --store.queued;
    if (s.state == slot_state::ready) {
        store.bytes -= s.block->text.size();
        store.lru.erase(s.in_lru);
    }
    store.slots.erase(it);
}

void worker_main()
{
    std::map<int, BGZF *> handles;   // this worker's own, by file number
    std::unique_lock<std::mutex> lock(store.m);
    for (;;) {
        ++store.idle;
        store.work.wait(lock, [] { return store.stop || !store.queue.empty(); });
        --store.idle;
        if (store.stop) break;
        uint64_t key = store.queue.front();
        store.queue.pop_front();
        auto it = store.slots.find(key);
        if (it == store.slots.end() || it->second.state != slot_state::queued) continue;
        it->second.state = slot_state::busy;
        --store.queued;
        int file = static_cast<int>(key >> 32);
        size_t k = static_cast<size_t>(key & 0xffffffffu);
        std::shared_ptr<const block_file> f = file_of(file);
        lock.unlock();

        std::shared_ptr<const bgzf_block> b;
        BGZF *&fp = handles[file];
        if (f != nullptr && fp == nullptr) fp = bgzf_open(f->path.c_str(), "r");
        if (f != nullptr && fp != nullptr) b = inflate(fp, *f, k);
        // A handle that failed keeps htslib's error state: opened afresh next time.
        if (fp != nullptr && (b == nullptr || f == nullptr)) {
            bgzf_close(fp);
            fp = nullptr;
        }

        lock.lock();
        it = store.slots.find(key);
        if (it != store.slots.end() && it->second.state == slot_state::busy) {
            if (b != nullptr) settle(key, it->second, std::move(b));
            else drop(it);   // left to the reading thread, which reports the fault
        }
        store.settled.notify_all();
    }
    lock.unlock();
    for (auto &h : handles)
        if (h.second != nullptr) bgzf_close(h.second);
}

void stop_workers()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(store.m);
        if (store.workers.empty()) return;
        store.stop = true;
        workers.swap(store.workers);
    }
    store.work.notify_all();
    for (std::thread &w : workers) w.join();
    std::lock_guard<std::mutex> lock(store.m);
    store.stop = false;
    // Blocks a worker had taken and not filed are queued no more.
    for (auto it = store.slots.begin(); it != store.slots.end();) {
        auto next = std::next(it);
        if (it->second.state == slot_state::busy) drop(it);
        it = next;
    }
}

// Workers must be gone before the store's destructor runs: a program ends with
// exit() from anywhere, and a joinable std::thread would abort it.
void stop_workers_at_exit()
{
    stop_workers();
}

// A fork (the catalogue reader's journal check runs in a child) must not
// find the store's mutex held by a worker: the child, which has no workers,
// would wait for it for ever.  The child's queued blocks are inflated by its
// reading thread, and its joins of the workers return at once.
void before_fork()
{
    store.m.lock();
}

void after_fork()
{
    store.m.unlock();
}

// Under the lock.
void start_workers()
{
    if (!store.workers.empty()) return;
    if (!store.exit_hook) {
        std::atexit(stop_workers_at_exit);
        ::pthread_atfork(before_fork, after_fork, after_fork);
        store.exit_hook = true;
    }
    unsigned n = std::min(max_workers, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i) store.workers.emplace_back(worker_main);
}

// Under the lock: queues blocks first..last of f (number file), as
// bgzf_blocks_prefetch says.
int queue_blocks(const block_file &f, int file, size_t first, size_t last)
{
    if (blocks_of(f) == 0 || first >= blocks_of(f) || first > last) return 0;
    last = std::min(last, blocks_of(f) - 1);
    int pending = 0;
    int added = 0;
    for (size_t k = first; k <= last; ++k) {
        const uint64_t key = key_of(file, k);
        auto it = store.slots.find(key);
        if (it != store.slots.end()) {
            slot &s = it->second;
            // Needed soon: the last to be dropped.
            if (s.state == slot_state::ready) store.lru.splice(store.lru.end(), store.lru, s.in_lru);
            else ++pending;
            continue;
        }
        if (store.queued >= BGZF_MAX_QUEUED) break;
        store.slots[key].state = slot_state::queued;
        store.queue.push_back(key);
        ++store.queued;
        ++pending;
        ++added;
    }
    if (added > 0) start_workers();
    // One idle worker woken a block: a futex call each, and a busy worker
    // takes the next block without one.
    for (int i = 0; i < added && i < store.idle; ++i) store.work.notify_one();
    return pending;
}

}   // namespace

int bgzf_blocks_register(const std::string &path, const struct stat &sb, std::vector<uint64_t> c,
                         std::vector<int64_t> u)
{
    std::lock_guard<std::mutex> lock(store.m);
    for (size_t i = 0; i < store.files.size(); ++i) {
        const std::shared_ptr<const block_file> &f = store.files[i];
        if (f == nullptr || f->path != path) continue;
        if (f->dev == sb.st_dev && f->ino == sb.st_ino && f->bytes == sb.st_size &&
            f->mtime.tv_sec == sb.st_mtim.tv_sec && f->mtime.tv_nsec == sb.st_mtim.tv_nsec && f->c == c && f->u == u)
            return static_cast<int>(i);
        // Replaced since: its blocks are another file's.  A worker busy on one
        // of them finds its slot gone and drops what it inflated.
        for (auto it = store.slots.begin(); it != store.slots.end();) {
            auto next = std::next(it);
            if (static_cast<size_t>(it->first >> 32) == i) drop(it);
            it = next;
        }
        store.files[i] = nullptr;
    }
    auto f = std::make_shared<block_file>();
    f->path = path;
    f->dev = sb.st_dev;
    f->ino = sb.st_ino;
    f->bytes = sb.st_size;
    f->mtime = sb.st_mtim;
    f->c = std::move(c);
    f->u = std::move(u);
    store.files.push_back(std::move(f));
    return static_cast<int>(store.files.size() - 1);
}

// The lookups take no lock: the list of files changes only in the reading
// thread (bgzf_blocks_register), the one that calls them, and a file's table
// never changes.
size_t bgzf_blocks_find(int file, int64_t at)
{
    const block_file *f = file_of(file).get();
    if (f == nullptr || blocks_of(*f) == 0) return 0;
    auto end = f->u.begin() + static_cast<std::ptrdiff_t>(blocks_of(*f));
    auto it = std::upper_bound(f->u.begin(), end, at);
    return it == f->u.begin() ? 0 : static_cast<size_t>(it - f->u.begin() - 1);
}

int64_t bgzf_blocks_start(int file, size_t k)
{
    const block_file *f = file_of(file).get();
    if (f == nullptr || f->u.empty()) return 0;
    return f->u[std::min(k, f->u.size() - 1)];
}

std::shared_ptr<const bgzf_block> bgzf_blocks_get(int file, size_t k, BGZF *fp, size_t ahead_first, size_t ahead_last)
{
    const uint64_t key = key_of(file, k);
    std::shared_ptr<const block_file> f;
    const auto give_up = std::chrono::steady_clock::now() + busy_wait;
    bool waited_enough = false;
    {
        std::unique_lock<std::mutex> lock(store.m);
        f = file_of(file);
        if (f == nullptr || k >= blocks_of(*f)) return nullptr;
        // Under the same lock: the reading thread takes the lock once a block.
        queue_blocks(*f, file, ahead_first, ahead_last);
        for (;;) {
            auto it = store.slots.find(key);
            if (it == store.slots.end()) {
                store.slots[key].state = slot_state::busy;
                break;
            }
            slot &s = it->second;
            if (s.state == slot_state::ready) {
                store.lru.splice(store.lru.end(), store.lru, s.in_lru);
                return s.block;
            }
            if (s.state == slot_state::queued) {
                // No worker has started it: inflated here rather than waited for.
                s.state = slot_state::busy;
                --store.queued;
                break;
            }
            // Being inflated by a worker: waited for a while, then inflated
            // here too, since a worker the scheduler has set aside on a busy
            // machine may not finish for milliseconds.  Whichever copy comes
            // second is dropped.
            if (waited_enough) break;
            waited_enough = store.settled.wait_until(lock, give_up) == std::cv_status::timeout;
        }
    }
    std::shared_ptr<const bgzf_block> b = inflate(fp, *f, k);
    std::lock_guard<std::mutex> lock(store.m);
    auto it = store.slots.find(key);
    if (b == nullptr) {
        if (it != store.slots.end() && it->second.state == slot_state::busy) drop(it);
        return nullptr;
    }
    if (it == store.slots.end()) it = store.slots.emplace(key, slot{}).first;
    if (it->second.state == slot_state::ready) {
        store.lru.splice(store.lru.end(), store.lru, it->second.in_lru);
        return it->second.block;
    }
    settle(key, it->second, b);
    return b;
}

int bgzf_blocks_prefetch(int file, size_t first, size_t last)
{
    std::lock_guard<std::mutex> lock(store.m);
    const std::shared_ptr<const block_file> &f = file_of(file);
    return f == nullptr ? 0 : queue_blocks(*f, file, first, last);
}

void bgzf_blocks_reset()
{
    stop_workers();
    std::lock_guard<std::mutex> lock(store.m);
    // The files stay registered: a stream still open keeps its number.
    store.slots.clear();
    store.lru.clear();
    store.queue.clear();
    store.queued = 0;
    store.bytes = 0;
}
