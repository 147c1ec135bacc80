// The archiver's Windows-style file names (Windows-1252, "\" separators, drive letters) as host
// paths and back, resolved as platform/paths.h says. Most files the archiver touches are reached
// through to_host(). Where the answer must also say whether the file is there and what it is,
// platform::host_file() is called directly, since it resolves the same way and looks once: the
// existence checks of names.h and each extraction's target (archiver_extract.cpp).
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
