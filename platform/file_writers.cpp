#include "platform/file_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "platform/system.h"

namespace platform {
namespace {

struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The access mode a process opened one of its descriptors with ("flags:" of its fdinfo, octal);
// -1 when it cannot be read.
int AccessMode(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("flags:")) continue;
        char* end = nullptr;
        const unsigned long flags = std::strtoul(line.c_str() + 6, &end, 8);
        if (end == line.c_str() + 6) return -1;
        return static_cast<int>(flags & O_ACCMODE);
    }
    return -1;
}

std::string ProcessName(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "process " + pid : "process " + pid + " (" + name + ")";
}

}  // namespace

WriterCheck::WriterCheck(const std::filesystem::path& host) {
    fd_ = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        why_ = std::string("it cannot be opened: ") + std::strerror(error_);
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = EINVAL;
        why_ = "it is not a plain file";
        return;
    }
    // The system tells the lease's holder that a writer waits with SIGIO, whose default ends the
    // process: it is ignored while the lease may be held.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigio_saved_ = ::sigaction(SIGIO, &ignore, &old_sigio_) == 0;
    if (sigio_saved_ && ::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
        leased_ = true;
        writers_ = Writers::None;
        return;
    }
    const int lease_error = errno;
    if (sigio_saved_ && lease_error == EAGAIN) {
        // Refused because the file is open for writing: by whom, when it can be seen.
        writers_ = Writers::Present;
        LookInProc(st.st_dev, st.st_ino);
        if (writers_ != Writers::Present || why_.empty()) why_ = "another process has it open for writing";
        writers_ = Writers::Present;
        return;
    }
    LookInProc(st.st_dev, st.st_ino);
    if (writers_ == Writers::Unknown) {
        error_ = sigio_saved_ ? lease_error : errno;
        why_ = "the system gives no lease on it (" + std::string(std::strerror(error_)) + ") and " + why_;
    }
}

bool WriterCheck::writer_waiting() const {
    // A lease being broken for a writer reports the type it is being broken to: none.
    return leased_ && ::fcntl(fd_, F_GETLEASE) == F_UNLCK;
}

WriterCheck::~WriterCheck() {
    if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    if (fd_ >= 0) ::close(fd_);
    if (sigio_saved_) ::sigaction(SIGIO, &old_sigio_, nullptr);
}

// Every descriptor of every other process that leads to the file: one opened for writing makes
// Present; processes whose descriptors cannot be seen make Unknown when no writer is found.
void WriterCheck::LookInProc(dev_t dev, ino_t ino) {
    const std::string self = std::to_string(::getpid());
    const Dir proc(::opendir("/proc"));
    if (!proc) {
        why_ = "the open files of other processes cannot be seen (/proc: " + std::string(std::strerror(errno)) + ")";
        writers_ = Writers::Unknown;
        return;
    }
    int hidden = 0;
    uid_t hidden_uid = 0;
    while (const dirent* p = ::readdir(proc.get())) {
        const std::string pid = p->d_name;
        if (!AllDigits(pid) || pid == self) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        const Dir dir(::opendir(fds.c_str()));
        if (!dir) {
            if (errno == EACCES || errno == EPERM) {
                struct stat owner {};
                if (::stat(("/proc/" + pid).c_str(), &owner) == 0) hidden_uid = owner.st_uid;
                ++hidden;
            }
            continue;  // gone meanwhile
        }
        while (const dirent* f = ::readdir(dir.get())) {
            if (!AllDigits(f->d_name)) continue;
            struct stat st {};
            if (::stat((fds + "/" + f->d_name).c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) continue;
            if (AccessMode("/proc/" + pid + "/fdinfo/" + f->d_name) == O_RDONLY) continue;
            why_ = ProcessName(pid) + " has it open for writing";
            writers_ = Writers::Present;
            return;
        }
    }
    if (hidden == 0) {
        writers_ = Writers::None;
        why_.clear();
        return;
    }
    writers_ = Writers::Unknown;
    why_ = "the open files of " + std::to_string(hidden) + " processes of other users (such as " +
           user_name(hidden_uid) + ") cannot be seen";
}

}  // namespace platform
