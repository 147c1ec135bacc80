// The one door between the archiver's Windows-style file names (Windows-1252, "\" separators,
// drive letters) and host paths. Every file the archiver touches is reached through to_host().
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace archiver {

std::filesystem::path to_host(std::string_view windows_path);
std::string from_host(const std::filesystem::path& host_path);
// The process's current directory as a Windows path (no trailing "\" except at a drive root).
std::string current_directory();

}  // namespace archiver
