// Test helpers for loading runs: address files, signalled runs and snapshots of the index files.
#include "load_support.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
                std::istringstream words(text.substr(pos, nl == std::string::npos ? nl : nl - pos));
                std::string word, name;
                words >> word >> name;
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
    program_result result;
    temp_dir capture;
    std::string out_path = capture.path() + "/stdout";
    std::string err_path = capture.path() + "/stderr";
    std::string exe = std::string(ZELVO_BIN_DIR) + "/" + program;
    std::vector<std::string> argv_store{exe};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        for (const env_change &e : env) {
            if (e.value) ::setenv(e.name.c_str(), e.value->c_str(), 1);
            else ::unsetenv(e.name.c_str());
        }
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    bool sent = false;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return result;
        if (!sent && read_whole_file(out_path).find(trigger) != std::string::npos) {
            ::kill(pid, signal_number);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    result.out = read_whole_file(out_path);
    result.err = read_whole_file(err_path);
    return result;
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
