// The writer of one update: rewrites the archive from the first changed item (copying the old
// items from a saved tail, storing the new ones) and puts the old file back when it cannot finish.
// Internal to the archive component.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/journal.h"

namespace archiver {

class TZABaseArchiver::Writer {
public:
    explicit Writer(TZABaseArchiver& a);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The whole of WriteArchive after the update count went to 0.
    void Run();

    // Stores pending item index at the archive's current position. False when it was cancelled
    // or failed; a failure's answer is left in action.
    bool StoreItem(int index, TZAAction& action);

private:
    enum class Stored { Done, Cancelled, NeedsZip64Extra };
    struct Source;

    Stored StoreOnce(TZADirItem& item, bool force_extra);
    bool CompressItem(TZAStream* source, std::uint64_t size, TZADirItem& item, std::uint64_t& written);
    // The steps of storing and coding: a file to code an item into before it goes onto volumes
    // (open, and already without a name, so that nothing is left behind should the process die);
    // the coded item put onto the volumes, its header whole on one of them (the item's disk and
    // offset are where the header landed); the progress of the item and of the write (true when a
    // handler cancelled); the item's sizes, CRC and ZIP64 flag once its data is coded.
    std::unique_ptr<TZAFileStream> OpenCodingFile();
    // The local header as written before the data (sizes and CRC filled in once it is coded); the
    // item takes its version numbers.
    TZALocalHeader FirstLocalHeader(TZADirItem& item, bool has_source, std::uint64_t size, bool extra) const;
    void PlaceOnVolumes(TZADirItem& item, TZAFileStream& coded, std::size_t header_length);
    bool CodingProgress(const TZADirItem& item, std::uint64_t read);
    void RecordCoded(TZADirItem& item, std::uint64_t size, std::uint64_t written, std::uint32_t final_crc);
    void WriteCoded(std::span<const std::uint8_t> data, std::uint64_t& written, bool& short_write);

    // The steps of Run: the pending items counted (gives the operation of the first, delete when
    // none), what the directory manager knows of the file kept for a restore, the items written
    // from the first changed one (gives the last failure's answer), the batch ended.
    TZAProcessOperation CountPending();
    void RememberDirectory();
    TZAAction WriteItems(int first);
    void EndBatch();

    int FirstChangedIndex() const;
    // `first`: the first item that is not its old entry unchanged (FirstChangedIndex).
    void MapOldItems(int first);
    std::int64_t ComputeCut(int& first) const;
    void SaveTail();
    void DiscardTail();  // the archive as it is now stands: the journal goes
    void CloseTail();    // the saved tail is let go of; a journal stays on disk
    void ReportOverall(TZAProcessOperation operation, double progress, bool& cancel);
    void Restore();
    void RestoreVolumes();
    void CopyOldItem(int index, int old_index, bool revert);
    std::uint64_t OldRecordLength(const TZADirItem& old, std::int64_t at, std::uint16_t& name_length) const;
    void SetOffset(TZADirItem& item, std::uint64_t position) const;
    void DeleteMovedSources();
    TZAStream& out() { return *a_.archive_stream_; }
    TZADirManager& dm() { return *a_.dir_manager_; }

    TZABaseArchiver& a_;
    const RunScope run_scope_;  // the coding buffers live as long as the writer
    std::int64_t cut_ = 0;
    // The saved tail: in the journal beside a file archive, in memory otherwise (an archive in
    // memory, or a new one going onto volumes, whose tail is at most a stub's few bytes).
    std::unique_ptr<TZAJournal> journal_;
    std::unique_ptr<TZAStream> memory_tail_;
    TZAStream* tail_ = nullptr;
    double overall_ = 0.0;  // the last overall progress reported: it never goes back
    std::optional<EZAException> abort_error_;  // the failure whose answer was abort
    std::vector<int> old_index_;  // for each working item, the old entry it came from (-1: none)
    TZAStream* dest_ = nullptr;   // where the item being stored is coded to
    bool volume_phase_ = false;   // the item being stored is going onto the volumes

    // What the directory manager knew of the file before, for a restore.
    TZAEndRecord saved_end_;
    TZAZip64EndRecord saved_zip64_end_;
    TZAZip64Locator saved_locator_;
    bool saved_zip64_present_ = false;
    std::string saved_comment_;
    std::int64_t saved_directory_start_ = 0;
};

}  // namespace archiver
