// Archiver settings: how files are found, stored, overwritten and opened; volume naming and size
// limits; which volume of a multi-volume archive is meant.
#pragma once

#include <cstdint>

#include "archiver/names.h"

namespace archiver {

enum class TZAFileShareMode : std::uint8_t {
    smShareCompat, smShareExclusive, smShareDenyWrite, smShareDenyRead, smShareDenyNone };
enum class TZAOverwriteMode : std::uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum class TZAVolumeSize : std::uint8_t { vsAutoDetect, vsCustom, vs1_44MB, vs100MB, vs200MB, vs600MB, vs650MB, vs700MB };

// Plain value settings: Assign is member-wise assignment of every field.
struct TZAOptions {
    bool Recurse = true;
    TZAStorePathMode StorePath = TZAStorePathMode::spRelativePath;
    TZAFileShareMode ShareMode = TZAFileShareMode::smShareDenyNone;
    TZAOverwriteMode OverwriteMode = TZAOverwriteMode::omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    bool SetAttributes = true;
    std::uint16_t SearchAttr = 10431;
    bool FlushBuffers = true;
    bool OEMFileNames = true;

    void Assign(const TZAOptions& source) { *this = source; }
};

class TZAVolumeNumberInfo;

class TZASpanningOptions {
public:
    bool AdvancedNaming = true;
    std::int64_t FirstVolumeSize = 0;
    TZAVolumeSize VolumeSize = TZAVolumeSize::vsAutoDetect;

    // Reads the stored value, which stays 0 until SetCustomVolumeSize is called; vsCustom then
    // gives a limit of 0.
    std::int64_t CustomVolumeSize() const { return custom_volume_size_; }
    // Values below 65536, negative ones included, are stored as 65536.
    void SetCustomVolumeSize(std::int64_t size) { custom_volume_size_ = size < 65536 ? 65536 : size; }
    // Size limit of the volume in bytes; -1 stands for the free space of the disk.
    std::int64_t VolumeSizeLimit(const TZAVolumeNumberInfo& volume) const;
    void Assign(const TZASpanningOptions& source) { *this = source; }

private:
    std::int64_t custom_volume_size_ = 0;
};

// Names a volume by number, or by kind (first or last) while the number is not known; a
// last_number_ of -1 means the volume count is not known yet.
class TZAVolumeNumberInfo {
public:
    enum class Kind : std::uint8_t { First = 0, Last = 1, Numbered = 2, Unset = 3 };

    TZAVolumeNumberInfo() { Reset(); }
    void Reset() {
        kind_ = Kind::Unset;
        number_ = -1;
        last_number_ = -1;
    }
    Kind VolumeKind() const { return kind_; }
    std::int32_t VolumeNumber() const { return number_; }
    std::int32_t LastVolumeNumber() const { return last_number_; }
    void SetLastVolumeNumber(std::int32_t n) { last_number_ = n; }

    // Only the number is tested, so SetNumber(0) also counts as first while the kind stays
    // Numbered.
    bool IsFirst() const { return number_ == 0; }
    // SetFirst(false) changes nothing; the first mark cannot be cleared this way.
    void SetFirst(bool value) {
        if (!value) return;
        number_ = 0;
        kind_ = Kind::First;
    }
    // While the count is unknown, the kind decides; once it is known, the number decides. For
    // example, with last number 5, SetNumber(5) is last, but a Kind::Last set earlier with number
    // -1 no longer is.
    bool IsLast() const { return last_number_ == -1 ? kind_ == Kind::Last : number_ == last_number_; }
    void SetLast(bool value) {
        if (!value) return;
        // Takes -1 while the count is unknown, so the volume is then known only by its kind.
        number_ = last_number_;
        kind_ = Kind::Last;
    }
    void SetNumber(std::int32_t n) {
        kind_ = Kind::Numbered;
        number_ = n;
    }
    // Takes the other's number and kind (the last number stays).
    void Take(const TZAVolumeNumberInfo& other) {
        kind_ = other.kind_;
        number_ = other.number_;
    }
    // The last test comes before the first, so in a one-volume archive (last number 0) volume 0
    // matches only another last volume. Two volumes with negative numbers match when their kinds
    // agree.
    bool SameVolume(const TZAVolumeNumberInfo& other) const {
        if (IsLast()) return other.IsLast();
        if (IsFirst()) return other.IsFirst();
        if (number_ < 0) return kind_ == other.kind_;
        return number_ == other.number_;
    }

private:
    Kind kind_ = Kind::Unset;
    std::int32_t number_ = -1;
    std::int32_t last_number_ = -1;
};

}  // namespace archiver
