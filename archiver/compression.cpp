/*
 * Wraps zlib, libdeflate and libbzip2 for the archiver. Two streaming decoders grow their output
 * vector until the stream ends. Raw deflate coding runs in one call on per-thread libdeflate
 * objects. Checkers turn negative library results into exceptions, and small tables map
 * compression modes to levels, zlib headers and buffer sizes. InflateBuffer reports bad data by an
 * empty vector, while BZDecompressBuffer raises.
 */
#include "archiver/compression.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <limits>

namespace archiver {
namespace {
// Growth step of the decoders' output: the input length rounded up to a multiple of 256, at least
// 256; 1000 input bytes give 1024, 0 gives 256.
std::size_t step_of(std::size_t input_length) {
    std::size_t step = (input_length + 255) / 256 * 256;
    return step == 0 ? 256 : step;
}

// Owns a zlib inflate stream; live is set only after a successful init so the destructor ends the
// stream on every early return, and it is cleared before an explicit end so the stream is not
// ended twice.
struct InflateStream {
    z_stream z{};
    bool live = false;
    ~InflateStream() {
        if (live) ::inflateEnd(&z);
    }
};

// Same ownership rule for a libbzip2 decompression stream.
struct BzStream {
    bz_stream s{};
    bool live = false;
    ~BzStream() {
        if (live) ::BZ2_bzDecompressEnd(&s);
    }
};
}  // namespace

void* ZlibAlloc(void*, unsigned items, unsigned size) { return std::calloc(items, size); }
void ZlibFree(void*, void* block) { std::free(block); }

// Negative library results raise; zero and positive results pass through for the caller to test.
int CheckCompress(int result) {
    if (result < 0) throw ECompressionError();
    return result;
}

int CheckDecompress(int result) {
    if (result < 0) throw EDecompressionError();
    return result;
}

std::vector<std::uint8_t> InflateBuffer(std::span<const std::uint8_t> input, std::size_t size_estimate) {
    // avail_in is a uInt, so larger inputs are refused rather than cut.
    if (input.empty() || input.size() > std::numeric_limits<uInt>::max()) return {};
    const std::size_t step = step_of(input.size());
    // A zero estimate starts at one step: 300 input bytes and no estimate give a 512-byte buffer
    // that grows by 512 each time it fills.
    std::vector<std::uint8_t> out(size_estimate != 0 ? size_estimate : step);
    InflateStream st;
    st.z.zalloc = ZlibAlloc;
    st.z.zfree = ZlibFree;
    st.z.next_in = const_cast<Bytef*>(input.data());
    st.z.avail_in = static_cast<uInt>(input.size());
    if (::inflateInit(&st.z) != Z_OK) return {};
    st.live = true;
    for (;;) {
        std::size_t produced = st.z.total_out;
        // Output is full: grow by one step before the next call so that inflate always has room.
        if (produced == out.size()) out.resize(out.size() + step);
        st.z.next_out = out.data() + produced;
        st.z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
        uInt in_before = st.z.avail_in;
        int r = ::inflate(&st.z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            out.resize(st.z.total_out);
            st.live = false;
            if (::inflateEnd(&st.z) < 0) return {};
            return out;
        }
        // A stream that wants a preset dictionary, damaged data, or input used up without the end
        // of the stream (no progress possible) all fail.
        if (r < 0 && r != Z_BUF_ERROR) return {};
        // Z_NEED_DICT is positive, so the test above lets it through and it is caught here.
        if (r == Z_NEED_DICT) return {};
        bool progress = st.z.total_out != produced || st.z.avail_in != in_before;
        // No progress with room still left means the input ended before the stream did; with no
        // room left, the next pass grows the buffer instead.
        if (!progress && st.z.avail_out != 0) return {};
    }
}

namespace {
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
// One coder of each kind per thread, made at its first use.
libdeflate_compressor* compressor(int level) {
    // Indexed by level, so slot 0 stays empty after the clamp to 1..12.
    thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, 13> made;
    level = std::clamp(level, 1, 12);
    auto& c = made[static_cast<std::size_t>(level)];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
}
}  // namespace

bool InflateWhole(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out, std::size_t& produced) {
    // Made once per thread at first call; a failed allocation stays null and keeps failing on that
    // thread.
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    produced = 0;
    if (!d) return false;
    std::size_t used = 0;
    const auto r = libdeflate_deflate_decompress_ex(d.get(), raw.data(), raw.size(), out.data(), out.size(), &used, &produced);
    return r == LIBDEFLATE_SUCCESS;
}

std::size_t DeflateWholeBound(std::size_t n) { return libdeflate_deflate_compress_bound(nullptr, n); }

std::size_t DeflateWhole(int level, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    libdeflate_compressor* c = compressor(level);
    if (!c) throw ECompressionError();
    const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    // libdeflate returns 0 when the coded data does not fit in out.
    if (n == 0) throw ECompressionError();
    return n;
}

void* BZip2Alloc(void*, int items, int size) {
    // Negative counts from the library give no block.
    if (items < 0 || size < 0) return nullptr;
    return std::malloc(static_cast<std::size_t>(items) * static_cast<std::size_t>(size));
}
void BZip2Free(void*, void* block) { std::free(block); }

void RaiseBZip2Error(int number) { throw EBZip2Error("Compression Error " + std::to_string(number)); }

int CheckBZDecompress(int result) {
    if (result < 0) throw EBZDecompressionError(result);
    return result;
}

std::vector<std::uint8_t> BZDecompressBuffer(std::span<const std::uint8_t> input, std::size_t size_estimate) {
    if (input.empty() || input.size() > std::numeric_limits<unsigned>::max()) return {};
    const std::size_t step = step_of(input.size());
    std::vector<std::uint8_t> out(size_estimate != 0 ? size_estimate : step);
    BzStream st;
    st.s.bzalloc = BZip2Alloc;
    st.s.bzfree = BZip2Free;
    CheckBZDecompress(::BZ2_bzDecompressInit(&st.s, 0, 0));
    st.live = true;
    st.s.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
    st.s.avail_in = static_cast<unsigned>(input.size());
    // libbzip2 splits the output count into two 32-bit halves.
    auto total_out = [&] { return (static_cast<std::uint64_t>(st.s.total_out_hi32) << 32) | st.s.total_out_lo32; };
    for (;;) {
        std::size_t produced = total_out();
        if (produced == out.size()) out.resize(out.size() + step);
        st.s.next_out = reinterpret_cast<char*>(out.data() + produced);
        st.s.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size() - produced, std::numeric_limits<unsigned>::max()));
        unsigned in_before = st.s.avail_in;
        int r = CheckBZDecompress(::BZ2_bzDecompress(&st.s));
        if (r == BZ_STREAM_END) break;
        // Nothing produced and the input used up: leave with an empty result rather than raising.
        if (total_out() == 0 && st.s.avail_in == 0) break;
        // Input used up before the end of the stream: the stream is truncated.
        if (total_out() == produced && st.s.avail_in == in_before) throw EBZDecompressionError(BZ_UNEXPECTED_EOF);
    }
    out.resize(total_out());
    st.live = false;
    CheckBZDecompress(::BZ2_bzDecompressEnd(&st.s));
    return out;
}

// Modes map in pairs to four header words; 0 and anything past 6 share the last.
std::array<std::uint8_t, 2> HeaderWord(int mode) {
    switch (mode) {
        case 1: case 2: return {0x78, 0x01};
        case 3: case 4: return {0x78, 0x5E};
        case 5: case 6: return {0x78, 0x9C};
        default: return {0x78, 0xDA};
    }
}

TZACompressionLevel LevelOfMode(int mode) {
    if (mode >= 1 && mode <= 3) return TZACompressionLevel::clFastest;
    if (mode >= 4 && mode <= 6) return TZACompressionLevel::clNormal;
    if (mode >= 7 && mode <= 9) return TZACompressionLevel::clMax;
    return TZACompressionLevel::clNone;
}

// Not the inverse of LevelOfMode mode by mode: mode 5 gives clNormal, which maps back to 6.
int ModeOfLevel(TZACompressionLevel level) {
    switch (level) {
        case TZACompressionLevel::clFastest: return 1;
        case TZACompressionLevel::clNormal: return 6;
        case TZACompressionLevel::clMax: return 9;
        default: return 0;
    }
}

// Modes 1..3 take 512 KiB, 7..9 take 1.5 MiB, and every other value, 0 and negatives included,
// takes 1 MiB.
std::size_t BufferSizeOfMode(int mode) {
    if (mode >= 1 && mode <= 3) return 524288;
    if (mode >= 7 && mode <= 9) return 1572864;
    return 1048576;
}

}  // namespace archiver
