// Operating-system version and special folders (GetVersionExA, SHGetSpecialFolderPathA).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

struct OsVersionInfo {
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;  // 2: the NT family
};

// This platform reports the NT family, version 10.
bool GetVersionEx(OsVersionInfo& info);

constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_COMMON_APPDATA = 35;

// The folder's Windows path inside the prefix (C:\users\<user>\AppData\Roaming, C:\ProgramData),
// created only when `create` is set. False for a folder this platform does not know.
bool SHGetSpecialFolderPath(int csidl, std::string& path, bool create);

// The system directory, C:\windows\system32.
std::string system_directory();

// The name of a user, for messages ("uid N" when the system knows none).
std::string user_name(uid_t uid);

}  // namespace platform
