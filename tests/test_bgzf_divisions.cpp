// BGZF-compressed division files end to end: loads, reloads and reads equal to those of the plain files; bad compressed input.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cctype>
#include <htslib/bgzf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/division_stamps.h"
#include "idxcheck_run.h"
#include "load_support.h"
#include "real_data.h"
#include "test_db.h"

namespace fs = std::filesystem;

namespace {

// Writes text as a BGZF file (blocks of at most 64 KB of text, as bgzip makes them).
bool write_bgzf(const std::string &path, const std::string &text)
{
    BGZF *fp = bgzf_open(path.c_str(), "w");
    if (fp == nullptr) return false;
    bool ok = text.empty() || bgzf_write(fp, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return bgzf_close(fp) == 0 && ok;
}

// Names of the entries of a flat (or GCG ".ref") text: second word of each first line.
std::vector<std::string> entry_names(const std::string &text, const std::string &first_line)
{
    std::vector<std::string> names;
    for (const std::string &l : lines_of(text)) {
        if (l.rfind(first_line, 0) != 0) continue;
        std::istringstream words(l);
        std::string word, name;
        words >> word >> name;
        if (!name.empty() && name.back() == ';') name.pop_back();
        names.push_back(name);
    }
    return names;
}

void expect_same_index_files(const std::string &plain_db, const std::string &bgzf_db, const std::string &when)
{
    std::map<std::string, std::string> a = index_snapshot(plain_db), b = index_snapshot(bgzf_db);
    for (const std::string &f : index_file_names())
        EXPECT_TRUE(a[f] == b[f]) << when << ": " << f << " differs between the plain and the BGZF database";
}

// Two databases over one real library: one reading its plain files in place, one
// reading BGZF copies of them (no plain file beside them).
class BgzfLibrary : public ::testing::TestWithParam<real_library> {
protected:
    void SetUp() override
    {
        lib = GetParam();
        SKIP_UNLESS_REAL_DATA(lib);
        plain_div = real_data_dir(lib);
        bgzf_div = db.root() + "/bgzf";
        edited_plain = db.root() + "/edited";
        fs::create_directories(bgzf_div);
        fs::create_directories(edited_plain);
        for (const auto &e : fs::directory_iterator(plain_div)) {
            std::string name = e.path().filename();
            ASSERT_TRUE(write_bgzf(bgzf_div + "/" + name + ".gz", read_whole_file(e.path())));
        }
        divisions = real_division_names(lib);
        for (const char *which : {"plain", "bgzf"}) {
            program_result r = run(which, "idxinit", init_args());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
    }

    std::vector<std::string> init_args() const
    {
        std::vector<std::string> a = {"--acc8"};
        // Packed addresses: the division ranges come from the sizes of the texts.
        if (lib.embl) a.insert(a.end(), {"--embl", "--packed"});
        if (lib.gcg) a.push_back("--gcg");
        a.insert(a.end(), divisions.begin(), divisions.end());
        return a;
    }
    std::string db_of(const std::string &which) const { return db.root() + "/db-" + which; }
    std::string div_of(const std::string &which) const
    {
        return which == "plain" ? plain_div : which == "bgzf" ? bgzf_div : edited_plain;
    }
    program_result run(const std::string &which, const std::string &program, const std::vector<std::string> &args,
                       const std::string &divs = "")
    {
        return run_program(program, args, {{"zelvo", db_of(which)}, {"gcgzelvo", divs.empty() ? div_of(which) : divs}},
                           db.root());
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const std::string &d : divisions) {
            std::vector<std::string> n =
                entry_names(read_whole_file(plain_div + "/" + d + lib.annotations), lib.first_line);
            out.insert(out.end(), n.begin(), n.end());
        }
        return out;
    }

    // Every way of reading gives the same on both databases.
    void expect_same_reads(const std::string &when)
    {
        std::vector<std::string> all = names();
        ASSERT_FALSE(all.empty());
        auto same = [&](const std::vector<std::string> &args) {
            program_result p = run("plain", "idxread", args), z = run("bgzf", "idxread", args);
            EXPECT_EQ(p.status, z.status) << when << " " << args[0] << " " << args[1];
            EXPECT_EQ(p.out, z.out) << when << " " << args[0] << " " << args[1];
            return p;
        };
        std::vector<std::string> fasta = {"fasta"}, translate = {"translate"};
        for (const std::string &n : all) {
            same({"entry", n});
            same({"record", n});
            program_result subs = same({"subseqs", n});
            for (const std::string &l : lines_of(subs.out)) {
                std::string sub = l.substr(0, l.find('\t'));
                if (sub.empty()) continue;
                fasta.push_back(sub);
                if (l.find("\tCDS") != std::string::npos) translate.push_back(sub);
            }
            // Stretches at the start, across the middle and up to the end.
            for (const char *range : {"1..70", "50..190", "1000..1100"})
                same({"fasta", n, "--range", range});
        }
        same(fasta);
        if (translate.size() > 1) same(translate);
        for (const std::string &d : divisions) same({"query", "division:" + d, "--fasta"});
    }

    real_library lib{};
    std::string plain_div, bgzf_div, edited_plain;
    std::vector<std::string> divisions;
    test_db db;
};

TEST_P(BgzfLibrary, LoadsReloadsAndReadsEqualThePlainFiles)
{
    // The first load: address mode for flat files, division mode for GCG pairs.
    if (!lib.gcg) {
        std::string want = address_file_for(real_division_files(lib), lib.first_line);
        // idxaddr names a division in upper case when that finds its file,
        // whatever the case of the file's own name.
        bool name_line = true;
        for (size_t at = 0; at < want.size();) {
            size_t nl = want.find('\n', at);
            if (nl == std::string::npos) nl = want.size();
            if (name_line)
                for (size_t k = at; k < nl; k++) want[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(want[k])));
            name_line = want.compare(at, nl - at, "//") == 0;
            at = nl + 1;
        }
        std::vector<std::string> files;
        for (const std::string &d : divisions) files.push_back(bgzf_div + "/" + d + lib.extension + ".gz");
        std::vector<std::string> args = files;
        args.insert(args.end(), {"-o", "all.adr"});
        program_result a = run("bgzf", "idxaddr", args);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(read_whole_file(db.root() + "/all.adr"), want) << "idxaddr of the BGZF files";
        for (const char *which : {"plain", "bgzf"}) {
            program_result r = run(which, "idxload", {"a", "all.adr"});
            ASSERT_EQ(r.status, 0) << which << r.out << r.err;
        }
    } else {
        // No index yet: the loader makes it.
        for (const auto &e : fs::directory_iterator(bgzf_div))
            if (e.path().extension() == ".gzi") fs::remove(e.path());
        for (const std::string &d : divisions)
            for (const char *which : {"plain", "bgzf"}) {
                program_result r = run(which, "idxload", {"d", d});
                ASSERT_EQ(r.status, 0) << which << r.out << r.err;
            }
        EXPECT_TRUE(fs::exists(bgzf_div + "/" + divisions[0] + ".ref.gz.gzi"));
    }
    expect_same_index_files(db_of("plain"), db_of("bgzf"), "first load");
    program_result check = run_idxcheck(db_of("bgzf"), bgzf_div, true);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    expect_same_reads("first load");

    // An unchanged release reloads nothing (entries rejected before are tried
    // again, and rejected again, alike on both).
    for (const std::string &d : divisions)
        for (const char *which : {"plain", "bgzf"}) {
            program_result r = run(which, "idxload", {"d", d});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(contains(r.out, "\n0 modified sequences removed\n")) << r.out;
            EXPECT_TRUE(contains(r.out, "  chargees=0  ")) << r.out;
        }
    expect_same_index_files(db_of("plain"), db_of("bgzf"), "unchanged reload");

    if (lib.gcg) return;
    // An edited release of the first division: its first entry moved to the
    // end, so that every other entry stands at another offset.
    std::string division, text;
    for (const std::string &d : divisions) {
        std::string t = read_whole_file(plain_div + "/" + d + lib.extension);
        if (count_line_starts(t, lib.first_line) > count_line_starts(text, lib.first_line)) {
            division = d;
            text = t;
        }
    }
    const std::string file = division + lib.extension;
    size_t second = text.find("\n" + std::string(lib.first_line), 1);
    ASSERT_NE(second, std::string::npos);
    std::string edited = text.substr(second + 1) + text.substr(0, second + 1);
    // Copies with their time stamps, as a backup keeps them: the stamps of
    // the other divisions' loads still match.
    for (const auto &e : fs::directory_iterator(plain_div)) {
        std::string copy = edited_plain + "/" + e.path().filename().string();
        fs::copy_file(e.path(), copy);
        fs::last_write_time(copy, fs::last_write_time(e.path()));
    }
    ASSERT_TRUE(write_whole_file(edited_plain + "/" + file, edited));
    ASSERT_TRUE(write_bgzf(bgzf_div + "/" + file + ".gz", edited));
    program_result p = run("plain", "idxload", {"d", division}, edited_plain);
    program_result z = run("bgzf", "idxload", {"d", division});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    ASSERT_EQ(z.status, 0) << z.out << z.err;
    EXPECT_EQ(count_line_starts(p.out, "---->"), count_line_starts(z.out, "---->"));
    expect_same_index_files(db_of("plain"), db_of("bgzf"), "edited reload");
    check = run_idxcheck(db_of("bgzf"), bgzf_div, true);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    plain_div = edited_plain;   // the plain database now reads the edited copy
    expect_same_reads("edited reload");
}

INSTANTIATE_TEST_SUITE_P(Libraries, BgzfLibrary, ::testing::Values(real_genbank, real_embl, real_gcg_genbank),
                         real_library_name);

}   // namespace

namespace {

// ---- bad compressed input ------------------------------------------------------

// A GenBank division INV of the sample entries and one long entry, so that its
// BGZF file has several blocks; loaded from INV.seq.gz.
class BgzfBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbcreate_options opt = db.default_options();
        opt.divisions = {"INV"};
        opt.acc8 = true;
        ASSERT_EQ(db.create(opt), 0);
        std::string bases = bases_of("ZZBIG", 200000);
        text = source_file("sample/ZVGB.seq") +
               "LOCUS       ZZBIG                 200000 bp    DNA     linear   INV 01-JAN-2020\n"
               "DEFINITION  Long test entry.\nACCESSION   ZZ000001\nFEATURES             Location/Qualifiers\n"
               "     source          1..200000\n                     /organism=\"Drosophila melanogaster\"\n"
               "ORIGIN\n" +
               sequence_lines_of(bases) + "//\n";
        ASSERT_TRUE(write_bgzf(gz(), text));
        program_result r = run_program("idxload", {"d", "INV"}, {}, db.root());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(fs::exists(gz() + ".gzi"));
        good_gz = read_whole_file(gz());
        good_gzi = read_whole_file(gz() + ".gzi");
        range_want = bases.substr(149999, 101);
    }
    std::string gz() const { return db.divisions_dir() + "/INV.seq.gz"; }
    // The compressed offset of the block that holds text offset at, from the index.
    uint64_t block_holding(uint64_t at) const
    {
        uint64_t c = 0;
        for (size_t i = 8; i + 16 <= good_gzi.size(); i += 16) {
            uint64_t ci = 0, ui = 0;
            for (int b = 7; b >= 0; --b) {
                ci = ci << 8 | static_cast<unsigned char>(good_gzi[i + b]);
                ui = ui << 8 | static_cast<unsigned char>(good_gzi[i + 8 + b]);
            }
            if (ui <= at) c = ci;
        }
        return c;
    }
    void restore()
    {
        write_whole_file(gz(), good_gz);
        write_whole_file(gz() + ".gzi", good_gzi);
    }

    test_db db;
    std::string text, good_gz, good_gzi, range_want;
};

// What a damaged copy is made of: the file, its index, or neither.
struct bad_bgzf {
    const char *name;
    const char *message;   // part of the message every program gives
    bool writes_index;     // an index is made where the programs may write one (not by idxread)
};

TEST_F(BgzfBadInput, EveryProgramStopsWithAMessageAndTheDatabaseAsItWas)
{
    // The range lies in a later block than the first: reached by seeking.
    program_result ok = run_program("idxread", {"fasta", "ZZBIG", "--range", "150000..150100"}, {}, db.root());
    ASSERT_EQ(ok.status, 0) << ok.err;
    ASSERT_EQ(fasta_residues(ok.out), range_want);
    const uint64_t damaged_block = block_holding(190000);
    ASSERT_GT(damaged_block, 0u);
    // Without the stamps of the load (a database made before them): a reader
    // would otherwise refuse every damaged copy as a file changed since its
    // load, before its BGZF reader met the damage this test is about.
    fs::remove(db.db_dir() + "/" + DIVISION_STAMPS_NAME);
    const std::map<std::string, std::string> before = index_snapshot(db.db_dir());

    const bad_bgzf cases[] = {
        {"plain gzip", "INV.seq.gz is gzip-compressed but not BGZF: recompress it with `zcat ", false},
        {"truncated", "is truncated", false},
        {"deflate data damaged", "damaged BGZF data at text offset ", false},
        {"CRC damaged", "damaged BGZF data at text offset ", false},
        {"index of another file", "does not fit", false},
        {"index cut short", "is cut short", false},
        {"index missing", "bgzip -r ", true},
        {"text beyond 4 GB", "more than 4294967295 bytes of text", false},
    };
    for (const bad_bgzf &c : cases) {
        SCOPED_TRACE(c.name);
        restore();
        std::string name = c.name;
        std::string bytes = good_gz;
        if (name == "plain gzip") {
            write_whole_file(db.root() + "/plain.txt", text);
            ASSERT_EQ(std::system(("gzip -c -n " + db.root() + "/plain.txt > " + gz()).c_str()), 0);
        } else if (name == "truncated") {
            write_whole_file(gz(), bytes.substr(0, bytes.size() / 2));
        } else if (name == "deflate data damaged" || name == "CRC damaged") {
            size_t length = static_cast<unsigned char>(bytes[damaged_block + 16]) |
                            static_cast<unsigned char>(bytes[damaged_block + 17]) << 8;
            size_t at = name == "CRC damaged" ? damaged_block + length + 1 - 8 : damaged_block + 40;
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
            write_whole_file(gz(), bytes);
            write_whole_file(gz() + ".gzi", good_gzi);   // the index still fits: the blocks have not moved
        } else if (name == "index of another file") {
            std::string other = db.root() + "/other.gz";
            ASSERT_TRUE(write_bgzf(other, text.substr(500)));
            ASSERT_EQ(std::system(("bgzip -r " + other).c_str()), 0);
            write_whole_file(gz() + ".gzi", read_whole_file(other + ".gzi"));
        } else if (name == "index cut short") {
            write_whole_file(gz() + ".gzi", good_gzi.substr(0, good_gzi.size() - 5));
        } else if (name == "index missing") {
            fs::remove(gz() + ".gzi");
        } else if (name == "text beyond 4 GB") {
            // One block of text written 66000 times: 4.3 GB of text in a few MB.
            std::string one = db.root() + "/one.gz";
            ASSERT_TRUE(write_bgzf(one, std::string(65279, 'a') + "\n"));
            std::string block = read_whole_file(one);
            block.resize(block.size() - 28);   // without its end-of-file block
            std::string big, index(8, '\0');
            const uint64_t n = 66000;
            for (uint64_t i = 0; i < n; ++i) {
                big += block;
                if (i == 0) continue;
                uint64_t pair[2] = {i * block.size(), i * 65280};
                index.append(reinterpret_cast<const char *>(pair), sizeof pair);
            }
            uint64_t count = n - 1;
            std::memcpy(index.data(), &count, 8);
            big += good_gz.substr(good_gz.size() - 28);
            write_whole_file(gz(), big);
            write_whole_file(gz() + ".gzi", index);
        }
        struct run {
            const char *program;
            std::vector<std::string> args;
        };
        const run runs[] = {
            {"idxread", {"fasta", "ZZBIG", "--range", "150000..150100"}},
            // Several names: their blocks are inflated ahead on other threads,
            // and a damaged one is still reported by the reading thread.
            {"idxread", {"fasta", "ZVGB1", "ZZBIG", "ZVGB2"}},
            {"idxload", {"d", "INV"}},
            {"idxaddr", {gz()}},
        };
        for (const run &r : runs) {
            if (c.writes_index && std::string(r.program) != "idxread") continue;
            program_result p = run_program(r.program, r.args, {}, db.root());
            EXPECT_EQ(p.status, 1) << r.program << p.out << p.err;
            EXPECT_TRUE(contains(p.err, c.message)) << r.program << ": " << p.err;
            EXPECT_TRUE(contains(p.err, "INV.seq.gz")) << r.program << ": " << p.err;
            EXPECT_LT(p.err.size(), 1000u) << r.program;
        }
        std::map<std::string, std::string> after = index_snapshot(db.db_dir());
        for (const std::string &f : index_file_names()) EXPECT_TRUE(before.at(f) == after[f]) << f << " changed";
    }
    // A missing index is made by the loader, and then everything reads again.
    restore();
    fs::remove(gz() + ".gzi");
    program_result r = run_program("idxload", {"d", "INV"}, {}, db.root());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_whole_file(gz() + ".gzi"), good_gzi);
    ok = run_program("idxread", {"fasta", "ZZBIG", "--range", "150000..150100"}, {}, db.root());
    EXPECT_EQ(fasta_residues(ok.out), range_want);
    EXPECT_EQ(run_idxcheck(db.db_dir(), db.divisions_dir(), true).status, 0);
}

TEST_F(BgzfBadInput, UnwritableDirectoryWithoutIndexIsReported)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any directory";
    fs::remove(gz() + ".gzi");
    const std::map<std::string, std::string> before = index_snapshot(db.db_dir());
    fs::permissions(db.divisions_dir(), fs::perms::owner_write, fs::perm_options::remove);
    program_result r = run_program("idxload", {"d", "INV"}, {}, db.root());
    fs::permissions(db.divisions_dir(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "INV.seq.gz has no current index")) << r.err;
    EXPECT_TRUE(contains(r.err, "bgzip -r ")) << r.err;
    std::map<std::string, std::string> after = index_snapshot(db.db_dir());
    for (const std::string &f : index_file_names()) EXPECT_TRUE(before.at(f) == after[f]) << f << " changed";
}

}   // namespace

namespace {

// ---- a division of more than 100 MB of text ------------------------------------

// Random stretches of the entries of a large division read from its BGZF file
// equal those read from its plain file.  Minutes of work: run only when
// ZELVO_LARGE_BGZF is set (CI does not).
TEST(BgzfLarge, RandomRangesOfALargeDivisionEqualThePlainFile)
{
    const char *wanted = std::getenv("ZELVO_LARGE_BGZF");
    if (wanted == nullptr || wanted[0] == 0) GTEST_SKIP() << "set ZELVO_LARGE_BGZF=1 to run";
    SKIP_UNLESS_REAL_DATA(real_genbank);
    test_db db;
    const std::string plain = db.root() + "/plain", bgzf = db.root() + "/bgzf";
    fs::create_directories(plain);
    fs::create_directories(bgzf);
    std::string command = "/usr/bin/python3 " + std::string(ZELVO_SOURCE_DIR) +
                          "/bench/make_division.py --format genbank --entries 20000 --out " + plain + "/BIG.seq";
    for (const auto &[name, path] : real_division_files(real_genbank)) command += " " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string text = read_whole_file(plain + "/BIG.seq");
    ASSERT_GT(text.size(), 100u << 20);
    ASSERT_TRUE(write_bgzf(bgzf + "/BIG.seq.gz", text));
    ASSERT_TRUE(write_whole_file(db.root() + "/big.adr", address_file_for({{"BIG", plain + "/BIG.seq"}}, "LOCUS")));
    for (const std::string &div : {plain, bgzf}) {
        const std::vector<env_change> env = {{"zelvo", div + "-db"}, {"gcgzelvo", div}};
        ASSERT_EQ(run_program("idxinit", {"--acc8", "BIG"}, env, db.root()).status, 0);
        program_result r = run_program("idxload", {"a", "big.adr"}, env, db.root());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    expect_same_index_files(plain + "-db", bgzf + "-db", "large division");
    std::vector<std::string> names = entry_names(text, "LOCUS");
    text.clear();
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int read = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string &name = names[next(static_cast<unsigned>(names.size()))];
        unsigned from = 1 + next(3000), to = from + next(600);
        std::vector<std::string> args = {"fasta", name, "--range", std::to_string(from) + ".." + std::to_string(to)};
        program_result p = run_program("idxread", args, {{"zelvo", plain + "-db"}, {"gcgzelvo", plain}});
        program_result z = run_program("idxread", args, {{"zelvo", bgzf + "-db"}, {"gcgzelvo", bgzf}});
        EXPECT_EQ(p.status, z.status) << name << " " << args[3];
        EXPECT_EQ(p.out, z.out) << name << " " << args[3];
        if (p.status == 0) ++read;
    }
    EXPECT_GT(read, 150);   // most ranges lie inside their entry
}

}   // namespace
