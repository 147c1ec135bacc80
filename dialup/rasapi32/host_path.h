// Windows paths of the service's callers (Windows-1252, "\" separators) to host paths.
#pragma once

#include <filesystem>
#include <string_view>

namespace rasapi32 {

// "C:\x" is under the prefix's drive_c ($QUILLAMO_PREFIX, default ~/.quillamo), "Z:\x" is the host's
// "/x", another drive letter is the prefix's dosdevices/<letter>: link; a path without a drive is
// taken from the current directory ("\x" from drive C:). Every component is matched against what
// exists without regard to case; a missing component keeps its spelling. Empty on a bad path.
std::filesystem::path host_path(std::string_view windows_path);

// The system directory of the prefix, "C:\windows\system32".
inline constexpr std::string_view kSystemDirectory = "C:\\windows\\system32";

}  // namespace rasapi32
