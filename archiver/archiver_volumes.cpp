// Volumes: their names, the free space for them, opening them for reading or writing, and writing
// a new archive across them so that the records that must stay whole are never cut.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/names.h"
#include "platform/text.h"
#include "platform/volume.h"

namespace archiver {
namespace {
// Volume requests that keep failing end after this many.
constexpr int kMaxVolumeRequests = 64;

std::string digits(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*u", width, static_cast<unsigned>(value));
    return buf;
}
}  // namespace

std::string TZABaseArchiver::MakeVolumeName(const std::string& name, int volume) const {
    std::string path = ExtractFilePath(name);
    std::string ext = ExtractFileExt(name);
    std::string file = ExtractFileName(name);
    std::string base = file.substr(0, file.size() - ext.size());
    bool stub = (dir_manager_ && dir_manager_->Displacement > 0) || !SFXStub.empty() ||
                platform::ascii_lower(ext).rfind(".exe", 0) == 0;
    if (volume == -1) {
        if (spanning_mode_ == TZASpanningMode::smSplitting && stub) return path + base + ".ZIP";
        return name;
    }
    switch (spanning_mode_) {
        case TZASpanningMode::smSpanning:
            if (stub) ext = ".exe";
            return SpanningOptions.AdvancedNaming ? path + base + "_" + digits(volume + 1, 3) + ext : path + base + ext;
        case TZASpanningMode::smSplitting:
            if (volume == 0 && stub) return path + base + ".exe";
            return SpanningOptions.AdvancedNaming ? path + base + "_" + digits(volume + 1, 3) + ext
                                                  : path + base + ".Z" + digits(volume + 1, 2);
        case TZASpanningMode::smNone:
            break;
    }
    return name;
}

// The bytes free on the file system that holds the name (a "drive" of this platform may join
// several). A query that fails counts as a full disk, so that the blank-volume test asks again.
std::int64_t TZABaseArchiver::DiskFreeSpace(const std::string& name) const {
    const std::int64_t space = platform::disk_free_space(to_host(name));
    return space < 0 ? 0 : space;
}

void TZABaseArchiver::SetArchiveStream(std::unique_ptr<TZAStream> stream) {
    TZAStream* const old = archive_stream_.get();
    if (run_) run_->ahead_stream = nullptr;
    archive_stream_.reset();
    archive_stream_ = std::move(stream);
    // The directory manager works on the archive stream: it follows the change of volume.
    if (dir_manager_ && dir_manager_->Stream() == old) dir_manager_->SetStream(archive_stream_.get());
}

void TZABaseArchiver::ForgetVolumes() { created_volumes_.clear(); }

void TZABaseArchiver::OpenVolume(const TZAVolumeNumberInfo& volume) {
    if (spanning_mode_ == TZASpanningMode::smNone) {
        if (!archive_stream_) OpenArchiveStream(FileName);
        volume_info_.Take(volume);
        return;
    }
    if (open_mode_ == kModeCreate) {
        // The volume written so far is closed for good before the next one is asked for.
        SetArchiveStream(nullptr);
        const TZAVolumeNumberInfo wanted = volume;
        const std::int64_t limit = SpanningOptions.VolumeSizeLimit(wanted);
        std::string name;
        bool cancel = false;
        bool taken = false;
        // A handler that neither cancels nor frees the disk would ask for ever: the requests end.
        for (int tries = 0; tries < kMaxVolumeRequests && !taken && !cancel; ++tries) {
            name = FileName;
            try {
                DoRequestBlankVolume(wanted.VolumeNumber(), name, cancel);
                if (cancel) break;
                const std::int64_t space = DiskFreeSpace(name);
                if (space > 65536 && (limit <= 0 || space >= limit)) {
                    taken = true;
                    break;
                }
                DoDiskFull(wanted.VolumeNumber(), name, cancel);
            } catch (const std::exception&) {
                cancel = true;
            }
        }
        if (!taken) throw EZAException(err::kVolumeOpen, Name);
        OpenArchiveStream(name);
        volume_info_.Take(wanted);
        created_volumes_.push_back(name);
        if (spanning_mode_ == TZASpanningMode::smSpanning) {
            // A failure to label the disk does not matter.
            const std::string drive = ExtractFileDrive(name);
            platform::set_volume_label(to_host(drive.empty() ? ExtractFilePath(name) : drive + "\\"),
                                       "pkback# " + digits(wanted.VolumeNumber() + 1, 3));
        }
        return;
    }
    if (archive_stream_ && volume_info_.SameVolume(volume)) return;
    for (int tries = 0; tries < kMaxVolumeRequests; ++tries) {
        std::string name = FileName;
        bool cancel = false;
        if (volume.IsFirst())
            DoRequestFirstVolume(name, cancel);
        else if (volume.IsLast())
            DoRequestLastVolume(name, cancel);
        else
            DoRequestMiddleVolume(volume.VolumeNumber(), name, cancel);
        if (cancel) break;
        if (FileExists(name)) {
            OpenArchiveStream(name);
            volume_info_.Take(volume);
            return;
        }
    }
    throw EZAException(err::kVolumeOpen, Name);
}

TZAStream* TZABaseArchiver::open_volume(std::int32_t number) {
    TZAVolumeNumberInfo v;
    v.SetLastVolumeNumber(volume_info_.LastVolumeNumber());
    if (number == 0)
        v.SetFirst(true);
    else
        v.SetNumber(number);
    OpenVolume(v);
    return archive_stream_.get();
}

std::int64_t TZABaseArchiver::WriteToVolumes(std::span<const std::uint8_t> buffer, std::int64_t reserve) {
    if (!archive_stream_) throw EZAException(err::kVolumeWrite, Name);
    const auto count = static_cast<std::int64_t>(buffer.size());
    if (spanning_mode_ == TZASpanningMode::smNone || in_memory_)
        return static_cast<std::int64_t>(archive_stream_->Write(buffer));
    std::int64_t written = 0;
    while (written < count) {
        std::int64_t space = DiskFreeSpace(volume_file_name_);
        const std::int64_t limit = SpanningOptions.VolumeSizeLimit(volume_info_);
        if (limit != -1) space = std::min(limit - archive_stream_->Size(), space);
        if (space < 0) return written;  // the caller deals with the shortfall
        const std::int64_t rest = count - written;
        std::int64_t placed = 0;
        // Otherwise the rest, with the reserve written next, starts on a fresh volume.
        if (reserve == -1 || reserve + rest <= space) {
            const std::int64_t n = std::min(space, rest);
            if (n > 0) {
                placed = static_cast<std::int64_t>(
                    archive_stream_->Write(buffer.subspan(static_cast<std::size_t>(written), static_cast<std::size_t>(n))));
                written += placed;
            }
        }
        auto* file = dynamic_cast<TZAFileStream*>(archive_stream_.get());
        // The disk may be taken out once the next one is asked for.
        if (file && spanning_mode_ == TZASpanningMode::smSpanning) file->Flush();
        if (written < count) {
            // An empty volume that takes nothing: no other volume would take it either.
            if (placed == 0 && archive_stream_->Size() == 0) throw EZAException(err::kVolumeWrite, Name);
            TZAVolumeNumberInfo next = volume_info_;
            next.SetNumber(volume_info_.VolumeNumber() + 1);
            OpenVolume(next);
        }
    }
    return written;
}

void TZABaseArchiver::WriteBufferToVolumes(std::span<const std::uint8_t> buffer, std::int64_t reserve) {
    if (WriteToVolumes(buffer, reserve) < static_cast<std::int64_t>(buffer.size()))
        throw EZAException(err::kVolumeWrite, Name);
}

std::int64_t TZABaseArchiver::CopyToVolumes(TZAStream& source, std::int64_t reserve, std::int64_t count) {
    constexpr std::int64_t kPiece = 1'000'000;
    if (count < 0) count = std::max<std::int64_t>(0, source.Size() - source.Position());
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 1, kPiece)));
    std::int64_t copied = 0;
    while (copied < count) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), count - copied));
        const std::size_t got = source.Read(std::span(buffer.data(), n));
        // A source that ends early, or a volume that takes less than it was given, would repeat
        // the same piece for ever.
        if (got == 0) throw EZAStreamError("Stream read error");
        WriteBufferToVolumes(std::span(buffer.data(), got), reserve);
        copied += static_cast<std::int64_t>(got);
    }
    return copied;
}

void TZABaseArchiver::write_archive_data(TZAStream*& stream, std::span<const std::uint8_t> data, std::int64_t reserve) {
    if (stream != archive_stream_.get() || spanning_mode_ == TZASpanningMode::smNone || in_memory_) {
        stream->WriteBuffer(data);
        return;
    }
    WriteBufferToVolumes(data, reserve);
    stream = archive_stream_.get();
}

// The directory of a new multi-volume archive is written: the current volume becomes the last one,
// under the last volume's name, and stays open for reading and writing. From now on the volumes
// are read, never created again.
void TZABaseArchiver::finish_last_volume(TZAStream*& stream) {
    if (spanning_mode_ == TZASpanningMode::smNone || in_memory_ || open_mode_ != kModeCreate ||
        stream != archive_stream_.get())
        return;
    const std::string last = MakeVolumeName(FileName, -1);
    SetArchiveStream(nullptr);
    if (to_host(volume_file_name_) != to_host(last)) {
        std::error_code ec;
        std::filesystem::remove(to_host(last), ec);
        std::filesystem::rename(to_host(volume_file_name_), to_host(last), ec);
        if (ec) throw EZAException(err::kCannotCreateFile, Name, {last});
        std::replace(created_volumes_.begin(), created_volumes_.end(), volume_file_name_, last);
    }
    open_mode_ = kModeReadWrite | kModeShareDenyNone;
    OpenArchiveStream(last);
    volume_info_.SetLastVolumeNumber(volume_info_.VolumeNumber());
    volume_info_.SetLast(true);
    stream = archive_stream_.get();
}

}  // namespace archiver
