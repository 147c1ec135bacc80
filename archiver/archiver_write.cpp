// Writing the archive at the end of an update: everything before the first changed item stays as
// it is, the rest of the old file is saved to the journal beside it, the archive is cut there and
// the remaining items are copied back or stored anew, then the directory is written. Whatever goes
// wrong before the directory is complete puts the old file back byte for byte, in this process or,
// when it dies, at the next opening of the archive (see journal.h).
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "archiver/hostpath.h"
#include "archiver/writer.h"

namespace archiver {
namespace {
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;

bool is_local_signature(std::uint32_t s) { return s == sig::kLocal || s == sig::kLocalFamily; }

std::int64_t to_signed(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}
}  // namespace

void TZABaseArchiver::WriteArchive() {
    if (update_count_ <= 0) return;
    update_count_ = 0;
    if (!dir_manager_ || !archive_stream_) return;
    Writer(*this).Run();
}

TZABaseArchiver::Writer::Writer(TZABaseArchiver& a) : a_(a), run_scope_(a) {}

TZABaseArchiver::Writer::~Writer() { CloseTail(); }

int TZABaseArchiver::Writer::FirstChangedIndex() const {
    const auto& items = a_.dir_manager_->Items;
    const auto& old = a_.dir_manager_->OldItems;
    const int n = std::min(items.Count(), old.Count());
    for (int i = 0; i < n; ++i) {
        const auto& it = items.ItemRef(i);
        const auto& o = old.ItemRef(i);
        // The same name at the same place is the same item only when it is the same entry of the
        // file (two entries may share a name).
        if (it.Pending || it.StoredName != o.StoredName || it.local_header_offset() != o.local_header_offset()) return i;
    }
    return n;
}

void TZABaseArchiver::Writer::MapOldItems(int first) {
    const auto& items = a_.dir_manager_->Items;
    const auto& old = a_.dir_manager_->OldItems;
    old_index_.assign(static_cast<std::size_t>(items.Count()), -1);
    std::vector<bool> claimed(static_cast<std::size_t>(old.Count()), false);
    // The items before the first change are their old entries, in order (each would claim the
    // first unclaimed entry of its name at its offset: its own).
    for (int i = 0; i < first; ++i) {
        old_index_[static_cast<std::size_t>(i)] = i;
        claimed[static_cast<std::size_t>(i)] = true;
    }
    // The old entries of each name after those, in their order: a large archive is not searched
    // whole per item.
    std::unordered_map<std::string_view, std::vector<int>> by_name;
    for (int j = first; j < old.Count(); ++j) by_name[old.ItemRef(j).StoredName].push_back(j);
    auto claim = [&](int i, const std::string& name, bool by_offset) {
        const auto& it = items.ItemRef(i);
        int fallback = -1;
        auto same = by_name.find(name);
        if (same == by_name.end()) return;
        for (int j : same->second) {
            if (claimed[static_cast<std::size_t>(j)]) continue;
            if (!by_offset || old.ItemRef(j).local_header_offset() == it.local_header_offset()) {
                fallback = j;
                break;
            }
            if (fallback < 0) fallback = j;
        }
        if (fallback >= 0) {
            claimed[static_cast<std::size_t>(fallback)] = true;
            old_index_[static_cast<std::size_t>(i)] = fallback;
        }
    };
    // Items that keep their data are found by their entry first; pending ones then take the old
    // entry of their name that is left (the version a skipped item goes back to).
    for (int i = first; i < items.Count(); ++i) {
        const auto& it = items.ItemRef(i);
        if (it.Pending && it.Operation != op::kRename) continue;
        const bool renamed = it.Pending && it.Operation == op::kRename && !it.OldName.empty();
        claim(i, renamed ? it.OldName : it.StoredName, true);
    }
    for (int i = first; i < items.Count(); ++i) {
        const auto& it = items.ItemRef(i);
        if (!it.Pending || it.Operation == op::kRename) continue;
        claim(i, it.OldName.empty() ? it.StoredName : it.OldName, false);
    }
}

std::int64_t TZABaseArchiver::Writer::ComputeCut(int& first) const {
    const auto& old = a_.dir_manager_->OldItems;
    const std::int64_t size = a_.archive_stream_->Size();
    std::int64_t directory = std::clamp<std::int64_t>(a_.dir_manager_->DirectoryStart, 0, size);
    for (;;) {
        std::int64_t cut = directory;
        for (int j = first; j < old.Count(); ++j) cut = std::min(cut, to_signed(old.ItemRef(j).local_header_offset()));
        // An entry kept in place must lie before the cut; one that lies behind it (directory order
        // other than the order in the file) is rewritten with everything after it.
        int behind = -1;
        for (int j = 0; j < first && j < old.Count(); ++j)
            if (to_signed(old.ItemRef(j).local_header_offset()) >= cut) {
                behind = j;
                break;
            }
        if (behind < 0) return std::max<std::int64_t>(cut, 0);
        first = behind;
    }
}

void TZABaseArchiver::Writer::SaveTail() {
    auto* file = dynamic_cast<TZAFileStream*>(a_.archive_stream_.get());
    if (file && !a_.multi_volume()) {
        // Raises the system's reason when the journal cannot be made; the archive is not cut then.
        journal_ = std::make_unique<TZAJournal>(*file, cut_);
        tail_ = &journal_->Tail();
        return;
    }
    memory_tail_ = std::make_unique<TZAMemoryStream>();
    out().Seek(cut_);
    memory_tail_->CopyFrom(out(), -1);
    if (memory_tail_->Size() != out().Size() - cut_) throw EZAStreamError("Stream read error");
    tail_ = memory_tail_.get();
}

void TZABaseArchiver::Writer::DiscardTail() {
    if (journal_) journal_->Remove();
    CloseTail();
}

void TZABaseArchiver::Writer::CloseTail() {
    tail_ = nullptr;
    journal_.reset();
    memory_tail_.reset();
}

void TZABaseArchiver::Writer::ReportOverall(TZAProcessOperation operation, double progress, bool& cancel) {
    overall_ = std::max(overall_, std::clamp(progress, 0.0, 100.0));
    a_.DoOverallProgress(operation, phase::kRunning, cancel, overall_);
}

void TZABaseArchiver::Writer::Restore() {
    auto& m = dm();
    m.Items.Assign(m.OldItems);
    m.EndRecord = saved_end_;
    m.Zip64End = saved_zip64_end_;
    m.Zip64Locator = saved_locator_;
    m.Zip64Present = saved_zip64_present_;
    m.ArchiveComment = saved_comment_;
    m.DirectoryStart = saved_directory_start_;
    if (a_.multi_volume() && (!a_.archive_stream_ || a_.created_volumes_.size() > 1)) {
        RestoreVolumes();
        return;
    }
    if (!a_.archive_stream_) return;
    if (tail_) {
        try {
            out().SetSize(cut_);
            out().Seek(cut_);
            tail_->Seek(0);
            out().CopyFrom(*tail_, -1);
            // The old archive is durable again before its journal goes.
            if (!out().Flush()) throw EZAStreamError("Stream write error");
        } catch (...) {
            // The old items could not be put back: their journal stays on disk, and the next
            // opening of the archive puts them back.
            CloseTail();
            throw;
        }
        DiscardTail();
    } else {
        out().SetSize(cut_);
        m.WriteDirectory(true);
        out().Flush();
    }
}

// A new archive whose items went on over further volumes (or whose next volume was refused): the
// files of the further volumes are removed and the first volume holds again what it held before.
// Split files lie in one folder and are all reached; the disks of a spanned set that were taken
// out are not, so only the file on the disk in the drive is removed, and the archive is closed.
void TZABaseArchiver::Writer::RestoreVolumes() {
    auto& created = a_.created_volumes_;
    a_.SetArchiveStream(nullptr);
    std::error_code ec;
    if (a_.spanning_mode_ == TZASpanningMode::smSplitting && !created.empty()) {
        for (std::size_t k = 1; k < created.size(); ++k)
            if (to_host(created[k]) != to_host(created[0])) std::filesystem::remove(to_host(created[k]), ec);
        created.resize(1);
        a_.SetArchiveStream(
            std::make_unique<TZAFileStream>(to_host(created[0]), kModeReadWrite | kModeShareDenyNone, TZAShareLock::kByMode));
        a_.volume_file_name_ = created[0];
        a_.volume_info_.SetFirst(true);
        out().SetSize(cut_);
        out().Seek(cut_);
        if (tail_) {
            tail_->Seek(0);
            out().CopyFrom(*tail_, -1);
        }
        DiscardTail();
        return;
    }
    if (created.size() > 1) std::filesystem::remove(to_host(created.back()), ec);
    DiscardTail();
    created.clear();
    a_.active_ = false;
}

void TZABaseArchiver::Writer::SetOffset(TZADirItem& item, std::uint64_t position) const {
    if (position >= a_.zip64_threshold_) {
        item.Zip64 = true;
        item.LocalHeaderOffset = kSaturated32;
    } else {
        item.LocalHeaderOffset = static_cast<std::uint32_t>(position);
    }
    item.LocalHeaderOffset64 = position;
}

// Bytes of an old entry in the tail: its local header, name and extra field as that header gives
// them (the directory's extra length may differ), the data, and the data descriptor when flag bit
// 3 says one follows.
std::uint64_t TZABaseArchiver::Writer::OldRecordLength(const TZADirItem& old, std::int64_t at,
                                                       std::uint16_t& name_length) const {
    const std::int64_t tail_size = tail_->Size();
    std::array<std::uint8_t, kLocalHeaderSize> raw{};
    if (at < 0 || at + static_cast<std::int64_t>(kLocalHeaderSize) > tail_size) throw EZAException(err::kWriteIndex, a_.Name);
    tail_->Seek(at);
    tail_->ReadBuffer(raw);
    const auto h = TZALocalHeader::Parse(raw);
    if (!is_local_signature(h.Signature)) throw EZAException(err::kWriteIndex, a_.Name);
    name_length = h.NameLength;
    const std::uint64_t data = old.compressed_size();
    std::uint64_t length = kLocalHeaderSize + h.NameLength + h.ExtraLength;
    if (data > static_cast<std::uint64_t>(tail_size) || length + data > static_cast<std::uint64_t>(tail_size - at))
        throw EZAException(err::kWriteIndex, a_.Name);
    length += data;
    if (h.Flags & kDescriptorFlag) {
        // Signature or not, 32- or 64-bit sizes: the form whose CRC and sizes are the entry's.
        std::array<std::uint8_t, 24> d{};
        const std::int64_t from = at + static_cast<std::int64_t>(length);
        const std::size_t avail = static_cast<std::size_t>(std::min<std::int64_t>(24, tail_size - from));
        tail_->Seek(from);
        tail_->ReadBuffer(std::span(d.data(), avail));
        const bool signed_form = avail >= 4 && load_le32(d.data()) == kDescriptorSignature;
        const std::size_t skip = signed_form ? 4 : 0;
        auto fits = [&](std::size_t width) {
            const std::size_t n = skip + 4 + 2 * width;
            if (n > avail) return false;
            const std::uint8_t* p = d.data() + skip;
            const std::uint64_t c = width == 8 ? load_le64(p + 4) : load_le32(p + 4);
            const std::uint64_t u = width == 8 ? load_le64(p + 4 + width) : load_le32(p + 4 + width);
            return load_le32(p) == old.Crc32 && c == old.compressed_size() && u == old.uncompressed_size();
        };
        std::size_t n = skip + 12;
        if (fits(4))
            n = skip + 12;
        else if (fits(8))
            n = skip + 20;
        else if (old.Zip64 && skip + 20 <= avail)
            n = skip + 20;
        if (n > avail) throw EZAException(err::kWriteIndex, a_.Name);
        length += n;
    }
    return length;
}

void TZABaseArchiver::Writer::CopyOldItem(int index, int old_index, bool revert) {
    auto& items = dm().Items;
    if (old_index < 0 || old_index >= dm().OldItems.Count()) throw EZAException(err::kWriteIndex, a_.Name);
    const TZADirItem old = dm().OldItems.ItemRef(old_index);
    auto& item = items.ItemRef(index);
    // An item that was not stored goes back to its old version, record and all.
    if (revert) item = old;
    const bool rename = item.Pending && item.Operation == op::kRename;
    const std::int64_t at = to_signed(old.local_header_offset()) - cut_;
    std::uint16_t old_name_length = 0;
    const std::uint64_t length = OldRecordLength(old, at, old_name_length);
    SetOffset(item, static_cast<std::uint64_t>(out().Position()));
    tail_->Seek(at);
    if (rename) {
        std::array<std::uint8_t, kLocalHeaderSize> raw{};
        tail_->ReadBuffer(raw);
        auto h = TZALocalHeader::Parse(raw);
        const std::string name = ItemNameBytes(item, a_.Options.OEMFileNames,
                                               NameIsEncrypted(dm().EndRecord.Signature, h.VersionNeeded, h.Flags));
        h.Flags = static_cast<std::uint16_t>((h.Flags & ~kUtf8NameFlag) | (item.Flags & kUtf8NameFlag));
        h.NameLength = static_cast<std::uint16_t>(name.size());
        out().WriteBuffer(h.Serialize());
        out().WriteBuffer({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
        tail_->Seek(at + static_cast<std::int64_t>(kLocalHeaderSize) + old_name_length);
        out().CopyFrom(*tail_, static_cast<std::int64_t>(length - kLocalHeaderSize - old_name_length));
        item.NameLength = h.NameLength;
    } else {
        out().CopyFrom(*tail_, static_cast<std::int64_t>(length));
    }
}

void TZABaseArchiver::Writer::DeleteMovedSources() {
    auto& items = dm().Items;
    for (int i = 0; i < items.Count(); ++i) {
        const auto& it = items.ItemRef(i);
        if (!it.Pending || it.Operation != op::kMove) continue;
        TZAAction action = action::kSkip;
        do {
            action = action::kSkip;
            if (it.is_directory()) break;
            std::error_code ec;
            const bool removed = std::filesystem::remove(
                it.SourceHostPath.empty() ? to_host(it.SourcePath) : std::filesystem::path(it.SourceHostPath), ec);
            if (!removed || ec) {
                EZAException e(err::kCannotDelete, a_.Name, {it.SourcePath});
                a_.DoProcessFileFailure(it.SourcePath, it.Operation, e.NativeError(), e.ErrorCode(), e.what(), action);
            }
        } while (action == action::kRetry);
        // The archive is complete by now: an abort only stops the deletions.
        if (action == action::kAbort) break;
    }
}

void TZABaseArchiver::Writer::Run() {
    auto& m = dm();
    auto& items = m.Items;
    auto& old = m.OldItems;
    const TZAProcessOperation operation = CountPending();
    int first = FirstChangedIndex();
    // Nothing changed: a set of volumes stays as it is; a single file gets its directory written
    // again like after any update.
    if (first == items.Count() && items.Count() == old.Count() && a_.multi_volume()) return;

    // The volumes of a multi-volume archive are written once, by the update that creates it: every
    // volume but the last is closed for good. A set read from disk, or one whose directory is
    // written already, is not changed.
    if (a_.multi_volume() && (a_.open_mode_ != kModeCreate || old.Count() > 0 || m.EndRecordFound)) {
        items.Assign(old);
        throw EZAException(err::kMultiVolumeOutsideUpdate, a_.Name);
    }
    a_.DoOverallProgress(operation, phase::kStart, a_.cancel_, 0.0);
    if (a_.cancel_) {
        items.Assign(old);
        return;
    }
    RememberDirectory();
    MapOldItems(first);
    cut_ = ComputeCut(first);
    // Everything from the cut is saved, also when only the directory lies there, so that a
    // restore gives back the very same bytes.
    SaveTail();
    out().SetSize(cut_);
    out().Seek(cut_);
    a_.volume_info_.SetFirst(true);

    TZAAction action = action::kSkip;
    try {
        action = WriteItems(first);
        if (!a_.cancel_ && action != action::kAbort) {
            m.WriteDirectory(true);
            // The new archive is durable before its journal goes: from here on it stands.
            if (!out().Flush()) throw EZAStreamError("Stream write error");
            DiscardTail();
        }
    } catch (...) {
        Restore();
        throw;
    }
    if (a_.cancel_ || action == action::kAbort) {
        Restore();
        // An abort answered to a failure reaches the caller; a cancellation does not.
        if (action == action::kAbort && abort_error_) throw *abort_error_;
        return;
    }
    DeleteMovedSources();
    bool cancel = false;
    a_.DoOverallProgress(operation, phase::kEnd, cancel, 100.0);
    EndBatch();
}

TZAProcessOperation TZABaseArchiver::Writer::CountPending() {
    auto& items = dm().Items;
    a_.processed_count_ = 0;
    a_.total_count_ = 0;
    a_.cancel_ = false;
    a_.progress_enabled_ = true;
    TZAProcessOperation operation = op::kDelete;
    for (int i = 0; i < items.Count(); ++i)
        if (items.ItemRef(i).Pending) {
            if (a_.total_count_ == 0) operation = items.ItemRef(i).Operation;
            ++a_.total_count_;
        }
    return operation;
}

void TZABaseArchiver::Writer::RememberDirectory() {
    const auto& m = dm();
    saved_end_ = m.EndRecord;
    saved_zip64_end_ = m.Zip64End;
    saved_locator_ = m.Zip64Locator;
    saved_zip64_present_ = m.Zip64Present;
    saved_comment_ = m.ArchiveComment;
    saved_directory_start_ = m.DirectoryStart;
}

TZAAction TZABaseArchiver::Writer::WriteItems(int first) {
    auto& items = dm().Items;
    TZAAction action = action::kSkip;
    for (int i = first; i < items.Count() && !a_.cancel_;) {
        bool stored = true;
        const std::int64_t start = out().Position();
        do {
            action = action::kSkip;
            stored = true;
            auto& it = items.ItemRef(i);
            if (it.Pending && it.Operation != op::kRename && it.Operation != op::kOther7 &&
                it.Operation != op::kOther8)
                stored = StoreItem(i, action);
            else
                CopyOldItem(i, old_index_[static_cast<std::size_t>(i)], false);
            // What a failed or cancelled attempt wrote goes away before anything else is written
            // (across volumes an item reaches them only whole, or the write is aborted).
            if (!stored && !a_.multi_volume()) {
                out().SetSize(start);
                out().Seek(start);
            }
        } while (!stored && action == action::kRetry && !a_.cancel_);
        if (action == action::kAbort || a_.cancel_) break;
        if (stored) {
            // Only the items of the batch count towards the progress; those copied as they
            // were are not part of it.
            if (items.ItemRef(i).Pending) ++a_.processed_count_;
            ++i;
            continue;
        }
        // Skipped: an item the old archive holds keeps its old version (and, for a move, its
        // source file); a new one is dropped.
        const int o = old_index_[static_cast<std::size_t>(i)];
        if (o >= 0 && items.ItemRef(i).Operation != op::kAdd) {
            CopyOldItem(i, o, true);
            ++i;
        } else {
            items.Delete(i);
            old_index_.erase(old_index_.begin() + i);
        }
    }
    return action;
}

void TZABaseArchiver::Writer::EndBatch() {
    auto& items = dm().Items;
    // The archive was flushed once its directory was written (FlushBuffers asks for no more).
    for (int i = 0; i < items.Count(); ++i) {
        auto& it = items.ItemRef(i);
        it.Pending = false;
        it.OldName.clear();
        it.SourceStream.reset();
    }
    // The old directory serves only while a batch is written; the next batch copies its own.
    dm().OldItems.SetCount(0);
}

}  // namespace archiver
