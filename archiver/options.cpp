/*
 * Turns the spanning settings into a byte limit for one volume: a fixed count for each size class,
 * the stored custom size, or -1 for auto-detection.
 */
#include "archiver/options.h"

namespace archiver {

std::int64_t TZASpanningOptions::VolumeSizeLimit(const TZAVolumeNumberInfo& volume) const {
    // IsFirst tests only for number 0, so a FirstVolumeSize of 0 or less falls through to the size
    // class.
    if (volume.IsFirst() && FirstVolumeSize > 0) return FirstVolumeSize;
    switch (VolumeSize) {
        case TZAVolumeSize::vsAutoDetect: return -1;
        case TZAVolumeSize::vsCustom: return custom_volume_size_;
        case TZAVolumeSize::vs1_44MB: return 1457664;
        case TZAVolumeSize::vs100MB: return 104857600;
        case TZAVolumeSize::vs200MB: return 209715200;
        case TZAVolumeSize::vs600MB: return 629145600;
        case TZAVolumeSize::vs650MB: return 681574400;
        case TZAVolumeSize::vs700MB: return 734003200;
    }
    return -1;
}

}  // namespace archiver
