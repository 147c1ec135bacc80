/*
 * Answers Windows system queries with fixed values or with paths inside the Windows-style prefix,
 * and fills in user folders from the host's account.
 */
#include "platform/system.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

std::string user_name(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

bool GetVersionEx(OsVersionInfo& info) {
    info.dwMajorVersion = 10;
    info.dwMinorVersion = 0;
    info.dwBuildNumber = 19045;
    info.dwPlatformId = 2;
    return true;
}

bool SHGetSpecialFolderPath(int csidl, std::string& path, bool create) {
    if (csidl == CSIDL_APPDATA) {
        const char* user = std::getenv("USER");
        std::string name = user && *user ? user : "";
        if (name.empty())
            if (const passwd* pw = ::getpwuid(::getuid())) name = pw->pw_name;
        if (name.empty()) name = "user";
        // The name is taken as UTF-8 and turned into the code page that program text uses.
        path = "C:\\users\\" + utf8_to_cp1252(name) + "\\AppData\\Roaming";
    } else if (csidl == CSIDL_COMMON_APPDATA) {
        path = "C:\\ProgramData";
    } else {
        return false;
    }
    if (create) force_directories(path);
    return true;
}

std::string system_directory() { return "C:\\windows\\system32"; }

}  // namespace platform
