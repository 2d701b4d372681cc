// description: terms through the word index "DESCWORDS": the stamp of the database state, the index kept current, the scan it replaces.
//
// The index is made by the first description term that finds it missing or
// stale, from the one pass over the division files the term would otherwise
// make, and written beside the index files for the terms after it.  It is
// believed only while its stamp equals the stamp of what it was made from:
//   - the checksums of every page of every index file (CHECKSUMS, brought up
//     to date by every commit and remade by idxsort), or, in a database
//     without that file, the size and modification time of each index file;
//     and the size of each index file;
//   - the division stamps of the loads (DIVSTAMPS), and, for each division,
//     the identity (device, inode), size and modification time of the file
//     its descriptions come from (another division directory, or a file
//     replaced, gives another stamp);
//   - the version of the rule that reads a description and splits it in words.
// So a load, a re-sort, a deletion or a changed division file all make it
// stale, and the next term makes it again.  A reader holds the shared lock of
// the database, so no writer runs while it writes the file; two readers
// writing at once each rename a whole file of the same state.  When the
// directory cannot be written, a note says so and the term is answered from
// the pass it just made, as it always was.
#include "read/read.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zelvo.h"
#include "store/dir_sys.h"
#include "text/description_words.h"

namespace {

struct desc_state {
    bool loaded = false;
    std::string dir;            // database directory it belongs to
    desc_words index;
    bool noted = false;         // the note of a directory that cannot be written, once per process
};
desc_state ds;

std::string db_dir()
{
    const char *d = std::getenv("zelvo");
    std::string dir = d != nullptr ? d : "";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Removes the half-written files of builders that died (their process is gone).
void remove_dead_temporaries(const std::string &dir)
{
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    std::string lead = std::string(DESC_WORDS_FILE) + ".TMP.";
    std::vector<std::string> dead;
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, lead.size(), lead) != 0) continue;
        std::string digits = name.substr(lead.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) dead.push_back(dir + name);
    }
    ::closedir(d);
    for (const std::string &p : dead) dir_sys_unlink(p.c_str());
}

// True when the host asked the query to stop.
bool stop_asked() { return read_stop_requested != 0; }

// The descriptions of every live entry, in record order (the pass over the division files).
bool gather(std::vector<std::pair<int, std::string>> *out)
{
    read_bits entries = read_all_entries();
    int last = dir_record_count(ksub);
    for (int n = irbit(entries.data(), 0, last); n != 0; n = irbit(entries.data(), n, last)) {
        if (stop_asked()) return false;
        std::string d;
        std::vector<std::string> versions;
        read_entry_description(n, &d, &versions);
        out->emplace_back(n, std::move(d));
    }
    return true;
}

// The records of the descriptions that hold words, by the rule itself.
std::vector<int> matching(const std::vector<std::pair<int, std::string>> &all, const std::string &words, bool prefix)
{
    std::vector<int> out;
    std::string w = desc_upper(words);
    for (const auto &[n, d] : all)
        if (desc_holds(desc_upper(d), w, prefix)) out.push_back(n);
    return out;
}

}   // namespace

uint64_t read_description_stamp()
{
    std::vector<std::pair<std::string, std::string>> divs;
    for (int r = 0; r <= divisions && r < MAX_DIVISIONS; r++) divs.emplace_back(gcgname[r], read_annotation_file(r));
    return desc_words_stamp(db_dir(), divs);
}

std::vector<int> read_description_scan(const std::string &words, bool prefix)
{
    std::vector<std::pair<int, std::string>> all;
    return gather(&all) ? matching(all, words, prefix) : std::vector<int>();
}

bool read_description_match(const std::string &words, bool prefix, std::vector<int> *records, std::string *why)
{
    records->clear();
    std::string dir = db_dir();
    uint64_t stamp = read_description_stamp();
    if (ds.loaded && (ds.dir != dir || ds.index.stamp != stamp)) ds.loaded = false;
    std::string path = dir + DESC_WORDS_FILE;
    if (!ds.loaded) {
        std::string problem;
        int r = desc_words_read(path, &ds.index, &problem);
        ds.loaded = r == 1 && ds.index.stamp == stamp;
        ds.dir = dir;
    }
    if (!ds.loaded) {
        std::vector<std::pair<int, std::string>> all;
        if (!gather(&all)) {
            *why = "interrupted";
            return false;
        }
        std::string problem;
        if (!desc_words_make(all, stamp, &ds.index, &problem)) {
            // Too large for the file's layout: answered from the pass itself.
            *records = matching(all, words, prefix);
            return true;
        }
        ds.loaded = true;
        ds.dir = dir;
        remove_dead_temporaries(dir);
        if (desc_words_write(path, ds.index, &problem) != 0 && !ds.noted) {
            ds.noted = true;
            std::fprintf(stderr,
                         "idxread: note: the word index of descriptions cannot be kept in %s (%s): each query with "
                         "description: reads the division files again, until one is run by a user who can write "
                         "%s\n",
                         path.c_str(), problem.c_str(), dir.c_str());
        }
    }
    *records = desc_words_match(ds.index, words, prefix);
    return true;
}

void read_description_reset()
{
    ds.loaded = false;
    ds.dir.clear();
    ds.index = desc_words();
}
