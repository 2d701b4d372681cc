// Divisions and their size records, the feature-type table, and the "MERES" bit-list cache.
//
// The size recorded for a division fixes where the next division's address
// range begins, so it must be brought up to date before a division is added
// after it (cre_new_division does so) and whenever the last division grows
// (the loader calls update_div_size).  Ranges only ever start at a multiple of
// 1024 past the previous start, and a range start beyond 2^32 - 1 cannot be
// encoded in an address: adding such a division is refused.
#include "store/db_journal.h"
#include "store/dir_sys.h"
#include "db/divisions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "seq/divfiles.h"
#include "seq/divstream.h"
#include "lists/lists.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

constexpr int DIVNAME_WIDTH = 15;        // division name part of the SMJYT name
constexpr int TYPE_NAME_MAX = SMJ_NAMELEN - 2;
constexpr int TYPES_FIRST_ROOM = 20;
constexpr int TYPES_GROWTH = 10;

struct builtin_type {
    const char *name;
    const char *abbrev;
};
constexpr builtin_type BUILTIN_TYPES[] = {
    {"CDS", "PE"}, {"RRNA", "RR"}, {"TRNA", "TR"}, {"SCRNA", "SC"}, {"SNRNA", "SN"}, {"MISC_RNA", "RN"},
};

// The feature-type table handed out by loadtypes.
struct type_table {
    std::vector<int> nums;
    std::vector<std::array<char, TYPE_NAME_MAX + 1>> names;
    std::vector<std::array<char, 3>> abbrevs;
    std::vector<char *> name_ptrs;
    std::vector<char *> abbrev_ptrs;
    int room = 0;

    void clear()
    {
        nums.clear();
        names.clear();
        abbrevs.clear();
        name_ptrs.clear();
        abbrev_ptrs.clear();
    }
    // May throw std::bad_alloc.
    void add(int num, const char *name, size_t name_len, char a0, char a1)
    {
        if (static_cast<int>(nums.size()) == room) {
            room += TYPES_GROWTH;
            nums.reserve(static_cast<size_t>(room));
            names.reserve(static_cast<size_t>(room));
            abbrevs.reserve(static_cast<size_t>(room));
        }
        std::array<char, TYPE_NAME_MAX + 1> n{};
        std::memcpy(n.data(), name, name_len < TYPE_NAME_MAX ? name_len : TYPE_NAME_MAX);
        nums.push_back(num);
        names.push_back(n);
        abbrevs.push_back({a0, a1, 0});
    }
};
struct divisions_state {
    type_table types;
};
divisions_state st;

// SMJYT name of a division: "06", the format tag and the name in 15 characters.
void division_record_name(char *out, const char *name)
{
    char buf[SMJ_NAMELEN + 8];
    std::snprintf(buf, sizeof buf, "06%s%-15.15s", flat_format ? "FLT" : "GCG", name);
    std::memcpy(out, buf, SMJ_NAMELEN);
}

// Blank-padded 60-character TEXT of a division.
void division_text(char *out, int rank, bool with_size, uint32_t size)
{
    char buf[LEN_TEXT + 1];
    if (with_size)
        std::snprintf(buf, sizeof buf, "rank:%d size:%u", rank, size);
    else
        std::snprintf(buf, sizeof buf, "rank:%d", rank);
    padtosize(out, buf, LEN_TEXT);
}

// Checks a TEXT pointer taken from SMJYT record rec: 0 (or less) means none.
int checked_text(int text, int rec, const char *rec_name)
{
    if (text <= 0) return 0;
    int count = read_first_rec(ktxt, nullptr);
    if (text < 2 || text > count) {
        fatal("ERROR: SMJYT record %d (%.20s) points to TEXT record %d, beyond the %d records of the file\n",
              rec, rec_name, text, count);
    }
    return text;
}

uint32_t clamp_size(int64_t size)
{
    if (size < 0) return 0;
    return size > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Bytes of text: a compressed division counts what it holds uncompressed,
// since its offsets are those of its text.
int64_t stream_size(FILE *f)
{
    return std::max<int64_t>(div_text_size(f), 0);
}

// Size of one pool slot's file, false when it cannot be opened (must_open 0);
// a file this opens is closed again, one already open stays open.
bool measure(const char *kind, int rank, int must_open, FILE **slot, int *stamp, uint32_t *size)
{
    const bool was_open = *stamp != 0;
    if (!was_open) gcgors(kind, rank, must_open);
    if (*stamp == 0) return false;
    *size = clamp_size(stream_size(*slot));
    if (!was_open) {
        std::fclose(*slot);
        *slot = nullptr;
        *stamp = 0;
    }
    return true;
}

// Measures division rank and rewrites its size record; returns the size.
uint32_t refresh_size(int rank)
{
    if (rank < 0 || rank > divisions) {
        fatal(FATAL_LAST_DIV);
    }
    const uint32_t size = get_current_div_size(rank);
    char want[SMJ_NAMELEN];
    division_record_name(want, gcgname[rank]);
    const int count = read_first_rec(ksmj, nullptr);
    char rec[LEN_SMJYT];
    for (int r = count; r >= 2; --r) {
        record_read(ksmj, r, rec);
        // Any tag other than "FLT" means GCG format: match on the format, not its spelling.
        if (std::memcmp(rec, "06", 2) != 0 || std::memcmp(rec + 5, want + 5, DIVNAME_WIDTH) != 0) continue;
        if ((std::memcmp(rec + 2, "FLT", 3) == 0) != (flat_format != 0)) continue;
        int text = checked_text(get_int(rec, SMJ_TEXT), r, rec);
        if (text == 0) {
            fatal("ERROR: division record %.20s has no TEXT record\n", rec);
        }
        char line[LEN_TEXT + 1];
        division_text(line, rank, true, size);
        record_write(ktxt, text, line);
        return size;
    }
    fatal(FATAL_LAST_DIV);
}

// Reads up to n bytes; the number read.
size_t read_all(int fd, unsigned char *data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, data + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

std::string meres_path()
{
    const char *dir = prepare_env_var("zelvo");
    return dir == nullptr ? std::string() : std::string(dir) + "MERES";
}

struct fd_owner {
    int fd;
    explicit fd_owner(int f) : fd(f) {}
    ~fd_owner()
    {
        if (fd >= 0) ::close(fd);
    }
    // Explicit close on the success path, where its result matters.
    bool close_checked()
    {
        int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
};

// Writes the MERES words of the open set; false when the file is not complete.
bool write_meres_file(const std::string &path)
{
    if (lenw <= 0) return false;
    std::vector<unsigned char> bytes;
    try {
        std::vector<uint32_t> bits(static_cast<size_t>(lenw));
        lngbit(2, bits.data());
        bytes.resize(bits.size() * 4);
        for (size_t i = 0; i < bits.size(); ++i) put_uint(bytes.data(), static_cast<int>(4 * i), bits[i]);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Written aside and put in place whole: a crash leaves the old file or the new one.
    const std::string fresh = path + ".new";
    fd_owner out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.fd < 0) return false;
    if (dir_sys_pwrite(out.fd, bytes.data(), bytes.size(), 0) != 0 || !out.close_checked() ||
        journal_durable_replace(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    journal_note_meres_written();
    return true;
}

}  // namespace

uint32_t get_current_div_size(int rank)
{
    if (big_annots || rank < 0 || rank > divisions) return 0;
    uint32_t size = 0;
    if (!measure("inf", rank, 0, &divannot[rank], &annotopened[rank], &size)) return 0;
    if (flat_format) return size;
    uint32_t seq = 0;
    measure("nuc", rank, 1, &divseq[rank], &seqopened[rank], &seq);
    return seq > size ? seq : size;
}

void update_div_size(int rank)
{
    if (!use_div_sizes) return;
    refresh_size(rank);
}

const char *cre_new_division(const char *name)
{
    if (divisions + 1 >= max_divisions) {
        fatal("too many divisions\n");
    }
    const size_t len = std::strlen(name);
    if (len > DIVNAME_WIDTH)
        std::fprintf(stderr, "Warning: division name %s cut to its first %d characters\n", name, DIVNAME_WIDTH);

    // Where the new range starts, from the last division's size brought up to date.
    uint64_t start = 0;
    if (use_div_sizes && divisions >= 0) {
        uint32_t s = refresh_size(divisions);
        start = uint64_t(div_offset[divisions]) + (s & ~uint32_t(1023)) + 1024;
        if (start > UINT32_MAX) {
            fatal("ERROR: no address range left for division %s: the divisions already use the whole "
                  "32-bit address space (a database with 07BIG_ANNOTS has no such limit)\n",
                  name);
        }
    }

    divisions += 1;
    const int rank = divisions;
    std::memset(gcgname[rank], 0, sizeof gcgname[rank]);
    std::memcpy(gcgname[rank], name, len < DIVNAME_WIDTH ? len : DIVNAME_WIDTH);
    annotopened[rank] = 0;
    seqopened[rank] = 0;
    divannot[rank] = nullptr;
    divseq[rank] = nullptr;

    const uint32_t size = use_div_sizes ? get_current_div_size(rank) : 0;

    char smj[LEN_SMJYT] = {};
    division_record_name(smj, gcgname[rank]);

    char line[LEN_TEXT + 1];
    division_text(line, rank, use_div_sizes != 0, size);
    const int text = read_first_rec(ktxt, nullptr) + 1;
    record_write(ktxt, text, line);
    write_first_rec(ktxt, text, 0);

    int nsorted = 0;
    const int rec = read_first_rec(ksmj, &nsorted) + 1;
    put_int(smj, SMJ_TEXT, text);
    record_write(ksmj, rec, smj);
    // A sorted SMJYT becomes "1/2SOR": the new record follows the sorted part.
    write_first_rec(ksmj, rec, nsorted);

    if (use_div_sizes) div_offset[rank] = static_cast<uint32_t>(start);
    return name;
}

int loadtypes(int **nums, char ***names, char ***abbrevs)
{
    st.types.clear();
    st.types.room = 0;
    try {
        st.types.room = TYPES_FIRST_ROOM;
        st.types.nums.reserve(TYPES_FIRST_ROOM);
        st.types.names.reserve(TYPES_FIRST_ROOM);
        st.types.abbrevs.reserve(TYPES_FIRST_ROOM);

        bool described = true;
        const int count = read_first_rec(ksmj, nullptr);
        char rec[LEN_SMJYT];
        for (int r = 2; r <= count && described; ++r) {
            record_read(ksmj, r, rec);
            if (std::memcmp(rec, "04", 2) != 0) continue;
            size_t n = SMJ_NAMELEN;
            while (n > 0 && rec[n - 1] == ' ') --n;
            if ((n == 7 && std::memcmp(rec, "04LOCUS", 7) == 0) || (n == 4 && std::memcmp(rec, "04ID", 4) == 0))
                continue;
            int text = checked_text(get_int(rec, SMJ_TEXT), r, rec);
            char line[LEN_TEXT];
            if (text != 0) record_read(ktxt, text, line);
            if (text == 0 || line[0] != '.') {
                described = false;
                break;
            }
            st.types.add(r, rec + 2, n > 2 ? n - 2 : 0,
                         static_cast<char>(std::toupper(static_cast<unsigned char>(line[1]))),
                         static_cast<char>(std::toupper(static_cast<unsigned char>(line[2]))));
        }
        if (!described) {
            st.types.clear();
            for (const builtin_type &t : BUILTIN_TYPES) {
                char code[SMJ_NAMELEN + 1];
                std::snprintf(code, sizeof code, "04%s", t.name);
                st.types.add(fcode(ksmj, code, SMJ_NAMELEN), t.name, std::strlen(t.name), t.abbrev[0], t.abbrev[1]);
            }
        }
        st.types.name_ptrs.clear();
        st.types.abbrev_ptrs.clear();
        for (size_t i = 0; i < st.types.nums.size(); ++i) {
            st.types.name_ptrs.push_back(st.types.names[i].data());
            st.types.abbrev_ptrs.push_back(st.types.abbrevs[i].data());
        }
    } catch (const std::bad_alloc &) {
        st.types.clear();
        return -1;
    }
    *nums = st.types.nums.data();
    *names = st.types.name_ptrs.data();
    *abbrevs = st.types.abbrev_ptrs.data();
    return static_cast<int>(st.types.nums.size());
}

void write_quick_meres(void)
{
    const bool opened_here = ksub == nullptr;
    if (opened_here) dir_zelvoopen("RO");
    const std::string path = meres_path();
    // A MERES left from before this run would describe another LONGL list 2:
    // better no file than a wrong one.
    if (!path.empty() && !write_meres_file(path)) ::unlink(path.c_str());
    if (opened_here) dir_zelvoclose();
}

uint32_t *quick_list_meres(uint32_t *bits)
{
    const std::string path = meres_path();
    const size_t want = lenw > 0 ? static_cast<size_t>(lenw) * 4 : 0;
    bool ok = false;
    if (!path.empty() && want > 0) {
        fd_owner in(::open(path.c_str(), O_RDONLY));
        struct stat st;
        // A shorter file belongs to a smaller state of the database.  A longer one
        // is normal: the writer's full open sizes its bit lists over KEYWORDS and
        // SPECIES too, while a reduced open counts sequences only; the first lenw
        // words are the same bits.
        if (in.fd >= 0 && ::fstat(in.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= want) {
            std::vector<unsigned char> bytes(want);
            if (read_all(in.fd, bytes.data(), want) == want) {
                for (int i = 0; i < lenw; ++i) bits[i] = get_uint(bytes.data(), 4 * i);
                ok = true;
            }
        }
    }
    if (!ok) lngbit(2, bits);
    return bits;
}

void divisions_reset(void)
{
    st = {};
}
