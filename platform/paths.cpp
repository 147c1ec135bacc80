#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/fileattr.h"
#include "platform/folder_index.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using detail::FolderIndex;
using detail::FolderNames;
using detail::has_drive;
using detail::is_sep;
using detail::take_stat;
using detail::upper_key;

std::mutex g_mutex;
fs::path g_program;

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

// The entry of `dir` whose name equals `name` without regard to case, or `name` itself; `found`
// tells whether such an entry exists. The exact name is tried first.
std::string resolve_component(const fs::path& dir, const std::string& name, bool exact_known_missing, bool& found,
                              const struct stat* dir_stat) {
    found = false;
    if (name == "." || name == "..") {
        std::error_code ec;
        found = fs::exists(dir / name, ec);
        return name;
    }
    // The name comes from a Windows name, so it always has a Windows form; the names on disk that
    // have none are passed over.
    const std::optional<std::string> wanted = upper_key(name);
    if (FolderIndex& index = FolderIndex::Current(); index.Active()) {
        if (FolderNames* names = index.NamesOf(dir, dir_stat)) {
            const std::string* known = wanted ? names->find(*wanted, name) : nullptr;
            if (!known) return name;
            found = true;
            return *known;
        }
    }
    std::error_code ec;
    if (!exact_known_missing && fs::exists(dir / name, ec)) {
        found = true;
        return name;
    }
    if (!wanted) return name;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (upper_key(candidate) == wanted) {
            found = true;
            return candidate;
        }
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

fs::path host_path(std::string_view windows) { return fs::path(host_file(windows).path); }

namespace {
// Whether a path holds a "." or ".." part.
bool has_dot_part(std::string_view p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '.' || (i > 0 && !is_sep(p[i - 1]))) continue;
        std::size_t j = i + 1;
        if (j < p.size() && p[j] == '.') ++j;
        if (j == p.size() || is_sep(p[j])) return true;
    }
    return false;
}

// The path made absolute and without "." and ".." parts, as Windows reads it: ".." takes away the
// part before it and, at a drive's root, nothing. A trailing "\" is kept.
std::string without_dot_parts(std::string_view p) {
    std::string root, rest;
    if (has_drive(p) && (p.size() == 2 || !is_sep(p[2]))) {
        const std::string cur = current_dir_host_win();
        if (has_drive(cur) && upper_1252(cur.substr(0, 1)) == upper_1252(p.substr(0, 1)))
            rest = include_trailing_backslash(cur.substr(2)) + std::string(p.substr(2));
        else
            rest = p.substr(2);
        root = std::string(p.substr(0, 2));
    } else if (has_drive(p)) {
        root = std::string(p.substr(0, 2));
        rest = p.substr(2);
    } else if (!p.empty() && is_sep(p[0])) {
        const std::string cur = current_dir_host_win();
        root = has_drive(cur) ? cur.substr(0, 2) : "C:";
        rest = p;
    } else {
        const std::string cur = current_dir_host_win();
        root = has_drive(cur) ? cur.substr(0, 2) : "C:";
        rest = include_trailing_backslash(has_drive(cur) ? cur.substr(2) : std::string()) + std::string(p);
    }
    std::vector<std::string_view> parts;
    const std::string_view r = rest;
    for (std::size_t i = 0; i < r.size();) {
        while (i < r.size() && is_sep(r[i])) ++i;
        std::size_t j = i;
        while (j < r.size() && !is_sep(r[j])) ++j;
        const std::string_view part = r.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j;
    }
    std::string out = root;
    for (const auto part : parts) {
        out += '\\';
        out += part;
    }
    if (parts.empty() || (!r.empty() && is_sep(r.back()))) out += '\\';
    return out;
}

}  // namespace

HostFile host_file(std::string_view windows) {
    // "." and ".." are taken away first, as Windows does: ".." at a drive's root stays there.
    if (has_dot_part(windows)) return host_file(without_dot_parts(windows));
    FolderIndex& index = FolderIndex::Current();
    if (index.Active()) {
        if (auto f = index.Lookup(windows)) return std::move(*f);
    }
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
                return host_file(include_trailing_backslash(cur) + rest);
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
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < rest.size();) {
        while (i < rest.size() && is_sep(rest[i])) ++i;
        std::size_t j = i;
        while (j < rest.size() && !is_sep(rest[j])) ++j;
        if (j > i) parts.push_back(cp1252_to_utf8(std::string_view(rest).substr(i, j - i)));
        i = j;
    }
    const bool trailing = !rest.empty() && is_sep(rest.back());
    HostFile out;
    auto finish = [&](fs::path path) {
        // "name\" names a folder: a file of that name is not it.
        if (trailing && !out.is_directory) out = HostFile{};
        if (trailing && path.has_filename()) path /= "";
        out.path = path.native();
        return out;
    };
    auto take = [&](const struct stat& st) { take_stat(out, st); };

    // The names as written exist almost always: one look at the whole path. Otherwise the longest
    // part that exists as written is found, and the rest is resolved name by name.
    std::vector<fs::path> prefixes{base};
    prefixes.reserve(parts.size() + 1);
    for (const auto& part : parts) prefixes.push_back(prefixes.back() / part);
    struct stat st {};
    std::size_t known = parts.size();
    bool any = false;
    for (;;) {
        if (::stat(prefixes[known].c_str(), &st) == 0) {
            any = true;
            break;
        }
        if (known == 0) break;
        --known;
    }
    if (!any) return finish(prefixes.back());  // not even the base exists: the names as written
    if (known == parts.size()) {
        take(st);
        return finish(prefixes.back());
    }
    const struct stat folder = st;
    if (index.Active()) index.SawFolder(prefixes[known].native(), st);
    fs::path path = prefixes[known];
    bool resolving = true;
    const struct stat* dir_stat = &folder;
    for (std::size_t k = known; k < parts.size(); ++k) {
        if (!resolving) {
            path /= parts[k];
            continue;
        }
        // The folder of the last name exists: later names in it are found through its index.
        if (index.Active() && k + 1 == parts.size() && !trailing) {
            struct stat here {};
            if (k == known)
                here = folder;
            else if (::stat(path.c_str(), &here) != 0)
                here.st_mode = 0;
            index.RememberFolder(p, path, here);
        }
        bool found = false;
        std::string name = resolve_component(path, parts[k], k == known, found, dir_stat);
        dir_stat = nullptr;
        path /= name;
        resolving = found;
    }
    if (resolving && ::stat(path.c_str(), &st) == 0) take(st);
    return finish(path);
}

HostFile host_file_at(const fs::path& host) {
    HostFile f;
    f.path = host.native();
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) take_stat(f, st);
    return f;
}

FolderIndexScope::FolderIndexScope() { FolderIndex::Current().Enter(); }

FolderIndexScope::~FolderIndexScope() { FolderIndex::Current().Leave(); }

void note_created(const std::string& host) { FolderIndex::Current().Note(host, true); }
void note_removed(const std::string& host) { FolderIndex::Current().Note(host, false); }

namespace {
// Whether `path` is `root` or lies below it, compared as written; `rel` gets the way down.
bool under(const fs::path& path, const fs::path& root, fs::path& rel) {
    rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}
}  // namespace

std::string windows_path(const fs::path& host) {
    std::error_code ec;
    fs::path abs = fs::absolute(host, ec).lexically_normal();
    fs::path c = fs::absolute(drive_c_dir(), ec).lexically_normal();
    std::string out;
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

bool inside_drive_c(const fs::path& host) {
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(host, ec);
    if (ec) return false;
    const fs::path c = fs::weakly_canonical(drive_c_dir(), ec);
    fs::path rel;
    return !ec && under(file, c, rel);
}

bool windows_would_take(std::string_view windows, NameUse use) {
    // Wildcards stand for characters of the last part of a mask, and name no file anywhere else.
    std::size_t last = windows.find_last_of("\\/");
    last = last == std::string_view::npos ? 0 : last + 1;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const char ch = windows[i];
        if (ch == ':' && !(i == 1 && has_drive(windows))) return false;  // a device or a stream
        if ((ch == '?' || ch == '*') && (use == NameUse::File || i < last)) return false;
    }
    return true;
}

OpenedFile open_to_judge(const fs::path& host) {
    OpenedFile f;
    std::error_code ec;
    // A path alone: a FIFO or a device is not opened for it, and no read permission is needed.
    const int fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        f.real = fs::weakly_canonical(host, ec);
        if (ec) f.real = host;
        return f;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    f.real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || ::fstat(fd, &st) != 0) {
        f.real = fs::weakly_canonical(host, ec);
        if (ec) f.real = host;
        return f;
    }
    f.identified = true;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    return f;
}

Confinement confine_to_drive_c(std::string_view windows, NameUse use) {
    for (const char ch : windows)
        if (static_cast<unsigned char>(ch) < 32 || ch == 127) return Confinement::ControlByte;
    if (!windows_would_take(windows, use)) return Confinement::NotAName;
    if (has_drive(windows) && windows[0] != 'C' && windows[0] != 'c') return Confinement::OtherDrive;
    return inside_drive_c(host_path(windows)) ? Confinement::Inside : Confinement::Outside;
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
    HostFile f = host_file(windows);
    return f.exists && !f.is_directory;
}

bool directory_exists(std::string_view windows) { return host_file(windows).is_directory; }

bool delete_file(std::string_view windows) {
    HostFile f = host_file(windows);
    if (f.is_directory) {
        errno = EISDIR;
        return false;
    }
    if (::unlink(f.path.c_str()) != 0) return false;
    note_removed(f.path);
    return true;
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
    note_removed(a);
    note_created(b);
    return true;
}

bool force_directories(std::string_view windows) { return create_host_directories(host_path(windows)); }

bool create_host_directories(const fs::path& host) {
    fs::path p = host;
    if (!p.has_filename()) p = p.parent_path();
    if (p.empty()) return false;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Missing folders from the top down, each one told to the index of the folder it is made in.
    std::vector<fs::path> missing;
    for (fs::path q = p; !q.empty() && ::stat(q.c_str(), &st) != 0; q = q.parent_path()) {
        missing.push_back(q);
        if (q == q.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0)
            note_created(*it);
        else if (errno != EEXIST)
            return false;
    }
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
