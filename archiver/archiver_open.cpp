// Opening and closing an archive, the validity check of a received file.
#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/journal.h"
#include "archiver/names.h"
#include "platform/fileattr.h"
#include "platform/text.h"

namespace archiver {
namespace {
// Restores a flag when the scope ends, also on an exception.
class FlagRestore {
public:
    FlagRestore(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~FlagRestore() { flag_ = saved_; }
    FlagRestore(const FlagRestore&) = delete;
    FlagRestore& operator=(const FlagRestore&) = delete;

private:
    bool& flag_;
    bool saved_;
};

bool is_executable_name(const std::string& name) {
    return platform::ascii_lower(ExtractFileExt(name)).rfind(".exe", 0) == 0;
}

// Repeated volume requests that keep failing end after this many tries.
constexpr int kMaxOpenTries = 64;

// The modes in which OpenArchive() opens an archive that exists: for reading, shared with every
// other opener; or for reading and writing, others being let read only.
constexpr std::uint16_t kOpenToRead = kModeRead | kModeShareDenyNone;         // 64
constexpr std::uint16_t kOpenToUpdate = kModeReadWrite | kModeShareDenyWrite;  // 34
}  // namespace

void TZABaseArchiver::OpenArchive() {
    if (!in_memory_ && ExtractFileName(FileName).empty()) throw EZAException(err::kNoFilePart, Name);
    int mode = -1;
    if (!in_memory_ && FileExists(FileName)) {
        // This archiver's own hold on the file would refuse it writing.
        if (active_) CloseArchive();
        auto host = to_host(FileName);
        auto attrs = platform::file_attributes(host);
        bool read_only = attrs && (*attrs & platform::kAttrReadOnly);
        mode = kOpenToRead;
        // Writing is taken when the file can be written and nobody else holds it.
        if (!read_only) {
            try {
                TZAFileStream probe(host, kOpenToUpdate, TZAShareLock::kByMode);
                mode = kOpenToUpdate;
            } catch (const EZAStreamError&) {
            }
        }
    }
    OpenArchive(mode);
}

void TZABaseArchiver::OpenArchive(int mode) {
    if (!in_memory_ && ExtractFileName(FileName).empty()) throw EZAException(err::kNoFileName, Name);
    if (mode != -1 && !in_memory_ && !FileExists(FileName) && spanning_mode_ != TZASpanningMode::smSpanning &&
        !IsRemovableDrive(FileName))
        throw EZAException(err::kFileNotFound, Name, {FileName});
    if (mode != -1 && in_memory_) throw EZAException(err::kInMemoryCreateOnly, Name);
    CloseArchive();
    open_mode_ = static_cast<std::uint16_t>(mode);
    InternalOpen();
}

// An update that a dead process left half done is undone before anything reads the file.
void TZABaseArchiver::RecoverInterruptedUpdate() {
    if (in_memory_ || ExtractFileName(FileName).empty()) return;
    const auto host = to_host(FileName);
    const TZARecoveryResult r = RecoverArchive(host);
    if (r.outcome != TZARecovery::kNone) DoRecover(from_host(r.journal), r.outcome);
}

void TZABaseArchiver::InternalOpen() {
    RecoverInterruptedUpdate();
    if (open_mode_ == kModeCreate || in_memory_) {
        CreateArchive();
    } else {
        spanning_mode_ = TZASpanningMode::smNone;
        volume_info_.Reset();
        if (is_executable_name(FileName))
            OpenSelfExtractingArchive();
        else
            OpenPlainArchive();
        if (dir_manager_->EndRecordFound || AllowMissingEndRecord) {
            dir_manager_->ReadDirectory();
        } else {
            CloseStreams();
            throw EZAException(err::kDamaged, Name);
        }
    }
    active_ = true;
    if (AfterOpen) AfterOpen(*this);
}

void TZABaseArchiver::CreateArchive() {
    if (in_memory_) {
        archive_stream_ = std::make_unique<TZAMemoryStream>();
    } else {
        ForgetVolumes();
        TZAVolumeNumberInfo first;
        first.SetFirst(true);
        OpenVolume(first);
    }
    dir_manager_ = std::make_unique<TZADirManager>(archive_stream_.get(), context(), true);
}

bool TZABaseArchiver::SearchEndRecordWithoutMissing() {
    dir_manager_ = std::make_unique<TZADirManager>(archive_stream_.get(), context(), false);
    dir_manager_->CheckEndRecord();
    return dir_manager_->EndRecordFound;
}

// Asks for the last volume until its end record is found or the archive shows itself to be a single
// file; volumes that keep failing end the requests after kMaxOpenTries. With `missing_on_removable`,
// an archive not on a removable disk yet is taken for a spanned set (its last disk is asked for).
void TZABaseArchiver::OpenLastVolumeUntilFound(bool missing_on_removable) {
    FlagRestore no_missing(AllowMissingEndRecord, false);
    for (int tries = 0; tries < kMaxOpenTries; ++tries) {
        dir_manager_.reset();
        volume_info_.Reset();
        TZAVolumeNumberInfo wanted;
        wanted.SetLast(true);
        if (missing_on_removable && !FileExists(FileName) && IsRemovableDrive(FileName)) {
            spanning_mode_ = TZASpanningMode::smSpanning;
        }
        OpenVolume(wanted);
        bool found = SearchEndRecordWithoutMissing();
        DetectSpanningMode();
        if (found || spanning_mode_ == TZASpanningMode::smNone) return;
    }
}

void TZABaseArchiver::OpenPlainArchive() { OpenLastVolumeUntilFound(true); }

void TZABaseArchiver::OpenSelfExtractingArchive() {
    {
        FlagRestore no_missing(AllowMissingEndRecord, false);
        TZAVolumeNumberInfo wanted;
        wanted.SetLast(true);
        OpenVolume(wanted);
        if (SearchEndRecordWithoutMissing()) {
            DetectSpanningMode();
            return;
        }
        dir_manager_.reset();
        spanning_mode_ = TZASpanningMode::smSplitting;
        std::string zip_name = MakeVolumeName(FileName, -1);
        if (FileExists(zip_name)) {
            volume_info_.Reset();
            archive_stream_.reset();
            OpenVolume(wanted);
        }
        spanning_mode_ = TZASpanningMode::smNone;
    }
    OpenLastVolumeUntilFound(false);
}

void TZABaseArchiver::DetectSpanningMode() {
    if (!dir_manager_->EndRecordFound) {
        spanning_mode_ = IsRemovableDrive(FileName) ? TZASpanningMode::smSpanning : TZASpanningMode::smNone;
        return;
    }
    int disk = dir_manager_->EndRecord.DiskNumber;
    if (disk == 0) {
        spanning_mode_ = TZASpanningMode::smNone;
        return;
    }
    spanning_mode_ = TZASpanningMode::smSplitting;
    if (FileExists(MakeVolumeName(FileName, disk - 1))) return;
    SpanningOptions.AdvancedNaming = !SpanningOptions.AdvancedNaming;
    if (FileExists(MakeVolumeName(FileName, disk - 1))) return;
    SpanningOptions.AdvancedNaming = !SpanningOptions.AdvancedNaming;
    spanning_mode_ = TZASpanningMode::smSpanning;
}

void TZABaseArchiver::CloseArchive() {
    if (active_) {
        close_error_.clear();
        try {
            WriteArchive();
            if (archive_stream_ && archive_stream_->Size() == 0 && dir_manager_) dir_manager_->WriteDirectory(true);
        } catch (const std::exception& e) {
            // Closing never raises: the failure is kept for whoever asks.
            close_error_ = e.what();
        }
        update_count_ = 0;
        active_ = false;
    }
    CloseStreams();
}

bool TZABaseArchiver::IsValidArchiveFile() {
    if (active_) return true;
    if (!FileExists(FileName)) return false;
    struct Cleanup {
        TZABaseArchiver& a;
        ~Cleanup() { a.CloseStreams(); }
    } cleanup{*this};
    FlagRestore no_missing(AllowMissingEndRecord, false);
    // A file that cannot be opened (another process holds it, it may not be read, an update of it
    // cannot be undone) says nothing of what it holds: that goes on to the caller, who must not take
    // it for a damaged archive. Only what is read decides.
    RecoverInterruptedUpdate();
    archive_stream_ = std::make_unique<TZAFileStream>(to_host(FileName), kModeRead | kModeShareDenyNone, TZAShareLock::kByMode);
    try {
        dir_manager_ = std::make_unique<TZADirManager>(archive_stream_.get(), context(), false);
        if (!dir_manager_->CheckEndRecord()) return false;
        // What opening reads of a single file must read here too: the ZIP64 records and the
        // directory itself.
        if (dir_manager_->EndRecord.DiskNumber == 0) dir_manager_->ReadDirectory();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace archiver
