/*
 * Gives every block cipher its shared state handling. The constructor sizes the vector, feedback,
 * work block and work area from the class description, and Wipe overwrites them. A derived Init
 * runs BeginKeySetup first and FinishKeySetup last, and only FinishKeySetup sets the Initialized
 * flag that CheckReady demands before any block or buffer call. InitKey derives such a key from a
 * password through the selected hash. The action hooks reset or scramble the feedback around each
 * coding action and place the cipher before or after the rest of the protection chain.
 */
#include "cipher/cipher_base.h"

#include <algorithm>
#include <cstring>

namespace quillamo::cipher {

namespace {
void fill(SecureBlock& b, std::uint8_t value) { platform::secure_fill(b.data(), b.size(), value); }
}  // namespace

TCipher::TCipher(TCipherClass cipherClass, Ref<TProtection> protection)
    : TProtection(std::move(protection)),
      hashType_(DefaultHashClass()),
      keyLength_(cipherClass->KeyLength),
      block_(cipherClass->BlockLength),
      workBlock_(static_cast<std::size_t>(cipherClass->BlockLength)),
      initVector_(static_cast<std::size_t>(cipherClass->BlockLength)),
      feedback_(static_cast<std::size_t>(cipherClass->BlockLength)),
      workArea_(static_cast<std::size_t>(cipherClass->WorkAreaLength)) {
    // Qualified so that the base version runs. It leaves vector and feedback all 0xFF, the work
    // areas zero, and no flag set.
    TCipher::Wipe();
}

TCipher::~TCipher() {
    // Qualified call, since the derived part is already destroyed here.
    TCipher::Wipe();
    hashObject_.reset();
}

Ref<TCipher> TCipher::Create(TCipherClass cipherClass, std::string_view password, Ref<TProtection> protection) {
    Ref<TCipher> cipher = cipherClass->Make(std::move(protection));
    // An empty password leaves the cipher unkeyed, so block and buffer calls throw until Init or
    // InitKey.
    if (!password.empty()) cipher->InitKey(password, nullptr);
    return cipher;
}

void TCipher::SetChainingMode(std::uint8_t mode) {
    if (mode > 7)
        throw ECipherException(errInvalidMode, std::string(ClassType()->ClassName) + ": chaining mode " +
                                                   std::to_string(mode) + " does not exist.");
    mode_ = static_cast<TCipherMode>(mode);
}

void TCipher::SetStateFlag(int index, bool value) {
    // Indexes outside the 32 bits are ignored silently.
    if (index < 0 || index > 31) return;
    if (value)
        stateFlags_ |= 1u << index;
    else
        stateFlags_ &= ~(1u << index);
}

void TCipher::Wipe() {
    SetStateFlag(KeyFromPassword, false);
    SetStateFlag(Initialized, false);
    // Two alternating patterns overwrite every block before its final value. Vector and feedback
    // end as 0xFF, so a key setup without a vector enciphers the all-0xFF block; the work block
    // and key schedules end as zero.
    for (std::uint8_t v : {std::uint8_t{0xAA}, std::uint8_t{0x55}}) {
        fill(initVector_, v);
        fill(feedback_, v);
        fill(workBlock_, v);
        fill(workArea_, v);
    }
    fill(initVector_, 0xFF);
    fill(feedback_, 0xFF);
    fill(workBlock_, 0x00);
    fill(workArea_, 0x00);
}

void TCipher::BeginKeySetup(std::size_t& length) {
    SetStateFlag(Initialized, false);
    Wipe();
    // length is in/out: a longer key is cut to KeyLength, for example 64 bytes to 56 for Blowfish.
    length = std::min(length, static_cast<std::size_t>(keyLength_));
}

void TCipher::FinishKeySetup(const std::uint8_t* initVector) {
    if (initVector) {
        // memmove, because the caller may pass InitVector().data(), which is the same memory.
        std::memmove(initVector_.data(), initVector, initVector_.size());
    } else {
        // Calls DoEncipherBlock directly, since Initialized is set only below.
        DoEncipherBlock(initVector_.data());
    }
    std::memcpy(feedback_.data(), initVector_.data(), feedback_.size());
    SetStateFlag(Initialized, true);
}

void TCipher::ResetFeedback() {
    // Acts only when the chain has moved. The old feedback is first kept in the work block, so
    // after a checksum mode its result stays readable through WorkBlock().
    if (std::memcmp(initVector_.data(), feedback_.data(), feedback_.size()) != 0) {
        std::memcpy(workBlock_.data(), feedback_.data(), feedback_.size());
        std::memcpy(feedback_.data(), initVector_.data(), feedback_.size());
    }
}

void TCipher::SelectHashClass(THashClass hashClass) {
    if (!hashClass) hashClass = DefaultHashClass();
    // The same class keeps the existing hash instance; a new class drops it, and HashInstance
    // makes one lazily.
    if (hashClass == hashType_) return;
    hashObject_.reset();
    hashType_ = hashClass;
}

Ref<THash> TCipher::HashInstance() {
    if (!hashObject_) {
        if (!hashType_) hashType_ = DefaultHashClass();
        hashObject_ = hashType_->Create(nullptr);
    }
    return hashObject_;
}

void TCipher::InitKey(std::string_view password, const std::uint8_t* initVector) {
    Ref<THash> hash = HashInstance();
    hash->Reset();
    hash->Update({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
    hash->Finish();
    const auto digestLength = static_cast<std::size_t>(hash->DigestLength());
    // The key is the digest's first bytes, at most KeyLength; a 16-byte digest keys a cipher that
    // takes 56-byte keys with 16 bytes.
    std::size_t n = std::min(digestLength, static_cast<std::size_t>(keyLength_));
    std::span<std::uint8_t> digest(const_cast<std::uint8_t*>(hash->Digest()), digestLength);
    try {
        Init(digest.first(n), initVector);
        // Enciphering the digest in place moves the feedback off the vector; ResetFeedback below
        // restores it.
        EncipherBuffer(digest);
    } catch (...) {
        hash->WipeDigest();
        throw;
    }
    // The digest was the key: it does not stay in the hash object.
    hash->WipeDigest();
    ResetFeedback();
    SetStateFlag(KeyFromPassword, true);
}

void TCipher::EncipherBlock(std::uint8_t* block) {
    CheckReady();
    DoEncipherBlock(block);
}

void TCipher::DecipherBlock(std::uint8_t* block) {
    CheckReady();
    DoDecipherBlock(block);
}

void TCipher::CheckReady() const {
    if (!StateFlag(Initialized))
        throw ECipherException(errNotInitialized, std::string(ClassType()->ClassName) +
                                                      " is not initialized call Init() or InitKey() before.");
}

void TCipher::RandomizeFeedback() {
    SecureBlock noise(feedback_.size());
    // The noise comes from ScrambleWithSeed seeded by ClockSeed and is XORed into the feedback;
    // the SecureBlock wipes itself when it goes out of scope.
    ScrambleWithSeed(ClockSeed(), noise.span());
    for (std::size_t i = 0; i < feedback_.size(); ++i) feedback_.data()[i] ^= noise.data()[i];
}

void TCipher::StartAction(CodingAction action) {
    CheckReady();
    // Wiping scrambles the feedback, a digest keeps the chain running across calls, and every
    // other action restarts it from the vector.
    if (action == caWipe)
        RandomizeFeedback();
    else if (action != caDigest)
        ResetFeedback();
    TProtection::StartAction(action);
}

void TCipher::FinishAction(CodingAction action) {
    // Mirror of StartAction, with the base hook run first.
    TProtection::FinishAction(action);
    if (action == caWipe)
        RandomizeFeedback();
    else if (action != caDigest)
        ResetFeedback();
}

void TCipher::ProcessChunk(std::span<std::uint8_t> buffer, CodingAction action) {
    // Decoding deciphers before the rest of the chain and encoding enciphers after it, so each
    // direction undoes the other's layers in reverse order.
    if (action == caDecode) {
        if (ActionEnabled(action)) DecipherBuffer(buffer);
        TProtection::ProcessChunk(buffer, action);
    } else {
        TProtection::ProcessChunk(buffer, action);
        if (ActionEnabled(action)) EncipherBuffer(buffer);
    }
}

}  // namespace quillamo::cipher
