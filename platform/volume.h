// Drives and volumes: drive type (GetDriveTypeA), free space (GetDiskFreeSpaceExA), volume labels
// (SetVolumeLabelA), flushing a file to its device (FlushFileBuffers). Paths are host paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace platform {

enum class DriveType : std::uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// Type of the device that holds the path (the nearest existing folder of it counts).
DriveType drive_type(const std::filesystem::path& host_path);
// Bytes free for the caller on the file system of the path; -1 when it cannot be told.
std::int64_t disk_free_space(const std::filesystem::path& host_path);
// Writes the file's data through to its device; false on failure.
bool flush_file(int fd);

// Sets the label of the volume whose root is given (SetVolumeLabelA). Labels are recorded, not
// written to the device: volume_label reads back the last one recorded for that root ("" when none).
bool set_volume_label(const std::filesystem::path& host_root, const std::string& label);
std::string volume_label(const std::filesystem::path& host_root);

// Tests stand in for drives here (a removable disk of a given size): each member that is set
// replaces the host's answer; set_volume_seam({}) gives the host's services back.
struct VolumeSeam {
    std::function<DriveType(const std::filesystem::path&)> drive_type;
    std::function<std::int64_t(const std::filesystem::path&)> disk_free_space;
    std::function<bool(const std::filesystem::path&, const std::string&)> set_volume_label;
};
void set_volume_seam(VolumeSeam seam);

}  // namespace platform
