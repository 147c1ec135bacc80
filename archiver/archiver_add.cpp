// Adding and updating files: masks walked on disk from the base folder, exclusions, confirmation
// and overwrite rules, and the directory items that EndUpdate will store.
//
// The process's current directory is never changed: the expanded base folder stands in for it
// wherever a mask or a name is taken relative to the current directory.
#include <ctime>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/lock.h"
#include "archiver/masks.h"
#include "archiver/names.h"
#include "platform/dostime.h"
#include "platform/fileattr.h"
#include "platform/findfile.h"
#include "platform/text.h"

namespace archiver {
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
std::uint32_t file_dos_time(const std::string& path) {
    auto t = platform::file_mtime(to_host(path));
    return platform::to_dos_datetime(t ? *t : std::time(nullptr));
}
}  // namespace

// One adding run: the walk over the disk for a list of masks.
class TZABaseArchiver::Adder {
public:
    Adder(TZABaseArchiver& a, std::uint16_t search_attr, bool move, const std::vector<std::string>& exclusions)
        : a_(a), search_attr_(search_attr), move_(move), exclusions_(exclusions), cwd_(ExpandPathIn(a.BaseDir, {})) {}

    void AddMask(const std::string& dir, const std::string& base, const std::string& mask, bool recurse) {
        const ResolvedMask f = resolve_mask(mask, dir);
        if (f.full.empty()) return;
        if (mask == f.full && !has_wildcard(f.full) && FileExists(f.full)) {
            const std::uint32_t attrs = platform::file_attributes(to_host(f.full)).value_or(0x20);
            ConsiderFile(ExtractFileName(f.full), attrs, ExtractFilePath(f.full), base);
            return;
        }
        const std::uint32_t files_attr = search_attr_ & ~kDirectoryBit;
        {
            platform::TSearchRec rec;
            const std::string folder = ExtractFilePath(f.full);
            for (int rc = platform::FindFirst(f.full, files_attr, rec); rc == 0; rc = platform::FindNext(rec))
                if ((rec.Attr & files_attr) != 0 && (rec.Attr & kDirectoryBit) == 0)
                    ConsiderFile(rec.Name, rec.Attr, folder, base);
            platform::FindClose(rec);
        }
        if (!(search_attr_ & kDirectoryBit) && !recurse) return;
        std::string p = ExtractFilePath(f.full);
        if (lower(ExpandFileName(p, cwd_)).find(lower(dir)) == std::string::npos && f.relative)
            p = IncludeTrailingBackslash(dir);
        std::vector<std::string> folders;
        {
            platform::TSearchRec rec;
            for (int rc = platform::FindFirst(p + "*", 18, rec); rc == 0; rc = platform::FindNext(rec))
                if ((rec.Attr & kDirectoryBit) && rec.Name != "." && rec.Name != "..") folders.push_back(rec.Name);
            platform::FindClose(rec);
        }
        for (const auto& name : folders) {
            const std::string sub = p + name;
            bool excluded = false;
            for (const auto& m : exclusions_)
                if (!m.empty() && MaskMatchesPath(sub, m, true)) excluded = true;
            if (excluded) continue;
            if ((search_attr_ & kDirectoryBit) && (MatchFileMask(sub, f.full) || MatchFileMask(sub + ".", f.full))) {
                if (ConsiderFile(name, kDirectoryBit, p, base)) AddMask(sub, base, "*.*", true);
            } else if (recurse) {
                if (!has_separator(mask))
                    AddMask(sub, base, mask, true);
                else if (has_wildcard(mask))
                    AddMask(sub, base, ExtractFileName(f.full), true);
            }
        }
    }

private:
    bool ConsiderFile(const std::string& entry, std::uint32_t attrs, const std::string& dir, const std::string& base) {
        const bool is_dir = (attrs & kDirectoryBit) != 0;
        std::string path = IncludeTrailingBackslash(ExpandFileName(dir, cwd_)) + entry;
        if (is_dir) path = IncludeTrailingBackslash(path);
        for (const auto& m : exclusions_)
            if (!m.empty() && MaskMatchesPath(path, m, is_dir)) return false;
        AddFoundFile(path, base, is_dir);
        return true;
    }

    void AddFoundFile(const std::string& path, const std::string& base, bool is_dir) {
        bool confirm = true;
        a_.DoConfirmProcessFile(path, move_ ? op::kMove : op::kAdd, confirm);
        if (!confirm) return;
        const int index = a_.AddOrReplaceItem(path, base);
        if (index < 0) return;
        auto& item = a_.dir_manager_->Items.ItemRef(index);
        if (move_) item.Operation = op::kMove;
        for (const auto& line : a_.no_compression_masks_) {
            if (line.empty() || !MaskMatchesPath(path, line, is_dir)) continue;
            item.ItemCompressionMode = 0;
            item.Method = (a_.new_item_method_ != 0 && a_.new_item_method_ != 8) ? 255 : 0;
            break;
        }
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
    for (const auto& mask : masks) adder.AddMask(base, base, mask, recurse);
}

int TZABaseArchiver::AddOrReplaceItem(const std::string& path, const std::string& base) {
    const bool is_dir = DirectoryExists(path);
    std::string name = MakeStoredName(path, base, Options.StorePath);
    if (is_dir && !name.empty() && name.back() != '/') name += '/';
    std::uint32_t attrs = 32;
    if (is_dir)
        attrs = kDirectoryBit;
    else if (auto a = platform::file_attributes(to_host(ExcludeTrailingBackslash(path))))
        attrs = *a;
    std::string comment;
    DoStoreFile(name, attrs, comment);
    if (name.empty()) return -1;  // nothing to store it under

    auto& items = dir_manager_->Items;
    int index = -1;
    if (items.FindByName(name, index)) {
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
            case TZAOverwriteMode::omIfNewer: replace = file_dos_time(path) > item_time; break;
            case TZAOverwriteMode::omIfOlder: replace = file_dos_time(path) < item_time; break;
        }
        if (!replace) return -1;
        const std::string previous = items.ItemRef(index).StoredName;
        InitItem(index, path, true);
        auto& it = items.ItemRef(index);
        it.Pending = true;
        it.SourcePath = path;
        it.Operation = op::kUpdate;
        it.OldName = previous;
    } else {
        items.Add(TZADirItem{});
        index = items.Count() - 1;
        InitItem(index, path, true);
        items.ItemRef(index).Operation = op::kAdd;
    }
    auto& it = items.ItemRef(index);
    it.StoredName = name;
    it.NameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xFFFF));
    it.ExternalAttributes = attrs;
    it.Comment = comment;
    return index;
}

void TZABaseArchiver::InitItem(int index, const std::string& path, bool use_file_information) {
    std::string name = MakeStoredName(path, BaseDir, Options.StorePath);
    if (name.empty()) return;
    std::uint32_t when = platform::to_dos_datetime(std::time(nullptr));
    std::uint32_t attrs = 32;
    bool is_dir = false;
    if (use_file_information) {
        when = file_dos_time(path);
        is_dir = DirectoryExists(path);
        if (is_dir)
            attrs = kDirectoryBit;
        else if (auto a = platform::file_attributes(to_host(path)))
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

void TZABaseArchiver::ReinitItem(int index, const std::string& path) {
    if (!dir_manager_ || index < 0 || index >= dir_manager_->Items.Count()) throw EZAException(err::kUpdateItemIndex, Name);
    if (!IsUpdating()) throw EZAException(err::kUpdateNotStarted2, Name);
    const std::string previous = dir_manager_->Items.ItemRef(index).StoredName;
    InitItem(index, path, true);
    auto& it = dir_manager_->Items.ItemRef(index);
    it.Operation = op::kUpdate;
    // The name the old archive knows the item by, for keeping its old version.
    it.OldName = previous;
}

void TZABaseArchiver::UpdateItem(int index, const std::string& name, const std::string& base) {
    const auto& item = dir_manager_->Items.ItemRef(index);
    if (item.is_directory()) return;
    const std::string path = ExpandFileName(name, ExpandPathIn(base, {}));
    if (!FileExists(path)) return;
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
        case TZAOverwriteMode::omIfNewer: update = file_dos_time(path) > item_time; break;
        case TZAOverwriteMode::omIfOlder: update = file_dos_time(path) < item_time; break;
        case TZAOverwriteMode::omAlways: break;
    }
    if (update) ReinitItem(index, path);
}

}  // namespace archiver
