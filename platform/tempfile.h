// Temporary files (GetTempPathA, GetTempFileNameA with a unique number of 0: the file is created).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The system's folder for temporary files ($TMPDIR, else /tmp).
std::filesystem::path temp_directory();
// Creates a new empty file "<prefix><unique>.tmp" in the folder, readable and writable by its owner
// alone, and returns its path; empty on failure (no folder, no rights). The unique part is
// kTempNameBytes random bytes in hexadecimal: names that others made in the folder beforehand
// cannot block it.
constexpr std::size_t kTempNameBytes = 8;
std::filesystem::path make_temp_file(const std::filesystem::path& folder, std::string_view prefix);

// A new file without a name, open for reading and writing, that vanishes when it is closed unless
// it is given a name first (open_unnamed_file_in, below). It is made with kUnnamedFileMode under
// the process's creation mask.
constexpr unsigned kUnnamedFileMode = 0600;
// A folder opened once, by its path: whatever the path leads to later, what is made through the
// handle is made in that very folder. Not valid when it could not be opened.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(const std::filesystem::path& folder);
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};
// A new unnamed file in the folder; -1 where the file system cannot make one.
int open_unnamed_file_in(const FolderHandle& folder);
// Gives an unnamed file its name in the folder (no "/" in it), in one step: the name appears with
// the whole file behind it. A file that has the name (`taken`: known to have it) is replaced.
// False (errno set) when it cannot be done.
bool name_unnamed_file_in(int fd, const FolderHandle& folder, const std::string& name, bool taken = false);

}  // namespace platform
