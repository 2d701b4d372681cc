// idxread fasta NAME --range FROM..TO [--strand -]: a stretch of a sequence, on either strand, in FASTA.
#include "read/read.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "zelvo.h"

namespace {

// Parses "FROM..TO": two decimal numbers that fit an int.
bool parse_range(const std::string &text, int *from, int *to)
{
    size_t dots = text.find("..");
    // A match at position 0 means FROM is empty ("..60"), and nothing after the dots means TO is
    // empty ("10.."); both are refused.
    if (dots == std::string::npos || dots == 0 || dots + 2 >= text.size()) return false;
    const char *a = text.data(), *mid = a + dots, *end = a + text.size();
    auto r1 = std::from_chars(a, mid, *from);
    auto r2 = std::from_chars(mid + 2, end, *to);
    // Each number must end exactly at its boundary, so "10x..60" and "10..60bp" fail, as does a
    // value too big for an int. A minus sign still parses; read_residues rejects such positions.
    return r1.ec == std::errc() && r1.ptr == mid && r2.ec == std::errc() && r2.ptr == end;
}

// Complement of a base, IUPAC ambiguity codes included, the case kept.
char complement(char c)
{
    // Paired with the table below by index, so both must keep the same length and order. U gives A
    // but A gives T, so complementing RNA twice yields DNA letters.
    static const char from[] = "ACGTUMRWSYKVHDBNacgtumrwsykvhdbn";
    static const char to[] = "TGCAAKYWSRMBDHVNtgcaakywsrmbdhvn";
    const char *p = std::strchr(from, c);
    // strchr also matches the terminating NUL, hence the test on c; characters outside the table,
    // such as gaps, pass unchanged.
    return p != nullptr && c != 0 ? to[p - from] : c;
}

}   // namespace

// Positions count from 1 on the stored strand, both ends included, even when minus is set. On
// failure *out is left empty.
int read_residues(int seq, int from, int to, bool minus, std::string *out)
{
    out->clear();
    char rec[LEN_SUBSEQ];
    record_read(ksub, seq, rec);
    int length = get_int(rec, SUB_LENGTH);
    // Past this test n lies between 1 and length, so it fits an int and n - 1 below cannot wrap.
    if (from < 1 || to < from || to > length) return READ_RANGE_OUTSIDE;
    size_t n = static_cast<size_t>(to) - static_cast<size_t>(from) + 1;
    std::vector<char> buf(n + 1);
    int got = gfrag(seq, from, static_cast<int>(n), buf.data());
    if (got != static_cast<int>(n)) return READ_NOT_FOUND;
    if (minus) {
        // Reversed, then complemented: AACG becomes GCAA, then CGTT.
        for (size_t i = 0, j = n - 1; i < j; i++, j--) std::swap(buf[i], buf[j]);
        for (size_t i = 0; i < n; i++) buf[i] = complement(buf[i]);
    }
    out->assign(buf.data(), n);
    return READ_OK;
}

int idxread_fasta_range(FILE *out, const std::string &name, const std::string &range, bool minus)
{
    int from = 0, to = 0;
    if (!parse_range(range, &from, &to)) {
        std::fprintf(stderr, "idxread: bad --range \"%s\": give FROM..TO, two positions counted from 1, as 10..60\n",
                     range.c_str());
        return READ_NOT_FOUND;
    }
    std::vector<int> seqs = read_resolve(name);
    if (seqs.empty()) {
        read_report_unknown("sequence", name);
        return READ_NOT_FOUND;
    }
    int status = READ_OK;
    // A name can stand for several sequences of different lengths, so one that fails is reported
    // and skipped while the rest still print.
    for (int seq : seqs) {
        char rec[LEN_SUBSEQ];
        record_read(ksub, seq, rec);
        std::string own = read_name(rec + SUB_NAME, SUB_NAMELEN);
        int length = get_int(rec, SUB_LENGTH);
        std::string residues;
        int r = read_residues(seq, from, to, minus, &residues);
        if (r == READ_RANGE_OUTSIDE) {
            std::fprintf(stderr, "idxread: --range %s is outside %s, whose positions run from 1 to %d%s\n",
                         range.c_str(), own.c_str(), length,
                         to < from ? " (FROM must not be after TO; --strand - reads the other strand)" : "");
            status = READ_NOT_FOUND;
            continue;
        }
        if (r != READ_OK) {
            std::fprintf(stderr, "idxread: the residues %s of %s cannot be read from its division file\n",
                         range.c_str(), own.c_str());
            status = READ_NOT_FOUND;
            continue;
        }
        // Built from the parsed numbers, so "010..60" on the minus strand is shown as
        // ":10..60(-)", with FROM still first.
        read_fasta_header(out, seq, own, ":" + std::to_string(from) + ".." + std::to_string(to) + (minus ? "(-)" : ""));
        read_fasta_lines(out, residues.data(), residues.size());
    }
    return status;
}
