#include "platform/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

namespace platform {

std::filesystem::path temp_directory() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

std::filesystem::path make_temp_file(const std::filesystem::path& folder, std::string_view prefix) {
    static const char kHex[] = "0123456789ABCDEF";
    // Seeded once per thread: opening the system's random source for every file costs more than
    // the file.
    thread_local std::minstd_rand rd(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned v = static_cast<unsigned>(rd()) & 0xFFFF;
        std::string name(prefix);
        for (int s = 12; s >= 0; s -= 4) name.push_back(kHex[(v >> s) & 0xF]);
        name += ".tmp";
        auto p = folder / name;
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return p;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace platform
