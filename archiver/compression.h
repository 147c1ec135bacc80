// Bindings of zlib and libbzip2: memory routines, errors, whole-buffer decompression and the
// mappings between compression modes, levels and zlib stream headers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace archiver {

enum class TZACompressionLevel : std::uint8_t { clNone, clFastest, clNormal, clMax };

class EZlibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ECompressionError : public EZlibError {
public:
    ECompressionError() : EZlibError("error") {}
};
class EDecompressionError : public EZlibError {
public:
    EDecompressionError() : EZlibError("error") {}
};
class EBZip2Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EBZDecompressionError : public EBZip2Error {
public:
    explicit EBZDecompressionError(int result) : EBZip2Error("error " + std::to_string(result)) {}
};

// zlib's allocation routines for the archiver's streams (zero-filled blocks).
void* ZlibAlloc(void* opaque, unsigned items, unsigned size);
void ZlibFree(void* opaque, void* block);
int CheckCompress(int result);
int CheckDecompress(int result);

// Decompresses a whole zlib stream (with its two-byte header). Empty result for a bad, truncated
// or dictionary-bound stream; never raises for bad data.
std::vector<std::uint8_t> InflateBuffer(std::span<const std::uint8_t> input, std::size_t size_estimate);

// Raw deflate data inflated in one call into out; false (and nothing certain in out) when the data
// is damaged or decodes to more than out holds.
bool InflateWhole(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out, std::size_t& produced);
// Raw deflate of a whole buffer at a zlib level (1..9) into out, which must hold
// DeflateWholeBound bytes; the size of the coded data.
std::size_t DeflateWholeBound(std::size_t n);
std::size_t DeflateWhole(int level, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

void* BZip2Alloc(void* opaque, int items, int size);
void BZip2Free(void* opaque, void* block);
// libbzip2's internal-error hook: raises EBZip2Error "Compression Error %d".
[[noreturn]] void RaiseBZip2Error(int number);
int CheckBZDecompress(int result);
// Decompresses a whole bzip2 stream. Raises EBZDecompressionError for a damaged or truncated
// stream; an empty result when nothing could be produced.
std::vector<std::uint8_t> BZDecompressBuffer(std::span<const std::uint8_t> input, std::size_t size_estimate);

// The two header bytes of a zlib stream for a compression mode 0..9.
std::array<std::uint8_t, 2> HeaderWord(int mode);
TZACompressionLevel LevelOfMode(int mode);
int ModeOfLevel(TZACompressionLevel level);
std::size_t BufferSizeOfMode(int mode);

}  // namespace archiver
