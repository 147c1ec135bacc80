// TProtection: the counted base of every cipher and hash. It applies a coding action to buffers,
// streams, files and texts and may hand each piece of work on to a chained protection object.
//
// Every protection object lives behind Ref<>, an intrusive counted pointer; the owner holds one
// too, so an object is freed exactly once, when its last holder lets go. Objects are made with
// Make<T>(...).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillamo::cipher {

class TStream;

// Coding actions (one byte).
using CodingAction = std::uint8_t;
inline constexpr CodingAction caEncode = 0;
inline constexpr CodingAction caDecode = 1;
inline constexpr CodingAction caScramble = 2;  // one-way overwrite
inline constexpr CodingAction caDigest = 3;    // read only, for hashing
inline constexpr CodingAction caWipe = 4;      // like encode, with a random start state

class EProtection : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    explicit Ref(T* p) : p_(p) { acquire(); }
    Ref(const Ref& o) : p_(o.p_) { acquire(); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& o) : p_(o.get()) { acquire(); }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(Ref<U>&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ref() { reset(); }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) p->ReleaseReference();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    template <class U>
    bool operator==(const Ref<U>& o) const { return static_cast<const void*>(p_) == o.get(); }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }

private:
    template <class U>
    friend class Ref;
    void acquire() {
        if (p_) p_->AddReference();
    }
    T* p_ = nullptr;
};

template <class T, class U>
Ref<T> ref_cast(const Ref<U>& r) {
    return Ref<T>(dynamic_cast<T*>(r.get()));
}

// The one place where protection objects are allocated: the count starts at the returned Ref.
template <class T, class... Args>
Ref<T> Make(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

class TProtection {
public:
    explicit TProtection(Ref<TProtection> protection = nullptr);
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    // Reference counting; the object deletes itself when the last reference is dropped.
    void AddReference() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void ReleaseReference();
    int ReferenceCount() const { return refs_.load(std::memory_order_relaxed); }

    const Ref<TProtection>& ChainedProtection() const { return chained_; }
    // Raises EProtection (and changes nothing) when the new chain leads back to this object.
    void SetChainedProtection(Ref<TProtection> protection);

    // Set of enabled action numbers 0..7, one bit each; {0..4} after construction.
    std::uint8_t EnabledActions = 0x1F;
    bool ActionEnabled(CodingAction action) const { return action <= 7 && ((EnabledActions >> action) & 1u); }

    virtual void StartAction(CodingAction action);
    virtual void FinishAction(CodingAction action);
    virtual void ProcessChunk(std::span<std::uint8_t> buffer, CodingAction action);

    // Codes length bytes of source (all of it from position 0 when length < 0) into destination
    // (the source itself when null). Nothing happens without a source.
    virtual void ProcessStream(TStream* source, TStream* destination, CodingAction action, std::int64_t length = -1);
    // Codes a file into another one or, when both are the same file or the destination is blank,
    // in place. Host path names.
    virtual void ProcessFile(const std::string& source, const std::string& destination, CodingAction action);
    // Codes a text; format id -1 is the default format (MIME64).
    virtual std::string ProcessText(std::string_view text, CodingAction action, int formatId = -1);
    // StartAction, ProcessChunk, FinishAction (also when the chunk raises); returns the length.
    virtual std::size_t ProcessBuffer(std::span<std::uint8_t> buffer, CodingAction action);

protected:
    virtual ~TProtection();

private:
    std::atomic<int> refs_{0};
    Ref<TProtection> chained_;
};

// Process-wide progress handler of ProcessStream: (sender, current, maximum); empty by default.
using TProgressHandler = std::function<void(TProtection& sender, std::int64_t current, std::int64_t maximum)>;
TProgressHandler& ProgressHandler();

// Pseudo-random overwrite used by the wipe action; returns the next seed.
std::uint32_t ScrambleWithSeed(std::uint32_t seed, std::span<std::uint8_t> bytes);
// A seed from the time of day in milliseconds mixed with a high-resolution counter.
std::uint32_t ClockSeed();

// Byte-order reversal of 32-bit words.
inline std::uint32_t SwapWord(std::uint32_t v) { return __builtin_bswap32(v); }
// Reverses count words from source into destination, last word first (the areas may be the same).
void SwapWords(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);

}  // namespace quillamo::cipher
