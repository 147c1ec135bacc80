// Stored names and Windows paths: the locale collation tables, the stored-name matcher, the rule that
// turns a file path into the name stored in the archive, path expansion and small path helpers.
// Paths are Windows-1252 texts with "\" separators (see hostpath.h for the way to the host).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace archiver {

enum class TZAStorePathMode : std::uint8_t { spNoPath, spRelativePath, spFullPath };

// Collation of the user's locale: ranks of the characters and the case tables over ranks.
struct CollationTables {
    std::uint32_t locale = 0;
    std::array<unsigned char, 256> order{};    // rank of each character
    std::array<unsigned char, 256> inverse{};  // character of each rank
    std::array<unsigned char, 256> upper{};    // by rank: rank of the upper-case form
    std::array<unsigned char, 256> lower{};    // by rank: rank of the lower-case form
    bool usable = false;                       // order is a permutation of 0..255

    static CollationTables build(std::uint32_t locale);
};
// The tables of the locale currently set in the platform (built once per locale).
const CollationTables& collation();

// Compare the first count characters of two texts (ending at their end or a zero byte) in the
// locale's collation order: negative, 0 or positive.
int CompareChars(std::string_view a, std::string_view b, std::size_t count);
int CompareCharsIgnoreCase(std::string_view a, std::string_view b, std::size_t count);

// Wildcard match of a stored name ("/" separators) against a mask ("*", "?").
bool MatchName(std::string_view name, std::string_view mask, bool ignore_case);

// Path helpers (Windows rules on "\" paths).
std::string IncludeTrailingBackslash(std::string_view path);
std::string ExcludeTrailingBackslash(std::string_view path);
// Stored names use "/", names shown to the program "\".
std::string ToBackslashes(std::string s);
std::string ToSlashes(std::string s);
std::string ExtractFileName(std::string_view path);  // after the last "\" or "/" (or a drive "C:")
std::string ExtractFilePath(std::string_view path);  // up to and including it
std::string ExtractFileDrive(std::string_view path); // "C:" or "\\server\share", else empty
std::string ExtractFileExt(std::string_view path);   // from the last "." of the name part
// Full path of path taken relative to dir (a full directory); "." and ".." resolved.
std::string ExpandFileName(std::string_view path, std::string_view dir);
// Path of dest relative to the directory base_dir (with ".." steps); dest unchanged on another drive.
std::string ExtractRelativePath(std::string_view base_dir, std::string_view dest);

// base with a trailing "\" (the current directory when base is empty).
std::string BaseDirOf(std::string_view base);
// Full path of path taken relative to base; with an empty path the full form of base itself. The
// process's current directory is never changed.
std::string ExpandPathIn(std::string_view base, std::string_view path);
// The name under which a file is stored in the archive ("/" separators, no drive, no leading "/").
std::string MakeStoredName(std::string_view file_path, std::string_view base_dir, TZAStorePathMode mode);
// "A:" and "B:", and every drive that the platform reports as removable.
bool IsRemovableDrive(std::string_view path);

bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
// Creates the directory with all missing parents; true when it exists afterwards.
bool ForceDirectories(std::string_view path);

}  // namespace archiver
