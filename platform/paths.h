// The program's Windows world inside a prefix directory: drives, paths and files.
//
// `$QUILLAMO_PREFIX` (default ~/.quillamo) holds drive_c/ (drive C:) and dosdevices/ (com1..com4);
// drive Z: is the host's /. Program paths are Windows-1252 byte strings with "\" separators,
// absolute ("C:\REVIDIZ\x") or relative to the current directory ("tablas\x"); every component
// is resolved without regard to case against what exists, and a new name keeps its case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path prefix_dir();
std::filesystem::path drive_c_dir();

// Windows path (Windows-1252) -> host path (UTF-8), resolving case against the file system.
std::filesystem::path host_path(std::string_view windows_path);

// The same resolution, with what it learnt of the file on the way (no second look needed).
struct HostFile {
    std::string path;  // kept as a string: a path object splits itself into its parts when made
    bool exists = false;
    bool is_directory = false;
    std::uint32_t mode = 0;  // st_mode
    std::int64_t mtime = 0;  // seconds
};
HostFile host_file(std::string_view windows_path);
// What is at a host path, with no resolution.
HostFile host_file_at(const std::filesystem::path& host);

// While one lives, the calling thread keeps the names of each folder in which a name had to be
// looked up without regard to case, instead of reading the folder at every lookup. Whoever
// creates or removes entries in such a folder meanwhile tells it (note_created, note_removed);
// force_directories, delete_file and rename_file do so themselves. Scopes nest.
class FolderIndexScope {
public:
    FolderIndexScope();
    ~FolderIndexScope();
    FolderIndexScope(const FolderIndexScope&) = delete;
    FolderIndexScope& operator=(const FolderIndexScope&) = delete;
};
void note_created(const std::string& host);
void note_removed(const std::string& host);
// Creates the folder with every missing parent, telling the folder index of each one made.
bool create_host_directories(const std::filesystem::path& host);
// Host path -> Windows path: under drive_c it reads as "C:\...", anything else as "Z:\...".
std::string windows_path(const std::filesystem::path& host);

// The current directory, in Windows form with no trailing "\" (GetCurrentDirectory).
std::string current_dir();
bool set_current_dir(std::string_view windows_path);

// ParamStr(0): the program file in Windows form.
std::string program_path();
void set_program_path(const std::filesystem::path& host);  // at start-up, from argv[0]

// File services; each answers as its Windows counterpart (false on failure, errno set).
bool file_exists(std::string_view windows_path);       // FileExists: a file, not a folder
bool directory_exists(std::string_view windows_path);  // DirectoryExists
bool delete_file(std::string_view windows_path);       // DeleteFile
bool rename_file(std::string_view from, std::string_view to);  // RenameFile: fails if `to` exists
bool force_directories(std::string_view windows_path);  // ForceDirectories: with all parents
std::int64_t file_size(std::string_view windows_path);   // -1 when missing

// Where a name that comes from outside the program leads. Such a name may reach drive C: alone:
// it is refused when it holds a control byte (codes 0-31 and 127), is no name Windows would take
// (a colon other than a drive's "X:", a "?" or "*" as a character of a name: a mask has them in
// its last part alone), names another drive (Z: and unmapped letters included), or, resolved with
// every symbolic link followed, lies outside drive_c.
enum class Confinement { Inside, ControlByte, NotAName, OtherDrive, Outside };
enum class NameUse { File, Mask };
Confinement confine_to_drive_c(std::string_view windows_path, NameUse use = NameUse::File);
// Whether Windows would take the text as a path (a mask's wildcards allowed in its last part).
bool windows_would_take(std::string_view windows_path, NameUse use);
// Whether a host path, resolved with every symbolic link followed, lies in drive_c.
bool inside_drive_c(const std::filesystem::path& host);
// A file as the system opens it by a host path, every symbolic link followed: where it really
// lies and which file it is. When it cannot be opened, where the path leads now and no identity.
struct OpenedFile {
    std::filesystem::path real;
    bool identified = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
OpenedFile open_to_judge(const std::filesystem::path& host);

// Drive letter, colon and "\" of an absolute path; parts of a path (ExtractFilePath, ...).
std::string extract_file_path(std::string_view path);  // up to and including the last "\" or ":"
std::string extract_file_name(std::string_view path);
std::string extract_file_ext(std::string_view path);   // with the dot, or empty
std::string include_trailing_backslash(std::string_view path);

}  // namespace platform
