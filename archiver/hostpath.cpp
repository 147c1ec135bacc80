#include "archiver/hostpath.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/text.h"

namespace archiver {
namespace {
// Drive C: and the other letters live in the prefix; Z: is the host's root.
std::filesystem::path prefix_dir() {
    if (const char* p = std::getenv("QUILLAMO_PREFIX"); p && *p) return p;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".quillamo";
}

std::string slashes(std::string_view s, char from, char to) {
    std::string out(s);
    for (char& c : out)
        if (c == from) c = to;
    return out;
}
}  // namespace

std::filesystem::path to_host(std::string_view w) {
    std::string rest;
    std::filesystem::path root;
    if (w.size() >= 2 && w[1] == ':' && std::isalpha(static_cast<unsigned char>(w[0]))) {
        char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(w[0])));
        root = drive == 'z' ? std::filesystem::path("/") : prefix_dir() / (std::string("drive_") + drive);
        rest = std::string(w.substr(2));
        while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
        return root / platform::cp1252_to_utf8(slashes(rest, '\\', '/'));
    }
    return std::filesystem::path(platform::cp1252_to_utf8(slashes(w, '\\', '/')));
}

std::string from_host(const std::filesystem::path& host) {
    std::string s = host.string();
    if (host.is_absolute()) {
        std::error_code ec;
        auto c = (prefix_dir() / "drive_c").lexically_normal().string();
        if (s.rfind(c, 0) == 0 && (s.size() == c.size() || s[c.size()] == '/'))
            s = "C:" + (s.size() == c.size() ? std::string("/") : s.substr(c.size()));
        else
            s = "Z:" + s;
    }
    return platform::utf8_to_cp1252(slashes(s, '/', '\\'));
}

std::string current_directory() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("Z:\\") : from_host(cwd);
}

}  // namespace archiver
