// Fatal reports, checked I/O on the new files, and the removal of unfinished ".NEW" files at exit.
#include "idxsort.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/index_set.h"
#include "store/dir_sys.h"
#include "fatal.h"

namespace {

// Paths of the ".NEW" files made by this run; removed at exit unless the
// swap took them over.
std::vector<std::string> &made_files()
{
    static std::vector<std::string> files;
    return files;
}

[[noreturn]] void io_failure(const char *fmt, const dir_file *file)
{
    int err = errno;
    char text[512];
    std::snprintf(text, sizeof text, fmt, file != nullptr && file->path != nullptr ? file->path : "?");
    fatal("%s: %s\n", text, std::strerror(err));
}

}   // namespace

void sort_forget_new_files(void) { made_files().clear(); }

namespace {
void remove_at_exit(void) { sort_remove_new_files(); }
}   // namespace

void sort_remove_new_files_at_exit(void)
{
    // Built before the handler is registered, so that it outlives the handler.
    made_files();
    // Once a process: the loader may sort more than once.
    static bool registered = false;
    if (!registered) std::atexit(remove_at_exit);
    registered = true;
}

void sort_remove_new_files(void)
{
    for (const std::string &p : made_files()) dir_sys_unlink(p.c_str());
    made_files().clear();
}

void mem_message(const char *text)
{
    std::fflush(stdout);
    fatal("Error: %s\n", text);
}

void *myalloc(size_t size)
{
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) mem_message(FATAL_SORT_MEMORY);
    return p;
}

void write_and_check(dir_file *file, int record, int count, const void *data)
{
    if (dir_write(file, record, count, data) != 0) io_failure(FATAL_SORT_WRITE, file);
}

void flush_and_check(dir_file *file)
{
    if (dir_flush(file) != 0) io_failure(FATAL_SORT_WRITE, file);
}

void read_and_check(dir_file *file, int record, int count, void *data)
{
    if (dir_read(file, record, count, data) != count)
        io_failure("Error writing/reading to file %s (probably disk space)", file);
}

void close_and_check(dir_file *file)
{
    flush_and_check(file);
    // The swap publishes the new files only once they are on disk.
    if (dir_sys_sync(file->fd) != 0) io_failure(FATAL_SORT_WRITE, file);
    if (dir_close(file) != 0) io_failure("Error closing file %s (probably disk space)", file);
}

int whole_file_window(int reclen, long long records)
{
    long long bytes = records * reclen;
    if (bytes > 1024000) bytes = 1024000;
    if (bytes < reclen) bytes = reclen;
    return static_cast<int>(bytes);
}

dir_file *create_new_file(const char *new_name, int reclen, int window)
{
    const char *prefix = prepare_env_var("zelvo");
    if (prefix == nullptr) return nullptr;
    std::string path = std::string(prefix) + new_name;
    // dir_open never truncates: a file left by an earlier failed run must go.
    if (dir_sys_unlink(path.c_str()) != 0) return nullptr;
    dir_file *d = dir_open(new_name, "zelvo", "w+", reclen, window);
    if (d != nullptr) made_files().push_back(path);
    return d;
}

void close_old(dir_file *&file)
{
    if (file == nullptr) return;
    dir_close(file);   // read-only: nothing to write back
    file = nullptr;
}

void damaged_database(const char *fmt, ...)
{
    std::fflush(stdout);
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    fatal("ERROR: damaged database: %s\nNothing was changed; run idxcheck on the database to see what is wrong.\n",
          text.c_str());
}

int checked_ref(const dir_file *from, int rec, const char *field, int value, const char *to, int count,
                bool zero_ok)
{
    if ((value == 0 && zero_ok) || (value >= 2 && value <= count)) return value;
    damaged_database("%s record %d: %s %d is not a record of %s (2 to %d)", from->path, rec, field, value,
                     to, count);
}

int translate(const std::vector<int32_t> &table, const dir_file *from, int rec, const char *field, int value,
              const char *to)
{
    if (value == 0) return 0;
    checked_ref(from, rec, field, value, to, static_cast<int>(table.size()) - 1, false);
    return table[static_cast<size_t>(value)];
}
