#include "platform/volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

namespace platform {
namespace {
std::filesystem::path existing_part(std::filesystem::path p) {
    std::error_code ec;
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        auto parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    return p;
}

bool read_flag(const std::string& file) {
    std::ifstream in(file);
    int v = 0;
    return (in >> v) && v != 0;
}
}  // namespace

DriveType drive_type(const std::filesystem::path& host_path) {
    auto p = existing_part(host_path);
    struct stat st {};
    if (p.empty() || ::stat(p.c_str(), &st) != 0) return DriveType::NoRootDir;
    std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A partition carries no flag of its own: its disk (the parent folder) does.
    if (read_flag(dev + "/removable") || read_flag(dev + "/../removable")) return DriveType::Removable;
    return DriveType::Fixed;
}

std::int64_t disk_free_space(const std::filesystem::path& host_path) {
    auto p = existing_part(host_path);
    struct statvfs sv {};
    if (p.empty() || ::statvfs(p.c_str(), &sv) != 0) return -1;
    return static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
}

bool flush_file(int fd) { return ::fsync(fd) == 0; }

}  // namespace platform
