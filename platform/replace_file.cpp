/*
 * Writes new content beside the target in a temporary made by mkstemp, flushes it and renames it
 * over the target, so the name only ever points at a complete file; write_whole is the loop that
 * both this and other callers use to push a buffer out through short and interrupted writes.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"

namespace platform {

bool write_whole(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        // An interrupted write moved nothing and is retried; a short write is finished by the next
        // pass.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// The folder's entry for a renamed file reaches the disk.
void sync_folder(const std::string& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

bool replace_file_private(std::string_view windows_path, std::string_view data) {
    const std::string file = host_path(windows_path).string();
    std::string temp = file + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // 0600, a name nobody else holds
    if (fd < 0) return false;
    bool ok = write_whole(fd, data) && ::fsync(fd) == 0;
    // errno is saved here because close and unlink below may overwrite it, and the caller must see
    // the first failure's cause.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) {
        note_created(file);
        const auto slash = file.rfind('/');
        // Folder of the file: "/x" gives "/", "a/b" gives "a", and a bare name gives ".".
        sync_folder(slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash));
        return true;
    }
    // Only a failed rename gets here with ok still true; the temporary is removed on every failure
    // path.
    if (ok) error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
}

}  // namespace platform
