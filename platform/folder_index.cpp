// The folder index: each folder's names in an open-addressed table, and the shortcuts that lead a
// Windows path to its folder's names (see folder_index.h).
#include "platform/folder_index.h"

#include <algorithm>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::detail {

// A name has a key only if converting it to Windows-1252 and back gives the same bytes. A
// character Windows-1252 lacks, or bytes that are not UTF-8, fail that round trip.
std::optional<std::string> upper_key(const std::string& utf8_name) {
    std::string windows = utf8_to_cp1252(utf8_name);
    if (cp1252_to_utf8(windows) != utf8_name) return std::nullopt;
    return upper_1252(windows);
}

const std::string* FolderNames::find(std::string_view upper, std::string_view exact) const {
    const std::size_t k = locate(upper, exact, hash(upper));
    return k == kNone ? nullptr : &entries_[k].name;
}

// Only the same exact name is skipped, so "Readme" and "README" are both kept under one upper-case
// key.
void FolderNames::add(std::string upper, std::string_view name) {
    const std::uint64_t h = hash(upper);
    if (const std::size_t k = locate(upper, name, h); k != kNone && entries_[k].name == name) return;
    // The table grows once it would be more than half full. The first add makes 64 slots, and the
    // 33rd entry doubles them to 128. Marked entries still count.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    entries_.push_back({std::string(name), std::move(upper), h, false});
    place(entries_.size() - 1);
}

void FolderNames::remove(std::string_view upper, std::string_view name) {
    // Only the exact spelling is marked; other case variants under the same key stay findable.
    if (const std::size_t k = locate(upper, name, hash(upper)); k != kNone && entries_[k].name == name)
        entries_[k].removed = true;
}

// Probes linearly from the hash up to the first free slot. The stored upper half of the hash rules
// out most slots before any strings are compared.
std::size_t FolderNames::locate(std::string_view upper, std::string_view exact, std::uint64_t h) const {
    std::size_t any = kNone;
    if (slots_.empty()) return kNone;
    // mask() works only because slot counts are powers of two: 64, then doubling.
    for (std::size_t i = h & mask(); slots_[i].index != 0; i = (i + 1) & mask()) {
        if (slots_[i].hash != static_cast<std::uint32_t>(h >> 32)) continue;
        const std::size_t k = slots_[i].index - 1;
        const Entry& e = entries_[k];
        if (e.removed || e.upper != upper) continue;
        if (e.name == exact) return k;
        if (any == kNone) any = k;
    }
    return any;
}

void FolderNames::place(std::size_t entry) {
    const std::uint64_t h = entries_[entry].hash;
    std::size_t i = h & mask();
    while (slots_[i].index != 0) i = (i + 1) & mask();
    // The index is stored plus one so that 0 marks a free slot.
    slots_[i] = {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(entry + 1)};
}

void FolderNames::grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), Slot{});
    // Marked entries are placed again too; locate skips them by their flag.
    for (std::size_t k = 0; k < entries_.size(); ++k) place(k);
}

FolderIndex& FolderIndex::Current() {
    // Each thread has its own index, used without locking.
    thread_local FolderIndex index;
    return index;
}

void FolderIndex::Leave() {
    // Only the outermost scope clears. The `last_missing_.names` pointer would dangle once
    // folders_ is cleared.
    if (--depth_ > 0) return;
    folders_.clear();
    ForgetPaths();
    last_missing_.names = nullptr;
}

FolderNames* FolderIndex::NamesOf(const fs::path& dir, const struct stat* known) {
    struct stat st {};
    if (known) {
        st = *known;
    } else if (::stat(dir.c_str(), &st) != 0) {
        return nullptr;
    }
    // The folder is keyed by device and inode, so two paths to the same folder share one set of
    // names.
    FolderKey key{st.st_dev, st.st_ino};
    auto it = folders_.find(key);
    if (it != folders_.end()) return &it->second;
    FolderNames names;
    std::error_code ec;
    for (fs::directory_iterator d(dir, ec), end; !ec && d != end; d.increment(ec)) {
        std::string name = d->path().filename().string();
        if (auto upper = upper_key(name)) names.add(std::move(*upper), name);
    }
    // If reading fails partway, nothing is cached and the folder is read again next time.
    if (ec) return nullptr;
    return &folders_.emplace(key, std::move(names)).first->second;
}

std::optional<HostFile> FolderIndex::Lookup(std::string_view p) {
    if (!has_drive(p) || p.size() < 3 || !is_sep(p[2])) return std::nullopt;
    std::size_t last = p.size() - 1;
    while (!is_sep(p[last])) --last;  // there is one at 2
    const std::string_view name = p.substr(last + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::string_view folder_path = p.substr(0, last);
    // A run of lookups in one folder reuses the last entry. That pointer into resolved_ stays
    // valid until ForgetPaths, which also resets last_used_.
    if (!last_used_.folder || last_used_.folder->first != folder_path) {
        auto found = resolved_.find(folder_path);
        if (found == resolved_.end()) return std::nullopt;
        auto known = folders_.find(found->second.key);
        if (known == folders_.end()) return std::nullopt;
        last_used_ = {&*found, &known->second};
    }
    const auto* folder = last_used_.folder;
    FolderNames* const names = last_used_.names;
    // Recorded so that a later Note in this folder can use its key without calling stat.
    last_folder_.path = folder->second.host.native();
    last_folder_.key = folder->second.key;
    HostFile out;
    const std::string utf8 = cp1252_to_utf8(name);
    // The path is put together as one string: joining path objects splits each into its parts.
    std::string joined = folder->second.host.native();
    if (joined.empty() || joined.back() != '/') joined += '/';
    const std::size_t name_at = joined.size();
    std::string upper = upper_1252(name);
    // The name as stored on disk is used. Looking up "README.TXT" where disk holds "ReadMe.txt"
    // gives a path ending in "ReadMe.txt".
    const std::string* known = names->find(upper, utf8);
    if (!known) {
        joined += utf8;
        // The missing name is remembered as written, so that when Note later hears it was created,
        // it is added without working the path out again.
        last_missing_.path = joined;
        out.path = std::move(joined);
        last_missing_.names = names;
        last_missing_.upper = std::move(upper);
        last_missing_.name_at = name_at;
        return out;
    }
    last_missing_.names = nullptr;
    joined += *known;
    out.path = std::move(joined);
    struct stat st {};
    // If stat fails, `out` keeps its default that the file does not exist.
    if (::stat(out.path.c_str(), &st) == 0) take_stat(out, st);
    return out;
}

void FolderIndex::RememberFolder(std::string_view p, const fs::path& host, const struct stat& st) {
    if (!has_drive(p) || p.size() < 3 || !is_sep(p[2]) || !S_ISDIR(st.st_mode)) return;
    const std::size_t last = p.find_last_of("\\/");
    // A path ending in a separator names no entry and is not remembered.
    if (last + 1 >= p.size()) return;
    resolved_.insert_or_assign(std::string(p.substr(0, last)), ResolvedFolder{host, FolderKey{st.st_dev, st.st_ino}});
    last_used_ = {};  // the folder under that path may be another one now
}

void FolderIndex::Note(const std::string& host, bool created) {
    if (!Active() || folders_.empty()) return;
    // Fast path: the file being created is the one the last lookup found missing. Its name is
    // taken from the stored path, starting at name_at.
    if (created && last_missing_.names && host == last_missing_.path) {
        last_missing_.names->add(std::move(last_missing_.upper),
                                 std::string_view(last_missing_.path).substr(last_missing_.name_at));
        last_missing_.names = nullptr;
        return;
    }
    last_missing_.names = nullptr;
    if (!created) ForgetPaths();  // a folder may be among the names gone
    fs::path p = host;
    // Handles a host path with a trailing slash, such as "dir/sub/", so that "sub" is the name
    // noted.
    if (!p.has_filename()) p = p.parent_path();
    fs::path dir = p.parent_path();
    FolderKey key{};
    if (!dir.empty() && dir.native() == last_folder_.path) {
        key = last_folder_.key;
    } else {
        struct stat st {};
        // A bare name lies in the current directory.
        if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return;
        key = FolderKey{st.st_dev, st.st_ino};
    }
    auto it = folders_.find(key);
    // Only folders that are already indexed are kept up to date; any other folder is read whole on
    // first use.
    if (it == folders_.end()) return;
    const std::string name = p.filename().string();
    auto upper = upper_key(name);
    if (!upper) return;  // never indexed
    if (created)
        it->second.add(std::move(*upper), name);
    else
        it->second.remove(*upper, name);
}

}  // namespace platform::detail
