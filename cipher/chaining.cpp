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

}  // namespace

void TCipher::EncipherBuffer(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    CheckReady();
    check_sizes(source, destination);
    const std::size_t n = static_cast<std::size_t>(block_);
    const std::size_t length = source.size();
    if (length == 0) return;
    std::uint8_t* F = feedback_.data();
    std::uint8_t* W = workBlock_.data();
    const std::uint8_t* in = source.data();
    std::uint8_t* out = destination.data();
    const std::size_t whole = length - length % n;
    const std::size_t tail = length - whole;

    // Final part of fewer than n bytes: XOR with E(F), F := F xor E(F).
    auto stream_tail = [&](const std::uint8_t* src, std::uint8_t* dst) {
        std::memcpy(W, F, n);
        DoEncipherBlock(W);
        xor_bytes(dst, src, W, tail);
        xor_block(F, F, W, n);
    };
    // Checksum modes: the final part, zero-padded, is one more block.
    auto mac_tail = [&](const std::uint8_t* src, bool blockChain) {
        std::uint8_t padded[max_block] = {};
        std::memcpy(padded, src, tail);
        xor_block(W, padded, F, n);
        DoEncipherBlock(W);
        if (blockChain)
            std::memcpy(F, W, n);
        else
            xor_block(F, W, F, n);
    };

    switch (mode_) {
        case chXorFeedback:
            for (std::size_t i = 0; i < whole; i += n) {
                xor_block(out + i, in + i, F, n);
                DoEncipherBlock(out + i);
                xor_block(F, out + i, F, n);
            }
            if (tail) stream_tail(in + whole, out + whole);
            break;
        case chBlockChain:
            for (std::size_t i = 0; i < whole; i += n) {
                xor_block(out + i, in + i, F, n);
                DoEncipherBlock(out + i);
                std::memcpy(F, out + i, n);
            }
            if (tail) stream_tail(in + whole, out + whole);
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
            for (std::size_t i = 0; i < length; ++i) {
                std::memcpy(W, F, n);
                DoEncipherBlock(W);
                out[i] = in[i] ^ W[0];
                shift_in(F, n, W[0]);
            }
            break;
        case chCodebook:
            for (std::size_t i = 0; i < whole; i += n) {
                if (out != in) std::memcpy(out + i, in + i, n);
                DoEncipherBlock(out + i);
            }
            if (tail) stream_tail(in + whole, out + whole);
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
    const std::size_t n = static_cast<std::size_t>(block_);
    const std::size_t length = source.size();
    if (length == 0) return;
    std::uint8_t* F = feedback_.data();
    std::uint8_t* W = workBlock_.data();
    const std::uint8_t* in = source.data();
    std::uint8_t* out = destination.data();
    const std::size_t whole = length - length % n;
    const std::size_t tail = length - whole;
    std::uint8_t c[max_block];

    auto stream_tail = [&](const std::uint8_t* src, std::uint8_t* dst) {
        std::memcpy(W, F, n);
        DoEncipherBlock(W);
        xor_bytes(dst, src, W, tail);
        xor_block(F, F, W, n);
    };

    switch (mode_) {
        case chXorFeedback:
            for (std::size_t i = 0; i < whole; i += n) {
                std::memcpy(c, in + i, n);
                std::memcpy(out + i, c, n);
                DoDecipherBlock(out + i);
                xor_block(out + i, out + i, F, n);
                xor_block(F, c, F, n);
            }
            if (tail) stream_tail(in + whole, out + whole);
            break;
        case chBlockChain:
            for (std::size_t i = 0; i < whole; i += n) {
                std::memcpy(c, in + i, n);
                std::memcpy(out + i, c, n);
                DoDecipherBlock(out + i);
                xor_block(out + i, out + i, F, n);
                std::memcpy(F, c, n);
            }
            if (tail) stream_tail(in + whole, out + whole);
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
            for (std::size_t i = 0; i < length; ++i) {
                std::memcpy(W, F, n);
                DoEncipherBlock(W);
                out[i] = in[i] ^ W[0];
                shift_in(F, n, W[0]);
            }
            break;
        case chCodebook:
            for (std::size_t i = 0; i < whole; i += n) {
                if (out != in) std::memcpy(out + i, in + i, n);
                DoDecipherBlock(out + i);
            }
            if (tail) stream_tail(in + whole, out + whole);
            break;
        default:
            break;
    }
    secure_wipe(c, sizeof c);
}

}  // namespace quillamo::cipher
