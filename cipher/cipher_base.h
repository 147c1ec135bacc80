// TCipher: the block cipher base. It owns the per-instance blocks (initialisation vector,
// feedback block, work block, key-schedule work area), turns a password into a key through a
// hash, and runs the block cipher of a derived class over buffers of any length in one of eight
// chaining modes, carrying the chaining state from call to call.
//
// Cipher classes are passed around as TCipherClass, a pointer to a static description with the
// class-level operations (name, sizes, making an instance).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/bytes.h"
#include "cipher/hash.h"
#include "cipher/protection.h"

namespace quillamo::cipher {

class TCipher;

struct TCipherClassInfo {
    const char* ClassName;
    int BlockLength;     // bytes
    int KeyLength;       // largest key in bytes
    int WorkAreaLength;  // bytes of the key schedules
    Ref<TCipher> (*Make)(Ref<TProtection> protection);
};
using TCipherClass = const TCipherClassInfo*;

class ECipherException : public std::runtime_error {
public:
    ECipherException(std::uint32_t code, const std::string& message) : std::runtime_error(message), Code(code) {}
    std::uint32_t Code;
};

// ECipherException codes.
inline constexpr std::uint32_t errInvalidKey = 1;         // a key the algorithm cannot take (empty Blowfish key)
inline constexpr std::uint32_t errInvalidMode = 2;        // chaining mode above 7
inline constexpr std::uint32_t errNotInitialized = 3;     // no key set

// Chaining modes.
enum TCipherMode : std::uint8_t {
    chXorFeedback = 0,         // whole blocks: C := E(P xor F), F := C xor F
    chBlockChain = 1,          // cipher block chaining
    chByteFeedback = 2,        // 8-bit cipher feedback
    chByteOutputFeedback = 3,  // 8-bit output feedback
    chCodebook = 4,            // electronic codebook
    chXorFeedbackMac = 5,      // checksum over mode 0's chain, result in the feedback block
    chBlockChainMac = 6,       // CBC-MAC, result in the feedback block
    chByteFeedbackMac = 7,     // checksum over 8-bit cipher feedback
};

class TCipher : public TProtection {
public:
    // Bits of StateFlags.
    static constexpr int KeyFromPassword = 0;
    static constexpr int Initialized = 1;

    // Makes a cipher of the class; with a password it is keyed through InitKey (no vector).
    static Ref<TCipher> Create(TCipherClass cipherClass, std::string_view password = {},
                               Ref<TProtection> protection = nullptr);

    virtual TCipherClass ClassType() const = 0;
    int BlockLength() const { return block_; }
    int KeyLength() const { return keyLength_; }
    int WorkAreaLength() const { return static_cast<int>(workArea_.size()); }

    TCipherMode ChainingMode() const { return mode_; }
    // Raises ECipherException (errInvalidMode) for a mode above 7.
    void SetChainingMode(std::uint8_t mode);

    bool StateFlag(int index) const { return (stateFlags_ >> index) & 1u; }
    virtual void SetStateFlag(int index, bool value);

    // Key from a text password through the hash; initVector: BlockLength bytes or null.
    void InitKey(std::string_view password, const std::uint8_t* initVector);
    // Key from raw bytes (longer keys are cut to KeyLength); initVector: BlockLength bytes or null.
    virtual void Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) = 0;

    // One block in place, BlockLength bytes, without chaining. Raise errNotInitialized without a key.
    void EncipherBlock(std::uint8_t* block);
    void DecipherBlock(std::uint8_t* block);

    // Encrypt or decrypt source into destination (equal in size; they may be the same memory, not
    // partly overlapping) in the chaining mode. Raise errNotInitialized without a key.
    void EncipherBuffer(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);
    void DecipherBuffer(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);
    void EncipherBuffer(std::span<std::uint8_t> buffer) { EncipherBuffer(buffer, buffer); }
    void DecipherBuffer(std::span<std::uint8_t> buffer) { DecipherBuffer(buffer, buffer); }

    // Restarts the chain from the initialisation vector.
    virtual void ResetFeedback();
    // Overwrites all blocks and clears the state flags.
    virtual void Wipe();

    THashClass HashType() const { return hashType_; }
    // Changes the hash class (null: the default); the next InitKey makes a new hash instance.
    void SelectHashClass(THashClass hashClass);
    Ref<THash> HashInstance();

    std::span<std::uint8_t> InitVector() { return initVector_.span(); }
    std::span<const std::uint8_t> FeedbackBlock() const { return feedback_.span(); }
    std::span<const std::uint8_t> WorkBlock() const { return workBlock_.span(); }

    void StartAction(CodingAction action) override;
    void FinishAction(CodingAction action) override;
    void ProcessChunk(std::span<std::uint8_t> buffer, CodingAction action) override;

protected:
    TCipher(TCipherClass cipherClass, Ref<TProtection> protection);

    // The algorithm's own block functions over the key schedule; callers have checked the key.
    virtual void DoEncipherBlock(std::uint8_t* block) = 0;
    virtual void DoDecipherBlock(std::uint8_t* block) = 0;
    ~TCipher() override;

    // Start of every key setup: clears Initialized, wipes, cuts the length to KeyLength.
    void BeginKeySetup(std::size_t& length);
    // End of every key setup: sets the vector (given, or the encipherment of the all-0xFF block).
    virtual void FinishKeySetup(const std::uint8_t* initVector);

    std::uint8_t* WorkArea() { return workArea_.data(); }
    std::uint32_t* WorkWords() { return workArea_.words(); }

private:
    void CheckReady() const;
    void RandomizeFeedback();

    TCipherMode mode_ = chXorFeedback;
    Ref<THash> hashObject_;
    THashClass hashType_;
    int keyLength_;
    int block_;
    SecureBlock workBlock_;
    SecureBlock initVector_;
    SecureBlock feedback_;
    SecureBlock workArea_;
    std::uint32_t stateFlags_ = 0;
};

// Registry of cipher classes: entries "name=description" with the class attached.
struct TCipherClassEntry {
    std::string Text;
    TCipherClass Class;
};
// False for a null class. An empty name is made from the class name ("TCipher_Rijndael" gives
// "Rijndael"); a class already registered has its entry replaced.
bool AddCipherClass(TCipherClass cipherClass, std::string_view name = {}, std::string_view description = {});
std::vector<TCipherClassEntry> CipherClassList();

}  // namespace quillamo::cipher
