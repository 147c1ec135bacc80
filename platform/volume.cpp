/*
 * Answers drive questions from the host: device type from the sysfs removable flag, free space
 * from statvfs, and labels from an in-memory map. Each query first copies the test seam under
 * seam_mutex and uses a member's answer wherever that member is set.
 */
#include "platform/volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {
namespace {
// Finds the nearest existing ancestor: /mnt/usb/new/x with only /mnt/usb present gives /mnt/usb.
// It stops at the root, whose parent is itself; a relative path with nothing existing ends up
// empty.
std::filesystem::path existing_part(std::filesystem::path p) {
    std::error_code ec;
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        auto parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    return p;
}

std::mutex seam_mutex;
VolumeSeam seam;
std::map<std::string, std::string> labels;

VolumeSeam current_seam() {
    std::lock_guard lock(seam_mutex);
    // The seam is returned by copy so that its callback runs without the lock held.
    return seam;
}

bool read_flag(const std::string& file) {
    std::ifstream in(file);
    int v = 0;
    return (in >> v) && v != 0;
}
}  // namespace

DriveType drive_type(const std::filesystem::path& host_path) {
    if (auto s = current_seam(); s.drive_type) return s.drive_type(host_path);
    auto p = existing_part(host_path);
    struct stat st {};
    if (p.empty() || ::stat(p.c_str(), &st) != 0) return DriveType::NoRootDir;
    // st_dev 8:1 gives /sys/dev/block/8:1; a missing flag file reads as not removable.
    std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A partition carries no flag of its own: its disk (the parent folder) does.
    if (read_flag(dev + "/removable") || read_flag(dev + "/../removable")) return DriveType::Removable;
    return DriveType::Fixed;
}

std::int64_t disk_free_space(const std::filesystem::path& host_path) {
    if (auto s = current_seam(); s.disk_free_space) return s.disk_free_space(host_path);
    auto p = existing_part(host_path);
    struct statvfs sv {};
    if (p.empty() || ::statvfs(p.c_str(), &sv) != 0) return -1;
    // Blocks free to unprivileged callers times the fragment size: 1000 blocks of 4096 bytes give
    // 4096000.
    return static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
}

bool flush_file(int fd) { return ::fsync(fd) == 0; }

bool set_volume_label(const std::filesystem::path& host_root, const std::string& label) {
    if (auto s = current_seam(); s.set_volume_label) return s.set_volume_label(host_root, label);
    std::lock_guard lock(seam_mutex);
    // Labels are keyed by the lexically normal path, so a/./b and a/b share a label.
    labels[host_root.lexically_normal().string()] = label;
    return true;
}

std::string volume_label(const std::filesystem::path& host_root) {
    std::lock_guard lock(seam_mutex);
    auto it = labels.find(host_root.lexically_normal().string());
    return it == labels.end() ? std::string() : it->second;
}

void set_volume_seam(VolumeSeam s) {
    std::lock_guard lock(seam_mutex);
    seam = std::move(s);
}

}  // namespace platform
