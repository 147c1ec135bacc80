#include "platform/fileattr.h"

#include <sys/stat.h>
#include <sys/time.h>

namespace platform {

std::optional<std::uint32_t> file_attributes(const std::filesystem::path& host_path) {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
    std::uint32_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= kAttrReadOnly;
    auto name = host_path.filename().string();
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
    return a;
}

bool set_file_attributes(const std::filesystem::path& host_path, std::uint32_t attributes) {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return mode == (st.st_mode & 07777) || ::chmod(host_path.c_str(), mode) == 0;
}

std::optional<std::time_t> file_mtime(const std::filesystem::path& host_path) {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtime;
}

bool set_file_mtime(const std::filesystem::path& host_path, std::time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    return ::utimes(host_path.c_str(), tv) == 0;
}

}  // namespace platform
