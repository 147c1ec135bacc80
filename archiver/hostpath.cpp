/*
 * Forwards each conversion unchanged to platform/paths.h: Windows names to host paths, host paths
 * back, and the current directory.
 */
#include "archiver/hostpath.h"

#include "platform/paths.h"

namespace archiver {

std::filesystem::path to_host(std::string_view windows_path) { return platform::host_path(windows_path); }

std::string from_host(const std::filesystem::path& host_path) { return platform::windows_path(host_path); }

std::string current_directory() { return platform::current_dir(); }

}  // namespace archiver
