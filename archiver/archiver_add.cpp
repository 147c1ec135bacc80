// Adding and updating files: masks walked on disk from the base folder, exclusions, confirmation
// and overwrite rules, and the directory items that EndUpdate will store.
//
// The process's current directory is never changed: the expanded base folder stands in for it
// wherever a mask or a name is taken relative to the current directory.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <utility>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/lock.h"
#include "archiver/masks.h"
#include "archiver/names.h"
#include "platform/collate.h"
#include "platform/dostime.h"
#include "platform/fileattr.h"
#include "platform/findfile.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace archiver {
namespace fs = std::filesystem;
namespace {
constexpr std::uint32_t kDirectoryBit = 0x10;

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }
bool has_separator(std::string_view s) { return s.find_first_of("\\/") != std::string_view::npos; }

struct ResolvedMask {
    std::string full;
    bool relative = false;
};

// A mask taken against a folder (a full path).
ResolvedMask resolve_mask(const std::string& mask, const std::string& dir) {
    ResolvedMask r;
    if (mask.empty()) return r;
    const std::string expanded = ExpandFileName(dir, dir);
    if (is_sep(mask[0])) {
        if (mask.size() == 1)
            r.full = expanded;
        else if (is_sep(mask[1]))
            r.full = mask;
        else
            r.full = expanded + mask;
    } else if (mask.find(':') != std::string::npos || mask.find("..\\") != std::string::npos) {
        r.full = mask;
    } else if (mask.find("../") == std::string::npos) {
        r.relative = true;
        r.full = IncludeTrailingBackslash(expanded) + mask;
    } else {
        r.full = mask;
    }
    return r;
}

std::string lower(std::string_view s) { return platform::lower_1252(s); }

// The DOS date-time of a file, or of now when it cannot be read.
std::uint32_t file_dos_time(const fs::path& host) {
    auto t = platform::file_mtime(host);
    return platform::to_dos_datetime(t ? *t : std::time(nullptr));
}

// A name the host gives a file that Windows-1252 cannot spell (or that is not UTF-8 at all).
bool lacks_cp1252_form(std::string_view host_name) {
    return platform::cp1252_to_utf8(platform::utf8_to_cp1252(host_name)) != host_name;
}

// The host's own spelling of a stored name: the same number of last components of the host path,
// joined by "/" (a folder's trailing "/" kept).
std::string host_spelling(const std::string& name, const fs::path& host) {
    const bool dir = !name.empty() && name.back() == '/';
    const std::string_view n(name.data(), name.size() - (dir ? 1 : 0));
    auto left = static_cast<std::size_t>(std::count(n.begin(), n.end(), '/')) + 1;
    fs::path p = host.has_filename() ? host : host.parent_path();
    std::string spelled;
    for (; left > 0 && p.has_filename(); --left, p = p.parent_path())
        spelled = p.filename().string() + (spelled.empty() ? "" : "/" + spelled);
    return left > 0 ? std::string() : dir ? spelled + "/" : spelled;
}

// The name an item stands for on disk: its UTF-8 bytes as read, or its Windows-1252 name.
std::string real_name(const TZADirItem& it) {
    if (!it.Utf8Name) return platform::cp1252_to_utf8(it.StoredName);
    std::string n = it.NameBytes.substr(0, it.NameBytes.find('\0'));
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

// An item whose own name Windows-1252 cannot spell: its StoredName, with "?", names no file.
bool item_lacks_cp1252_form(const TZADirItem& it) { return it.Utf8Name && lacks_cp1252_form(real_name(it)); }
}  // namespace

// One adding run: the walk over the disk for a list of masks.
class TZABaseArchiver::Adder {
public:
    Adder(TZABaseArchiver& a, std::uint16_t search_attr, bool move, const std::vector<std::string>& exclusions)
        : a_(a), search_attr_(search_attr), move_(move), exclusions_(exclusions), cwd_(ExpandPathIn(a.BaseDir, {})) {}

    // host_dir: the folder's host path when its name (or a parent's) has no Windows-1252 form.
    void AddMask(const std::string& dir, const std::string& base, const std::string& mask, bool recurse,
                 const fs::path& host_dir = {}) {
        const ResolvedMask f = resolve_mask(mask, dir);
        if (f.full.empty()) return;
        if (mask == f.full && !has_wildcard(f.full) && FileExists(f.full)) {
            const std::uint32_t attrs = platform::file_attributes(to_host(f.full)).value_or(platform::kAttrArchive);
            ConsiderFile(ExtractFileName(f.full), attrs, ExtractFilePath(f.full), base, {});
            return;
        }
        const std::string here = IncludeTrailingBackslash(ExpandFileName(dir, dir));
        // Where a folder of the walk lies when only the host can name it (empty: its name serves).
        auto host_of = [&](const std::string& folder) {
            return !host_dir.empty() && (folder == here || folder == IncludeTrailingBackslash(dir)) ? host_dir : fs::path();
        };
        // A found entry that must be reached by its host path: in such a folder, or named so itself.
        auto host_entry = [](const fs::path& folder_host, const std::string& folder, const std::string& host_name) {
            if (!folder_host.empty()) return folder_host / host_name;
            return lacks_cp1252_form(host_name) ? to_host(folder) / host_name : fs::path();
        };
        const std::uint32_t files_attr = search_attr_ & ~kDirectoryBit;
        {
            platform::TSearchRec rec;
            const std::string folder = ExtractFilePath(f.full);
            const fs::path folder_host = host_of(folder);
            int rc = folder_host.empty() ? platform::FindFirst(f.full, files_attr, rec)
                                         : platform::FindFirstIn(folder_host, ExtractFileName(f.full), files_attr, rec);
            for (; rc == 0; rc = platform::FindNext(rec))
                if ((rec.Attr & files_attr) != 0 && (rec.Attr & kDirectoryBit) == 0)
                    ConsiderFile(rec.Name, rec.Attr, folder, base, host_entry(folder_host, folder, rec.HostName));
            platform::FindClose(rec);
        }
        if (!(search_attr_ & kDirectoryBit) && !recurse) return;
        std::string p = ExtractFilePath(f.full);
        if (lower(ExpandFileName(p, cwd_)).find(lower(dir)) == std::string::npos && f.relative)
            p = IncludeTrailingBackslash(dir);
        const fs::path p_host = host_of(p);
        // Whatever the mask makes of the folders, each one is walked once: a mask that leads back
        // to a folder already walked, or a link to a folder above, ends there.
        if (!FirstWalkOf(p_host.empty() ? (p.empty() ? fs::current_path() : to_host(p)) : p_host)) return;
        struct Folder {
            std::string name;
            std::string host_name;
            fs::path host;
        };
        std::vector<Folder> folders;
        {
            platform::TSearchRec rec;
            int rc = p_host.empty() ? platform::FindFirst(p + "*", 18, rec) : platform::FindFirstIn(p_host, "*", 18, rec);
            for (; rc == 0; rc = platform::FindNext(rec))
                if ((rec.Attr & kDirectoryBit) && rec.Name != "." && rec.Name != "..")
                    folders.push_back({rec.Name, rec.HostName, host_entry(p_host, p, rec.HostName)});
            platform::FindClose(rec);
        }
        // A folder whose name only shows like its Windows form is matched by its own name: a "?"
        // of the mask never stands for a character that Windows-1252 lacks.
        auto named_by_mask = [&](const Folder& d) {
            const std::string sub = p + d.name;
            return (MatchFileMask(sub, f.full) || MatchFileMask(sub + ".", f.full)) &&
                   (!lacks_cp1252_form(d.host_name) || platform::match_host_name(ExtractFileName(f.full), d.host_name));
        };
        for (const auto& d : folders) {
            const std::string& name = d.name;
            const fs::path& host = d.host;
            const std::string sub = p + name;
            bool excluded = false;
            for (const auto& m : exclusions_)
                if (!m.empty() && MaskMatchesPath(sub, m, true)) excluded = true;
            const fs::path sub_host = host.empty() ? to_host(sub) : host;
            if (excluded || Walked(sub_host)) continue;
            if ((search_attr_ & kDirectoryBit) && named_by_mask(d)) {
                if (ConsiderFile(name, kDirectoryBit, p, base, host)) AddMask(sub, base, "*.*", true, host);
            } else if (recurse) {
                if (!has_separator(mask))
                    AddMask(sub, base, mask, true, host);
                else if (has_wildcard(mask))
                    AddMask(sub, base, ExtractFileName(f.full), true, host);
            }
        }
    }

    // The walk of the next mask of the list starts afresh.
    void NextMask() { walked_.clear(); }

private:
    // Whether the folder (followed through links) has not been walked yet under this mask; it
    // counts as walked from now on. A folder that cannot be looked at is not walked.
    bool FirstWalkOf(const fs::path& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return false;
        return walked_.emplace(st.st_dev, st.st_ino).second;
    }
    // Whether the folder has been walked under this mask (a link to a folder above, or to one
    // walked already).
    bool Walked(const fs::path& folder) const {
        struct stat st {};
        return ::stat(folder.c_str(), &st) == 0 && walked_.count({st.st_dev, st.st_ino}) != 0;
    }

    bool ConsiderFile(const std::string& entry, std::uint32_t attrs, const std::string& dir, const std::string& base,
                      const fs::path& host) {
        const bool is_dir = (attrs & kDirectoryBit) != 0;
        std::string path = IncludeTrailingBackslash(ExpandFileName(dir, cwd_)) + entry;
        if (is_dir) path = IncludeTrailingBackslash(path);
        for (const auto& m : exclusions_)
            if (!m.empty() && MaskMatchesPath(path, m, is_dir)) return false;
        return AddFoundFile(path, base, is_dir, host);
    }

    // False when the source filter refused it: a folder it refuses is not walked either.
    bool AddFoundFile(const std::string& path, const std::string& base, bool is_dir, const fs::path& host) {
        bool confirm = true;
        a_.DoConfirmProcessFile(path, move_ ? op::kMove : op::kAdd, confirm);
        if (!confirm) return true;
        // Judged by the very file that will be read: the host path the item keeps, as opened.
        platform::OpenedFile judged;
        if (a_.SourceFilter) {
            judged = platform::open_to_judge(host.empty() ? to_host(ExcludeTrailingBackslash(path)) : host);
            if (!a_.SourceFilter(path, judged.real)) return false;
        }
        const int index = a_.AddOrReplaceItem(path, base, host);
        if (index < 0) return true;
        auto& item = a_.dir_manager_->Items.ItemRef(index);
        if (a_.SourceFilter) {
            item.SourceJudged = true;
            item.JudgedDevice = judged.identified ? judged.device : 0;
            item.JudgedInode = judged.identified ? judged.inode : 0;
        }
        if (move_) item.Operation = op::kMove;
        for (const auto& line : a_.no_compression_masks_) {
            if (line.empty() || !MaskMatchesPath(path, line, is_dir)) continue;
            item.ItemCompressionMode = 0;
            const bool own_method = a_.new_item_method_ != kMethodStored && a_.new_item_method_ != kMethodDeflated;
            item.Method = own_method ? kMethodLeftUncoded : kMethodStored;
            break;
        }
        return true;
    }

    // Whether an exclusion or no-compression mask covers a path.
    bool MaskMatchesPath(std::string path, std::string mask, bool is_dir) const {
        if (mask == "*.*") return true;
        if (is_dir) {
            path = IncludeTrailingBackslash(path);
            if (mask.back() != '*') mask = IncludeTrailingBackslash(mask);
        }
        const ResolvedMask f = resolve_mask(mask, cwd_);
        auto name_part = [](const std::string& s) {
            bool dir = !s.empty() && is_sep(s.back());
            std::string n = ExtractFileName(dir ? s.substr(0, s.size() - 1) : s);
            return dir ? n + "\\" : n;
        };
        if (f.relative) {
            const bool by_name = !has_separator(ExcludeTrailingBackslash(mask));
            const std::string rel = by_name ? name_part(path) : ExtractRelativePath(IncludeTrailingBackslash(cwd_), path);
            // A mask with folders is compared as a whole, so that "sub\*.txt" leaves the other
            // folders' files alone.
            const std::string m1 = by_name ? name_part(f.full) : ExtractRelativePath(IncludeTrailingBackslash(cwd_), f.full);
            const std::string m2 = ExtractRelativePath(IncludeTrailingBackslash(ExpandPathIn(a_.BaseDir, {})), f.full);
            return MatchFileMask(rel, m1) || MatchFileMask(rel, m2);
        }
        const std::string pd = lower(ExtractFilePath(path)), fd = lower(ExtractFilePath(f.full));
        if (pd == fd) return MatchFileMask(path, f.full);
        if (ExtractFileName(f.full) != "*.*") return false;
        const std::size_t n = f.full.size() >= 3 ? f.full.size() - 3 : 0;
        return pd.size() >= n && pd.compare(0, n, fd) == 0;
    }

    TZABaseArchiver& a_;
    std::uint16_t search_attr_;
    bool move_;
    const std::vector<std::string>& exclusions_;
    std::string cwd_;  // the expanded base folder, standing for the current directory
    std::set<std::pair<dev_t, ino_t>> walked_;  // the folders walked under the current mask
};

void TZABaseArchiver::AddFilesToArchive(const std::vector<std::string>& masks, const std::vector<std::string>& exclusions,
                                        std::uint16_t search_attr, bool recurse) {
    AddFileList(masks, search_attr, recurse, false, exclusions);
}

void TZABaseArchiver::AddFileList(const std::vector<std::string>& masks, std::uint16_t search_attr, bool recurse,
                                  bool move, const std::vector<std::string>& exclusions) {
    TZAArchiverLock lock;
    if (!dir_manager_) throw EZAException(err::kNotOpen, Name);
    Adder adder(*this, search_attr, move, exclusions);
    const std::string base = ExpandPathIn(BaseDir, {});
    for (const auto& mask : masks) {
        adder.NextMask();
        adder.AddMask(base, base, mask, recurse);
    }
}

int TZABaseArchiver::AddOrReplaceItem(const std::string& path, const std::string& base, const fs::path& host) {
    const fs::path file = host.empty() ? to_host(ExcludeTrailingBackslash(path)) : host;
    std::error_code ec;
    const bool is_dir = host.empty() ? DirectoryExists(path) : fs::is_directory(host, ec);
    std::string name = MakeStoredName(path, base, Options.StorePath);
    if (is_dir && !name.empty() && name.back() != '/') name += '/';
    std::uint32_t attrs = 32;
    if (is_dir)
        attrs = kDirectoryBit;
    else if (auto a = platform::file_attributes(file))
        attrs = *a;
    std::string comment;
    const std::string found_name = name;
    DoStoreFile(name, attrs, comment);
    if (name.empty()) return -1;  // nothing to store it under

    // A file reached by its host path keeps the host's spelling of its name (stored in UTF-8). One
    // whose name is not UTF-8 either has no name to be stored under: it fails as an item, through
    // the failure event, instead of taking another item's place.
    std::string utf8;
    if (!host.empty() && name == found_name) {
        const std::string spelled = host_spelling(name, host);
        if (spelled != platform::cp1252_to_utf8(name)) {
            if (!IsUtf8BeyondAscii(spelled) || platform::utf8_to_cp1252(spelled) != name) {
                const EZAException e(err::kCannotOpenSource, Name, {path}, "Its name on disk is not UTF-8");
                TZAAction action = action::kSkip;
                do {
                    action = action::kSkip;
                    DoProcessFileFailure(path, op::kAdd, e.NativeError(), e.ErrorCode(), e.what(), action);
                } while (action == action::kRetry);
                if (action == action::kAbort) throw e;
                return -1;
            }
            utf8 = spelled;
        }
    }
    auto& items = dir_manager_->Items;
    int index = -1;
    bool found = false;
    if (!utf8.empty()) {
        for (int i = 0; i < items.Count() && !found; ++i)
            if (items.ItemRef(i).Utf8Name && real_name(items.ItemRef(i)) == utf8) found = (index = i, true);
    } else {
        // The same name without regard to case, but never an item that only shows like it.
        for (int i = 0; i < items.Count() && !found; ++i)
            if (!item_lacks_cp1252_form(items.ItemRef(i)) &&
                platform::compare_text_locale(items.ItemRef(i).StoredName, name) == 0)
                found = (index = i, true);
    }
    if (found) {
        bool replace = false;
        const auto& old = items.ItemRef(index);
        const std::uint32_t item_time = static_cast<std::uint32_t>(old.FileDate) << 16 | old.FileTime;
        switch (Options.OverwriteMode) {
            case TZAOverwriteMode::omPrompt: {
                std::string dest = name;
                DoConfirmOverwrite(path, dest, replace);
                name = dest;
                break;
            }
            case TZAOverwriteMode::omAlways: replace = true; break;
            case TZAOverwriteMode::omNever: break;
            case TZAOverwriteMode::omIfNewer: replace = file_dos_time(file) > item_time; break;
            case TZAOverwriteMode::omIfOlder: replace = file_dos_time(file) < item_time; break;
        }
        if (!replace) return -1;
        const std::string previous = items.ItemRef(index).StoredName;
        InitItem(index, path, true, host);
        auto& it = items.ItemRef(index);
        it.Pending = true;
        it.SourcePath = path;
        it.Operation = op::kUpdate;
        it.OldName = previous;
    } else {
        items.Add(TZADirItem{});
        index = items.Count() - 1;
        InitItem(index, path, true, host);
        items.ItemRef(index).Operation = op::kAdd;
    }
    auto& it = items.ItemRef(index);
    it.StoredName = name;
    it.NameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xFFFF));
    it.ExternalAttributes = attrs;
    it.Comment = comment;
    if (!utf8.empty()) {
        it.NameBytes = utf8;
        it.NameBytesOf = name;
        it.Utf8Name = true;
    }
    return index;
}

void TZABaseArchiver::InitItem(int index, const std::string& path, bool use_file_information, const fs::path& host) {
    std::string name = MakeStoredName(path, BaseDir, Options.StorePath);
    if (name.empty()) return;
    const fs::path file = host.empty() ? to_host(path) : host;
    std::uint32_t when = platform::to_dos_datetime(std::time(nullptr));
    std::uint32_t attrs = 32;
    bool is_dir = false;
    if (use_file_information) {
        when = file_dos_time(file);
        std::error_code ec;
        is_dir = host.empty() ? DirectoryExists(path) : fs::is_directory(host, ec);
        if (is_dir)
            attrs = kDirectoryBit;
        else if (auto a = platform::file_attributes(file))
            attrs = *a;
        if (is_dir && name.back() != '/') name += '/';
    }
    const bool family = dir_manager_->EndRecord.Signature == sig::kEndFamily;
    auto& it = dir_manager_->Items.ItemRef(index);
    // The central fields start again from nothing.
    TZADirItem fresh;
    fresh.StoredName = name;
    fresh.Pending = true;
    fresh.ItemPassword = Password;
    fresh.SourcePath = path;
    fresh.SourceHostPath = host.native();
    fresh.ItemCompressionMode = is_dir ? 0 : static_cast<std::uint8_t>(compression_mode_);
    fresh.Method = new_item_method_;
    fresh.Signature = family ? sig::kCentralFamily : sig::kCentral;
    fresh.VersionNeeded = family ? kFamilyVersion20 : kVersion20;
    fresh.VersionMadeBy = kVersion20;
    fresh.Flags = Password.empty() ? 0 : 1;
    fresh.FileTime = platform::dos_time(when);
    fresh.FileDate = platform::dos_date(when);
    fresh.Crc32 = 0xFFFFFFFFu;
    fresh.NameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xFFFF));
    fresh.ExternalAttributes = attrs;
    fresh.Operation = it.Operation;
    fresh.OldName = it.OldName;
    // An item stored again under its old name keeps the bytes of that name.
    fresh.NameBytes = it.NameBytes;
    fresh.NameBytesOf = it.NameBytesOf;
    fresh.Utf8Name = it.Utf8Name;
    it = std::move(fresh);
}

void TZABaseArchiver::ReinitItem(int index, const std::string& path, const fs::path& host) {
    if (!dir_manager_ || index < 0 || index >= dir_manager_->Items.Count()) throw EZAException(err::kUpdateItemIndex, Name);
    if (!IsUpdating()) throw EZAException(err::kUpdateNotStarted2, Name);
    const std::string previous = dir_manager_->Items.ItemRef(index).StoredName;
    InitItem(index, path, true, host);
    auto& it = dir_manager_->Items.ItemRef(index);
    it.Operation = op::kUpdate;
    // The name the old archive knows the item by, for keeping its old version.
    it.OldName = previous;
}

void TZABaseArchiver::UpdateItem(int index, const std::string& name, const std::string& base) {
    const auto& item = dir_manager_->Items.ItemRef(index);
    if (item.is_directory()) return;
    const std::string path = ExpandFileName(name, ExpandPathIn(base, {}));
    // An item whose name Windows-1252 cannot spell is looked for under its own UTF-8 name.
    fs::path host;
    if (item_lacks_cp1252_form(item)) {
        const std::string own = real_name(item);
        host = to_host(ExpandPathIn(base, {})) / fs::path(std::u8string(own.begin(), own.end()));
        std::error_code ec;
        if (!fs::is_regular_file(host, ec)) return;
    } else if (!FileExists(path)) {
        return;
    }
    const std::uint32_t file_time = file_dos_time(host.empty() ? to_host(path) : host);
    if (!Options.ReplaceReadOnly && (item.ExternalAttributes & 1)) return;
    const std::uint32_t item_time = static_cast<std::uint32_t>(item.FileDate) << 16 | item.FileTime;
    bool update = true;
    switch (Options.OverwriteMode) {
        case TZAOverwriteMode::omPrompt: {
            std::string dest = name;
            update = false;
            DoConfirmOverwrite(path, dest, update);
            break;
        }
        case TZAOverwriteMode::omNever: update = false; break;
        case TZAOverwriteMode::omIfNewer: update = file_time > item_time; break;
        case TZAOverwriteMode::omIfOlder: update = file_time < item_time; break;
        case TZAOverwriteMode::omAlways: break;
    }
    if (update) ReinitItem(index, path, host);
}

}  // namespace archiver
