// The seven block cipher classes over TCipher. Each has a static class description `Class`
// (block, key limit, work area) and its own key schedule kept in the work area.
#pragma once

#include "cipher/cipher_base.h"

namespace quillamo::cipher {

// Rijndael, 16-byte blocks, keys up to 32 bytes (10, 12 or 14 rounds). Keys above 24 bytes are
// expanded with this library's own rule (archives depend on it); UsePublishedSchedule switches to
// the FIPS-197 expansion.
class TCipher_Rijndael final : public TCipher {
public:
    explicit TCipher_Rijndael(Ref<TProtection> protection = nullptr);
    static const TCipherClassInfo Class;
    TCipherClass ClassType() const override { return &Class; }
    void Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) override;
    int RoundCount() const { return rounds_; }
    void UsePublishedSchedule(bool published) { published_ = published; }

protected:
    void DoEncipherBlock(std::uint8_t* block) override;
    void DoDecipherBlock(std::uint8_t* block) override;
    ~TCipher_Rijndael() override = default;

private:
    int rounds_ = 0;
    bool published_ = false;
};

// Blowfish, 8-byte blocks, keys of 1 to 56 bytes used cyclically.
class TCipher_Blowfish final : public TCipher {
public:
    explicit TCipher_Blowfish(Ref<TProtection> protection = nullptr);
    static const TCipherClassInfo Class;
    TCipherClass ClassType() const override { return &Class; }
    // Raises ECipherException (errInvalidKey) for an empty key.
    void Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) override;

protected:
    void DoEncipherBlock(std::uint8_t* block) override;
    void DoDecipherBlock(std::uint8_t* block) override;
    ~TCipher_Blowfish() override = default;
};

// DES (FIPS 46), 8-byte blocks and keys.
class TCipher_1DES : public TCipher {
public:
    explicit TCipher_1DES(Ref<TProtection> protection = nullptr);
    static const TCipherClassInfo Class;
    TCipherClass ClassType() const override { return &Class; }
    void Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) override;

protected:
    void DoEncipherBlock(std::uint8_t* block) override;
    void DoDecipherBlock(std::uint8_t* block) override;
    TCipher_1DES(TCipherClass cipherClass, Ref<TProtection> protection);
    ~TCipher_1DES() override = default;
};

// Triple DES encrypt-decrypt-encrypt with K1, K2, K3 = key bytes 0-7, 8-15, 16-23 of the key
// zero-padded to 24 bytes (a 16-byte key gives a zero K3).
class TCipher_3DES : public TCipher_1DES {
public:
    explicit TCipher_3DES(Ref<TProtection> protection = nullptr);
    static const TCipherClassInfo Class;
    TCipherClass ClassType() const override { return &Class; }
    void Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) override;

protected:
    void DoEncipherBlock(std::uint8_t* block) override;
    void DoDecipherBlock(std::uint8_t* block) override;
    TCipher_3DES(TCipherClass cipherClass, Ref<TProtection> protection);
    ~TCipher_3DES() override = default;
};

// Triple DES over a 24-byte block of three 8-byte lanes, exchanging words 1 and 2 between the
// three DES passes.
class TCipher_3TDES final : public TCipher_3DES {
public:
    explicit TCipher_3TDES(Ref<TProtection> protection = nullptr);
    static const TCipherClassInfo Class;
    TCipherClass ClassType() const override { return &Class; }

protected:
    void DoEncipherBlock(std::uint8_t* block) override;
    void DoDecipherBlock(std::uint8_t* block) override;
    ~TCipher_3TDES() override = default;
};

// Twofish, 16-byte blocks, keys up to 32 bytes. The odd subkeys use this library's own rule
// (archives depend on it); UsePublishedSchedule switches to the designers' schedule.
class TCipher_Twofish final : public TCipher {
public:
    explicit TCipher_Twofish(Ref<TProtection> protection = nullptr);
    static const TCipherClassInfo Class;
    TCipherClass ClassType() const override { return &Class; }
    void Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) override;
    void UsePublishedSchedule(bool published) { published_ = published; }

protected:
    void DoEncipherBlock(std::uint8_t* block) override;
    void DoDecipherBlock(std::uint8_t* block) override;
    ~TCipher_Twofish() override = default;

private:
    bool published_ = false;
};

// Square, 16-byte blocks and keys, 8 rounds.
class TCipher_Square final : public TCipher {
public:
    explicit TCipher_Square(Ref<TProtection> protection = nullptr);
    static const TCipherClassInfo Class;
    TCipherClass ClassType() const override { return &Class; }
    void Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) override;

protected:
    void DoEncipherBlock(std::uint8_t* block) override;
    void DoDecipherBlock(std::uint8_t* block) override;
    ~TCipher_Square() override = default;
};

}  // namespace quillamo::cipher
