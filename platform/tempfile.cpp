#include "platform/tempfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace platform {

std::filesystem::path temp_directory() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

namespace {
// "<prefix><kTempNameBytes random bytes in hexadecimal>.tmp"; empty when the system gives no
// random bytes.
std::string unguessable_name(std::string_view prefix) {
    static const char kHex[] = "0123456789ABCDEF";
    std::uint8_t random[kTempNameBytes];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
    std::string name(prefix);
    for (const std::uint8_t b : random) {
        name.push_back(kHex[b >> 4]);
        name.push_back(kHex[b & 0xF]);
    }
    return name + ".tmp";
}
}  // namespace

std::filesystem::path make_temp_file(const std::filesystem::path& folder, std::string_view prefix) {
    // A name nobody can guess: whoever shares the folder can neither take every name beforehand nor
    // lay a link under the next one (the file is made new, O_EXCL, and its owner's alone).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = unguessable_name(prefix);
        if (name.empty()) return {};
        auto p = folder / name;
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return p;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

// Names an unnamed file in the folder `at`.
static bool name_unnamed_file_at(int fd, int at, const std::string& name, bool taken);

FolderHandle::FolderHandle(const std::filesystem::path& folder)
    : fd_(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int open_unnamed_file_in(const FolderHandle& folder) {
    // Without /proc an unnamed file could be named only with a capability the process may lack:
    // then there are none.
    static const bool nameable = ::access("/proc/self/fd", X_OK) == 0;
    if (!nameable || !folder) return -1;
    return ::openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kUnnamedFileMode);
}

bool name_unnamed_file_in(int fd, const FolderHandle& folder, const std::string& name, bool taken) {
    if (!folder || name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return name_unnamed_file_at(fd, folder.fd(), name, taken);
}

static bool name_unnamed_file_at(int fd, int at, const std::string& name, bool taken) {
    // By the descriptor itself where the process may (it needs CAP_DAC_READ_SEARCH), else through
    // its /proc entry. False with EEXIST when the name is taken.
    // Written out by hand: formatting it costs more than the link.
    char proc[32] = "/proc/self/fd/";
    {
        char digits[12];
        int n = 0;
        for (unsigned v = static_cast<unsigned>(fd); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        char* at = proc + 14;
        while (n > 0) *at++ = digits[--n];
        *at = 0;
    }
    const auto link_as = [&](const char* to) {
        if (::linkat(fd, "", at, to, AT_EMPTY_PATH) == 0) return true;
        return errno != EEXIST && ::linkat(AT_FDCWD, proc, at, to, AT_SYMLINK_FOLLOW) == 0;
    };
    if (!taken) {
        if (link_as(name.c_str())) return true;
        if (errno != EEXIST) return false;
    }
    // Taken: a name of its own beside it first, then in the other file's place at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = unguessable_name(".qz");
        if (temp.empty()) return false;
        const auto side = std::filesystem::path(name).parent_path() / temp;
        if (!link_as(side.c_str())) {
            if (errno == EEXIST) continue;
            return false;
        }
        // The new file and the one there trade names in one step, then the old one goes: for the
        // file system cheaper than a rename over it (after which it writes the new file out at once).
        if (::renameat2(at, side.c_str(), at, name.c_str(), RENAME_EXCHANGE) == 0) {
            if (::unlinkat(at, side.c_str(), 0) == 0) return true;
            // Not a file there (a folder): both go back to their names.
            const int saved = errno;
            ::renameat2(at, side.c_str(), at, name.c_str(), RENAME_EXCHANGE);
            ::unlinkat(at, side.c_str(), 0);
            errno = saved;
            return false;
        }
        if (::renameat(at, side.c_str(), at, name.c_str()) == 0) return true;
        const int saved = errno;
        ::unlinkat(at, side.c_str(), 0);
        errno = saved;
        return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace platform
