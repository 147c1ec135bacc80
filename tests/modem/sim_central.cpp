/*
 * Plays a modem and central office on the master side of a pseudo-terminal whose slave the program
 * opens as its port. One reader thread polls the master and a wake pipe, and under mutex_ feeds
 * each byte through on_read, which strips sync markers, into on_byte. on_byte answers AT commands
 * until an ATD deadline passes, then splits data-mode input into CR-terminated lines. Waiting
 * methods block on changed_, which the reader signals after each chunk it reads. pause and resume
 * stop and restart the reader so that run_script or run_peer can use the master alone; write_all
 * serialises writes under write_mutex_, and the lock order is mutex_ before write_mutex_.
 */
#include "tests/modem/sim_central.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace simcentral {

std::string greeting_token() {
    return std::string("\x5b\x0e\xa2\x97\xc4\x31\xe8\x76\x1d\x3f\xb0\x69", 12);
}

std::string confirmation_token() { return std::string("\x4e\x91\xc3\x2a\x77\xd5\x6b", 7); }
std::string acknowledgement_token() { return std::string("\xa7\x5c\x39\xe2\x14\xb8\x6f", 7); }
std::string end_report_token() { return std::string("\xe3\x48\x9a\x21\xcd\x56\xb7", 7); }

SimulatedCentral::SimulatedCentral() : SimulatedCentral(Options{}) {}

SimulatedCentral::SimulatedCentral(Options options) : options_(std::move(options)) {
    // Raises runtime_error if the pseudo-terminal cannot be opened, granted or unlocked.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_path_ = ::ptsname(master_);
    // Holding the slave open keeps the master from reporting hang-up while the program closes and
    // reopens its port.
    keep_slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keep_slave_ < 0) throw std::runtime_error("cannot open " + slave_path_);
    termios tio{};
    ::tcgetattr(keep_slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(keep_slave_, TCSANOW, &tio);
    termios mtio{};
    if (::tcgetattr(master_, &mtio) == 0) {
        ::cfmakeraw(&mtio);
        ::tcsetattr(master_, TCSANOW, &mtio);
    }
    // The wake pipe is non-blocking, so wake never blocks on a full pipe and the reader's drain
    // loop ends once the pipe is empty.
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { reader(); });
}

SimulatedCentral::~SimulatedCentral() {
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under the lock, then wake breaks the reader out of poll so join can return.
        stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (keep_slave_ >= 0) ::close(keep_slave_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void SimulatedCentral::link_as(const std::filesystem::path& prefix, int n) const {
    auto dir = prefix / "dosdevices";
    std::filesystem::create_directories(dir);
    auto link = dir / ("com" + std::to_string(n));
    std::error_code ec;
    // The error is ignored so that a missing link is not a failure.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(slave_path_, link);
}

std::string SimulatedCentral::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> SimulatedCentral::data_lines() const {
    std::lock_guard lock(mutex_);
    return data_lines_;
}

bool SimulatedCentral::connected() const {
    std::lock_guard lock(mutex_);
    return data_mode_;
}

bool SimulatedCentral::hung_up() const {
    std::lock_guard lock(mutex_);
    return hung_up_;
}

bool SimulatedCentral::wait_until(const std::function<bool(const std::string&)>& pred,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs under mutex_ and is checked again after each notify from the reader,
    // hang_up or resume.
    return changed_.wait_for(lock, timeout, [&] { return pred(received_); });
}

bool SimulatedCentral::wait_for_text(std::string_view needle, std::chrono::milliseconds timeout) const {
    return wait_until([&](const std::string& r) { return r.find(needle) != std::string::npos; }, timeout);
}

bool SimulatedCentral::wait_for_lines(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return data_lines_.size() >= count; });
}

void SimulatedCentral::wake() {
    char c = 0;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &c, 1);
}

void SimulatedCentral::write_all(std::string_view bytes) {
    std::lock_guard lock(write_mutex_);
    while (!bytes.empty() && master_ >= 0) {
        // A write of 0 bytes, or any error other than EINTR or EAGAIN, ends the call quietly with
        // the rest unsent; after hang_up, master_ is -1 and nothing is written.
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // On EAGAIN, waits up to 100 ms for room, then tries again.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

void SimulatedCentral::send(std::string_view bytes) { write_all(bytes); }

void SimulatedCentral::hang_up() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        hung_up_ = true;
    }
    changed_.notify_all();
    wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(write_mutex_);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    changed_.notify_all();
}

// Called on the reader thread with mutex_ held: drops a sync marker, hands every other byte on.
// The marker's first byte occurs in it only once, so a failed partial match restarts cleanly.
void SimulatedCentral::on_read(char c) {
    if (marker_.empty()) return on_byte(c);
    if (c == marker_[marker_seen_]) {
        if (++marker_seen_ == marker_.size()) {
            marker_.clear();
            marker_seen_ = 0;
        }
        return;
    }
    // On a mismatch, the matched prefix is passed on as ordinary bytes. With the marker
    // "\xFFQSYNC1\xFE", the input \xFF Q X gives on_byte the bytes \xFF, Q, X; if c were \xFF
    // instead, it would start a new match.
    for (std::size_t i = 0; i < marker_seen_; ++i) on_byte(marker_[i]);
    marker_seen_ = 0;
    if (c == marker_[0])
        marker_seen_ = 1;
    else
        on_byte(c);
}

bool SimulatedCentral::sync(std::chrono::milliseconds timeout) {
    std::string marker;
    {
        std::lock_guard lock(mutex_);
        // Nobody reads while the line is lent, paused or closed.
        if (!marker_.empty() || paused_ || stop_ || hung_up_) return false;
        // The counter makes each marker differ from the ones before it, so a leftover earlier
        // marker cannot end a later wait.
        marker = "\xFFQSYNC" + std::to_string(++markers_) + "\xFE";
        marker_ = marker;
        marker_seen_ = 0;
    }
    // The line keeps the order of writes: the marker arrives behind everything written before it.
    for (std::size_t off = 0; off < marker.size();) {
        // The marker is written to the slave end, the same way as the program's own output, so the
        // reader meets it only after all bytes written before it.
        ssize_t n = ::write(keep_slave_, marker.data() + off, marker.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    std::unique_lock lock(mutex_);
    // on_read clears marker_ when the last marker byte arrives; on timeout the result is false.
    return changed_.wait_for(lock, timeout, [&] { return marker_.empty(); });
}

bool SimulatedCentral::wait_pending_input(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int pending = 0;
        // FIONREAD on the slave counts bytes that the central has written and the program has not
        // yet read.
        if (::ioctl(keep_slave_, FIONREAD, &pending) == 0 && pending >= 0 &&
            static_cast<std::size_t>(pending) >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        ::poll(nullptr, 0, 1);
    }
}

// Called on the reader thread with mutex_ held.
void SimulatedCentral::on_byte(char c) {
    received_.push_back(c);
    if (data_mode_) {
        // In data mode the CR ends a line and is not kept in it; an LF stays inside the line.
        if (c == '\r') {
            data_lines_.push_back(std::move(data_line_));
            data_line_.clear();
        } else {
            data_line_.push_back(c);
        }
        return;
    }
    if (options_.echo) write_all(std::string_view(&c, 1));
    // LF is echoed but never becomes part of a command.
    if (c == '\n') return;
    if (c != '\r') {
        command_.push_back(c);
        return;
    }
    std::string cmd;
    // ASCII letters are made upper case, so "atdt123" is treated as "ATDT123".
    for (char ch : command_) cmd.push_back(static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
    command_.clear();
    if (!cmd.starts_with("AT")) return;
    // A dial gets no OK; the reader sends the connect report once dial_at_ has passed.
    if (cmd.starts_with("ATD")) {
        dialling_ = true;
        dial_at_ = std::chrono::steady_clock::now() + options_.dial_delay;
        return;
    }
    if (options_.results) write_all("\r\nOK\r\n");
}

void SimulatedCentral::reader() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_) return;
        if (paused_) {
            pause_ack_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !paused_ || stop_; });
            pause_ack_ = false;
            continue;
        }
        int timeout = -1;
        if (dialling_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(dial_at_ -
                                                                              std::chrono::steady_clock::now());
            // poll waits for the time left before the dial deadline, or without limit when no dial
            // is pending. A deadline already past gives 0, so the connect is not delayed.
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        // The lock is released during poll so that other threads' getters and pause can run.
        lock.unlock();
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        int r = ::poll(p, 2, timeout);
        lock.lock();
        if (r < 0 && errno != EINTR) return;
        if (p[1].revents & POLLIN) {
            char buf[64];
            while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
            }
        }
        if (p[0].revents & POLLIN) {
            char buf[4096];
            // A single read of up to 4096 bytes; a zero or negative result leaves the loop with
            // nothing passed on.
            ssize_t n = ::read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) on_read(buf[i]);
            changed_.notify_all();
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            // No slave open cannot happen while keep_slave_ holds it; guard against spinning anyway.
            lock.unlock();
            ::poll(nullptr, 0, 20);
            lock.lock();
        }
        // The check also runs after a poll that input or a wake ended, so the deadline is met even
        // when other bytes arrive.
        if (dialling_ && std::chrono::steady_clock::now() >= dial_at_) {
            dialling_ = false;
            data_mode_ = true;
            write_all("\r\n" + options_.connect_report + "\r\n");
            if (options_.greet) write_all(greeting_token() + "\r");
            changed_.notify_all();
        }
    }
}

void SimulatedCentral::pause() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    lock.unlock();
    wake();
    lock.lock();
    // Returns only once the reader has acknowledged the pause and is waiting, or has stopped, so
    // the caller then has the master alone.
    changed_.wait(lock, [&] { return pause_ack_ || stop_; });
}

void SimulatedCentral::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
}

bool SimulatedCentral::lent() const {
    std::lock_guard lock(mutex_);
    return paused_ && (pause_ack_ || stop_);
}

void SimulatedCentral::run_script(const std::function<void(int fd)>& script) {
    pause();
    // The script gets the master descriptor while the reader is paused, and the reader starts
    // again after the script returns.
    script(master_);
    resume();
}

int SimulatedCentral::run_peer(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               std::chrono::milliseconds timeout, const std::filesystem::path& workdir) {
    pause();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(master_, 0);
        ::dup2(master_, 1);
        // Status 126 means the working folder could not be entered; 127 means the program could
        // not be started.
        if (!workdir.empty() && ::chdir(workdir.c_str()) != 0) ::_exit(126);
        // putenv keeps pointers into the child's copy of env, which stays valid until exec.
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = -1;
    if (pid > 0) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Checks every 10 ms for the child's exit, so a stuck peer is killed at the deadline
            // rather than blocking the test.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            ::poll(nullptr, 0, 10);
        }
        // An exit by signal, like a kill at the timeout, is reported as -1.
        if (status != -1) status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    resume();
    return status;
}

}  // namespace simcentral
