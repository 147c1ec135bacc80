// The PPMd block decoder: a carry-less range decoder driving the variant G model.
#include <algorithm>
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
    // A count at or above the total matches no symbol: the model takes it as an escape.
    bool SetTotal(std::uint32_t total) {
        if (total == 0 || (range_ /= total) == 0) return false;
        count_ = (code_ - low_) / range_;
        return true;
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

namespace {

// Decodes into a sink that refuses a byte beyond its room; -1 for failure, else the count.
template <class Sink>
std::int64_t DecodeInto(std::span<const std::uint8_t> input, Sink&& put) {
    if (input.size() < 4) return -1;
    const std::uint32_t word = static_cast<std::uint32_t>(input[0]) | static_cast<std::uint32_t>(input[1]) << 8 |
                               static_cast<std::uint32_t>(input[2]) << 16 | static_cast<std::uint32_t>(input[3]) << 24;
    const auto params = ppmd::ParseParameters(word);
    if (!params) return -1;
    try {
        auto model = std::make_unique<ppmd::TPpmdModel>();
        if (!model->Start(*params)) return -1;
        RangeDecoder coder(input.subspan(4));
        std::int64_t written = 0;
        for (;;) {
            const int symbol = model->Step(coder);
            if (symbol == ppmd::TPpmdModel::kEnd) return written;
            if (symbol < 0 || !put(static_cast<std::uint8_t>(symbol))) return -1;
            ++written;
        }
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

std::int32_t PPMdDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    // The result is a count of bytes: a buffer beyond its range is never filled.
    if (output.size() > 0x7FFFFFFF) output = output.first(0x7FFFFFFF);
    std::size_t at = 0;
    const std::int64_t n = DecodeInto(input, [&](std::uint8_t b) {
        if (at == output.size()) return false;
        output[at++] = b;
        return true;
    });
    return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

bool PPMdDecodeBlock(std::span<const std::uint8_t> input, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    limit = std::min<std::size_t>(limit, 0x7FFFFFFF);
    const std::int64_t n = DecodeInto(input, [&](std::uint8_t b) {
        if (out.size() == limit) return false;
        out.push_back(b);
        return true;
    });
    if (n <= 0) out.clear();
    return n > 0;
}

}  // namespace archiver
