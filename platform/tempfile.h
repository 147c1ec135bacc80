// Temporary files (GetTempPathA, GetTempFileNameA with a unique number of 0: the file is created).
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The system's folder for temporary files ($TMPDIR, else /tmp).
std::filesystem::path temp_directory();
// Creates a new empty file "<prefix><unique>.tmp" in the folder and returns its path; empty on
// failure (no folder, no rights).
std::filesystem::path make_temp_file(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace platform
