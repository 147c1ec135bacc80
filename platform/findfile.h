// Directory search with the Windows mask rules and attribute bits (FindFirst / FindNext).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fileattr.h"

namespace platform {

// The search attributes of the run-time library; the bits are those of platform/fileattr.h.
constexpr std::uint32_t faReadOnly = kAttrReadOnly;
constexpr std::uint32_t faHidden = kAttrHidden;
constexpr std::uint32_t faSysFile = kAttrSystem;
constexpr std::uint32_t faVolumeID = kAttrVolume;
constexpr std::uint32_t faDirectory = kAttrDirectory;
constexpr std::uint32_t faArchive = kAttrArchive;
constexpr std::uint32_t faAnyFile = 0x3F;

// The file system's mask rules: "*" any run, "?" one character (or none at the end of the name or
// before its dot), "*.*" every name, "*." names without an extension; case is ignored.
bool match_windows_mask(std::string_view mask, std::string_view name);
// The same rules for a name as the host holds it: a character that Windows-1252 cannot spell is
// covered by a "*" alone, never by a "?" that would stand for it.
bool match_host_name(std::string_view mask, std::string_view host_name);

struct TSearchRec {
    std::string Name;  // Windows-1252 ("?" for a character it lacks)
    std::string HostName;  // the name as the host holds it (UTF-8 bytes, or whatever bytes it has)
    std::int64_t Size = 0;
    std::uint32_t Attr = 0;
    std::int64_t Time = 0;  // seconds since the epoch, local
    // Remaining matches, taken by FindNext.
    std::shared_ptr<std::vector<TSearchRec>> pending;
};

// 0 when a match was found, else an error code (18: no more files, 3: path not found).
int FindFirst(std::string_view windows_mask_path, std::uint32_t attr, TSearchRec& rec);
// The same in a folder given by its host path (one whose name Windows-1252 cannot spell).
int FindFirstIn(const std::filesystem::path& host_dir, std::string_view mask, std::uint32_t attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

// One search from FindFirst to FindClose: the search is closed when the object leaves its scope,
// also when the work done on a match throws.
//   for (DirectorySearch s("*.txt", faAnyFile); s.found(); s.next()) use(s->Name);
class DirectorySearch {
public:
    DirectorySearch(std::string_view windows_mask_path, std::uint32_t attr)
        : result_(FindFirst(windows_mask_path, attr, rec_)) {}
    ~DirectorySearch() { FindClose(rec_); }
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    bool found() const { return result_ == 0; }
    bool next() { return (result_ = FindNext(rec_)) == 0; }
    int result() const { return result_; }  // the code of the last FindFirst / FindNext
    const TSearchRec& rec() const { return rec_; }
    const TSearchRec* operator->() const { return &rec_; }

private:
    TSearchRec rec_;
    int result_;
};

}  // namespace platform
