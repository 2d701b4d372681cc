// Test helpers for robustness runs: programs' code in a forked child, and the verdict on how a run ended.
#include "robust_run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "check/check.h"
#include "driver/idxload.h"

// Runs the loader, the checker or a given function in a forked child under a time limit, and
// judges from the result whether the run ended acceptably. The runners for the two programs wrap
// them as a body for run_in_child, which passes it to captured_child; bad_ending works on the
// program_result alone. The lambdas capture by reference, which holds because the child has its
// own copy of the caller's stack and the parent waits before it returns.
program_result run_in_child(const std::function<int()> &body, const std::string &cwd, unsigned timeout_seconds)
{
    // A forked child inherits signal dispositions, so SIGALRM is put back to its default: a
    // handler or an ignored signal taken over from the parent would defeat the limit.
    captured_child child({}, cwd, [&]() {
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(timeout_seconds);
        int status = body();
        std::exit(status);
    });
    if (!child.started()) return {};
    return child.wait();
}

program_result load_in_child(const std::vector<std::string> &args, const std::string &cwd)
{
    return run_in_child(
        [&args]() {
            std::vector<std::string> store{"idxload"};
            store.insert(store.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : store) argv.push_back(a.data());
            argv.push_back(nullptr);
            return idxload_main(static_cast<int>(store.size()), argv.data());
        },
        cwd);
}

program_result check_in_child(const std::string &db_dir, const std::string &div_dir, bool files)
{
    return run_in_child(
        [&]() {
            check_options opt;
            opt.db_dir = db_dir;
            opt.divisions_dir = div_dir;
            opt.files = files;
            int status = run_idxcheck_checks(opt, stdout);
            std::fflush(stdout);
            return status;
        },
        "");
}

std::string bad_ending(const program_result &r, const std::vector<int> &allowed)
{
    std::string why;
    bool status_ok = false;
    for (int s : allowed) status_ok = status_ok || r.status == s;
    // The sanitizers end a program with status 1 too: their report tells them apart.
    bool sanitizer = r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error:") != std::string::npos;
    // The signal test comes first, so 142 reads as signal 14 rather than as an exit status; -1, a
    // run that never started, falls to the next branch.
    if (r.status > 128) why = "killed by signal " + std::to_string(r.status - 128);
    else if (!status_ok) why = "exit status " + std::to_string(r.status);
    else if (sanitizer) why = "sanitizer report";
    else if (r.status != 0 && r.out.empty() && r.err.empty()) why = "exit status " + std::to_string(r.status) + " without a message";
    if (why.empty()) return "";
    auto tail = [](const std::string &s) { return s.size() > 4000 ? "..." + s.substr(s.size() - 4000) : s; };
    return why + "\n--- stdout:\n" + tail(r.out) + "\n--- stderr:\n" + tail(r.err);
}
