// The commands of the service: started under /bin/sh -c in a process group of their own, watched
// through a pidfd, and ended with their whole group.
//
// The group of a command is signalled only while the service still owns it: while its leader has
// not been reaped (alive, or ended and kept as a zombie), the leader's number cannot be given to
// another process, so the group number still names the command's group. The end of the leader is
// observed without reaping it (waitid with WNOWAIT); it is reaped only after its group has ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>

namespace rasapi32 {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A pipe whose ends close themselves; `ok` false when it could not be made.
struct Pipe {
    Fd read, write;
    bool ok = false;
    Pipe();
};

// Where a command's standard streams go: a descriptor, or /dev/null when -1.
struct Streams {
    int in = -1, out = -1, err = -1;
};

// A command in a process group of its own. Moving keeps the ownership with one object.
class Child {
public:
    Child() = default;
    Child(Child&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)), ended_(o.ended_), status_(o.status_) {}
    Child& operator=(Child&&) = delete;
    ~Child();  // ends the group when it is still owned

    static Child spawn(const std::string& command_cp1252, char** envp, Streams streams);

    bool started() const { return pid_ > 0; }
    // Still running (not ended).
    bool running() const { return pid_ > 0 && !ended_; }
    // Descriptor that becomes readable when the command ends; -1 when there is none (the caller then
    // asks `poll_end` now and then).
    int end_fd() const { return running() ? pidfd_.get() : -1; }
    // Notices the end of the command without reaping it; true when it has ended.
    bool poll_end();
    // The exit status when it ended normally, -1 otherwise (a signal, or unknown).
    int exit_status() const { return status_; }
    // Waits at most `limit` for the end; true when it has ended.
    bool wait_end(std::chrono::milliseconds limit);
    // Ends the command's group: TERM, then KILL to what is left after `grace`; then reaps the
    // leader. Nothing is signalled once the leader has been reaped.
    void end_group(std::chrono::milliseconds grace);
    // Reaps a command that has ended, leaving what it started in its group alone.
    void release();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;  // the leader, unreaped while > 0
    Fd pidfd_;
    bool ended_ = false;
    int status_ = -1;
};

// Whether a process of the group is still running (zombies waiting for their reaper do not count).
bool group_alive(pid_t group);

}  // namespace rasapi32
