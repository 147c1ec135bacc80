// Windows file attributes and file times of host files (GetFileAttributesA, SetFileAttributesA,
// FileAge, FileSetDate). Paths are host paths.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrVolume = 0x08;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;
constexpr std::uint32_t kAttrNormal = 0x80;

// Attribute bits of an existing file: directory, archive for files, read-only when the file has no
// write bits, hidden for names starting with a dot. Empty when the file does not exist.
std::optional<std::uint32_t> file_attributes(const std::filesystem::path& host_path);
// Applies the read-only bit (write bits off or on); the other bits have no host counterpart.
bool set_file_attributes(const std::filesystem::path& host_path, std::uint32_t attributes);
// Last-write time of a file; empty when it does not exist.
std::optional<std::time_t> file_mtime(const std::filesystem::path& host_path);
bool set_file_mtime(const std::filesystem::path& host_path, std::time_t t);
// The same on an open file.
bool set_file_attributes(int fd, std::uint32_t attributes);
bool set_file_mtime(int fd, std::time_t t);

// On Windows every ".exe" runs. A file that has just taken its final name inside the prefix (by
// extraction or renaming) and whose name ends in ".exe" in any case gets the run permission: for
// its owner, and for group and others where they may read it and the umask allows.
bool make_runnable_if_program(const std::string& host_path);

// Applies the permission bits of a Unix mode that an archive item carries (0: the item has none,
// nothing changes); then a program file is made runnable as above.
bool apply_extracted_mode(const std::filesystem::path& host_path, std::uint32_t unix_mode);
// The permission bits alone, on an open file (a program file is made runnable by its path).
bool apply_extracted_mode(int fd, std::uint32_t unix_mode);
// Both on an open file in one change: the Unix permission bits when not 0, then, when asked, the
// read-only bit of the Windows attributes.
bool set_extracted_mode(int fd, std::uint32_t unix_mode, bool set_attributes, std::uint32_t attributes);
// The same on a file whose mode (st_mode) is known: nothing is asked, and nothing changes when the
// mode is already the one wanted.
bool set_extracted_mode(int fd, std::uint32_t current_mode, std::uint32_t unix_mode, bool set_attributes,
                        std::uint32_t attributes);

// The process's file creation mask (umask), read without changing it.
std::uint32_t creation_mask();

}  // namespace platform
