// Volume names and the opening of volumes while reading (and the first volume of a new archive).
#include <cstdio>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/names.h"
#include "platform/text.h"
#include "platform/volume.h"

namespace archiver {
namespace {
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

std::int64_t TZABaseArchiver::DiskFreeSpace(const std::string& name) const {
    return platform::disk_free_space(to_host(ExtractFileDrive(name).empty() ? name : ExtractFileDrive(name) + "\\"));
}

void TZABaseArchiver::OpenVolume(const TZAVolumeNumberInfo& volume) {
    if (spanning_mode_ == TZASpanningMode::smNone) {
        if (!archive_stream_) OpenArchiveStream(FileName);
        volume_info_.Take(volume);
        return;
    }
    if (open_mode_ == kModeCreate) {
        archive_stream_.reset();
        const std::int64_t limit = SpanningOptions.VolumeSizeLimit(volume);
        std::string name;
        bool cancel = false;
        for (;;) {
            name = FileName;
            try {
                DoRequestBlankVolume(volume.VolumeNumber(), name, cancel);
                if (cancel) break;
                std::int64_t space = DiskFreeSpace(name);
                if (space > 65536 && (limit <= 0 || space >= limit)) break;
                DoDiskFull(volume.VolumeNumber(), name, cancel);
            } catch (const std::exception&) {
                cancel = true;
            }
            if (cancel) break;
        }
        if (cancel) throw EZAException(err::kVolumeOpen, Name);
        OpenArchiveStream(name);
        volume_info_.Take(volume);
        return;
    }
    if (archive_stream_ && volume_info_.SameVolume(volume)) return;
    for (int tries = 0; tries < 64; ++tries) {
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

}  // namespace archiver
