// Creation of a new, empty database: the initial records of the twelve index files.
//
// Every file is written through the record-file layer, header first.  The order
// of the files does not matter for correctness (nothing reads them until the
// whole set exists), but a failure part-way removes what was written, so that a
// failed creation never leaves a directory that the next attempt takes for an
// existing database.
#include "db/dbcreate.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "store/dir_io.h"
#include "seq/divstream.h"
#include "db/records.h"
#include "db/division_names.h"

namespace {

struct index_file_desc {
    const char *name;
    int reclen;
};

// The twelve index files (EXTRACT too: a new database is always a nucleic-acid one).
const index_file_desc index_files[] = {
    {"SUBSEQ", LEN_SUBSEQ}, {"LOCUS", LEN_LOCUS},   {"KEYWORDS", LEN_KEYWORDS}, {"SPECIES", LEN_SPECIES},
    {"BIBLIO", LEN_BIBLIO}, {"TEXT", LEN_TEXT},     {"SMJYT", LEN_SMJYT},       {"ACCESS", LEN_ACCESS},
    {"EXTRACT", LEN_EXTRACT}, {"AUTHOR", LEN_AUTHOR}, {"SHORTL", LEN_SHORTL},   {"LONGL", LEN_LONGL},
};

// Feature types with the abbreviation their subsequences are named with.
struct feature_type_desc {
    const char *type;
    const char *abbrev;
};
const feature_type_desc feature_types[] = {
    {"CDS", "PE"}, {"RRNA", "RR"}, {"TRNA", "TR"}, {"SCRNA", "SC"}, {"SNRNA", "SN"}, {"MISC_RNA", "RN"},
};

// Longest path the record-file layer accepts.
constexpr size_t MAX_PATH_CHARS = 199;

bool path_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string blank_padded(const std::string &s, size_t width)
{
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

// One SMJYT record to write, with the text of its TEXT record (empty: none).
struct smjyt_entry {
    std::string name;   // 20 characters, blank-padded
    std::string text;   // at most 60 characters
};

// Everything needed to write the files, computed and checked before the first write.
struct creation_plan {
    std::vector<smjyt_entry> smjyt;   // in ascending name order
    int shortl_last_bucket = 0;       // last SHORTL record of the bucket areas
};

// Appends records to one index file; closes it at the end of its scope.
class record_writer {
public:
    explicit record_writer(dir_file *f) : f_(f) {}
    record_writer(const record_writer &) = delete;
    record_writer &operator=(const record_writer &) = delete;
    ~record_writer()
    {
        if (f_ != nullptr) dir_close(f_);
    }

    // Writes record recnum; false on failure.
    bool put(int recnum, const std::vector<char> &rec) { return dir_write(f_, recnum, 1, rec.data()) == 0; }
    // Writes n zero records from recnum on, in window-sized steps.
    bool put_zeros(int recnum, int n)
    {
        constexpr int step = 1024;
        std::vector<char> zeros(static_cast<size_t>(step) * static_cast<size_t>(f_->reclen), 0);
        while (n > 0) {
            int k = std::min(n, step);
            if (dir_write(f_, recnum, k, zeros.data()) != 0) return false;
            recnum += k;
            n -= k;
        }
        return true;
    }
    // Flushes and closes; false on failure.
    bool close()
    {
        dir_file *f = f_;
        f_ = nullptr;
        if (dir_close(f) != 0) {
            f_ = f;   // still open: the destructor tries again
            return false;
        }
        return true;
    }
    int reclen() const { return f_->reclen; }

private:
    dir_file *f_;
};

// Header record: last record in use and, when sorted, the "SORTED" tag.
std::vector<char> header_record(int reclen, int count, bool sorted)
{
    std::vector<char> rec(static_cast<size_t>(reclen), 0);
    put_int(rec.data(), HDR_COUNT, count);
    if (sorted && reclen >= HDR_TAG + 6) std::memcpy(rec.data() + HDR_TAG, "SORTED", 6);
    return rec;
}

// The file the loader will read (found whatever the case of its name).
std::string division_file(const dbcreate_options &opt, const std::string &div, const char *ext)
{
    return division_file_path(opt.divisions_dir, div, ext);
}

// Size of a division as the loader measures it: the flat file, or the larger of
// the GCG ".ref" and ".seq" files; 0 when the files are not there yet.
bool measure_division(const dbcreate_options &opt, const std::string &div, uint32_t &size)
{
    size = 0;
    if (opt.divisions_dir.empty()) return true;
    std::vector<std::string> paths;
    if (opt.gcg) {
        paths = {division_file(opt, div, ".ref"), division_file(opt, div, ".seq")};
    } else {
        paths = {division_file(opt, div, opt.embl ? ".dat" : ".seq")};
    }
    int64_t largest = -1;
    for (const std::string &p : paths) largest = std::max(largest, div_path_text_size(p));
    if (largest < 0) {
        if (opt.log != nullptr)
            std::fprintf(opt.log, "idxinit: %s not found: division %s recorded with size 0\n", paths[0].c_str(),
                         div.c_str());
        return true;
    }
    if (largest > static_cast<int64_t>(UINT32_MAX)) {
        std::fprintf(stderr,
                     "idxinit: division %s is %lld bytes long, more than packed addresses can hold; "
                     "create the database with --big-annots\n",
                     div.c_str(), static_cast<long long>(largest));
        return false;
    }
    size = static_cast<uint32_t>(largest);
    return true;
}

bool check_options(const dbcreate_options &opt)
{
    if (opt.db_dir.empty()) {
        std::fprintf(stderr, "idxinit: no database directory given (set zelvo or use --db)\n");
        return false;
    }
    if (opt.divisions.empty()) {
        std::fprintf(stderr, "idxinit: at least one division must be named\n");
        return false;
    }
    if (opt.divisions.size() > 2000) {
        std::fprintf(stderr, "idxinit: %zu divisions named; a database holds at most 2000\n", opt.divisions.size());
        return false;
    }
    for (size_t i = 0; i < opt.divisions.size(); i++) {
        std::string why = division_name_check(opt.divisions[i]);
        if (!why.empty()) {
            std::fprintf(stderr, "idxinit: bad division name \"%s\": %s\n", opt.divisions[i].c_str(), why.c_str());
            return false;
        }
        for (size_t j = 0; j < i; j++) {
            if (opt.divisions[j] == opt.divisions[i]) {
                std::fprintf(stderr, "idxinit: division %s is named twice\n", opt.divisions[i].c_str());
                return false;
            }
        }
    }
    if (opt.hsub < 1 || opt.hsub > DBCREATE_MAX_BUCKETS || opt.hkwsp < 1 || opt.hkwsp > DBCREATE_MAX_BUCKETS) {
        std::fprintf(stderr, "idxinit: hash bucket counts must lie between 1 and %d (got %d,%d)\n",
                     DBCREATE_MAX_BUCKETS, opt.hsub, opt.hkwsp);
        return false;
    }
    std::string dir = opt.db_dir;
    if (dir.back() != '/') dir += '/';
    if (dir.size() + std::strlen("KEYWORDS") > MAX_PATH_CHARS) {
        std::fprintf(stderr, "idxinit: database directory %s is too long (index file paths are limited to %zu characters)\n",
                     opt.db_dir.c_str(), MAX_PATH_CHARS);
        return false;
    }
    return true;
}

bool build_plan(const dbcreate_options &opt, creation_plan &plan)
{
    plan.smjyt.push_back({blank_padded(opt.embl ? "04ID" : "04LOCUS", SMJ_NAMELEN), ""});
    for (const feature_type_desc &t : feature_types)
        plan.smjyt.push_back({blank_padded(std::string("04") + t.type, SMJ_NAMELEN), std::string(".") + t.abbrev});
    if (opt.long_acc)
        plan.smjyt.push_back({blank_padded("07LONG_ACCESSION", SMJ_NAMELEN), ""});
    else if (opt.acc8)
        plan.smjyt.push_back({blank_padded("07ACCESSION", SMJ_NAMELEN), ""});
    if (opt.big_annots) plan.smjyt.push_back({blank_padded("07BIG_ANNOTS", SMJ_NAMELEN), ""});
    if (opt.punctuation) plan.smjyt.push_back({blank_padded("07ALLOW_PUNCTUATION", SMJ_NAMELEN), ""});

    // Packed addresses: each division owns its size rounded down to 1024, plus
    // 1024; the whole range must stay within 32 bits.
    uint64_t address_space = 0;
    for (size_t rank = 0; rank < opt.divisions.size(); rank++) {
        const std::string &div = opt.divisions[rank];
        char text[64];
        if (opt.big_annots) {
            std::snprintf(text, sizeof text, "rank:%d", static_cast<int>(rank));
        } else {
            uint32_t size = 0;
            if (!measure_division(opt, div, size)) return false;
            std::snprintf(text, sizeof text, "rank:%d size:%u", static_cast<int>(rank), size);
            address_space += (size & ~uint32_t(1023)) + 1024u;
            if (address_space > (uint64_t(1) << 32)) {
                std::fprintf(stderr,
                             "idxinit: the divisions up to %s hold more than 4 GB, more than packed addresses "
                             "can hold; create the database with --big-annots\n",
                             div.c_str());
                return false;
            }
        }
        std::string name = std::string("06") + (opt.gcg ? "GCG" : "FLT") + blank_padded(div, DBCREATE_MAX_DIVNAME);
        plan.smjyt.push_back({name, text});
    }
    // Sorted by their padded names, byte-wise: the order the "SORTED" tag promises.
    std::sort(plan.smjyt.begin(), plan.smjyt.end(),
              [](const smjyt_entry &a, const smjyt_entry &b) { return a.name < b.name; });

    // SHORTL: header, record 2, then the SUBSEQ, KEYWORDS and SPECIES buckets,
    // two per record.
    int64_t last = 2 + (int64_t(opt.hsub) + 1) / 2 + 2 * ((int64_t(opt.hkwsp) + 1) / 2);
    plan.shortl_last_bucket = static_cast<int>(last);
    return true;
}

class database_writer {
public:
    database_writer(const dbcreate_options &opt, const creation_plan &plan) : opt_(opt), plan_(plan)
    {
        dir_ = opt.db_dir;
        if (dir_.back() != '/') dir_ += '/';
    }

    bool write_all()
    {
        return write_empty("SUBSEQ", LEN_SUBSEQ, true) && write_empty("LOCUS", LEN_LOCUS, false) &&
               write_empty("EXTRACT", LEN_EXTRACT, false) && write_empty("ACCESS", opt_.long_acc ? LEN_ACCESS_LONG : LEN_ACCESS, true) &&
               write_empty("BIBLIO", LEN_BIBLIO, true) && write_empty("AUTHOR", LEN_AUTHOR, true) &&
               write_hierarchy_root("KEYWORDS", LEN_KEYWORDS, DBCREATE_KEYWORDS_ROOT, plan_.shortl_last_bucket + 1) &&
               write_hierarchy_root("SPECIES", LEN_SPECIES, DBCREATE_SPECIES_ROOT, plan_.shortl_last_bucket + 2) &&
               write_smjyt_and_text() && write_shortl() && write_longl();
    }

    // Removes every file this writer created.
    void remove_created()
    {
        for (const std::string &p : created_) ::unlink(p.c_str());
    }

private:
    // Opens a new file for writing; null (with a message) on failure.
    dir_file *create(const char *name, int reclen)
    {
        std::string path = dir_ + name;
        dir_file *f = dir_open(path.c_str(), nullptr, "w+", reclen, 8192);
        if (f == nullptr) {
            std::fprintf(stderr, "idxinit: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
            return nullptr;
        }
        created_.push_back(path);
        return f;
    }

    bool fail(const char *name)
    {
        std::fprintf(stderr, "idxinit: error while writing %s%s: %s\n", dir_.c_str(), name, std::strerror(errno));
        return false;
    }

    // A file that holds only its header record.
    bool write_empty(const char *name, int reclen, bool sorted)
    {
        dir_file *f = create(name, reclen);
        if (f == nullptr) return false;
        record_writer w(f);
        if (!w.put(1, header_record(reclen, 1, sorted)) || !w.close()) return fail(name);
        return true;
    }

    // KEYWORDS or SPECIES: record 2, the root, whose descendant list starts at
    // SHORTL cell desc_cell.
    bool write_hierarchy_root(const char *name, int reclen, const char *root_name, int desc_cell)
    {
        dir_file *f = create(name, reclen);
        if (f == nullptr) return false;
        record_writer w(f);
        std::vector<char> root(static_cast<size_t>(reclen), 0);
        std::string padded = blank_padded(root_name, KEY_NAMELEN);
        std::memcpy(root.data() + KEY_NAME, padded.data(), KEY_NAMELEN);
        put_int(root.data(), KEY_DESC, desc_cell);
        if (!w.put(1, header_record(reclen, 2, false)) || !w.put(2, root) || !w.close()) return fail(name);
        return true;
    }

    bool write_smjyt_and_text()
    {
        dir_file *fs = create("SMJYT", LEN_SMJYT);
        if (fs == nullptr) return false;
        record_writer smj(fs);
        dir_file *ft = create("TEXT", LEN_TEXT);
        if (ft == nullptr) return false;
        record_writer txt(ft);

        int smj_rec = 1, txt_rec = 1;
        for (const smjyt_entry &e : plan_.smjyt) {
            std::vector<char> rec(LEN_SMJYT, 0);
            std::memcpy(rec.data() + SMJ_NAME, e.name.data(), SMJ_NAMELEN);
            if (!e.text.empty()) {
                std::string t = blank_padded(e.text, LEN_TEXT);
                if (!txt.put(++txt_rec, std::vector<char>(t.begin(), t.end()))) return fail("TEXT");
                put_int(rec.data(), SMJ_TEXT, txt_rec);
            }
            if (!smj.put(++smj_rec, rec)) return fail("SMJYT");
        }
        if (!smj.put(1, header_record(LEN_SMJYT, smj_rec, true)) || !smj.close()) return fail("SMJYT");
        if (!txt.put(1, header_record(LEN_TEXT, txt_rec, false)) || !txt.close()) return fail("TEXT");
        return true;
    }

    bool write_shortl()
    {
        dir_file *f = create("SHORTL", LEN_SHORTL);
        if (f == nullptr) return false;
        record_writer w(f);
        int last = plan_.shortl_last_bucket;
        std::vector<char> rec(LEN_SHORTL, 0);
        put_int(rec.data(), SHRT_VAL, -opt_.hsub);
        put_int(rec.data(), SHRT_NEXT, -opt_.hkwsp);
        bool ok = w.put(1, header_record(LEN_SHORTL, last + 2, false)) && w.put(2, rec) &&
                  w.put_zeros(3, last - 2);
        // The descendant cells of the two roots: each names its own record (2)
        // and has no child yet.
        put_int(rec.data(), SHRT_VAL, 2);
        put_int(rec.data(), SHRT_NEXT, 0);
        ok = ok && w.put(last + 1, rec) && w.put(last + 2, rec) && w.close();
        return ok || fail("SHORTL");
    }

    bool write_longl()
    {
        dir_file *f = create("LONGL", LEN_LONGL);
        if (f == nullptr) return false;
        record_writer w(f);
        std::vector<char> entries(LEN_LONGL, 0);
        std::vector<char> invalid(LEN_LONGL, 0);
        put_int(invalid.data(), 0, 1);   // SUBSEQ record 1, the header, holds no sequence
        bool ok = w.put(1, header_record(LEN_LONGL, 3, false)) && w.put(2, entries) && w.put(3, invalid) &&
                  w.close();
        return ok || fail("LONGL");
    }

    const dbcreate_options &opt_;
    const creation_plan &plan_;
    std::string dir_;
    std::vector<std::string> created_;
};

}   // namespace

int create_database(const dbcreate_options &opt)
{
    if (!check_options(opt)) return 1;

    std::string dir = opt.db_dir;
    if (dir.back() != '/') dir += '/';
    for (const index_file_desc &f : index_files) {
        if (path_exists(dir + f.name)) {
            std::fprintf(stderr,
                         "idxinit: %s already holds a database (found %s); remove its index files or choose "
                         "another directory\n",
                         opt.db_dir.c_str(), f.name);
            return 1;
        }
    }

    creation_plan plan;
    if (!build_plan(opt, plan)) return 1;

    bool made_dir = false;
    struct stat st;
    if (::stat(opt.db_dir.c_str(), &st) != 0) {
        if (::mkdir(opt.db_dir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "idxinit: cannot create directory %s: %s\n", opt.db_dir.c_str(),
                         std::strerror(errno));
            return 1;
        }
        made_dir = true;
    } else if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "idxinit: %s is not a directory\n", opt.db_dir.c_str());
        return 1;
    }

    database_writer writer(opt, plan);
    if (!writer.write_all()) {
        writer.remove_created();
        if (made_dir) ::rmdir(opt.db_dir.c_str());
        return 1;
    }
    return 0;
}
