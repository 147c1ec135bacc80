#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace platform {
namespace {

// What mends a lock folder that `owner` owns: handing it to this user, or, when root runs the
// program in a folder of another user, running the very same command as that user instead (a chown
// to root would take the office's folder from its user).
std::string owner_fix(const std::filesystem::path& dir, uid_t owner) {
    if (::geteuid() == 0 && owner != 0)
        return "; fix: run the program as " + user_name(owner) + ", whose folder it is: runuser -u " +
               shell_word(user_name(owner)) + " -- " + own_command_line();
    return "; fix: chown -R " + user_name(::geteuid()) + " " + shell_quoted(dir.string()) +
           " (as root), then start again";
}

// The folder of the lock files, open: made 0700 and kept so. One that another user owns is not
// used: that user could take or replace any lock file in it, and with it stop the program or make it
// believe the office program runs. -1 with `error` saying which folder, why, and what mends it.
int open_lock_folder(std::string& error) {
    const auto dir = prefix_dir() / "mutex";
    const std::string me = user_name(::geteuid());
    const std::string chown_fix =
        "; fix: chown -R " + me + " " + shell_quoted(dir.string()) + " (as root), then start again";
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        error = "the lock folder " + dir.string() + " cannot be made: " + std::strerror(errno) +
                "; fix: chown -R " + me + " " + shell_quoted(prefix_dir().string()) + " (as root), then start again";
        return -1;
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        const int e = errno;
        struct stat st {};
        if (e == ELOOP || e == ENOTDIR)
            error = "the lock folder " + dir.string() + " is not a folder of its own (" + std::strerror(e) +
                    "); fix: rm " + shell_quoted(dir.string()) + ", then start again";
        else if (::lstat(dir.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            error = "the lock folder " + dir.string() + " belongs to " + user_name(st.st_uid) + ", not to " + me +
                    ", who runs the program" + owner_fix(dir, st.st_uid);
        else
            error = "the lock folder " + dir.string() + " cannot be opened: " + std::strerror(e) + chown_fix;
        return -1;
    }
    struct stat st {};
    if (::fstat(dfd, &st) != 0) {
        error = "the lock folder " + dir.string() + " cannot be examined: " + std::strerror(errno);
    } else if (st.st_uid != ::geteuid()) {
        error = "the lock folder " + dir.string() + " belongs to " + user_name(st.st_uid) + ", not to " + me +
                ", who runs the program" + owner_fix(dir, st.st_uid);
    } else if ((st.st_mode & 077) != 0 && ::fchmod(dfd, S_IRWXU) != 0) {
        error = "the lock folder " + dir.string() + " cannot be made its owner's alone: " + std::strerror(errno);
    } else {
        return dfd;
    }
    ::close(dfd);
    return -1;
}

// A lock file is trusted when it is a plain file of this user that nobody else may open.
bool trusted(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) {
    const int dfd = open_lock_folder(error_);
    if (dfd < 0) return;
    std::string file;
    for (char c : name) file += (c == '/' || c == '\\') ? '_' : c;
    file += ".lock";
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    fd_ = ::openat(dfd, file.c_str(), kFlags, S_IRUSR | S_IWUSR);
    const bool replace = fd_ >= 0 ? !trusted(fd_) : errno == ELOOP;  // a link is no lock file either
    if (replace) {
        // A lock file that another user could open may be held by them: a new file in its place,
        // which only we can open. The folder is ours, so nobody else can stop that.
        if (fd_ >= 0) ::close(fd_);
        ::unlinkat(dfd, file.c_str(), 0);
        fd_ = ::openat(dfd, file.c_str(), kFlags | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd_ >= 0 && !trusted(fd_)) {
            ::close(fd_);
            fd_ = -1;
            errno = EPERM;
        }
    }
    if (fd_ < 0) {
        const auto path = prefix_dir() / "mutex" / file;
        error_ = "the lock file " + path.string() + " cannot be used: " + std::strerror(errno) + "; fix: rm -r " +
                 shell_quoted(path.string()) + ", then start again";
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
    if (errno == EWOULDBLOCK) return WaitResult::Timeout;
    error_ = "the lock file cannot be locked: " + std::string(std::strerror(errno));
    return WaitResult::Failed;
}

}  // namespace platform
