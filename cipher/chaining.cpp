// The eight chaining modes of TCipher::EncipherBuffer and TCipher::DecipherBuffer.
#include <cstring>
#include <stdexcept>

#include "cipher/cipher_base.h"

namespace quillamo::cipher {

namespace {

// dst := a xor b over n bytes (n a multiple of 8); dst may be a or b.
inline void xor_block(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(dst + i, &x, 8);
    }
}

inline void xor_bytes(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = a[i] ^ b[i];
}

// Shifts the feedback block left one byte and puts c in its last byte.
inline void shift_in(std::uint8_t* f, std::size_t n, std::uint8_t c) {
    std::memmove(f, f + 1, n - 1);
    f[n - 1] = c;
}

constexpr std::size_t max_block = 32;

void check_sizes(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    if (destination.size() != source.size())
        throw std::invalid_argument("cipher source and destination differ in length");
}

// One call over a buffer: its bytes split into whole blocks and a final part shorter than a
// block, and the cipher's feedback block F and work block W, both n bytes.
struct Pass {
    const std::uint8_t* in;
    std::uint8_t* out;
    std::size_t length;
    std::size_t n;
    std::size_t whole;
    std::size_t tail;
    std::uint8_t* F;
    std::uint8_t* W;
};

Pass make_pass(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination, int block,
               std::uint8_t* F, std::uint8_t* W) {
    const std::size_t n = static_cast<std::size_t>(block);
    const std::size_t length = source.size();
    const std::size_t whole = length - length % n;
    return {source.data(), destination.data(), length, n, whole, length - whole, F, W};
}

// Final part of fewer than n bytes in the block modes, alike in both directions: XOR with E(F),
// F := F xor E(F). encipher runs the cipher's block function over n bytes in place.
template <class Encipher>
void stream_tail(const Pass& p, Encipher encipher) {
    if (!p.tail) return;
    std::memcpy(p.W, p.F, p.n);
    encipher(p.W);
    xor_bytes(p.out + p.whole, p.in + p.whole, p.W, p.tail);
    xor_block(p.F, p.F, p.W, p.n);
}

// 8-bit output feedback: the key stream does not depend on the data, so both directions are this.
template <class Encipher>
void byte_output_feedback(const Pass& p, Encipher encipher) {
    for (std::size_t i = 0; i < p.length; ++i) {
        std::memcpy(p.W, p.F, p.n);
        encipher(p.W);
        p.out[i] = p.in[i] ^ p.W[0];
        shift_in(p.F, p.n, p.W[0]);
    }
}

// Codebook: each whole block through code (the block function of the direction), the final part
// as the stream tail.
template <class Code, class Encipher>
void codebook(const Pass& p, Code code, Encipher encipher) {
    for (std::size_t i = 0; i < p.whole; i += p.n) {
        if (p.out != p.in) std::memcpy(p.out + i, p.in + i, p.n);
        code(p.out + i);
    }
    stream_tail(p, encipher);
}

}  // namespace

void TCipher::EncipherBuffer(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    CheckReady();
    check_sizes(source, destination);
    if (source.empty()) return;
    const Pass p = make_pass(source, destination, block_, feedback_.data(), workBlock_.data());
    const auto [in, out, length, n, whole, tail, F, W] = p;
    auto encipher = [this](std::uint8_t* block) { DoEncipherBlock(block); };

    // Checksum modes: the final part, zero-padded, is one more block.
    auto mac_tail = [this, &p](const std::uint8_t* src, bool blockChain) {
        std::uint8_t padded[max_block] = {};
        std::memcpy(padded, src, p.tail);
        xor_block(p.W, padded, p.F, p.n);
        DoEncipherBlock(p.W);
        if (blockChain)
            std::memcpy(p.F, p.W, p.n);
        else
            xor_block(p.F, p.W, p.F, p.n);
    };

    switch (mode_) {
        case chXorFeedback:
            for (std::size_t i = 0; i < whole; i += n) {
                xor_block(out + i, in + i, F, n);
                DoEncipherBlock(out + i);
                xor_block(F, out + i, F, n);
            }
            stream_tail(p, encipher);
            break;
        case chBlockChain:
            for (std::size_t i = 0; i < whole; i += n) {
                xor_block(out + i, in + i, F, n);
                DoEncipherBlock(out + i);
                std::memcpy(F, out + i, n);
            }
            stream_tail(p, encipher);
            break;
        case chByteFeedback:
            for (std::size_t i = 0; i < length; ++i) {
                std::memcpy(W, F, n);
                DoEncipherBlock(W);
                std::uint8_t c = in[i] ^ W[0];
                out[i] = c;
                shift_in(F, n, c);
            }
            break;
        case chByteOutputFeedback:
            byte_output_feedback(p, encipher);
            break;
        case chCodebook:
            codebook(p, encipher, encipher);
            break;
        case chXorFeedbackMac:
        case chBlockChainMac: {
            const bool blockChain = mode_ == chBlockChainMac;
            for (std::size_t i = 0; i < whole; i += n) {
                xor_block(W, in + i, F, n);
                DoEncipherBlock(W);
                if (blockChain)
                    std::memcpy(F, W, n);
                else
                    xor_block(F, W, F, n);
            }
            if (tail) mac_tail(in + whole, blockChain);
            break;
        }
        case chByteFeedbackMac:
            for (std::size_t i = 0; i < length; ++i) {
                std::memcpy(W, F, n);
                DoEncipherBlock(W);
                shift_in(F, n, in[i] ^ W[0]);
            }
            break;
    }
}

void TCipher::DecipherBuffer(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    CheckReady();
    check_sizes(source, destination);
    if (mode_ >= chXorFeedbackMac) {  // the checksum modes code both directions alike
        EncipherBuffer(source, destination);
        return;
    }
    if (source.empty()) return;
    const Pass p = make_pass(source, destination, block_, feedback_.data(), workBlock_.data());
    const auto [in, out, length, n, whole, tail, F, W] = p;
    auto encipher = [this](std::uint8_t* block) { DoEncipherBlock(block); };
    auto decipher = [this](std::uint8_t* block) { DoDecipherBlock(block); };
    std::uint8_t c[max_block];

    switch (mode_) {
        case chXorFeedback:
            for (std::size_t i = 0; i < whole; i += n) {
                std::memcpy(c, in + i, n);
                std::memcpy(out + i, c, n);
                DoDecipherBlock(out + i);
                xor_block(out + i, out + i, F, n);
                xor_block(F, c, F, n);
            }
            stream_tail(p, encipher);
            break;
        case chBlockChain:
            for (std::size_t i = 0; i < whole; i += n) {
                std::memcpy(c, in + i, n);
                std::memcpy(out + i, c, n);
                DoDecipherBlock(out + i);
                xor_block(out + i, out + i, F, n);
                std::memcpy(F, c, n);
            }
            stream_tail(p, encipher);
            break;
        case chByteFeedback:
            for (std::size_t i = 0; i < length; ++i) {
                std::memcpy(W, F, n);
                DoEncipherBlock(W);
                std::uint8_t b = in[i];
                shift_in(F, n, b);
                out[i] = b ^ W[0];
            }
            break;
        case chByteOutputFeedback:
            byte_output_feedback(p, encipher);
            break;
        case chCodebook:
            codebook(p, decipher, encipher);
            break;
        default:
            break;
    }
    secure_wipe(c, sizeof c);
}

}  // namespace quillamo::cipher
