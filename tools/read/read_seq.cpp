// idxread fasta and translate: residues of sequences and proteins of coding sequences, in FASTA.
#include "read/read.h"

#include <cstring>
#include <vector>

#include "seq/read_ahead.h"
#include "zelvo.h"

namespace {

constexpr int LINE_WIDTH = 60;
constexpr int CHUNK = LINE_WIDTH * 1000;   // residues asked of the reader at a time
constexpr int DESCR_SIZE = 255;

std::string upper(const std::string &s)
{
    std::string u = s;
    for (char &c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The name a sequence is printed under: the name typed, upper-cased, when it is
// the sequence's own, else the stored one (an accession stands for it).
std::string shown_name(int seq, const std::string &arg)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    std::string own = read_name(rec + SUB_NAME, SUB_NAMELEN);
    return upper(arg) == own ? upper(arg) : own;
}

// The names of a request, resolved once: ahead of their turn when their
// blocks are read ahead, else when they are printed.
struct resolved_names {
    const std::vector<std::string> &names;
    std::vector<std::vector<int>> seqs;
    std::vector<char> known;

    explicit resolved_names(const std::vector<std::string> &n) : names(n), seqs(n.size()), known(n.size(), 0) {}

    const std::vector<int> &of(size_t j)
    {
        if (!known[j]) {
            seqs[j] = read_resolve(names[j]);
            known[j] = 1;
        }
        return seqs[j];
    }

    // The records name i stands for, each once; none, reported and *status
    // set, when it is not in the database.
    std::vector<int> take(size_t i, int *status)
    {
        std::vector<int> found = std::move(seqs[i]);
        if (!known[i]) found = read_resolve(names[i]);
        known[i] = 1;
        if (found.empty()) {
            read_report_unknown("sequence", names[i]);
            *status = READ_NOT_FOUND;
        }
        return found;
    }

    // Queues the blocks the sequences of name j will be printed from
    // (read_ahead.h); at most budget of them.
    int read_ahead(size_t j, int budget)
    {
        int queued = 0;
        for (int seq : of(j)) {
            if (queued >= budget) break;
            queued += seq_read_ahead(seq, budget - queued);
        }
        return queued;
    }
};

bool is_cds(int seq)
{
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    return read_smjyt_value(get_int(rec, SUB_TYPE)) == "CDS";
}

}   // namespace

bool read_missing_pieces(int seq, const std::string &name)
{
    std::vector<std::string> missing = assembly_missing_pieces(seq);
    if (missing.empty()) return false;
    std::string list;
    for (const std::string &m : missing) list += (list.empty() ? "" : ", ") + m;
    std::fprintf(stderr, "idxread: %s is assembled from pieces that are not in the database: %s\n", name.c_str(),
                 list.c_str());
    return true;
}

// ">NAME description": the description without the name it begins with.
void read_fasta_header(FILE *out, int seq, const std::string &name, const std::string &extra)
{
    char descr[DESCR_SIZE + 1];
    short_descr(seq, descr, DESCR_SIZE);
    const char *d = descr;
    size_t n = std::strlen(descr);
    std::string own = read_name(psub + SUB_NAME, SUB_NAMELEN);
    if (n >= own.size() && std::strncmp(descr, own.c_str(), own.size()) == 0) d += own.size();
    while (*d == ' ') d++;
    std::fprintf(out, ">%s%s %s\n", name.c_str(), extra.c_str(), d);
}

bool read_file_case = false;

// Upper case unless asked otherwise: the reader gives pieces read on the
// complementary strand in lower case and the rest in the file's case, which
// most tools would take for soft-masking.
void read_fasta_lines(FILE *out, const char *s, size_t n)
{
    char line[LINE_WIDTH];
    for (size_t i = 0; i < n; i += LINE_WIDTH) {
        size_t k = n - i < size_t(LINE_WIDTH) ? n - i : size_t(LINE_WIDTH);
        std::memcpy(line, s + i, k);
        if (!read_file_case)
            for (size_t j = 0; j < k; j++)
                if (line[j] >= 'a' && line[j] <= 'z') line[j] = static_cast<char>(line[j] - 'a' + 'A');
        std::fwrite(line, 1, k, out);
        std::fputc('\n', out);
    }
}

int read_print_fasta(FILE *out, int seq, const std::string &name)
{
    std::vector<char> buf(CHUNK + 1);
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    int length = get_int(rec, SUB_LENGTH);
    if (read_missing_pieces(seq, name)) return READ_NOT_FOUND;
    read_fasta_header(out, seq, name, "");
    // Whole lines are printed from every chunk, so lines keep their width.
    for (int from = 1; from <= length; from += CHUNK) {
        int want = length - from + 1 < CHUNK ? length - from + 1 : CHUNK;
        int got = gfrag(seq, from, want, buf.data());
        if (got > 0) read_fasta_lines(out, buf.data(), static_cast<size_t>(got < want ? got : want));
        if (got != want) {
            std::fprintf(stderr, "idxread: the residues of %s from %d on cannot be read from its division file\n",
                         name.c_str(), from + (got > 0 ? got : 0));
            return READ_NOT_FOUND;
        }
    }
    return READ_OK;
}

int idxread_fasta(FILE *out, const std::vector<std::string> &names)
{
    int status = READ_OK;
    resolved_names found(names);
    read_ahead_window ahead;
    auto plan = [&found](size_t j, int budget) { return found.read_ahead(j, budget); };
    for (size_t i = 0; i < names.size(); ++i) {
        read_ahead_before(ahead, i, names.size(), plan);
        for (int seq : found.take(i, &status))
            if (read_print_fasta(out, seq, shown_name(seq, names[i])) != READ_OK) status = READ_NOT_FOUND;
    }
    return status;
}

int read_protein(int seq, std::string *protein)
{
    protein->clear();
    if (!is_cds(seq)) return READ_NOT_CDS;
    const char *p = translate_cds(seq);
    if (!p) return READ_NOT_FOUND;
    *protein = p;   // the reads that follow (a FASTA header) must not disturb it
    return READ_OK;
}

int idxread_translate(FILE *out, const std::vector<std::string> &names)
{
    int status = READ_OK;
    resolved_names found(names);
    read_ahead_window ahead;
    auto plan = [&found](size_t j, int budget) { return found.read_ahead(j, budget); };
    for (size_t i = 0; i < names.size(); ++i) {
        read_ahead_before(ahead, i, names.size(), plan);
        const std::string &arg = names[i];
        for (int seq : found.take(i, &status)) {
            std::string name = shown_name(seq, arg);
            std::string copy;
            int r = read_protein(seq, &copy);
            if (r == READ_NOT_CDS) {
                std::fprintf(stderr, "idxread: %s is not a CDS: only coding sequences are translated\n",
                             name.c_str());
                status = READ_NOT_FOUND;
                continue;
            }
            if (r != READ_OK && read_missing_pieces(seq, name)) {
                status = READ_NOT_FOUND;
                continue;
            }
            if (r != READ_OK) {
                std::fprintf(stderr, "idxread: the protein of %s cannot be read from its division file\n",
                             name.c_str());
                status = READ_NOT_FOUND;
                continue;
            }
            read_fasta_header(out, seq, name, "");
            read_fasta_lines(out, copy.data(), copy.size());
        }
    }
    return status;
}
