// The archive component: TZABaseArchiver holds the behaviour, TZipArchiver is the class that is
// created (standard zip records, deflate or stored items, ZIP64 off by default).
//
// Texts and file names are Windows-1252 with "\" separators; stored names use "/".
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archiver/compression.h"
#include "archiver/dirmanager.h"
#include "archiver/errors.h"
#include "archiver/journal.h"
#include "archiver/options.h"
#include "archiver/prompts.h"
#include "archiver/stream.h"
#include "platform/tempfile.h"

namespace archiver {

enum class TZip64Mode : std::uint8_t { zmDisabled, zmAuto, zmAlways };

// Operations, failure actions and progress phases are plain numbers.
using TZAProcessOperation = std::uint8_t;
using TZAAction = std::uint8_t;
using TZAProgressPhase = std::uint8_t;
namespace op {
constexpr TZAProcessOperation kAdd = 0, kMove = 1, kDelete = 2, kUpdate = 3, kExtract = 4, kTest = 5, kRename = 6;
// Two more that an item may carry, set by operations that this archiver does not have (an archive
// written by another program's component): the writer copies such an item as it is.
constexpr TZAProcessOperation kOther7 = 7, kOther8 = 8;
}
namespace action {
constexpr TZAAction kRetry = 0, kSkip = 1, kAbort = 2;
}
namespace phase {
constexpr TZAProgressPhase kStart = 0, kRunning = 1, kEnd = 2;
}

// Attribute sets that the client passes.
constexpr std::uint16_t kAttrAllFiles = 10431;  // 0x28BF
constexpr std::uint16_t kAttrListing = 47;      // 0x2F, no directories

// Search record of FindFirst / FindNext; the caller owns it and passes the same one each time.
struct TZAArchiveItem {
    std::string FileName;    // last part of the stored name, "\" separators, no trailing "\"
    std::string StoredPath;  // folder part, ending in "\" (empty at the top)
    std::int64_t CompressedSize = 0;
    std::int64_t UncompressedSize = 0;
    double CompressionRate = 0.0;
    bool Encrypted = false;
    std::uint16_t LastModFileDate = 0;
    std::uint16_t LastModFileTime = 0;
    std::uint32_t CRC = 0;
    std::uint32_t ExternalFileAttr = 0;
    std::string Comment;

private:
    friend class TZABaseArchiver;
    int index_ = 0;
    std::string mask_;  // drive removed, "/" separators
    bool wildcard_ = false;
    int attributes_ = 0;
    bool use_record_mask_ = true;
};

class TZABaseArchiver;
using TZAFileProgressEvent = std::function<void(TZABaseArchiver& sender, const std::string& FileName, double Progress,
                                                TZAProcessOperation Operation, TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAProgressEvent = std::function<void(TZABaseArchiver& sender, double Progress, TZAProcessOperation Operation,
                                            TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAConfirmOverwriteEvent = std::function<void(TZABaseArchiver& sender, const std::string& SourceFileName,
                                                    std::string& DestFileName, bool& Confirm)>;
using TZAConfirmProcessFileEvent = std::function<void(TZABaseArchiver& sender, const std::string& FileName,
                                                      TZAProcessOperation Operation, bool& Confirm)>;
using TNotifyEvent = std::function<void(TZABaseArchiver& sender)>;
using TZAOnPasswordEvent = std::function<void(TZABaseArchiver& sender, const std::string& FileName,
                                              std::string& NewPassword, bool& SkipFile)>;
using TZAProcessFileFailureEvent =
    std::function<void(TZABaseArchiver& sender, const std::string& FileName, TZAProcessOperation Operation,
                       int NativeError, int ErrorCode, const std::string& ErrorMessage, TZAAction& Action)>;
using TZAOnRequestBlankVolumeEvent =
    std::function<void(TZABaseArchiver& sender, int VolumeNumber, std::string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestFirstVolumeEvent = std::function<void(TZABaseArchiver& sender, std::string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestLastVolumeEvent = TZAOnRequestFirstVolumeEvent;
using TZAOnRequestMiddleVolumeEvent = TZAOnRequestBlankVolumeEvent;
using TZAOnDiskFullEvent =
    std::function<void(TZABaseArchiver& sender, int VolumeNumber, const std::string& VolumeFileName, bool& Cancel)>;
using TZAOnStoreFileEvent =
    std::function<void(TZABaseArchiver& sender, std::string& FileName, std::uint32_t& FileAttr, std::string& Comment)>;
// A journal of an update that never ended (its process died) was found on opening (journal.h):
// kRestored when the archive's old contents were put back, kDiscarded when the journal was dropped
// because the archive was untouched, kSetAside when it was not this file's or was damaged and was
// moved to JournalFileName, the archive left as it is.
using TZARecoverEvent =
    std::function<void(TZABaseArchiver& sender, const std::string& JournalFileName, TZARecovery Outcome)>;
using TZAOnExtractFileEvent =
    std::function<void(TZABaseArchiver& sender, std::string& FileName, std::uint32_t& FileAttr, const std::string& Comment)>;

class TZABaseArchiver : protected TZADirContext {
public:
    TZABaseArchiver();
    ~TZABaseArchiver() override;
    TZABaseArchiver(const TZABaseArchiver&) = delete;
    TZABaseArchiver& operator=(const TZABaseArchiver&) = delete;

    // ---- published properties
    std::string Name;  // component name, the prefix of error messages
    bool ExtractCorruptedFiles = false;
    std::string Password;
    std::string FileName;
    std::string BaseDir;
    std::string TempDir;
    std::string SFXStub;
    TZAOptions Options;
    TZASpanningOptions SpanningOptions;
    // While true, an archive without an end record is opened by rebuilding its directory.
    bool AllowMissingEndRecord = true;

    TZACompressionLevel CompressionLevel() const { return compression_level_; }
    void SetCompressionLevel(TZACompressionLevel level);
    int CompressionMode() const { return compression_mode_; }
    void SetCompressionMode(int mode);  // above 9 raises 5
    std::string CurrentVersion() const;  // "2.52 "
    TZASpanningMode SpanningMode() const { return spanning_mode_; }
    void SetSpanningMode(TZASpanningMode mode);  // refused while open
    bool InMemory() const { return in_memory_; }
    void SetInMemory(bool value);
    const std::vector<std::string>& FileMasks() const { return file_masks_; }
    const std::vector<std::string>& ExclusionMasks() const { return exclusion_masks_; }
    const std::vector<std::string>& NoCompressionMasks() const { return no_compression_masks_; }
    void SetFileMasks(const std::vector<std::string>& lines) { file_masks_ = lines; }
    void SetExclusionMasks(const std::vector<std::string>& lines) { exclusion_masks_ = lines; }
    void SetNoCompressionMasks(const std::vector<std::string>& lines) { no_compression_masks_ = lines; }
    bool Active() const { return active_; }
    void SetActive(bool value);

    // ---- events
    TZAFileProgressEvent OnFileProgress;
    TZAProgressEvent OnOverallProgress;
    TZAConfirmOverwriteEvent OnConfirmOverwrite;
    TZAConfirmProcessFileEvent OnConfirmProcessFile;
    TNotifyEvent AfterOpen;
    TZAOnPasswordEvent OnPassword;
    TZAProcessFileFailureEvent OnProcessFileFailure;
    TZAOnRequestBlankVolumeEvent OnRequestBlankVolume;
    TZAOnRequestFirstVolumeEvent OnRequestFirstVolume;
    TZAOnRequestLastVolumeEvent OnRequestLastVolume;
    TZAOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TZAOnDiskFullEvent OnDiskFull;
    TZAOnStoreFileEvent OnStoreFile;
    TZAOnExtractFileEvent OnExtractFile;
    TZARecoverEvent OnRecover;
    // While set, an add takes a found file only when the filter accepts it as the system opens it
    // (its real host path, every link followed; FileName is its Windows name). The file judged is
    // the file stored: one put in its place before the archive is written fails as an item.
    std::function<bool(const std::string& FileName, const std::filesystem::path& Opened)> SourceFilter;

    // The prompt service of the default dialogs (starts as DefaultPromptService()).
    void SetPrompts(std::shared_ptr<TZAPromptService> prompts) { prompts_ = std::move(prompts); }
    TZAPromptService& Prompts() const { return *prompts_; }

    // ---- operations
    void OpenArchive();
    void OpenArchive(int mode);  // a file mode of stream.h (0 read, 2 read and write, ...), or -1 to create
    void CloseArchive();         // never raises; a failed write is kept in CloseError()
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate();  // the batch is forgotten: the items return to what they were at BeginUpdate
    void AddFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask);
    void UpdateFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask);
    void TestFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask);
    void ExtractFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask);
    bool FindFirst(const std::string& file_mask, TZAArchiveItem& item, std::uint16_t search_attr);
    bool FindNext(TZAArchiveItem& item);
    // Whether FileName holds a readable zip archive (false when it does not exist). A file that
    // cannot be opened raises what the opening raised (EZAFileInUse when another opener holds it).
    bool IsValidArchiveFile();

    // ---- state
    bool IsUpdating() const { return update_count_ > 0; }
    int UpdateCount() const { return update_count_; }
    int ProcessedCount() const { return processed_count_; }
    int TotalCount() const { return total_count_; }
    bool StandardFormat() const { return standard_format_; }
    TZip64Mode Zip64Mode() const { return zip64_mode_; }
    void SetZip64Mode(TZip64Mode mode) { zip64_mode_ = mode; }
    std::uint16_t OpenMode() const { return open_mode_; }
    std::uint16_t NewItemMethod() const { return new_item_method_; }
    const std::string& VolumeFileName() const { return volume_file_name_; }
    TZADirManager* DirManager() const { return dir_manager_.get(); }
    TZAStream* ArchiveStream() const { return archive_stream_.get(); }
    const std::string& CloseError() const { return close_error_; }
    TZAVolumeNumberInfo& VolumeInfo() { return volume_info_; }

    // ---- guards and helpers
    void CheckActive() const;
    void CheckNotUpdating() const;
    void CheckModifiable() const;
    static std::uint32_t ShareModeFlags(TZAFileShareMode mode);
    std::string MakeTempFileName() const;  // creates the file; Windows path
    void OpenArchiveStream(const std::string& name);
    std::string MakeVolumeName(const std::string& name, int volume) const;
    std::int64_t DiskFreeSpace(const std::string& name) const;
    void OpenVolume(const TZAVolumeNumberInfo& volume);
    // Writing a new archive across volumes: the archive stream and VolumeInfo follow each change of
    // volume. Reserve -1 lets the data be cut anywhere; otherwise the data (or its rest) and Reserve
    // more bytes written next must start on one volume. WriteToVolumes returns the bytes written;
    // WriteBufferToVolumes raises 46 when they fall short; CopyToVolumes copies count bytes of
    // source from its position (-1: all the rest).
    std::int64_t WriteToVolumes(std::span<const std::uint8_t> buffer, std::int64_t reserve);
    void WriteBufferToVolumes(std::span<const std::uint8_t> buffer, std::int64_t reserve);
    std::int64_t CopyToVolumes(TZAStream& source, std::int64_t reserve, std::int64_t count);

protected:
    // Method number given to new items (NewItemMethod); called after each mode or level change.
    virtual void SetNewItemMethod() { new_item_method_ = kNoMethod; }

    // Event dispatchers: the bound handler, or the default of each event.
    virtual void DoOverallProgress(TZAProcessOperation operation, TZAProgressPhase progress_phase, bool& cancel, double progress);
    virtual void DoFileProgress(const std::string& file_name, TZAProcessOperation operation, double progress,
                                TZAProgressPhase progress_phase, bool& cancel);
    virtual void DoConfirmOverwrite(const std::string& source_file_name, std::string& dest_file_name, bool& confirm);
    virtual void DoConfirmProcessFile(const std::string& file_name, TZAProcessOperation operation, bool& confirm);
    virtual void DoPassword(const std::string& file_name, std::string& new_password, bool& skip_file);
    virtual void DoProcessFileFailure(const std::string& file_name, TZAProcessOperation operation, int native_error,
                                      int error_code, const std::string& error_message, TZAAction& action);
    virtual void DoRequestBlankVolume(int volume_number, std::string& volume_file_name, bool& cancel);
    virtual void DoRequestFirstVolume(std::string& volume_file_name, bool& cancel);
    virtual void DoRequestLastVolume(std::string& volume_file_name, bool& cancel);
    virtual void DoRequestMiddleVolume(int volume_number, std::string& volume_file_name, bool& cancel);
    virtual void DoDiskFull(int volume_number, const std::string& volume_file_name, bool& cancel);
    virtual void DoStoreFile(std::string& file_name, std::uint32_t& file_attr, std::string& comment);
    virtual void DoExtractFile(std::string& file_name, std::uint32_t& file_attr, const std::string& comment);
    virtual void DoRecover(const std::string& journal_file_name, TZARecovery outcome);

    // Extension points of the writing side. WriteArchive ends an update (UpdateCount becomes 0);
    // AddFilesToArchive adds the files of the lists to the working directory; UpdateItem re-reads
    // one item's file. Without a writer a changed directory cannot be written: WriteArchive then
    // raises and the archive file keeps what it had.
    virtual void WriteArchive();
    virtual void AddFilesToArchive(const std::vector<std::string>& masks, const std::vector<std::string>& exclusions,
                                   std::uint16_t search_attr, bool recurse);
    virtual void UpdateItem(int index, const std::string& name, const std::string& base);

    // Adding and updating (the working directory only; the data is stored at EndUpdate). With the
    // move flag the added files are deleted once the archive is written.
    void AddFileList(const std::vector<std::string>& masks, std::uint16_t search_attr, bool recurse, bool move,
                     const std::vector<std::string>& exclusions);
    // A host path, where given, is where the file lies when its host name has no Windows-1252 form
    // (path then shows "?" for what the code page lacks): it is read from there and stored under
    // its UTF-8 name (flag bit 11).
    void ReinitItem(int index, const std::string& path, const std::filesystem::path& host = {});
    int AddOrReplaceItem(const std::string& path, const std::string& base, const std::filesystem::path& host = {});
    void InitItem(int index, const std::string& path, bool use_file_information, const std::filesystem::path& host = {});

    // Sizes and offsets from this value on are written as ZIP64 values (0xFFFFFFFF; lowered by tests).
    std::uint64_t zip64_threshold_ = 0xFFFFFFFFu;

    // Per-item operations.
    void ExtractToStream(int index, TZAStream& destination);
    void ExtractItem(int index, const std::string& name, const std::string& base_dir);
    void TestItem(int index, const std::string& name);
    void DeleteItem(int index);
    void SelectItems(const std::string& mask, std::uint16_t search_attr, const std::string& exclusion_mask);
    void RunItemLoop(TZAProcessOperation operation);
    bool FindMatch(TZAArchiveItem& item);

    // Directory context.
    bool standard_format() const override { return standard_format_; }
    bool allow_missing_end_record() const override { return AllowMissingEndRecord; }
    bool oem_file_names() const override { return Options.OEMFileNames; }
    TZASpanningMode spanning_mode() const override { return spanning_mode_; }
    TZAVolumeNumberInfo& volume_info() override { return volume_info_; }
    const TZASpanningOptions& spanning_options() const override { return SpanningOptions; }
    std::string component_name() const override { return Name; }
    std::string sfx_stub() const override { return SFXStub; }
    TZAStream* open_volume(std::int32_t number) override;
    void write_archive_data(TZAStream*& stream, std::span<const std::uint8_t> data, std::int64_t reserve) override;
    void finish_last_volume(TZAStream*& stream) override;

    bool standard_format_ = false;
    TZip64Mode zip64_mode_ = TZip64Mode::zmAuto;
    std::uint16_t new_item_method_ = kNoMethod;
    std::unique_ptr<TZAStream> archive_stream_;
    std::unique_ptr<TZADirManager> dir_manager_;
    bool cancel_ = false;
    bool skip_file_ = false;
    bool progress_enabled_ = true;
    double processed_bytes_ = 0;
    double item_bytes_ = 0;
    int processed_count_ = 0;
    int total_count_ = 0;
    TZAProcessOperation current_operation_ = op::kExtract;

private:
    class Decoder;
    class Writer;
    class Adder;
    // Where the items' data lies: each byte range of the archive belongs to one item only.
    struct ItemClaims;
    TZADirContext& context() { return *this; }
    void InternalOpen();
    void RecoverInterruptedUpdate();
    void CreateArchive();
    void OpenPlainArchive();
    void OpenSelfExtractingArchive();
    void OpenLastVolumeUntilFound(bool missing_on_removable);
    void DetectSpanningMode();
    bool SearchEndRecordWithoutMissing();
    void CloseStreams();
    bool DecodeItem(TZAStream& destination, const TZADirItem& item);
    bool NameMatches(int index, const TZAArchiveItem& record) const;
    void FillRecord(TZAArchiveItem& record, int index) const;

    int update_count_ = 0;
    bool active_ = false;
    std::string volume_file_name_;
    TZAVolumeNumberInfo volume_info_;
    std::uint16_t open_mode_ = 0;
    std::vector<std::string> file_masks_, exclusion_masks_, no_compression_masks_;
    bool in_memory_ = false;
    TZASpanningMode spanning_mode_ = TZASpanningMode::smNone;
    int compression_mode_ = 1;
    TZACompressionLevel compression_level_ = TZACompressionLevel::clFastest;
    std::shared_ptr<TZAPromptService> prompts_;
    std::string close_error_;
    std::optional<EZAException> abort_error_;
    // Writing volumes: bytes put on the current volume since it was opened, and the files of the
    // volumes created for the archive being written (first one first).
    std::int64_t volume_bytes_ = 0;
    std::vector<std::string> created_volumes_;
    void ForgetVolumes();
    // Items go onto several volumes (a file archive with spanning or splitting).
    bool multi_volume() const { return spanning_mode_ != TZASpanningMode::smNone && !in_memory_; }
    void SetArchiveStream(std::unique_ptr<TZAStream> stream);

    // What one operation over many items keeps from one item to the next: an extract or test loop
    // (RunItemLoop) or the writing of an update (Writer). It is made when the operation starts
    // (RunScope) and dropped, with all it holds, when the operation ends.
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size = 0;
        // At least n bytes; the contents are not kept when it grows.
        std::span<std::uint8_t> Get(std::size_t n) {
            if (n > size || !data) {
                data = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(n, 1));
                size = std::max<std::size_t>(n, 1);
            }
            return {data.get(), n};
        }
    };
    struct ItemRun {
        ItemRun();  // out of line: a run is made where the archiver's class is complete
        // The coding buffers, grown as needed and never shrunk during the run.
        Buffer decode_in, decode_out, decode_ahead;
        // The item being extracted: a copy (handlers run meanwhile) into the same object each time,
        // so that its strings keep their room from one item to the next.
        TZADirItem item;
        // While an extract or test loop runs, small items are served from a window of the archive
        // read ahead of them (items follow each other in the file): one read for many items.
        bool read_ahead_window = false;
        const TZAStream* ahead_stream = nullptr;
        std::uint64_t ahead_at = 0;
        std::size_t ahead_length = 0;
        // Where the items' data lies, built at the first item that a loop decodes.
        std::shared_ptr<const ItemClaims> claims;
        // The last folder that extracting made sure of (items of one folder follow each other).
        std::string made_folder;
        // The folder of the last target, opened once (host path and handle): a target in it is
        // judged, made and named through the handle.
        std::string target_folder;
        platform::FolderHandle target_handle;
        // The process's file creation mask, read once per extraction: the mode of each new file is
        // then known without asking.
        std::uint32_t creation_mask = 022;
        // The DOS times converted in this run (items mostly share a few).
        std::vector<std::pair<std::uint32_t, std::time_t>> item_times;
    };
    std::optional<ItemRun> run_;
    ItemRun& run() { return *run_; }
    // Starts a run unless one is under way (a handler may start an operation inside another): the
    // run ends with the scope that started it.
    class RunScope {
    public:
        explicit RunScope(TZABaseArchiver& a);
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        TZABaseArchiver& a_;
        bool owner_;
    };
    // The archive's bytes from start on, at most want of them (fewer where the file ends).
    std::span<const std::uint8_t> ReadAhead(std::uint64_t start, std::uint64_t want);
    void DecodeItemOrRaise(const TZADirItem& item, TZAStream& destination);
    std::time_t ItemTime(std::uint32_t dos);
    // The steps of ExtractItem: where the item goes (false: nowhere, a folder item or a name
    // without a file part), whether it may replace what is there, the item decoded into a new file
    // beside the target (false: skipped or cancelled), and the new file given the target's name.
    struct ExtractTarget;
    struct ExtractedFile;
    bool ResolveExtractTarget(const TZADirItem& item, const std::string& name, const std::string& base_dir,
                              ExtractTarget& target);
    bool DecideOverwrite(const TZADirItem& item, ExtractTarget& target);
    void OpenTargetFolder(ExtractTarget& target);
    void LookAtTarget(ExtractTarget& target);
    bool DecodeToNewFile(const TZADirItem& item, const ExtractTarget& target, ExtractedFile& file);
    void PublishExtracted(const ExtractTarget& target, ExtractedFile& file);
};

class TZipArchiver : public TZABaseArchiver {
public:
    TZipArchiver();
    ~TZipArchiver() override;

protected:
    void SetNewItemMethod() override { new_item_method_ = CompressionMode() != 0 ? kMethodDeflated : kMethodStored; }
};

}  // namespace archiver
