// State, property setters, guards and update batches of the archive component.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/names.h"
#include "platform/tempfile.h"

namespace archiver {

// The level goes through its setter, so compression_mode_ and the new-item method are derived from
// the fastest level from the start.
TZABaseArchiver::TZABaseArchiver() : prompts_(DefaultPromptService()) {
    SetCompressionLevel(TZACompressionLevel::clFastest);
}

// Closing writes any pending batch through WriteArchive first; a std::exception raised there is
// kept in close_error_ instead of leaving the destructor.
TZABaseArchiver::~TZABaseArchiver() { CloseArchive(); }

TZipArchiver::TZipArchiver() {
    standard_format_ = true;
    zip64_mode_ = TZip64Mode::zmDisabled;
    // Runs after the format and ZIP64 fields are set, so whatever it derives sees this archiver's
    // values.
    SetNewItemMethod();
}

// Closed here, while the overrides of this class still take part in writing a pending batch.
TZipArchiver::~TZipArchiver() { CloseArchive(); }

// Level and mode are kept as a pair: each setter derives the other one.
void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel level) {
    compression_level_ = level;
    compression_mode_ = ModeOfLevel(level);
    SetNewItemMethod();
}

// Only modes 0 to 9 are accepted; mode 9, for example, also sets compression_level_ to
// LevelOfMode(9).
void TZABaseArchiver::SetCompressionMode(int mode) {
    if (mode < 0 || mode > 9) throw EZAException(err::kCompressionMode, Name);
    compression_mode_ = mode;
    compression_level_ = LevelOfMode(mode);
    SetNewItemMethod();
}

std::string TZABaseArchiver::CurrentVersion() const {
    // Fixed notation with "." whatever the locale's separator.
    return "2.52 ";
}

// Opening reads this value: smSpanning lets OpenArchive(int) go on when the file does not exist
// yet.
void TZABaseArchiver::SetSpanningMode(TZASpanningMode mode) {
    if (active_) throw std::runtime_error("Cannot set spanning mode on open archive");
    spanning_mode_ = mode;
}

// A repeated value does nothing, so a second SetActive(true) does not close and reopen the
// archive.
void TZABaseArchiver::SetActive(bool value) {
    if (value == active_) return;
    if (value)
        OpenArchive();
    else
        CloseArchive();
}

// While the archive is open, memory to file saves the whole memory stream to FileName and reopens
// from that file; file to memory closes it and reopens as a new, empty memory archive.
void TZABaseArchiver::SetInMemory(bool value) {
    if (value == in_memory_) return;
    // The pending batch lives in the open archive: switching now would drop it.
    CheckNotUpdating();
    if (active_) {
        if (in_memory_) {
            // A memory archive can only be saved to a named file.
            if (FileName.empty()) throw EZAException(err::kInMemoryNoName, Name);
            // An archive with nothing in it yet still gets its (empty) directory.
            if (archive_stream_->Size() == 0 && dir_manager_) dir_manager_->WriteDirectory(true);
            {
                // The block closes out before CloseArchive and the reopen, so the copy is complete
                // on disk when it is read back.
                TZAFileStream out(to_host(FileName), kModeCreate);
                archive_stream_->Seek(0);
                out.CopyFrom(*archive_stream_, -1);
            }
            CloseArchive();
            in_memory_ = false;
        } else {
            CloseArchive();
            in_memory_ = true;
        }
        OpenArchive();
    }
    // When the archive is closed only the flag changes; when it is open both branches have already
    // set it to value.
    in_memory_ = value;
}

void TZABaseArchiver::CheckActive() const {
    if (!active_) throw EZAException(err::kNotOpen, Name);
}

void TZABaseArchiver::CheckNotUpdating() const {
    if (IsUpdating()) throw EZAException(err::kUpdateNotEnded, Name);
}

// Once a multi-volume archive holds items, it is changed only inside a BeginUpdate/EndUpdate
// batch; an empty or single-file archive is changed either way.
void TZABaseArchiver::CheckModifiable() const {
    if (!IsUpdating() && dir_manager_ && dir_manager_->Items.Count() > 0 && spanning_mode_ != TZASpanningMode::smNone)
        throw EZAException(err::kMultiVolumeOutsideUpdate, Name);
}

std::uint32_t TZABaseArchiver::ShareModeFlags(TZAFileShareMode mode) {
    switch (mode) {
        case TZAFileShareMode::smShareCompat: return kModeShareCompat;
        case TZAFileShareMode::smShareExclusive: return kModeShareExclusive;
        case TZAFileShareMode::smShareDenyWrite: return kModeShareDenyWrite;
        case TZAFileShareMode::smShareDenyRead: return kModeShareDenyRead;
        case TZAFileShareMode::smShareDenyNone: return kModeShareDenyNone;
    }
    // A value outside the enumeration gets the most permissive sharing.
    return kModeShareDenyNone;
}

// The folder is TempDir when set, else the system's. An empty result means no file was made;
// OpenCodingFile turns it into kCannotCreateFile.
std::string TZABaseArchiver::MakeTempFileName() const {
    auto folder = TempDir.empty() ? platform::temp_directory() : to_host(TempDir);
    auto p = platform::make_temp_file(folder, "FC");
    if (p.empty()) return {};
    // The whole name, however long the folder's: a name cut short would be another file's, and
    // the one made here would stay behind.
    return from_host(p);
}

void TZABaseArchiver::OpenArchiveStream(const std::string& name) {
    // The old stream goes first, so this archiver's own handle is not open while the new one is
    // opened with the share flags of open_mode_.
    SetArchiveStream(nullptr);
    SetArchiveStream(std::make_unique<TZAFileStream>(to_host(name), open_mode_, TZAShareLock::kByMode));
    volume_file_name_ = name;
}

void TZABaseArchiver::CloseStreams() {
    // The directory manager holds the raw stream pointer, so it is released before the stream.
    dir_manager_.reset();
    archive_stream_.reset();
    ForgetVolumes();
}

// Only the outermost call opens, refuses a read-only archive and snapshots Items, with Pending
// cleared, into OldItems for CancelUpdate. An archive opened with kModeRead | kModeShareDenyNone
// has read access bits and raises kReadOnly.
void TZABaseArchiver::BeginUpdate() {
    if (update_count_ == 0) {
        if (!active_) OpenArchive();
        if (open_mode_ != kModeCreate && (open_mode_ & kModeAccess) == kModeRead) throw EZAException(err::kReadOnly, Name);
        auto& items = dir_manager_->Items;
        for (int i = 0; i < items.Count(); ++i) items.ItemRef(i).Pending = false;
        dir_manager_->OldItems.Assign(items);
    }
    ++update_count_;
}

void TZABaseArchiver::EndUpdate() {
    // Only the outermost call writes: after two BeginUpdate calls the first EndUpdate drops the
    // count to 1, the second calls WriteArchive.
    if (update_count_ <= 0) return;
    if (update_count_ == 1)
        WriteArchive();
    else
        --update_count_;
}

void TZABaseArchiver::CancelUpdate() {
    if (update_count_ <= 0) return;
    // The whole batch ends at any nesting depth.
    update_count_ = 0;
    // Whatever the batch changed is forgotten, so that the next batch starts from the archive as read.
    if (dir_manager_) dir_manager_->Items.Assign(dir_manager_->OldItems);
}

void TZABaseArchiver::AddFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask) {
    CheckActive();
    CheckModifiable();
    std::vector<std::string> masks{file_mask};
    // The archive never adds itself.
    std::vector<std::string> exclusions{exclusion_mask, ExpandFileName(FileName, current_directory())};
    BeginUpdate();
    // On any failure the batch is cancelled and the exception passed on, so a partly added set is
    // not left pending.
    try {
        AddFilesToArchive(masks, exclusions, search_attr, Options.Recurse);
        EndUpdate();
    } catch (...) {
        CancelUpdate();
        throw;
    }
}

void TZABaseArchiver::UpdateFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask) {
    CheckActive();
    CheckModifiable();
    SelectItems(file_mask, search_attr, exclusion_mask);
    BeginUpdate();
    try {
        RunItemLoop(op::kUpdate);
        EndUpdate();
    } catch (...) {
        CancelUpdate();
        throw;
    }
}

void TZABaseArchiver::TestFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask) {
    CheckActive();
    CheckNotUpdating();
    SelectItems(file_mask, search_attr, exclusion_mask);
    RunItemLoop(op::kTest);
}

void TZABaseArchiver::ExtractFiles(const std::string& file_mask, std::uint16_t search_attr, const std::string& exclusion_mask) {
    CheckActive();
    CheckNotUpdating();
    SelectItems(file_mask, search_attr, exclusion_mask);
    RunItemLoop(op::kExtract);
}

}  // namespace archiver
