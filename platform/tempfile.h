// Temporary files (GetTempPathA, GetTempFileNameA with a unique number of 0: the file is created).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The system's folder for temporary files ($TMPDIR, else /tmp).
std::filesystem::path temp_directory();
// Creates a new empty file "<prefix><unique>.tmp" in the folder, readable and writable by its owner
// alone, and returns its path; empty on failure (no folder, no rights). The unique part is
// kTempNameBytes random bytes in hexadecimal: names that others made in the folder beforehand
// cannot block it.
constexpr std::size_t kTempNameBytes = 8;
std::filesystem::path make_temp_file(const std::filesystem::path& folder, std::string_view prefix);

// A new file without a name in the folder of `beside` (a path in it), open for reading and
// writing, that vanishes when it is closed unless it is given a name first; -1 where the file
// system cannot make one. It is made with kUnnamedFileMode under the process's creation mask.
constexpr unsigned kUnnamedFileMode = 0600;
int open_unnamed_file(const std::string& beside);
// Gives an unnamed file its name, in one step: the name appears with the whole file behind it. A
// file that has the name (`taken`: known to have it) is replaced. False (errno set) when it cannot
// be done.
bool name_unnamed_file(int fd, const std::string& name, bool taken = false);

}  // namespace platform
