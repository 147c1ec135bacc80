// A pyftpdlib server on 127.0.0.1 for the tests: started from ftp_server.py, stopped (by its own
// process id) when the object goes out of scope.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the server inherits this process's environment.
extern char** environ;

#ifndef QUILLAMO_FTP_SERVER_SCRIPT
#error "QUILLAMO_FTP_SERVER_SCRIPT must name tests/ftp/ftp_server.py"
#endif

namespace ftptest {

// Copying is deleted so that one object alone kills and reaps the process.
class FtpServer {
public:
    // users: "name:password:perms"; extra: further options of ftp_server.py ("--stall STOR",
    // "--die-after N").
    explicit FtpServer(const std::filesystem::path& root, std::vector<std::string> users = {},
                       std::vector<std::string> extra = {}) {
        // Only the address is taken out of extra, so that host() names where the server listens;
        // the option still reaches the script. Example: {"--address", "::1"} sets address_ to
        // "::1".
        for (std::size_t i = 0; i + 1 < extra.size(); ++i)
            if (extra[i] == "--address") address_ = extra[i + 1];
        // The log sits beside root, not inside it: root "/tmp/x/root" gives "/tmp/x/root.ftplog".
        log_ = root.parent_path() / (root.filename().string() + ".ftplog");
        std::vector<std::string> args = {"/usr/bin/python3", QUILLAMO_FTP_SERVER_SCRIPT, "--root", root.string(),
                                         "--log", log_.string()};
        for (auto& u : users) {
            args.push_back("--user");
            args.push_back(u);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // argv points into the strings of args, which must outlive the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's standard output becomes the pipe's write end, and the child closes its copy
        // of the read end.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the FTP server");
        posix_spawn_file_actions_destroy(&fa);
        // The parent closes its own write end so that the read below ends once the child closes
        // its output or dies, instead of blocking.
        close(fds[1]);
        // The first line the server prints is read byte by byte as its port.
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        // atoi gives 0 for empty or non-numeric text, and that counts as a failed start; stop then
        // kills and reaps the child.
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) {
            stop();
            throw std::runtime_error("the FTP server did not start");
        }
    }
    ~FtpServer() { stop(); }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }
    std::string host() const { return address_ + ":" + std::to_string(port_); }
    // Commands the server received, as pyftpdlib logged them.
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Whether the server process has ended by itself.
    bool exited() {
        if (pid_ <= 0) return true;
        int st = 0;
        // WNOHANG polls without blocking; once reaped, pid_ becomes -1 so stop sends no signal to
        // a reused id.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            // After SIGKILL, the blocking waitpid reaps the child; with pid_ at -1, later calls
            // and the destructor do nothing.
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string address_ = "127.0.0.1";
    std::filesystem::path log_;
};

// A text quoted for the shell.
inline std::string sh_quote(const std::string& s) {
    // Each embedded quote becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// A file that cannot be opened gives an empty string.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
    // Missing parent folders are made first, then the file is truncated and written in binary
    // mode.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << data;
}

}  // namespace ftptest
