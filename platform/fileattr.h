// Windows file attributes and file times of host files (GetFileAttributesA, SetFileAttributesA,
// FileAge, FileSetDate). Paths are host paths.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrVolume = 0x08;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;
constexpr std::uint32_t kAttrNormal = 0x80;

// Attribute bits of an existing file: directory, archive for files, read-only when the file has no
// write bits, hidden for names starting with a dot. Empty when the file does not exist.
std::optional<std::uint32_t> file_attributes(const std::filesystem::path& host_path);
// Applies the read-only bit (write bits off or on); the other bits have no host counterpart. A
// symbolic link is left as it is: nothing is changed through it.
bool set_file_attributes(const std::filesystem::path& host_path, std::uint32_t attributes);
// Last-write time of a file; empty when it does not exist.
std::optional<std::time_t> file_mtime(const std::filesystem::path& host_path);
// Sets the time of the file itself, never of what a symbolic link leads to.
bool set_file_mtime(const std::filesystem::path& host_path, std::time_t t);
// The same on an open file.
bool set_file_attributes(int fd, std::uint32_t attributes);
bool set_file_mtime(int fd, std::time_t t);

// On Windows every ".exe" runs. A file that has just taken its final name inside the prefix (by
// extraction or renaming) and whose name ends in ".exe" in any case gets the run permission: for
// its owner, and for group and others where they may read it and the umask allows; and it loses
// any write permission of group and others, so that no other user can change the program. A
// symbolic link is left as it is.
bool make_runnable_if_program(const std::string& host_path);

// What an extracted file is given: the Unix mode its item carries (0: none, as an archive made on
// Windows), whether the item's Windows attributes are applied, and the creation mask.
struct ExtractedMode {
    std::uint32_t unix_mode = 0;
    bool set_attributes = false;
    std::uint32_t attributes = 0;
    std::uint32_t creation_mask = 022;
};
// The permission bits of a file extracted under `host_path` (its name tells a program file): its
// owner's alone. Without a Unix mode a file gets 0600; with one, its owner's bits of it (write and
// run at most as the creation mask allows; read always). Group and others get nothing; setuid, setgid and
// sticky bits are dropped. A stored symbolic link becomes a plain file that nobody runs. Then the
// read-only attribute when asked, and the run permission of a program file as above (its owner's).
std::uint32_t extracted_permissions(const std::string& host_path, const ExtractedMode& m);
// Gives an open file those bits (`current_mode`: its st_mode when known; nothing changes when it
// already has them).
bool set_extracted_mode(int fd, const std::string& host_path, const ExtractedMode& m,
                        std::optional<std::uint32_t> current_mode = std::nullopt);

// Whether a symbolic link at the name may lead the program's opens of its files: only a link of the
// user that runs it in a folder of that user that nobody else may write, so that nobody else laid
// it or can swap it (a link laid by another user would lead the program's writes, and its
// narrowing, to a file of that user's choosing; run as root, to any file of the system).
bool link_may_lead(const std::filesystem::path& host_path);
// Files that hold the office's data and secrets are the owner's alone. Opens (with `flags` as for
// open(2); O_CREAT makes it 0600) such a file; an existing one that group or others may open loses
// their permission bits, and the narrowing hook hears of it. A file of another user is opened only
// for reading, and kept as it is. A symbolic link at the name is followed only as link_may_lead
// allows. -1 with errno set on failure (ELOOP: a link not followed; EPERM: another user's file).
int open_private_file(const std::filesystem::path& host_path, int flags);
// fopen(3) modes ("rb", "r+b", "wb", "wbx" for a new file only, ...) over open_private_file.
std::FILE* fopen_private(const std::filesystem::path& host_path, const char* mode);
// Takes group and other permissions from a file that the program writes, telling the hook (which
// is given the host path and the old permission bits). True when nothing had to change or it did.
bool narrow_private_file(int fd, const std::filesystem::path& host_path);
// Tells the hook of a file that lost group and other permissions some other way.
void note_narrowed(const std::filesystem::path& host_path, std::uint32_t old_permissions);
void set_narrowing_hook(std::function<void(const std::filesystem::path&, std::uint32_t old_permissions)> hook);

// The process's file creation mask (umask), read without changing it.
std::uint32_t creation_mask();

}  // namespace platform
