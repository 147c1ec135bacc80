#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/paths.h"

namespace platform {
namespace {

// The folder of the lock files, open: made 0700 and kept so; one that another user owns is not
// used (-1). Any user who could open a lock file could hold it, and with it stop the program or
// make it believe the office program runs.
int open_lock_folder() {
    const auto dir = prefix_dir() / "mutex";
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return -1;
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return -1;
    struct stat st {};
    if (::fstat(dfd, &st) != 0 || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(dfd, S_IRWXU) != 0)) {
        ::close(dfd);
        return -1;
    }
    return dfd;
}

// A lock file is trusted when it is a plain file of this user that nobody else may open.
bool trusted(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) {
    const int dfd = open_lock_folder();
    if (dfd < 0) return;
    std::string file;
    for (char c : name) file += (c == '/' || c == '\\') ? '_' : c;
    file += ".lock";
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    fd_ = ::openat(dfd, file.c_str(), kFlags, S_IRUSR | S_IWUSR);
    const bool replace = fd_ >= 0 ? !trusted(fd_) : errno == ELOOP;  // a link is no lock file either
    if (replace) {
        // Someone else may hold that one open: a new file in its place, which only we can open.
        if (fd_ >= 0) ::close(fd_);
        ::unlinkat(dfd, file.c_str(), 0);
        fd_ = ::openat(dfd, file.c_str(), kFlags | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd_ >= 0 && !trusted(fd_)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ::close(dfd);
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

WaitResult NamedMutex::TryWait() {
    if (fd_ < 0) return WaitResult::Failed;
    if (owned_) return WaitResult::Object0;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        owned_ = true;
        return WaitResult::Object0;
    }
    return errno == EWOULDBLOCK ? WaitResult::Timeout : WaitResult::Failed;
}

}  // namespace platform
