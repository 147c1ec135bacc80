// Drives and volumes: drive type (GetDriveTypeA), free space (GetDiskFreeSpaceExA), flushing a file
// to its device (FlushFileBuffers). Paths are host paths.
#pragma once

#include <cstdint>
#include <filesystem>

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

}  // namespace platform
