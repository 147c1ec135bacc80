#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

extern char** environ;

namespace testing_support {

ProgramRun::~ProgramRun() { Kill(); }

bool ProgramRun::Start(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, const std::vector<std::string>& env) {
    std::vector<std::string> argv_s;
    if (uid_ != static_cast<uid_t>(-1))
        argv_s = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                  "--clear-groups", "--"};
    argv_s.push_back(exe.string());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The given variables replace inherited ones of the same name (getenv takes the first).
    std::vector<std::string> extra(env.begin(), env.end());
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("QT_QPA_PLATFORM="); }))
        extra.push_back("QT_QPA_PLATFORM=offscreen");
    auto overridden = [&](std::string_view var) {
        for (const auto& e : extra)
            if (var.substr(0, var.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1)) return true;
        return false;
    };
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), extra.begin(), extra.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (errors_.empty()) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    else posix_spawn_file_actions_addopen(&fa, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, argv_s.front().c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

bool ProgramRun::Wait(std::chrono::milliseconds timeout, int* status) {
    if (pid_ <= 0) return true;
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ProgramRun::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool ProgramRun::Running() {
    if (pid_ <= 0) return false;
    return !Wait(std::chrono::milliseconds(0));
}

bool GroupRuns(pid_t group) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        if (e.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (command) state ppid pgrp ...": the command may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z')
            return true;
    }
    return false;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testing_support
