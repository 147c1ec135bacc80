/*
 * Maps Windows attributes and times onto POSIX modes and timestamps, and opens files the program
 * keeps private. Read-only means no write bit for anyone, hidden means a leading dot, and any
 * non-folder counts as archive. Extracted items and .exe files under the prefix get modes from
 * extracted_permissions and runnable. Private files are opened without following links unless
 * link_may_lead allows it, then checked by owner and narrowed to owner bits. Each narrowing is
 * reported to an optional hook.
 */
#include "platform/fileattr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

std::optional<std::uint32_t> file_attributes(const std::filesystem::path& host_path) {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
    std::uint32_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    // Read-only is reported only when no write bit is set for anyone; a file writable by its group
    // alone is not read-only.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= kAttrReadOnly;
    auto name = host_path.filename().string();
    // The entries "." and ".." start with a dot but are not treated as hidden.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
    return a;
}

namespace {
mode_t mode_with(const struct stat& st, std::uint32_t attributes) {
    mode_t mode = st.st_mode & 07777;
    // Clearing read-only grants only owner write: 0444 becomes 0644, while group and other write
    // are left as they were.
    if (attributes & kAttrReadOnly)
        mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return mode;
}
}  // namespace

bool set_file_attributes(int fd, std::uint32_t attributes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const mode_t mode = mode_with(st, attributes);
    // An unchanged mode succeeds without calling fchmod at all.
    return mode == (st.st_mode & 07777) || ::fchmod(fd, mode) == 0;
}

bool set_file_mtime(int fd, std::time_t t) {
    // Access and modification times both become t, with whole seconds only.
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    return ::futimens(fd, ts) == 0;
}

bool set_file_attributes(const std::filesystem::path& host_path, std::uint32_t attributes) {
    struct stat st {};
    // A symbolic link is refused, so its target's mode is never changed through it.
    if (::lstat(host_path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    const mode_t mode = mode_with(st, attributes);
    return mode == (st.st_mode & 07777) || ::fchmodat(AT_FDCWD, host_path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::time_t> file_mtime(const std::filesystem::path& host_path) {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtime;
}

bool set_file_mtime(const std::filesystem::path& host_path, std::time_t t) {
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    // With AT_SYMLINK_NOFOLLOW, a link gets its own times set, not its target's.
    return ::utimensat(AT_FDCWD, host_path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// The process's umask, read without changing it (umask() would, for a moment, for every thread).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    // This default is used only when /proc has no Umask line.
    return 022;
}

bool inside_prefix(const std::filesystem::path& host_path) {
    std::error_code ec;
    auto file = std::filesystem::weakly_canonical(host_path, ec);
    if (ec) return false;
    auto prefix = std::filesystem::weakly_canonical(prefix_dir(), ec);
    if (ec) return false;
    auto rel = file.lexically_relative(prefix);
    // The relative path starts with ".." only when the file lies outside the prefix.
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

namespace {
bool is_program_name(const std::string& name) {
    // The extension alone, read in place (a name that is only ".exe" has none).
    return name.size() > 4 && name[name.size() - 5] != '/' &&
           ascii_lower(std::string_view(name).substr(name.size() - 4)) == ".exe";
}

mode_t runnable(mode_t mode, mode_t mask) {
    // With a mode of 0664 and a mask of 022, this gives 0644, then 0744, then 0754, then 0755:
    // execute is added only where read already is and the mask allows.
    mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP & ~mask;
    if (mode & S_IROTH) mode |= S_IXOTH & ~mask;
    return mode;
}
}  // namespace

bool make_runnable_if_program(const std::string& host_path) {
    // Names that are not programs, and programs outside the prefix, are left alone and count as
    // done.
    if (!is_program_name(host_path) || !inside_prefix(host_path)) return true;
    struct stat st {};
    // Links and non-regular files fail here, because lstat sees the link itself.
    if (::lstat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const mode_t mode = runnable(st.st_mode & 07777, current_umask());
    return mode == (st.st_mode & 07777) || ::fchmodat(AT_FDCWD, host_path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

std::uint32_t extracted_permissions(const std::string& host_path, const ExtractedMode& m) {
    // What an archive brings (tables, the state file, upgrades) is the owner's alone, whatever the
    // archive stores and whatever the creation mask would let others have.
    const mode_t mask = static_cast<mode_t>(m.creation_mask) | S_IRWXG | S_IRWXO;
    const bool link = (m.unix_mode & S_IFMT) == S_IFLNK;
    mode_t perms = static_cast<mode_t>(m.unix_mode & 0777);
    if (perms == 0 || link) perms = 0600;
    // An item that lets only others read it (0044) would be nobody's: its owner reads it.
    perms = (perms & ~mask) | S_IRUSR;
    if (m.set_attributes) {
        struct stat want {};
        want.st_mode = perms;
        // Read-only turns 0600 into 0400; otherwise owner write is added.
        perms = mode_with(want, m.attributes);
    }
    // Because the mask removed group read, runnable adds only owner execute here.
    if (!link && is_program_name(host_path) && inside_prefix(host_path)) perms = runnable(perms, mask);
    return perms;
}

bool set_extracted_mode(int fd, const std::string& host_path, const ExtractedMode& m,
                        std::optional<std::uint32_t> current_mode) {
    if (!current_mode) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        current_mode = st.st_mode;
    }
    const mode_t mode = static_cast<mode_t>(extracted_permissions(host_path, m));
    // Callers that already know the mode pass it, which saves the fstat.
    return mode == (*current_mode & 07777) || ::fchmod(fd, mode) == 0;
}

namespace {
std::mutex g_hook_mutex;
std::function<void(const std::filesystem::path&, std::uint32_t)> g_narrowing_hook;
}  // namespace

void set_narrowing_hook(std::function<void(const std::filesystem::path&, std::uint32_t)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_narrowing_hook = std::move(hook);
}

bool narrow_private_file(int fd, const std::filesystem::path& host_path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // Non-regular files, and files with no group or other bits, need no change.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return true;
    // Owner bits and the setuid, setgid and sticky bits stay: 0644 becomes 0600.
    if (::fchmod(fd, st.st_mode & 07700) != 0) return false;
    note_narrowed(host_path, st.st_mode & 07777);
    return true;
}

void note_narrowed(const std::filesystem::path& host_path, std::uint32_t old_permissions) {
    std::function<void(const std::filesystem::path&, std::uint32_t)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_narrowing_hook;
    }
    // The hook is called outside the lock, with the mode as it was before, such as 0644.
    if (hook) hook(host_path, old_permissions);
}

bool link_may_lead(const std::filesystem::path& host_path) {
    struct stat link {}, folder {};
    const uid_t user = ::geteuid();
    const auto parent = host_path.has_parent_path() ? host_path.parent_path() : std::filesystem::path(".");
    // A link is followed only when it, and a folder that no group or other user can write, both
    // belong to the effective user.
    return ::lstat(host_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == user &&
           ::stat(parent.c_str(), &folder) == 0 && folder.st_uid == user && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int open_private_file(const std::filesystem::path& host_path, int flags) {
    // Emptied only once judged: O_TRUNC would empty another user's file before its owner is seen.
    const int fd = ::open(host_path.c_str(),
                          (flags & ~O_TRUNC) | O_CLOEXEC | (link_may_lead(host_path) ? 0 : O_NOFOLLOW), S_IRUSR | S_IWUSR);
    if (fd < 0) return fd;
    // The helper closes the descriptor but keeps the cause in errno for the caller.
    const auto fail = [fd](int e) {
        ::close(fd);
        errno = e;
        return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    // A file only read may belong to someone else, who keeps it as it is; one of someone else's is
    // never written (run as root the program could write any file put in its way).
    if (st.st_uid != ::geteuid()) return (flags & O_ACCMODE) == O_RDONLY ? fd : fail(EPERM);
    // A failed narrowing stops only opens that write.
    if (!narrow_private_file(fd, host_path) && (flags & O_ACCMODE) != O_RDONLY) return fail(errno);
    // Truncation is skipped for empty or non-regular files.
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode) && st.st_size != 0 &&
        ::ftruncate(fd, 0) != 0)
        return fail(errno);
    return fd;
}

std::FILE* fopen_private(const std::filesystem::path& host_path, const char* mode) {
    std::string m = mode;
    const bool plus = m.find('+') != std::string::npos;
    // "x": a new file or none (a name that is there, also as a link, refuses it).
    const bool exclusive = std::erase(m, 'x') > 0;
    int flags = 0;
    switch (m.empty() ? 'r' : m[0]) {
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: flags = plus ? O_RDWR : O_RDONLY; break;
    }
    // An 'x' only matters for modes that create; "rx" opens as "r".
    if (exclusive && (flags & O_CREAT)) flags |= O_EXCL;
    const int fd = open_private_file(host_path, flags);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, m.c_str());
    if (!f) {
        // The error is saved first, because close could change errno.
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

// The mask is read from /proc, so it is never changed, even for a moment.
std::uint32_t creation_mask() { return current_umask(); }

}  // namespace platform
