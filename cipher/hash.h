// THash and its algorithms MD4, RIPEMD-128 and RIPEMD-256.
//
// Hash classes are passed around as THashClass, a pointer to a static description that carries
// the class-level operations (name, digest length, making an instance).
#pragma once

#include <cstdint>
#include <span>

#include "cipher/protection.h"

namespace quillamo::cipher {

class THash;

struct THashClassInfo {
    const char* ClassName;
    int DigestLength;  // bytes
    Ref<THash> (*Create)(Ref<TProtection> protection);
};
using THashClass = const THashClassInfo*;

// THash_RipeMD256: the hash a cipher uses when it is given none.
THashClass DefaultHashClass();

class THash : public TProtection {
public:
    explicit THash(Ref<TProtection> protection = nullptr) : TProtection(std::move(protection)) {}

    virtual THashClass ClassType() const = 0;
    // Starts a new message.
    virtual void Reset() {}
    // Feeds bytes.
    virtual void Update(std::span<const std::uint8_t> data) { (void)data; }
    // Completes the message; the state stays as it is, so more data continues from it.
    virtual void Finish() {}
    // The digest bytes; valid until the next Reset, Update or Finish.
    virtual const std::uint8_t* Digest() const { return nullptr; }
    int DigestLength() const { return ClassType()->DigestLength; }
    std::span<const std::uint8_t> DigestBytes() const {
        return {Digest(), static_cast<std::size_t>(DigestLength())};
    }

    void StartAction(CodingAction action) override;
    void FinishAction(CodingAction action) override;
    void ProcessChunk(std::span<std::uint8_t> buffer, CodingAction action) override;

    // Zeroes the digest bytes (after the digest keyed a cipher).
    virtual void WipeDigest() {}

protected:
    ~THash() override = default;
};

// MD4 (RFC 1320); its buffering, padding and finishing serve both RIPEMD classes.
class THash_MD4 : public THash {
public:
    explicit THash_MD4(Ref<TProtection> protection = nullptr);
    static const THashClassInfo Class;
    THashClass ClassType() const override { return &Class; }

    void Reset() override;
    void Update(std::span<const std::uint8_t> data) override;
    void Finish() override;
    // The chaining words as stored (little-endian on the hosts this builds for).
    const std::uint8_t* Digest() const override { return reinterpret_cast<const std::uint8_t*>(DigestWords); }
    std::uint8_t* MutableDigest() { return reinterpret_cast<std::uint8_t*>(DigestWords); }
    void WipeDigest() override;

protected:
    ~THash_MD4() override;
    virtual void Compress(const std::uint8_t* block);
    void StartValues(const std::uint32_t (&values)[10]);

    std::uint64_t ByteCount = 0;  // bytes fed since Reset
    std::uint8_t InputBlock[64] = {};
    std::uint32_t DigestWords[10] = {};
};

// RIPEMD-128.
class THash_RipeMD128 final : public THash_MD4 {
public:
    explicit THash_RipeMD128(Ref<TProtection> protection = nullptr) : THash_MD4(std::move(protection)) {}
    static const THashClassInfo Class;
    THashClass ClassType() const override { return &Class; }

protected:
    ~THash_RipeMD128() override = default;
    void Compress(const std::uint8_t* block) override;
};

// RIPEMD-256.
class THash_RipeMD256 final : public THash_MD4 {
public:
    explicit THash_RipeMD256(Ref<TProtection> protection = nullptr);
    static const THashClassInfo Class;
    THashClass ClassType() const override { return &Class; }
    void Reset() override;

protected:
    ~THash_RipeMD256() override = default;
    void Compress(const std::uint8_t* block) override;
};

}  // namespace quillamo::cipher
