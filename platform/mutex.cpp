#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/paths.h"

namespace platform {

NamedMutex::NamedMutex(const std::string& name) {
    auto dir = prefix_dir() / "mutex";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string file;
    for (char c : name) file += (c == '/' || c == '\\') ? '_' : c;
    fd_ = ::open((dir / (file + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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
