/*
 * Runs coding actions over buffers, streams, files and text, and links protections into chains.
 * StartAction, ProcessChunk and FinishAction each forward to the chained object, so a chain acts
 * as one coder. ProcessBuffer and ProcessStream bracket the chunk work with StartAction and
 * FinishAction, which runs even when a chunk throws; ProcessFile and ProcessText open streams and
 * hand off to ProcessStream. Objects count their references and delete themselves on the last
 * release.
 */
#include "cipher/protection.h"

#include <ctime>
#include <sys/stat.h>
#include <vector>

#include "cipher/bytes.h"
#include "cipher/stream.h"
#include "cipher/string_format.h"

namespace quillamo::cipher {

TProtection::TProtection(Ref<TProtection> protection) { SetChainedProtection(std::move(protection)); }

TProtection::~TProtection() = default;

void TProtection::ReleaseReference() {
    // fetch_sub returns the old count, so 1 means this was the last reference; acq_rel makes
    // earlier writes by other holders visible before the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void TProtection::SetChainedProtection(Ref<TProtection> protection) {
    if (protection == chained_) return;
    // Walks the new chain; if the walk reaches this object, the call throws and the old chain
    // stays. For example, with a chained to b, b.SetChainedProtection(a) finds b one step past a.
    for (TProtection* p = protection.get(); p; p = p->chained_.get())
        if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
    chained_ = std::move(protection);
}

void TProtection::StartAction(CodingAction action) {
    if (chained_) chained_->StartAction(action);
}

void TProtection::FinishAction(CodingAction action) {
    if (chained_) chained_->FinishAction(action);
}

void TProtection::ProcessChunk(std::span<std::uint8_t> buffer, CodingAction action) {
    if (chained_) chained_->ProcessChunk(buffer, action);
}

std::size_t TProtection::ProcessBuffer(std::span<std::uint8_t> buffer, CodingAction action) {
    StartAction(action);
    try {
        ProcessChunk(buffer, action);
    } catch (...) {
        FinishAction(action);
        throw;
    }
    FinishAction(action);
    return buffer.size();
}

TProgressHandler& ProgressHandler() {
    static TProgressHandler handler;
    return handler;
}

void TProtection::ProcessStream(TStream* source, TStream* destination, CodingAction action, std::int64_t length) {
    if (!source) return;
    if (!destination) destination = source;
    // A negative length means the whole stream from its start.
    if (length < 0) {
        source->Seek(0);
        length = source->Size();
    }
    StartAction(action);
    auto progress = [this](std::int64_t current, std::int64_t maximum) {
        if (auto& handler = ProgressHandler()) handler(*this, current, maximum);
    };
    SecureBlock buffer(4096);
    try {
        progress(0, length);
        // Separate read and write positions, so that source and destination may be one stream.
        std::int64_t readPos = source->Position();
        std::int64_t writePos = destination->Position();
        std::int64_t done = 0;
        while (done < length) {
            // Each chunk is at most 4096 bytes; a Read that returns 0 ends the loop before length
            // is reached.
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(4096, length - done));
            source->Seek(readPos);
            std::size_t got = source->Read(buffer.span().first(want));
            if (got == 0) break;
            readPos += static_cast<std::int64_t>(got);
            auto chunk = buffer.span().first(got);
            ProcessChunk(chunk, action);
            // The digest action writes nothing back.
            if (action != caDigest) {
                destination->Seek(writePos);
                destination->Write(chunk);
                writePos += static_cast<std::int64_t>(got);
            }
            done += static_cast<std::int64_t>(got);
            progress(done, length);
        }
    } catch (...) {
        progress(0, 0);
        FinishAction(action);
        throw;
    }
    // progress(0, 0) marks the end, after success and failure alike.
    progress(0, 0);
    FinishAction(action);
}

namespace {
bool blank(const std::string& s) {
    for (unsigned char c : s)
        if (c > ' ') return false;
    return true;
}

// Two names denote one file when they reach the same device and inode.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace

void TProtection::ProcessFile(const std::string& source, const std::string& destination, CodingAction action) {
    // A destination that does not exist yet fails stat, so same_file is false and the destination
    // counts as separate. A blank name or the same file makes the source be coded in place.
    bool separate = action == caDigest || (!blank(destination) && !same_file(source, destination));
    if (separate) {
        TFileStream in(source, TFileStream::Mode::Read);
        if (action == caDigest) {
            ProcessStream(&in, nullptr, action, -1);
            return;
        }
        TFileStream out(destination, TFileStream::Mode::Create);
        ProcessStream(&in, &out, action, -1);
        // Cuts the file at what was written, so a longer old file leaves no tail.
        out.SetSize(out.Position());
    } else {
        TFileStream io(source, TFileStream::Mode::ReadWrite);
        ProcessStream(&io, nullptr, action, -1);
    }
}

std::string TProtection::ProcessText(std::string_view text, CodingAction action, int formatId) {
    // Empty text returns empty without starting any action.
    if (text.empty()) return {};
    // Decode takes formatted text and returns raw bytes; the other actions take raw text and
    // return it formatted.
    std::string raw = action == caDecode ? FormatToRaw(text, formatId) : std::string(text);
    TMemoryStream stream(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    secure_wipe(raw.data(), raw.size());
    ProcessStream(&stream, nullptr, action, -1);
    const auto& coded = stream.Bytes();
    std::string result(coded.begin(), coded.end());
    if (action == caDecode) return result;
    std::string text_out = RawToFormat(result, formatId);
    secure_wipe(result.data(), result.size());
    return text_out;
}

std::uint32_t ScrambleWithSeed(std::uint32_t seed, std::span<std::uint8_t> bytes) {
    for (auto& b : bytes) {
        // Mixes the byte into the seed's low byte, steps a linear congruential generator and
        // outputs the top byte. For example, seed 0 and byte 0 give seed 1 and output 0. The
        // returned seed lets the next call continue the sequence.
        seed = (seed & 0xFFFFFF00u) | static_cast<std::uint8_t>(seed ^ b);
        seed = seed * 134775813u + 1u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return seed;
}

std::uint32_t ClockSeed() {
    timespec now {}, counter {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_MONOTONIC, &counter);
    auto secondOfDay = static_cast<std::uint32_t>(now.tv_sec % 86400);
    // Milliseconds since the start of the UTC day, at most 86,399,999, which fits in 32 bits; the
    // result is XORed with both halves of the monotonic nanosecond count.
    std::uint32_t seed = secondOfDay * 1000u + static_cast<std::uint32_t>(now.tv_nsec / 1000000);
    auto ticks = static_cast<std::uint64_t>(counter.tv_sec) * 1000000000u + static_cast<std::uint64_t>(counter.tv_nsec);
    return seed ^ static_cast<std::uint32_t>(ticks) ^ static_cast<std::uint32_t>(ticks >> 32);
}

void SwapWords(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
    // Works from the last word down; a count of 0 writes nothing.
    while (count > 0) {
        --count;
        destination[count] = SwapWord(source[count]);
    }
}

}  // namespace quillamo::cipher
