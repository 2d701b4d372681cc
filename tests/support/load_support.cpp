// Test helpers for loading runs: address files, signalled runs and snapshots of the index files.
#include "load_support.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <sstream>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Builds the inputs of loading runs and turns their results into forms a test can compare. Address
// text comes from scanning division files for entry starts, counted in bytes from the beginning of
// the file. The other helpers split and count lines, decode GCG residues, make repeatable bases,
// lay them out as sequence lines, read the index files whole and interrupt a running program. The
// fixture at the end joins these: SetUp creates the database, then write_division writes the
// division and derives the address file from it.
std::string address_file_for(const std::vector<std::pair<std::string, std::string>> &divisions,
                             const std::string &first_line_prefix, const std::vector<std::string> &skip)
{
    std::string out;
    for (const auto &[name, path] : divisions) {
        std::string text = read_whole_file(path);
        out += name + "\n";
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (text.compare(pos, first_line_prefix.size(), first_line_prefix) == 0) {
                // When the last line has no newline, nl is npos and substr simply runs to the end
                // of the text.
                std::istringstream words(text.substr(pos, nl == std::string::npos ? nl : nl - pos));
                std::string word, name;
                words >> word >> name;
                // A first line such as "ID   X1; ..." gives the word "X1;", so the semicolon goes
                // before the name is looked up in skip.
                if (!name.empty() && name.back() == ';') name.pop_back();
                if (std::find(skip.begin(), skip.end(), name) == skip.end()) out += std::to_string(pos) + "\n";
            }
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        out += "//\n";
    }
    return out;
}

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string fasta_residues(const std::string &fasta)
{
    std::string b;
    for (const std::string &l : lines_of(fasta))
        if (!l.empty() && l[0] != '>')
            for (char c : l) b.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return b;
}

int count_line_starts(const std::string &text, const std::string &prefix)
{
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, prefix.size(), prefix) == 0) n++;
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return n;
}

program_result run_program_signalled(const std::string &program, const std::vector<std::string> &args,
                                     const std::vector<env_change> &env, const std::string &cwd,
                                     const std::string &trigger, int signal_number)
{
    captured_child child(env, cwd, [&]() { exec_program(program, args); });
    if (!child.started()) return {};
    bool sent = false;
    int status = 0;
    // Polls with WNOHANG instead of blocking, because the output has to be searched while the
    // child still runs. The sent flag limits this to one signal, even though the trigger stays in
    // the output.
    for (;;) {
        pid_t r = ::waitpid(child.pid(), &status, WNOHANG);
        if (r == child.pid()) break;
        if (r < 0 && errno != EINTR) return {};
        if (!sent && child.out_so_far().find(trigger) != std::string::npos) {
            ::kill(child.pid(), signal_number);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return child.ended(status);
}

std::map<std::string, std::string> gcg_bases(const std::string &data)
{
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while ((pos = data.find(">>>>", pos)) != std::string::npos) {
        size_t eol = data.find('\n', pos);
        std::string header = data.substr(pos, eol - pos);
        // For ">>>>ABC 2BIT" the first blank is at 7, so 7 - 4 = 3 characters are taken after the
        // marker.
        std::string name = header.substr(4, header.find(' ') - 4);
        long len = std::stol(header.substr(header.find("Len: ") + 5));
        // eol ends the header; the search from eol + 1 passes the one line that follows it, and
        // the residues begin right after that line's newline.
        size_t start = data.find('\n', eol + 1) + 1;
        std::string b;
        if (contains(header, " 2BIT ")) {
            for (long i = 0; i < len; i++) {
                auto byte = static_cast<unsigned char>(data[start + static_cast<size_t>(i / 4)]);
                // The shift runs 6, 4, 2, 0 within a byte: 0x1B is 00 01 10 11 and decodes to
                // "ctag".
                b.push_back("ctag"[(byte >> (6 - 2 * (i % 4))) & 3]);
            }
            // Five bases take (5 + 3) / 4 = 2 bytes. Jumping past them matters, since packed bytes
            // may hold the value of '>' and a run of them would look like a header.
            pos = start + static_cast<size_t>((len + 3) / 4);
        } else {
            b = data.substr(start, static_cast<size_t>(len));
            pos = start + static_cast<size_t>(len);
        }
        out[name] = b;
    }
    return out;
}

const std::vector<std::string> &index_file_names()
{
    static const std::vector<std::string> names = {"SUBSEQ",  "LOCUS",  "EXTRACT", "ACCESS", "KEYWORDS", "SPECIES",
                                                   "BIBLIO",  "AUTHOR", "SMJYT",   "TEXT",   "SHORTL",   "LONGL"};
    return names;
}

std::map<std::string, std::string> index_snapshot(const std::string &db_dir)
{
    std::map<std::string, std::string> out;
    for (const std::string &n : index_file_names()) out[n] = read_whole_file(db_dir + "/" + n);
    return out;
}

std::string sequence_lines_of(const std::string &bases)
{
    std::string t;
    for (size_t i = 0; i < bases.size(); i += 60) {
        char num[24];
        // Positions count from 1, so the second line, at i = 60, is numbered 61.
        std::snprintf(num, sizeof num, "%9zu", i + 1);
        t += num;
        for (size_t j = i; j < i + 60 && j < bases.size(); j += 10) t += " " + bases.substr(j, 10);
        t += "\n";
    }
    return t;
}

std::string bases_of(const std::string &name, int length)
{
    // The name is hashed into the starting state, and unsigned arithmetic wraps, so a name gives
    // the same bases in every run, and a shorter length gives a prefix of a longer one.
    unsigned h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    std::string b;
    for (int i = 0; i < length; i++) {
        h = h * 1103515245u + 12345u;
        // Takes bits 16 and 17 of the state, because the lowest bits of such a generator repeat
        // after very few steps.
        b.push_back("acgt"[(h >> 16) & 3]);
    }
    return b;
}

void inv_division_test::SetUp()
{
    dbcreate_options opt = db.default_options();
    opt.divisions = {"INV"};
    opt.acc8 = true;
    ASSERT_EQ(db.create(opt), 0);
}

void inv_division_test::write_division(const std::string &text, const std::string &adr_name)
{
    std::string path = db.write_division_file("INV.seq", text);
    // The division must be written first: address_file_for reads it back from path to find the
    // offsets.
    write_whole_file(db.root() + "/" + adr_name, address_file_for({{"INV", path}}, "LOCUS"));
}
