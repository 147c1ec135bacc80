/*
 * Makes a hash act as a protection: the digest action feeds the data to Update, and the other
 * actions turn the hash into a coder over digest-sized pieces. Scramble and wipe overwrite each
 * piece with the digest after hashing it. Encode and decode XOR each piece with a key stream made
 * by hashing the previous digest, so decode repeats encode's steps. StartAction always resets;
 * FinishAction finishes only for digest and resets otherwise.
 */
#include <algorithm>
#include <cstring>

#include "cipher/bytes.h"
#include "cipher/hash.h"

namespace quillamo::cipher {

THashClass DefaultHashClass() { return &THash_RipeMD256::Class; }

namespace {
std::span<std::uint8_t> mutable_digest(THash& h) {
    return {const_cast<std::uint8_t*>(h.Digest()), static_cast<std::size_t>(h.DigestLength())};
}
}  // namespace

void THash::StartAction(CodingAction action) {
    Reset();
    if (action == caWipe) {
        auto digest = mutable_digest(*this);
        SecureBlock noise(digest.size());
        ScrambleWithSeed(ClockSeed(), noise.span());
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] ^= noise.data()[i];
    }
    TProtection::StartAction(action);
}

void THash::FinishAction(CodingAction action) {
    TProtection::FinishAction(action);
    if (action == caDigest)
        Finish();
    else
        Reset();
}

void THash::ProcessChunk(std::span<std::uint8_t> buffer, CodingAction action) {
    // The chained protection codes before this hash on every action but decode, and after it on
    // decode, so decoding undoes the layers in reverse order.
    if (action != caDecode) TProtection::ProcessChunk(buffer, action);
    if (!ActionEnabled(action) || buffer.empty()) return;
    if (action == caDigest) {
        Update(buffer);
        return;
    }
    const auto n = static_cast<std::size_t>(DigestLength());
    if (n == 0) throw EProtection("A hash without digest cannot code data.");
    SecureBlock feedback(n);
    // Pieces are n bytes, the last possibly shorter: 40 bytes with n = 16 give 16, 16 and 8.
    for (std::size_t at = 0; at < buffer.size(); at += n) {
        auto piece = buffer.subspan(at, std::min(n, buffer.size() - at));
        if (action == caScramble || action == caWipe) {
            Update(piece);
            Finish();
            std::memcpy(piece.data(), Digest(), piece.size());
        } else {
            // Key stream: the digest fed back into the hash; the same step decodes.
            std::memcpy(feedback.data(), Digest(), n);
            Update(feedback.span());
            Finish();
            const std::uint8_t* d = Digest();
            for (std::size_t i = 0; i < piece.size(); ++i) piece[i] ^= d[i];
        }
    }
    if (action == caDecode) TProtection::ProcessChunk(buffer, action);
}

}  // namespace quillamo::cipher
