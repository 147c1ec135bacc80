// A PPMd variant G encoder for the tests only: a carry-less range encoder driving the archiver's
// own model step for step, as the decoder does, so that blocks can be made for it.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "archiver/ppmd.h"

namespace ppmd_test {

inline std::uint32_t ParameterWord(int order, int mib, std::uint32_t variant = 6) {
    return static_cast<std::uint32_t>(order - 1) | static_cast<std::uint32_t>(mib - 1) << 4 | variant << 12;
}

class RangeEncoder {
public:
    explicit RangeEncoder(std::vector<std::uint8_t>& out) : out_(out) {}
    void Target(int symbol) { target_ = symbol; }
    bool SetTotal(std::uint32_t total) { return total != 0 && (range_ /= total) != 0; }
    bool Pick(std::uint32_t, std::uint8_t symbol) const { return symbol == target_; }
    void Take(std::uint32_t low, std::uint32_t high) {
        if (high <= low) bad_ = true;
        low_ += low * range_;
        range_ *= high - low;
    }
    void Normalize() {
        for (;;) {
            if (range_ == 0) {
                bad_ = true;
                return;
            }
            if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
                if (range_ >= (1u << 15)) return;
                range_ = (0u - low_) & ((1u << 15) - 1);
            }
            out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    bool Bad() const { return bad_; }
    void Flush() {
        for (int i = 0; i < 4; ++i) {
            out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
            low_ <<= 8;
        }
    }

private:
    std::vector<std::uint8_t>& out_;
    int target_ = -1;
    std::uint32_t low_ = 0, range_ = 0xFFFFFFFFu;
    bool bad_ = false;
};

// A whole block: the parameter word, the coded symbols, the escape that ends the block.
inline std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data, int order, int mib) {
    std::vector<std::uint8_t> out;
    const std::uint32_t word = ParameterWord(order, mib);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    archiver::ppmd::TPpmdModel model;
    if (!model.Start({order, mib})) throw std::runtime_error("no pool");
    RangeEncoder coder(out);
    for (std::uint8_t b : data) {
        coder.Target(b);
        if (model.Step(coder) != b) throw std::runtime_error("symbol not coded");
    }
    coder.Target(-1);
    if (model.Step(coder) != archiver::ppmd::TPpmdModel::kEnd) throw std::runtime_error("end not coded");
    coder.Flush();
    return out;
}

}  // namespace ppmd_test
