#include "tests/support/another_user.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

namespace {
constexpr const char* kUser = "nobody";
}

std::string AnotherUser::CannotRun() {
    if (::geteuid() != 0) return "the tests do not run as root: no process can be started as another user";
    if (!::getpwnam(kUser)) return std::string("the host has no user ") + kUser;
    return {};
}

AnotherUser::~AnotherUser() { Stop(); }

void AnotherUser::Stop() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

bool AnotherUser::ReadLine(std::string& line, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{from_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(from_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

bool AnotherUser::Watch(const std::vector<std::filesystem::path>& folders) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    std::vector<std::string> args{QUILLAMO_ANOTHER_USER, kUser};
    for (const auto& f : folders) args.push_back(f.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) {
        Stop();
        return false;
    }
    // The files already there come first.
    for (std::string line; ReadLine(line, 20);) {
        if (line == "ready") return true;
        if (line.starts_with("opened ")) opened_.insert(line.substr(7));
        else break;
    }
    Stop();
    return false;
}

std::set<std::string> AnotherUser::Opened() {
    std::set<std::string> opened = std::move(opened_);
    opened_.clear();
    if (from_ < 0) return {"(no watch)"};
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    std::string line;
    while (ReadLine(line, 30) && line != "done")
        if (line.starts_with("opened ")) opened.insert(line.substr(7));
    // A watch that did not end has not looked at everything: that must not pass for "nothing".
    if (line != "done") opened.insert("(the watch did not end: " + line + ")");
    Stop();
    return opened;
}

}  // namespace testing_support
