#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/fileattr.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex g_mutex;
fs::path g_program;

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

fs::path drive_root(char letter) {
    letter = static_cast<char>(letter >= 'a' ? letter - 32 : letter);
    if (letter == 'C') return drive_c_dir();
    if (letter == 'Z') return fs::path("/");
    std::string name(1, static_cast<char>(letter + 32));
    name += ':';
    fs::path dev = prefix_dir() / "dosdevices" / name;
    std::error_code ec;
    if (fs::exists(dev, ec)) return dev;
    return drive_c_dir();
}

// The entry of `dir` whose name equals `name` without regard to case, or `name` itself.
std::string resolve_component(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (name == "." || name == "..") return name;
    if (fs::exists(dir / name, ec)) return name;
    std::string wanted = upper_1252(utf8_to_cp1252(name));
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (upper_1252(utf8_to_cp1252(candidate)) == wanted) return candidate;
    }
    return name;
}

std::string current_dir_host_win() {
    std::error_code ec;
    return windows_path(fs::current_path(ec));
}

}  // namespace

fs::path prefix_dir() {
    if (const char* p = std::getenv("QUILLAMO_PREFIX"); p && *p) return fs::path(p);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/root") / ".quillamo";
}

fs::path drive_c_dir() { return prefix_dir() / "drive_c"; }

fs::path host_path(std::string_view windows) {
    std::string p(windows);
    fs::path base;
    std::string rest;
    if (has_drive(p)) {
        base = drive_root(p[0]);
        rest = p.substr(2);
        if (!rest.empty() && !is_sep(rest[0])) {
            // drive-relative: relative to the current directory when it is on that drive
            std::string cur = current_dir_host_win();
            if (has_drive(cur) && upper_1252(cur.substr(0, 1)) == upper_1252(p.substr(0, 1))) {
                return host_path(include_trailing_backslash(cur) + rest);
            }
        }
    } else if (!p.empty() && is_sep(p[0])) {
        std::string cur = current_dir_host_win();
        base = drive_root(has_drive(cur) ? cur[0] : 'C');
        rest = p;
    } else {
        std::error_code ec;
        base = fs::current_path(ec);
        rest = p;
    }
    fs::path out = base;
    bool resolving = true;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_sep(rest[i])) ++i;
        std::size_t j = i;
        while (j < rest.size() && !is_sep(rest[j])) ++j;
        if (j > i) {
            std::string comp = cp1252_to_utf8(std::string_view(rest).substr(i, j - i));
            if (resolving) {
                std::string found = resolve_component(out, comp);
                std::error_code ec;
                if (!fs::exists(out / found, ec)) resolving = false;
                out /= found;
            } else {
                out /= comp;
            }
        }
        i = j;
    }
    if (!rest.empty() && is_sep(rest.back()) && out.has_filename()) out /= "";
    return out;
}

std::string windows_path(const fs::path& host) {
    std::error_code ec;
    fs::path abs = fs::absolute(host, ec).lexically_normal();
    fs::path c = fs::absolute(drive_c_dir(), ec).lexically_normal();
    std::string out;
    auto under = [](const fs::path& path, const fs::path& root, fs::path& rel) {
        rel = path.lexically_relative(root);
        return !rel.empty() && *rel.begin() != "..";
    };
    fs::path rel;
    bool under_c = under(abs, c, rel);
    if (!under_c) {
        // Compared in one form: a prefix, a drive folder or a home folder reached through symbolic
        // links is the folder they lead to (the program's own path and the current directory come
        // from the kernel with every link resolved).
        fs::path real_abs = fs::weakly_canonical(abs, ec);
        fs::path real_c = ec ? fs::path() : fs::weakly_canonical(c, ec);
        if (!ec && under(real_abs, real_c, rel)) {
            under_c = true;
        }
    }
    if (under_c) {
        out = "C:\\";
        if (rel != ".") out += rel.string();
    } else {
        out = "Z:" + abs.string();
    }
    for (char& ch : out)
        if (ch == '/') ch = '\\';
    if (out.size() > 3 && out.back() == '\\') out.pop_back();
    return utf8_to_cp1252(out);
}

std::string current_dir() { return current_dir_host_win(); }

bool set_current_dir(std::string_view windows) {
    return ::chdir(host_path(windows).c_str()) == 0;
}

std::string program_path() {
    std::lock_guard lock(g_mutex);
    if (g_program.empty()) {
        std::error_code ec;
        g_program = fs::read_symlink("/proc/self/exe", ec);
    }
    return windows_path(g_program);
}

void set_program_path(const fs::path& host) {
    std::lock_guard lock(g_mutex);
    std::error_code ec;
    g_program = fs::absolute(host, ec);
}

bool file_exists(std::string_view windows) {
    std::error_code ec;
    auto st = fs::status(host_path(windows), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool directory_exists(std::string_view windows) {
    std::error_code ec;
    return fs::is_directory(host_path(windows), ec);
}

bool delete_file(std::string_view windows) {
    fs::path p = host_path(windows);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(p.c_str()) == 0;
}

bool rename_file(std::string_view from, std::string_view to) {
    fs::path a = host_path(from);
    fs::path b = host_path(to);
    std::error_code ec;
    if (fs::exists(b, ec) && !fs::equivalent(a, b, ec)) {
        errno = EEXIST;
        return false;
    }
    if (::rename(a.c_str(), b.c_str()) != 0) return false;
    make_runnable_if_program(b);
    return true;
}

bool force_directories(std::string_view windows) {
    std::error_code ec;
    fs::path p = host_path(windows);
    fs::create_directories(p, ec);
    return fs::is_directory(p, ec);
}

std::int64_t file_size(std::string_view windows) {
    std::error_code ec;
    auto n = fs::file_size(host_path(windows), ec);
    return ec ? -1 : static_cast<std::int64_t>(n);
}

std::string extract_file_path(std::string_view path) {
    auto pos = path.find_last_of("\\:");
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string extract_file_name(std::string_view path) {
    auto pos = path.find_last_of("\\:");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string extract_file_ext(std::string_view path) {
    auto pos = path.find_last_of(".\\:");
    if (pos == std::string_view::npos || path[pos] != '.') return {};
    return std::string(path.substr(pos));
}

std::string include_trailing_backslash(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.back() != '\\') out += '\\';
    return out;
}

}  // namespace platform
