// Finding and selecting items, and the loop that runs one operation over the selected items.
#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/lock.h"
#include "archiver/names.h"
#include "platform/fileattr.h"
#include "platform/paths.h"

namespace archiver {
namespace {
// Removes at most one trailing '/' or '\\'; an empty string comes back empty.
std::string without_trailing_separator(std::string s) {
    if (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

// An empty mask never matches, so an item is never selected by an empty pattern.
bool match_mask(std::string_view name, std::string_view mask) { return !mask.empty() && MatchName(name, mask, true); }

// An item that has any of these four bits set passes only if the search attributes carry the same
// bit; other item bits are ignored. For example, item bits 2|4 with search bits 2 fail because bit
// 4 is missing.
bool attributes_pass(std::uint32_t item_attributes, int search_attributes) {
    for (std::uint32_t bit : {2u, 4u, 8u, 16u})
        if ((item_attributes & bit) && !(static_cast<std::uint32_t>(search_attributes) & bit)) return false;
    return true;
}

// Keeps everything up to and including the last backslash, after converting slashes, e.g.
// "a/b/c.txt" gives "a\\b\\"; a name with no separator gives an empty folder.
std::string folder_part(const std::string& name_with_slashes) {
    auto s = ToBackslashes(name_with_slashes);
    auto p = s.find_last_of('\\');
    return p == std::string::npos ? std::string() : s.substr(0, p + 1);
}
}  // namespace

// The mask is normalised to the stored-name form: the drive is dropped, backslashes become '/',
// one leading '/' is removed and the length is capped at 259 characters. The search then starts at
// item 0.
bool TZABaseArchiver::FindFirst(const std::string& file_mask, TZAArchiveItem& item, std::uint16_t search_attr) {
    std::string mask = file_mask;
    mask.erase(0, ExtractFileDrive(mask).size());
    for (char& c : mask)
        if (c == '\\') c = '/';
    if (!mask.empty() && mask[0] == '/') mask.erase(0, 1);
    if (mask.size() > 259) mask.resize(259);
    item.mask_ = mask;
    item.wildcard_ = mask.find_first_of("*?") != std::string::npos;
    item.attributes_ = search_attr;
    item.use_record_mask_ = true;
    item.index_ = 0;
    return FindMatch(item);
}

// Resumes at the slot after the last match, so the record must have been set up by FindFirst.
bool TZABaseArchiver::FindNext(TZAArchiveItem& item) {
    ++item.index_;
    return FindMatch(item);
}

// Tries the whole stored name, without one trailing separator, and then only its part after the
// last '/'. So "dir/file.txt" also matches the mask "file.txt".
bool TZABaseArchiver::NameMatches(int index, const TZAArchiveItem& record) const {
    std::string_view name = dir_manager_->Items.ItemRef(index).StoredName;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    if (match_mask(name, record.mask_)) return true;
    auto p = name.find_last_of('/');
    return match_mask(p == std::string_view::npos ? name : name.substr(p + 1), record.mask_);
}

// Without Recurse, an item's folder must equal the mask's folder exactly. A mask with no folder
// therefore only finds top-level items, while with Recurse the folder is ignored.
bool TZABaseArchiver::FindMatch(TZAArchiveItem& item) {
    if (!dir_manager_) return false;
    const auto& items = dir_manager_->Items;
    const std::string mask_folder = Options.Recurse ? std::string() : folder_part(item.mask_);
    // Clamping to 0 keeps a negative index from reaching ItemRef.
    for (int j = std::max(0, item.index_); j < items.Count(); ++j) {
        const auto& it = items.ItemRef(j);
        if (!Options.Recurse && folder_part(without_trailing_separator(it.StoredName)) != mask_folder) continue;
        if (NameMatches(j, item) && attributes_pass(it.ExternalAttributes, item.attributes_)) {
            item.index_ = j;
            FillRecord(item, j);
            return true;
        }
    }
    // Parking the index at Count makes any later FindNext fail at once as well.
    item.index_ = items.Count();
    return false;
}

void TZABaseArchiver::FillRecord(TZAArchiveItem& record, int index) const {
    const auto& it = dir_manager_->Items.ItemRef(index);
    auto name = without_trailing_separator(ToBackslashes(it.StoredName));
    record.FileName = ExtractFileName(name);
    // The path is the prefix in front of the file name, keeping its trailing backslash, or empty
    // for a top-level item.
    record.StoredPath = name.substr(0, name.size() - record.FileName.size());
    record.CompressedSize = static_cast<std::int64_t>(it.compressed_size());
    record.UncompressedSize = static_cast<std::int64_t>(it.uncompressed_size());
    if (record.UncompressedSize > 0) {
        // For example, 30 compressed of 100 uncompressed gives 70; an item that grew would come
        // out negative, so it is clamped to 0 below. An empty item is reported as 100.
        record.CompressionRate = (1.0 - static_cast<double>(record.CompressedSize) / static_cast<double>(record.UncompressedSize)) * 100.0;
        if (record.CompressionRate < 0) record.CompressionRate = 0.0;
    } else {
        record.CompressionRate = 100.0;
    }
    record.Encrypted = it.encrypted();
    record.LastModFileDate = it.FileDate;
    record.LastModFileTime = it.FileTime;
    record.CRC = it.Crc32;
    record.ExternalFileAttr = it.ExternalAttributes;
    record.Comment = it.Comment;
}

// Requires a loaded directory. Exclusions are tested with NameMatches, but the exclusion mask only
// has its backslashes converted, with no drive or leading-slash stripping.
void TZABaseArchiver::SelectItems(const std::string& mask, std::uint16_t search_attr, const std::string& exclusion_mask) {
    auto& items = dir_manager_->Items;
    items.ClearSelection();
    TZAArchiveItem excluded;
    excluded.mask_ = exclusion_mask;
    for (char& c : excluded.mask_)
        if (c == '\\') c = '/';
    TZAArchiveItem rec;
    for (bool found = FindFirst(mask, rec, search_attr); found; found = FindNext(rec))
        if (excluded.mask_.empty() || !NameMatches(rec.index_, excluded)) items.ItemRef(rec.index_).Selected = true;
}

void TZABaseArchiver::DeleteItem(int index) {
    // The index is checked before the update state, so a bad index reports the index error even
    // outside an update.
    if (!dir_manager_ || index < 0 || index >= dir_manager_->Items.Count()) throw EZAException(err::kDeleteItemIndex, Name);
    if (!IsUpdating()) throw EZAException(err::kUpdateNotStarted, Name);
    dir_manager_->Items.Delete(index);
}

TZABaseArchiver::ItemRun::ItemRun() = default;

// Only the outermost scope creates the run state and resets it on exit; nested loops share the
// same state.
TZABaseArchiver::RunScope::RunScope(TZABaseArchiver& a) : a_(a), owner_(!a.run_) {
    if (owner_) a_.run_.emplace();
}

TZABaseArchiver::RunScope::~RunScope() {
    if (owner_) a_.run_.reset();
}

void TZABaseArchiver::RunItemLoop(TZAProcessOperation operation) {
    TZAArchiverLock lock;
    const RunScope run_scope(*this);
    run().claims.reset();  // the directory may have changed since the last loop
    // Extracting looks names up in the folders it fills: their names are kept while it works.
    std::optional<platform::FolderIndexScope> folder_names;
    if (operation == op::kExtract) {
        folder_names.emplace();
        run().creation_mask = platform::creation_mask();
    }
    auto& items = dir_manager_->Items;
    current_operation_ = operation;
    processed_count_ = 0;
    total_count_ = 0;
    // The total counts the selected items before any of them are processed or deleted.
    for (int i = 0; i < items.Count(); ++i) total_count_ += items.ItemRef(i).Selected ? 1 : 0;
    cancel_ = false;
    progress_enabled_ = true;
    // Only extracting and testing report overall and per-file progress.
    const bool coding = operation == op::kExtract || operation == op::kTest;
    run().read_ahead_window = coding;
    run().ahead_stream = nullptr;
    std::optional<EZAException> abort_error;
    TZAAction action = action::kSkip;
    std::string base, base_of;

    if (coding) DoOverallProgress(operation, phase::kStart, cancel_, 0.0);
    // After a delete, i is not advanced, so the loop reads that slot again.
    for (int i = 0; !cancel_ && i < items.Count();) {
        if (!items.ItemRef(i).Selected) {
            ++i;
            continue;
        }
        bool removed = false;
        do {
            // Each attempt starts as a success; only a failure's answer can ask for another.
            action = action::kSkip;
            const std::string stored = items.ItemRef(i).StoredName;
            const std::string name = ToBackslashes(stored);
            bool confirm = true;
            DoConfirmProcessFile(name, operation, confirm);
            // A declined item leaves the action at skip, is not counted, and the loop moves on to
            // the next item.
            if (!confirm) break;
            // Worked out again only when a handler changes the base folder.
            if (BaseDir.empty() || BaseDir != base_of) {
                base_of = BaseDir;
                base = IncludeTrailingBackslash(BaseDir.empty() ? current_directory() : BaseDir);
            }
            if (coding) {
                DoFileProgress(stored, operation, 0.0, phase::kStart, cancel_);
                // A cancel raised at the start of an item skips its work and ends the loop.
                if (cancel_) break;
            }
            bool failed = false;
            try {
                switch (operation) {
                    case op::kDelete:
                        DeleteItem(i);
                        removed = true;
                        break;
                    case op::kUpdate: UpdateItem(i, name, base); break;
                    case op::kExtract: ExtractItem(i, name, base); break;
                    case op::kTest: TestItem(i, name); break;
                    default: break;
                }
            } catch (const EZAException& e) {
                failed = true;
                // The handler's answer decides what happens next: retry repeats this item, and
                // abort keeps the error so it can be rethrown after cleanup.
                DoProcessFileFailure(name, operation, e.NativeError(), e.ErrorCode(), e.what(), action);
                if (action == action::kAbort) abort_error = e;
            }
            if (coding) {
                // The end-of-file handler can raise a cancel but cannot clear one that was already
                // set.
                bool was_cancelled = cancel_;
                DoFileProgress(stored, operation, 100.0, phase::kEnd, cancel_);
                cancel_ = cancel_ || was_cancelled;
            }
            // A failed attempt is not counted, so a retried item counts once, when it finally
            // succeeds.
            if (!failed && !cancel_) ++processed_count_;
        } while (action == action::kRetry);
        if (action == action::kAbort || cancel_) break;
        if (!removed) ++i;
    }
    if (coding) {
        bool was_cancelled = cancel_;
        DoOverallProgress(operation, phase::kEnd, cancel_, 100.0);
        cancel_ = cancel_ || was_cancelled;
    }
    // A cancel or an abort rolls back the update before the saved error is thrown; the lock and
    // the run scope are released as the stack unwinds.
    if (cancel_ || action == action::kAbort) CancelUpdate();
    // An aborted item's error reaches the caller.
    if (action == action::kAbort && abort_error) throw *abort_error;
}

}  // namespace archiver
