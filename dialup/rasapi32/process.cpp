/*
 * Runs the service's commands under /bin/sh -c, each in a new process group whose number is the
 * command's pid, and ends them together with what they started. Child::spawn produces the object;
 * poll_end and wait_end notice the end with waitid WNOWAIT, so the leader stays an unreaped zombie
 * and its number keeps naming the group. end_group signals the whole group, uses group_alive to
 * watch what is left, and only then reaps the leader; release reaps without touching the group.
 * The destructor runs end_group with a three-second grace.
 */
#include "dialup/rasapi32/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text.h"

namespace rasapi32 {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Pipe::Pipe() {
    int fds[2];
    // O_CLOEXEC keeps pipe ends out of other spawned commands; the dup2 in spawn gives the command
    // a copy without the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    ok = true;
}

Child::~Child() {
    if (pid_ > 0) end_group(std::chrono::seconds(3));
}

Child Child::spawn(const std::string& command_cp1252, char** envp, Streams streams) {
    Child child;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    const int targets[3] = {0, 1, 2};
    const int sources[3] = {streams.in, streams.out, streams.err};
    for (int i = 0; i < 3; ++i) {
        // A stream given as -1 becomes /dev/null, read-only for stdin and write-only for stdout
        // and stderr.
        if (sources[i] >= 0) posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
        else posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored disposition would otherwise pass through exec, so these five signals start at
    // their defaults.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child's pid its group number, which is why -pid_ later signals the whole
    // group.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    std::string command = platform::cp1252_to_utf8(command_cp1252);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, command.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp) == 0) {
        child.pid_ = pid;
        // When pidfd_open fails it yields -1, an empty Fd, and wait_end falls back to sleeping. A
        // failed posix_spawn leaves pid_ at -1, so started() is false.
        child.pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return child;
}

bool Child::poll_end() {
    if (pid_ <= 0 || ended_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) return false;
        // Reaped by someone else: the number is no longer ours to signal.
        pid_ = -1;
        ended_ = true;
        status_ = -1;
        pidfd_.reset();
        return true;
    }
    // With WNOHANG a zero si_pid means the command is still running.
    if (info.si_pid == 0) return false;
    ended_ = true;
    // Any end other than a normal exit, such as a signal, gives -1.
    status_ = info.si_code == CLD_EXITED ? info.si_status : -1;
    return true;
}

bool Child::wait_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!poll_end()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
        }
    }
    return true;
}

void Child::end_group(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    const pid_t group = pid_;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // The leader is unreaped here, so the group number is still the command's.
    ::kill(-group, SIGTERM);
    // wait_end may use the whole grace; the loop below only gets whatever remains of the same
    // deadline.
    wait_end(grace);
    // What the command started in its group gets what is left of the grace time.
    while (pid_ > 0 && group_alive(group) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // KILL is sent whenever the leader was not reaped elsewhere, even if the group is already
    // empty, where kill simply fails.
    if (pid_ > 0) {
        ::kill(-group, SIGKILL);
        wait_end(std::chrono::seconds(5));
        const auto killed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (group_alive(group) && std::chrono::steady_clock::now() < killed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pidfd_.reset();
}

void Child::release() {
    if (pid_ > 0 && ended_) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        pidfd_.reset();
    }
}

bool group_alive(pid_t group) {
    // kill also succeeds for zombies, so a success is confirmed by reading each /proc/<pid>/stat.
    if (::kill(-group, 0) != 0) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The process name may hold ')' or spaces, so parsing starts after the last ')'. For
        // example "7 (a) b) S 1 7" reads state S, ppid 1, pgrp 7.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        fields >> state >> ppid >> pgrp;
        if (fields && pgrp == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

}  // namespace rasapi32
