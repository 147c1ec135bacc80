// The PPMd block decoder: a carry-less range decoder driving the variant G model.
#include <exception>

#include "archiver/ppmd.h"

namespace archiver {

namespace {

constexpr std::uint32_t kTop = 1u << 24, kBottom = 1u << 15;

class RangeDecoder {
public:
    explicit RangeDecoder(std::span<const std::uint8_t> input) : in_(input) {
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Byte();
    }
    bool SetTotal(std::uint32_t total) {
        if (total == 0 || (range_ /= total) == 0) return false;
        count_ = (code_ - low_) / range_;
        return count_ < total;
    }
    bool Pick(std::uint32_t high, std::uint8_t) const { return count_ < high; }
    void Take(std::uint32_t low, std::uint32_t high) {
        if (high <= low) {
            bad_ = true;
            return;
        }
        low_ += low * range_;
        range_ *= high - low;
    }
    void Normalize() {
        for (;;) {
            if (range_ == 0) {
                bad_ = true;
                return;
            }
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBottom) return;
                range_ = (0u - low_) & (kBottom - 1);
            }
            code_ = (code_ << 8) | Byte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    bool Bad() const { return bad_; }

private:
    // Past the end of the input the coder reads all one bits.
    std::uint32_t Byte() { return pos_ < in_.size() ? in_[pos_++] : 0xFFu; }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::uint32_t low_ = 0, range_ = 0xFFFFFFFFu, code_ = 0, count_ = 0;
    bool bad_ = false;
};

}  // namespace

std::int32_t PPMdDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (input.size() < 4) return 0;
    const std::uint32_t word = static_cast<std::uint32_t>(input[0]) | static_cast<std::uint32_t>(input[1]) << 8 |
                               static_cast<std::uint32_t>(input[2]) << 16 | static_cast<std::uint32_t>(input[3]) << 24;
    const auto params = ppmd::ParseParameters(word);
    if (!params) return 0;
    // The result is a count of bytes: a buffer beyond its range is never filled.
    if (output.size() > 0x7FFFFFFF) output = output.first(0x7FFFFFFF);
    try {
        auto model = std::make_unique<ppmd::TPpmdModel>();
        if (!model->Start(*params)) return 0;
        RangeDecoder coder(input.subspan(4));
        std::size_t written = 0;
        for (;;) {
            const int symbol = model->Step(coder);
            if (symbol == ppmd::TPpmdModel::kEnd) return static_cast<std::int32_t>(written);
            if (symbol < 0 || written == output.size()) return 0;
            output[written++] = static_cast<std::uint8_t>(symbol);
        }
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace archiver
