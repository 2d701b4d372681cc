// Opening and closing the index file set, header and ACCESS reads, the division table built from SMJYT, and the hooks that drop the caches above the set.
//
// The set is process-wide: one handle and one record buffer per index file, the
// sizes derived from the headers, the division table and the database flags.
// Everything read from disk that later serves as a size or a record number is
// checked here once, at open, so that a damaged database stops with a message
// naming the file instead of sending a later reader past the end of a file.
#include "db/index_set.h"
#include "names/names.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "store/db_journal.h"
#include "store/page_sums.h"
#include "store/db_lock.h"
#include "exit_status.h"
#include "exit_status.h"
#include "db/records.h"
#include "store/sort_swap.h"
#include "text/starts_with.h"
#include "store/record_access.h"
#include "fatal.h"

namespace {

// Plain letter test, the default residue test of flat sequence lines.
int is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The hooks of one moment.  Plain arrays, zero-initialised before any code
// runs, so that other files' static initialisers may register in any order.
constexpr int MAX_HOOKS = 8;
struct hook_list {
    index_set_hook hooks[MAX_HOOKS];
    int count;
};
hook_list open_hooks, table_hooks;

void add_hook(hook_list &list, index_set_hook drop)
{
    if (list.count == MAX_HOOKS) {
        std::fprintf(stderr, "too many index set hooks\n");
        std::abort();
    }
    list.hooks[list.count++] = drop;
}

void run_hooks(const hook_list &list)
{
    for (int i = 0; i < list.count; ++i) list.hooks[i]();
}

}   // namespace

int is_rdp_residue(int c)
{
    if (c < 0 || c > 255) return 0;
    return std::isalpha(c) || std::ispunct(c);
}

void on_index_set_open(index_set_hook drop) { add_hook(open_hooks, drop); }
void on_division_table(index_set_hook drop) { add_hook(table_hooks, drop); }

// ---- handles and buffers -------------------------------------------------
dir_file *ksub = nullptr, *kloc = nullptr, *kkey = nullptr, *kspec = nullptr, *kbib = nullptr, *ktxt = nullptr,
         *ksmj = nullptr, *kacc = nullptr, *kext = nullptr, *kaut = nullptr, *kshrt = nullptr, *klng = nullptr;
char *psub = nullptr, *ploc = nullptr, *pkey = nullptr, *pspec = nullptr, *pbib = nullptr, *psmj = nullptr,
     *pacc = nullptr, *pext = nullptr, *paut = nullptr, *pshrt = nullptr, *plng = nullptr, *pinfo = nullptr;
char ptxt[LEN_TEXT + 1];

// ---- sizes and flags -----------------------------------------------------
int nseq = 0, maxa = 0, lmot = 32, longa = 0, lenbit = 0, lenw = 0;
int hoffst = 0, hsub = 0, hkwsp = 0;
int nbrf = 0, swissprot = 0;
int acc_length_on_disk = 6;
int lracc_on_disk = LEN_ACCESS;
int unixos = 0;
volatile sig_atomic_t stop_next_point = 0;

char gcgname[MAX_DIVISIONS][SMJ_DIV_NAMELEN + 1];
uint32_t div_offset[MAX_DIVISIONS];
FILE *divannot[MAX_DIVISIONS];
int annotopened[MAX_DIVISIONS];
FILE *divseq[MAX_DIVISIONS];
int seqopened[MAX_DIVISIONS];
int divisions = -1;

int flat_format = 0, big_annots = 0, use_div_sizes = 0, embl = 0, genbank = 0;
int (*is_residue)(int c) = is_letter;
int maxgcgfiles = 199;
int orderopen = 0;

record_buffers &record_buffer_store()
{
    static record_buffers store;
    return store;
}

char *fresh_record_buffer(std::vector<char> &v, size_t n)
{
    v.assign(n, 0);
    return v.data();
}

namespace {

// The file is closed before the message: it is not yet one of the set's
// handles, and a process that goes on after a fatal error (the library
// embedded) would otherwise keep it open.
[[noreturn]] void damaged(dir_file *d, const char *fmt, long long a, long long b)
{
    std::string path = d->path != nullptr ? d->path : "";
    dir_close(d);
    fatal(fmt, path.c_str(), a, b);
}

// An index file of the set: opened, then checked for the two ways a file can
// lose its shape (a torn last record, a header counting records the file lacks).
dir_file *open_index(const char *name, const char *mode, int reclen)
{
    dir_file *d = myopen(name, mode, reclen);
    if (d->file_size % reclen != 0)
        damaged(d, "ERROR: index file %s is damaged: its size %lld is not a multiple of its record length %lld\n",
                static_cast<long long>(d->file_size), reclen);
    int nsorted = 0;
    int count = read_first_rec(d, &nsorted);
    int held = d->file_size == 0 ? 0 : dir_record_count(d);
    if (count < 0 || count > held)
        damaged(d, "ERROR: index file %s is damaged: its header counts %lld records but the file holds %lld\n",
                count, held);
    if (nsorted < 0 || nsorted > count)
        damaged(d, "ERROR: index file %s is damaged: its header gives %lld sorted records of %lld\n", nsorted,
                count);
    return d;
}

void read_smjyt(int recnum)
{
    record_read(ksmj, recnum, psmj);
}

// Presence of a database option record in SMJYT: the programs only test
// whether a record with that name exists.
bool smjyt_has(const char *name)
{
    return fcode(ksmj, name, static_cast<int>(std::strlen(name))) != 0;
}

// Skips blanks after a "key:" in a TEXT record and parses an unsigned decimal.
// Returns false when no digits follow or the value overflows.
template <typename T>
bool number_after(std::string_view text, std::string_view key, T &value, bool &found)
{
    size_t at = text.find(key);
    found = at != std::string_view::npos;
    if (!found) return false;
    size_t p = at + key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    const char *first = text.data() + p;
    const char *last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr != first;
}

}   // namespace

dir_file *myopen(const char *name, const char *mode, int reclen)
{
    dir_file *d = dir_open(name, "zelvo", mode, reclen, 8192);
    if (d == nullptr) {
        fatal(FATAL_TROUBLE_OPENING, name);
    }
    return d;
}

dir_file *open_access_file(const char *name, const char *mode)
{
    // The long layout wins over "07ACCESSION" should a database hold both flags.
    acc_length_on_disk = ACC_LEN_SHORT;
    int count = read_first_rec(ksmj, nullptr);
    for (int i = count; i >= 2; --i) {
        read_smjyt(i);
        if (starts_with(psmj, "07LONG_ACCESSION ")) {
            acc_length_on_disk = ACC_LEN_LONG;
            break;
        }
        if (starts_with(psmj, "07ACCESSION ")) acc_length_on_disk = ACC_LEN_8;
    }
    lracc_on_disk = acc_length_on_disk == ACC_LEN_LONG ? LEN_ACCESS_LONG : LEN_ACCESS;
    return open_index(name, mode, lracc_on_disk);
}

int read_first_rec(dir_file *dir, int *nsorted)
{
    int count;
    const char *p = dir_read_buff(dir, 1, &count);
    if (p == nullptr || count < 1) dir_readerr(dir, 1);
    int n = get_int(p, HDR_COUNT);
    if (nsorted != nullptr) {
        *nsorted = 0;
        if (dir->reclen >= HDR_NSORTED + 4) {
            if (std::memcmp(p + HDR_TAG, "SORTED", 6) == 0)
                *nsorted = n;
            else if (std::memcmp(p + HDR_TAG, "1/2SOR", 6) == 0)
                *nsorted = get_int(p, HDR_NSORTED);
        }
    }
    return n;
}

void readacc(int recnum)
{
    int count;
    const char *p = dir_read_buff(kacc, recnum, &count);
    if (p == nullptr || count < 1) dir_readerr(kacc, recnum);
    int len = std::clamp(acc_length_on_disk, 1, ACC_NAMELEN);
    std::memcpy(pacc, p, static_cast<size_t>(len));
    std::memcpy(pacc + ACC_PLSUB, p + len, 4);
    if (len < ACC_NAMELEN) std::memset(pacc + len, ' ', static_cast<size_t>(ACC_NAMELEN - len));
}

void find_database_kind(void)
{
    int nsorted = 0;
    int count = read_first_rec(ksmj, &nsorted);
    nbrf = 0;
    swissprot = 0;
    for (int i = 2; i <= count; ++i) {
        read_smjyt(i);
        if (starts_with(psmj, "01PROTEIN ")) {
            nbrf = 1;
            break;
        }
        if (starts_with(psmj, "01PRT ")) {
            swissprot = 1;
            break;
        }
        // Sorted by name: no molecule record can follow one of a later category.
        if (nsorted == count && std::memcmp(psmj, "01", 2) > 0) break;
    }
}

void read_hash_layout(void)
{
    record_read(kshrt, 2, pshrt);
    int first = get_int(pshrt, SHRT_VAL);
    int second = get_int(pshrt, SHRT_NEXT);
    if (first < 0) {
        if (first == INT32_MIN || second == INT32_MIN || second == 0) {
            fatal("ERROR: index file %s is damaged: bad hash sizes %d and %d in record 2\n",
                  kshrt->path, first, second);
        }
        hoffst = 2;
        hsub = -first;
        hkwsp = second < 0 ? -second : second;
    } else {
        hoffst = 1;
        hsub = 9973;
        hkwsp = 1999;
    }
    // The bucket heads are read by record number: the whole area must be there.
    long long area_end = hoffst + (static_cast<long long>(hsub) + 1) / 2 + 2 * ((static_cast<long long>(hkwsp) + 1) / 2);
    long long held = dir_record_count(kshrt);
    if (area_end > held) {
        fatal("ERROR: index file %s is damaged: it holds %lld records, its hash area needs %lld\n",
              kshrt->path, held, area_end);
    }
}

int rfquot(void)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);   // best effort: the pool stays within 199 files anyway
    }
    return 200;
}

void gcgini(void)
{
    divisions = -1;
    big_annots = 0;
    embl = 0;
    genbank = 0;
    use_div_sizes = 0;
    // Record numbers and files mean something else after an open: the fragment
    // reader measures its blocks again.
    run_hooks(table_hooks);

    big_annots = smjyt_has("07BIG_ANNOTS ") ? 1 : 0;
    use_div_sizes = !big_annots;
    is_residue = smjyt_has("07ALLOW_PUNCTUATION ") ? is_rdp_residue : is_letter;

    static bool rank_seen[MAX_DIVISIONS];
    std::memset(rank_seen, 0, sizeof rank_seen);
    int text_count = read_first_rec(ktxt, nullptr);
    int count = read_first_rec(ksmj, nullptr);
    for (int i = 2; i <= count; ++i) {
        read_smjyt(i);
        if (starts_with(psmj, "04ID  ")) embl = 1;
        if (starts_with(psmj, "04LOCUS ")) genbank = 1;
        if (!starts_with(psmj, "06")) continue;
        if (++divisions >= MAX_DIVISIONS) {
            fatal("Error: too many divisions!\n");
        }
        flat_format = std::memcmp(psmj + 2, "FLT", 3) == 0;
        char smjname[SMJ_NAMELEN + 1];   // as stored, for the fixed messages
        std::memcpy(smjname, psmj, SMJ_NAMELEN);
        smjname[SMJ_NAMELEN] = 0;
        char shown[SMJ_NAMELEN + 1];     // without its blanks, for our own messages
        name_from_record(shown, psmj, SMJ_NAMELEN);
        int text = get_int(psmj, SMJ_TEXT);
        if (text <= 0) {
            fatal(FATAL_MISSING_RANK, smjname);
        }
        if (text > text_count || dir_read(ktxt, text, 1, ptxt) != 1) {
            fatal("ERROR: division %s points to TEXT record %d, beyond the end of %s\n",
                  shown, text, ktxt->path);
        }
        ptxt[LEN_TEXT] = 0;
        std::string_view line(ptxt, LEN_TEXT);
        bool found;
        int rank = -1;
        bool ok = number_after(line, "rank:", rank, found);
        if (!found) {
            fatal(FATAL_MISSING_RANK, smjname);
        }
        if (!ok || rank < 0 || rank >= MAX_DIVISIONS) {
            fatal("ERROR: bad rank of division %s in %s record %d (0 to %d expected)\n",
                  shown, ktxt->path, text, MAX_DIVISIONS - 1);
        }
        if (rank_seen[rank]) {
            fatal("ERROR: rank %d is given to two divisions in SMJYT (the second is %s)\n",
                  rank, shown);
        }
        rank_seen[rank] = true;
        if (use_div_sizes) {
            uint32_t size = 0;
            ok = number_after(line, "size:", size, found);
            if (!found || !ok) {
                fatal("ERROR: %s size of division %s in %s record %d\n",
                      found ? "bad" : "missing", shown, ktxt->path, text);
            }
            div_offset[rank] = size;
        } else {
            div_offset[rank] = 0;
        }
        name_from_record(gcgname[rank], psmj + SMJ_DIV_NAME, SMJ_DIV_NAMELEN);
    }
    // Ranks index the table and the address ranges: they must be 0 .. divisions.
    for (int r = 0; r <= divisions; ++r) {
        if (!rank_seen[r]) {
            fatal("ERROR: division ranks in SMJYT do not run from 0 to %d: rank %d is missing\n",
                  divisions, r);
        }
    }
    if (use_div_sizes) {
        uint64_t s = 0;
        for (int r = 0; r <= divisions; ++r) {
            uint64_t size = div_offset[r];
            div_offset[r] = static_cast<uint32_t>(s);
            s += (size & ~uint64_t(1023)) + 1024;
        }
        // Packed addresses are 32-bit: every division must start and end inside that range.
        if (s > (uint64_t(1) << 32)) {
            fatal("ERROR: the divisions need %llu addresses, more than packed 32-bit addresses hold\n",
                  static_cast<unsigned long long>(s));
        }
    }
    for (int r = 0; r < MAX_DIVISIONS; ++r) {
        annotopened[r] = 0;
        seqopened[r] = 0;
        divannot[r] = nullptr;
        divseq[r] = nullptr;
    }
    rfquot();
    maxgcgfiles = 199;
    if (divisions < 0) {
        fatal("no division found\n");
    }
}

void dir_zelvoopen(const char *mode)
{
    if (ksub != nullptr || ksmj != nullptr) dir_zelvoclose();
    record_buffers &b = record_buffer_store();
    const char *how = (mode != nullptr && std::strncmp(mode, "RO", 3) == 0) ? "r" : "r+";
    // An idxsort stopped in the middle of its swap is finished before any file
    // is opened; writers also clear the ".NEW" files of one that never got there.
    if (const char *dir = prepare_env_var("zelvo"); dir != nullptr) {
        std::string where = dir;
        int r = finish_interrupted_swap(where.c_str(), how[1] == '+');
        if (r < 0) swap_unfinished(r, dir);
    }
    unixos = 1;
    // The lock first, then the journal: a writer restores what a dead run left
    // half done, a reader refuses to read it.
    const char *dir = prepare_env_var("zelvo");
    if (dir != nullptr) {
        std::string db_dir = dir;
        bool update = how[1] == '+';
        if (db_lock_held(db_dir.c_str()) < (update ? db_lock_exclusive : db_lock_shared))
            db_lock_or_exit(db_dir.c_str(), update ? db_lock_exclusive : db_lock_shared, 0, nullptr);
        if (update) {
            // Every commit of the session brings the page checksums up to date.
            page_sums_arm();
            journal_open_session(db_dir.c_str());
        }
        else if (!journal_session_active())
            journal_check_reader(db_dir.c_str());
    }
    // The sorted-prefix memo of name searches belongs to the files of one
    // database: measure again for this one.
    run_hooks(open_hooks);

    ksub = open_index("SUBSEQ", how, LEN_SUBSEQ);
    psub = fresh_record_buffer(b.sub, LEN_SUBSEQ);
    nseq = read_first_rec(ksub, nullptr);

    kloc = open_index("LOCUS", how, LEN_LOCUS);
    ploc = fresh_record_buffer(b.loc, LEN_LOCUS);

    kkey = open_index("KEYWORDS", how, LEN_KEYWORDS);
    pkey = fresh_record_buffer(b.key, LEN_KEYWORDS);
    int nkey = read_first_rec(kkey, nullptr);

    kspec = open_index("SPECIES", how, LEN_SPECIES);
    pspec = fresh_record_buffer(b.species, LEN_SPECIES);
    int nspec = read_first_rec(kspec, nullptr);
    maxa = nspec > nkey ? nspec : nkey;

    kbib = open_index("BIBLIO", how, LEN_BIBLIO);
    pbib = fresh_record_buffer(b.bib, LEN_BIBLIO);

    ktxt = open_index("TEXT", how, LEN_TEXT);
    std::memset(ptxt, 0, sizeof ptxt);

    ksmj = open_index("SMJYT", how, LEN_SMJYT);
    psmj = fresh_record_buffer(b.smj, LEN_SMJYT);

    kacc = open_access_file("ACCESS", how);
    pacc = fresh_record_buffer(b.acc, ACC_MEMLEN);

    find_database_kind();

    if (!nbrf && !swissprot) {
        kext = open_index("EXTRACT", how, LEN_EXTRACT);
        pext = fresh_record_buffer(b.ext, LEN_EXTRACT);
    } else {
        kext = nullptr;
    }

    kaut = open_index("AUTHOR", how, LEN_AUTHOR);
    paut = fresh_record_buffer(b.aut, LEN_AUTHOR);

    kshrt = open_index("SHORTL", how, LEN_SHORTL);
    pshrt = fresh_record_buffer(b.shrt, LEN_SHORTL);
    read_hash_layout();

    klng = open_index("LONGL", how, LEN_LONGL);
    plng = fresh_record_buffer(b.lng, LEN_LONGL);

    pinfo = fresh_record_buffer(b.info, INFO_LINE_SIZE);
    gcgini();

    longa = (maxa - 1) / lmot + 1;
    lenbit = maxa > nseq ? maxa : nseq;
    lenw = (lenbit - 1) / lmot + 1;
}

int zelvoopen(int value)
{
    dir_zelvoopen("RO");
    return value;
}

namespace {

// Closes one handle of the set.  A handle whose pending changes cannot be written
// back is reported (the data are lost) and released all the same.
void close_handle(dir_file *&d)
{
    if (d == nullptr) return;
    if (dir_close(d) != 0) {
        if (journal_session_active()) journal_fail(d->path, "writing", 0, errno);
        std::fprintf(stderr, "ERROR: could not write back %s while closing it: %s\n", d->path,
                     std::strerror(errno));
        d->dirty_count = 0;
        d->first_rec_dirty = 0;
        dir_close(d);
    }
    d = nullptr;
}

void close_division_files(int last_rank)
{
    for (int r = 0; r <= last_rank && r < MAX_DIVISIONS; ++r) {
        if (annotopened[r] && divannot[r] != nullptr) std::fclose(divannot[r]);
        if (seqopened[r] && divseq[r] != nullptr) std::fclose(divseq[r]);
        annotopened[r] = 0;
        seqopened[r] = 0;
        divannot[r] = nullptr;
        divseq[r] = nullptr;
    }
}

}   // namespace

void dir_zelvoclose(void)
{
    // The commit point of a writer: every file written back and synced while
    // all are still open, then the journal emptied.
    if (journal_session_active()) journal_commit();
    for (dir_file **d : {&kshrt, &ksub, &kloc, &kext}) close_handle(*d);
    close_division_files(divisions);
    // The reduced open closes SMJYT but may keep others (LONGL) open: whatever
    // is still open is closed too, so that no descriptor outlives the set.
    for (dir_file **d : {&ksmj, &kkey, &kspec, &kbib, &kacc, &ktxt, &kaut, &klng}) close_handle(*d);
    journal_close_session();
    db_lock_release_unpinned();
}

void zelvo_reset_state(void)
{
    // Whatever is open, the reduced open (SMJYT already closed) included.
    dir_zelvoclose();
    close_division_files(MAX_DIVISIONS - 1);
    db_lock_release();

    record_buffer_store() = record_buffers{};
    psub = ploc = pkey = pspec = pbib = psmj = pacc = pext = paut = pshrt = plng = pinfo = nullptr;
    std::memset(ptxt, 0, sizeof ptxt);
    nseq = maxa = longa = lenbit = lenw = 0;
    lmot = 32;
    hoffst = hsub = hkwsp = 0;
    nbrf = swissprot = 0;
    acc_length_on_disk = 6;
    lracc_on_disk = LEN_ACCESS;
    unixos = 0;
    std::memset(gcgname, 0, sizeof gcgname);
    std::memset(div_offset, 0, sizeof div_offset);
    divisions = -1;
    flat_format = big_annots = use_div_sizes = embl = genbank = 0;
    is_residue = is_letter;
    maxgcgfiles = 199;
    orderopen = 0;
    check_term_reset();
}
