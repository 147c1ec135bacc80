/*
 * Turns a caller's Windows path into a host path. The drive letter or a leading separator picks a
 * base directory: under the prefix, the host root, or the current directory. Each remaining
 * component is then resolved by match_component against the directory built so far. Forward
 * slashes are treated as backslashes, and a drive that is not a letter or an unreadable current
 * directory gives an empty path.
 */
#include "dialup/rasapi32/host_path.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace rasapi32 {
namespace fs = std::filesystem;

namespace {

fs::path prefix_dir() {
    // An unset or empty QUILLAMO_PREFIX falls back to ~/.quillamo, or to /.quillamo when HOME is
    // unset.
    if (const char* p = std::getenv("QUILLAMO_PREFIX"); p != nullptr && *p != '\0') return p;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / ".quillamo";
}

// The existing entry of `dir` whose name equals `name` without regard to case, or `name` itself.
fs::path match_component(const fs::path& dir, const std::string& name_cp1252) {
    const std::string utf8 = platform::cp1252_to_utf8(name_cp1252);
    std::error_code ec;
    // The exact spelling is tried first. The directory scan runs only when that spelling does not
    // exist, and a failed scan keeps the given spelling.
    if (fs::exists(dir / utf8, ec)) return dir / utf8;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string found = platform::utf8_to_cp1252(it->path().filename().string());
        if (platform::equal_nocase_1252(found, name_cp1252)) return it->path();
    }
    return dir / utf8;
}

}  // namespace

fs::path host_path(std::string_view windows_path) {
    if (windows_path.empty()) return {};
    std::string path(windows_path);
    for (char& c : path)
        if (c == '/') c = '\\';

    fs::path base;
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        // Only the first byte is lowered, so "D:" and "d:" both map to dosdevices/d:; a digit or
        // any other character that is not a letter gives an empty path.
        const char drive = static_cast<char>(platform::ascii_lower(rest.substr(0, 1))[0]);
        if (drive == 'c') base = prefix_dir() / "drive_c";
        else if (drive == 'z') base = "/";
        else if (drive >= 'a' && drive <= 'y') base = prefix_dir() / "dosdevices" / (std::string(1, drive) + ":");
        else return {};
        rest.remove_prefix(2);
    } else if (!rest.empty() && rest[0] == '\\') {
        base = prefix_dir() / "drive_c";
    } else {
        std::error_code ec;
        base = fs::current_path(ec);
        if (ec) return {};
    }

    fs::path out = base;
    std::size_t pos = 0;
    // Example: "C:\Windows\..\x" leaves rest "\Windows\..\x". The empty first part is skipped,
    // Windows is matched, ".." goes back to drive_c, and x is matched there. pos ends at size + 1
    // after the last part.
    while (pos <= rest.size()) {
        std::size_t next = rest.find('\\', pos);
        if (next == std::string_view::npos) next = rest.size();
        const std::string part(rest.substr(pos, next - pos));
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out = out.parent_path();
            continue;
        }
        out = match_component(out, part);
    }
    return out;
}

}  // namespace rasapi32
