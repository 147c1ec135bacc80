// The folder index behind FolderIndexScope (paths.h), private to platform/: while a scope lives,
// the calling thread keeps the names of each folder it resolves a name in, so that a name that is
// not on disk as written is found without reading its folder again. paths.cpp is its one user.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/paths.h"

namespace platform::detail {

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

inline bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// A host name's upper-case Windows form, by which names are compared without regard to case. A
// name that Windows-1252 cannot spell (or that is not UTF-8) has none: its Windows form only shows
// like it ("?" for what is missing), and no Windows name reaches it.
std::optional<std::string> upper_key(const std::string& utf8_name);

// What a stat says of a file, put into a resolution's answer.
inline void take_stat(HostFile& out, const struct stat& st) {
    out.exists = true;
    out.is_directory = S_ISDIR(st.st_mode);
    out.mode = st.st_mode;
    out.mtime = st.st_mtime;
}

// A folder, known by device and inode.
struct FolderKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderKey&) const = default;
};
struct FolderKeyHash {
    std::size_t operator()(const FolderKey& k) const { return std::hash<ino_t>()(k.ino) * 31 + std::hash<dev_t>()(k.dev); }
};

// The names of one folder, found by their upper-case Windows form.
class FolderNames {
public:
    // The name kept for `upper` (a name's upper-case Windows form): `exact` when it is there, else
    // one of them; null when none.
    const std::string* find(std::string_view upper, std::string_view exact) const;
    void add(std::string upper, std::string_view name);
    void remove(std::string_view upper, std::string_view name);

private:
    // Names are never taken out of the table: a removed one is marked (few are removed while a
    // scope lives).
    struct Entry {
        std::string name;
        std::string upper;
        std::uint64_t hash = 0;  // of upper, kept for growing the table
        bool removed = false;
    };
    // Open addressing over the entries: the upper half of the name's hash and the entry's index
    // plus one (0: free), probed in order.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = 0;
    };
    static constexpr std::size_t kNone = SIZE_MAX;
    // The entry of `exact` with that upper-case form, else the first other one; kNone when none.
    std::size_t locate(std::string_view upper, std::string_view exact, std::uint64_t h) const;
    static std::uint64_t hash(std::string_view s) { return std::hash<std::string_view>()(s) * 0x9E3779B97F4A7C15ull; }
    std::size_t mask() const { return slots_.size() - 1; }
    void place(std::size_t entry);
    void grow();
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
};

// One per thread (Current()). It holds the names of the folders, read whole the first time a name
// is looked up in one and kept true by Note(): a name made is added, a name gone is marked. Beside
// them it keeps three shortcuts learnt while resolving: which folder an absolute Windows folder
// path leads to (and the last one used), the last folder in which a resolution found a name
// missing, and the last name that a lookup through the index found missing.
//
// The rule that keeps the shortcuts true: whatever may have changed where a shortcut leads drops it,
// and the next resolution learns it again. An entry that goes away (removed, or renamed from) drops
// every path shortcut (the folder paths, the last one used, the last folder seen), since a folder
// may be among the names gone; remembering a folder path drops the last one used (it may have been
// that path); any note drops the last name found missing, unless it is that very name being made.
// Everything goes when the outermost scope ends.
class FolderIndex {
public:
    static FolderIndex& Current();

    void Enter() { ++depth_; }
    void Leave();
    bool Active() const { return depth_ > 0; }

    // The names of `dir` (known: its stat, when the caller has it); null when it cannot be read.
    FolderNames* NamesOf(const std::filesystem::path& dir, const struct stat* known);
    // "C:\folder\name" whose folder path is remembered: the name is found in the index, and only a
    // name that is there is looked at on disk. None when the folder path is not remembered.
    std::optional<HostFile> Lookup(std::string_view windows);
    // The folder of the drive-absolute path `windows`, found at `host` (st: its stat), is
    // remembered when it is a folder.
    void RememberFolder(std::string_view windows, const std::filesystem::path& host, const struct stat& st);
    // A resolution found a name missing in this folder.
    void SawFolder(const std::string& host, const struct stat& st) { last_folder_ = {host, {st.st_dev, st.st_ino}}; }
    // An entry made (created) or gone at a host path.
    void Note(const std::string& host, bool created);

private:
    // A folder named in Windows form, as resolved once in the scope.
    struct ResolvedFolder {
        std::filesystem::path host;
        FolderKey key;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using Resolved = std::unordered_map<std::string, ResolvedFolder, StringHash, std::equal_to<>>;
    void ForgetPaths() {
        resolved_.clear();
        last_used_ = {};
        last_folder_.path.clear();
    }

    int depth_ = 0;
    std::unordered_map<FolderKey, FolderNames, FolderKeyHash> folders_;
    // Absolute Windows folder paths (as written) -> their folder, for the folders whose names are
    // indexed: a file in one is looked up in the index alone.
    Resolved resolved_;
    // The folder path of the last lookup and its names (items of one folder follow each other):
    // found again without hashing its path.
    struct {
        const Resolved::value_type* folder = nullptr;
        FolderNames* names = nullptr;
    } last_used_;
    // The folder in which a name was last found missing, as it was seen then.
    struct {
        std::string path;
        FolderKey key{};
    } last_folder_;
    // The last name that a lookup found missing, as the host path it gave: when that file is made
    // next, its folder's names take it without working the path out again.
    struct {
        std::string path;
        FolderNames* names = nullptr;
        std::string upper;
        std::size_t name_at = 0;  // where the name starts in path
    } last_missing_;
};

}  // namespace platform::detail
