/*
 * Test driver for a ZIP writer and reader, plus a builder for a custom block-coded layout.
 * write_archive writes a stub, then for each entry a local header, its name, an optional Zip64
 * extra and the payload, while collecting central records in a TZADirManager that writes the
 * central directory last. Reader opens a file and reads its directory at construction; extract
 * then seeks through the local header to the data, optionally decrypts and inflates it, and checks
 * the CRC-32. block_layout builds a 50-byte header followed by length-prefixed blocks that
 * code_block compresses with zlib, bzip2 or PPMd.
 */
#include "zip_driver.h"

#include <bzlib.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <ctime>

#include "archiver/blockcoding.h"
#include "archiver/crc.h"
#include "archiver/records.h"
#include "archiver/zipcrypto.h"
#include "platform/dostime.h"
#include "ppmd_encoder.h"

using namespace archiver;

namespace driver {
namespace {
// Negative windowBits selects raw deflate with no zlib header or trailer, as ZIP method 8 stores
// it. The output buffer is deflateBound plus slack, so a single Z_FINISH call completes the
// stream; the string is then trimmed to total_out.
std::string raw_deflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The caller passes the expected uncompressed size as the buffer size. If the stream is short or
// corrupt, the result is simply truncated to total_out, and the caller's CRC check reports the
// mismatch.
std::string raw_inflate(const std::string& in, std::size_t size) {
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out(size, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

// The stub is written before the manager is created, so every recorded local header offset counts
// the stub bytes as part of the file.
void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries, const Options& options) {
    TZAFileStream out(path, kModeCreate);
    Context ctx;
    ctx.oem = options.oem_names;
    out.WriteBuffer(span_of(options.stub));
    TZADirManager manager(&out, ctx, true);
    manager.ArchiveComment = options.archive_comment;
    auto dos = platform::to_dos_datetime(std::time(nullptr));
    for (const auto& e : entries) {
        // A name ending in '/' marks a directory entry. An empty name is treated as a file.
        bool dir = !e.name.empty() && e.name.back() == '/';
        TZADirItem item;
        item.StoredName = e.name;
        item.Comment = e.comment;
        item.FileDate = platform::dos_date(dos);
        item.FileTime = platform::dos_time(dos);
        item.ExternalAttributes = dir ? 0x10 : 0x20;
        // Directories and empty non-raw entries are forced to method 0 whatever e.method says.
        item.Method = static_cast<std::uint16_t>(dir || (e.data.empty() && !e.raw) ? 0 : e.method);
        // The CRC is always taken over e.data, even for raw entries whose payload is raw_data.
        item.Crc32 = Crc32(span_of(e.data));
        // Raw entries are written byte for byte. Otherwise method 8 deflates e.data, and any other
        // method stores it unchanged.
        std::string payload = e.raw ? e.raw_data : item.Method == 8 ? raw_deflate(e.data) : e.data;
        if (!e.password.empty()) {
            TZipCrypto c;
            c.InitKeys(e.password);
            // A fixed header rather than a random one: a test's wrong password then meets the same
            // check byte on every run (one wrong password in 256 passes it).
            std::array<std::uint8_t, TZipCrypto::kHeaderSize> header{};
            for (std::size_t k = 0; k < 10; ++k) header[k] = c.EncryptByte(static_cast<std::uint8_t>(0x5A + k));
            // The last two header bytes come from the CRC's high bytes. Reader::extract compares
            // header[11] against TZipCrypto::CheckByte.
            header[10] = c.EncryptByte(static_cast<std::uint8_t>(item.Crc32 >> 16));
            header[11] = c.EncryptByte(static_cast<std::uint8_t>(item.Crc32 >> 24));
            for (auto& b : payload) b = static_cast<char>(c.EncryptByte(static_cast<std::uint8_t>(b)));
            // The 12-byte header goes in front of the encrypted payload, so the compressed size
            // written below includes it.
            payload.insert(0, reinterpret_cast<const char*>(header.data()), header.size());
            item.Flags |= 1;
        }
        // Raw entries may add arbitrary flag bits after encryption has set bit 0.
        if (e.raw) item.Flags |= e.flags;
        // The offset is taken before the local header is written, so it points at that header's
        // start.
        std::uint64_t offset = static_cast<std::uint64_t>(out.Position());
        item.Zip64 = e.zip64;
        if (e.zip64) {
            // In Zip64 mode the 32-bit central fields are saturated and the real values go only
            // into the 64-bit fields.
            item.CompressedSize = item.UncompressedSize = item.LocalHeaderOffset = kSaturated32;
            item.CompressedSize64 = payload.size();
            item.UncompressedSize64 = e.data.size();
            item.LocalHeaderOffset64 = offset;
        } else {
            item.set_compressed_size(payload.size());
            item.set_uncompressed_size(e.data.size());
            item.set_local_header_offset(offset);
        }
        // A nonzero e.version overrides both version fields. Otherwise VersionFor derives them.
        item.VersionNeeded = item.VersionMadeBy = e.version ? e.version : VersionFor(item.Zip64, true);
        std::string name =
            EncodeStoredName(e.name, options.oem_names, NameIsEncrypted(sig::kEnd, item.VersionNeeded, item.Flags));
        TZALocalHeader h;
        h.VersionNeeded = item.VersionNeeded;
        h.Flags = item.Flags;
        h.Method = item.Method;
        h.FileTime = item.FileTime;
        h.FileDate = item.FileDate;
        h.Crc32 = item.Crc32;
        // The local header decides Zip64 separately from the central record. When it does, both
        // sizes are saturated and a Zip64 extra of kLocalZip64ExtraSize follows the name.
        bool local64 = LocalNeedsZip64(e.data.size(), payload.size(), e.zip64);
        h.CompressedSize = local64 ? kSaturated32 : static_cast<std::uint32_t>(payload.size());
        h.UncompressedSize = local64 ? kSaturated32 : static_cast<std::uint32_t>(e.data.size());
        h.NameLength = static_cast<std::uint16_t>(name.size());
        h.ExtraLength = local64 ? kLocalZip64ExtraSize : 0;
        out.WriteBuffer(h.Serialize());
        out.WriteBuffer(span_of(name));
        if (local64) out.WriteBuffer(LocalZip64Extra(e.data.size(), payload.size()));
        out.WriteBuffer(span_of(payload));
        // The item is added only after its local data is written, and WriteDirectory emits all
        // collected items afterwards.
        manager.Items.Add(std::move(item));
    }
    manager.WriteDirectory(true);
}

Reader::Reader(const std::filesystem::path& path, bool allow_missing) {
    // The stream is created before the manager because the manager receives its raw pointer.
    // ReadDirectory runs at once, so every item is available afterwards.
    stream = std::make_unique<TZAFileStream>(path, kModeRead);
    context.allow_missing = allow_missing;
    manager = std::make_unique<TZADirManager>(stream.get(), context, false);
    manager->ReadDirectory();
}

bool Reader::extract(int i, std::string& out, const std::string& password) const {
    const auto& it = item(i);
    // Only the fixed part of the local header is read, to learn its own name and extra lengths.
    // These can differ from the central record's, so the data start is computed from them.
    std::vector<std::uint8_t> raw(kLocalHeaderSize);
    stream->Seek(static_cast<std::int64_t>(it.local_header_offset()));
    stream->ReadBuffer(raw);
    auto h = TZALocalHeader::Parse(raw);
    stream->Seek(static_cast<std::int64_t>(it.local_header_offset() + kLocalHeaderSize + h.NameLength + h.ExtraLength));
    // compressed_size includes the 12-byte encryption header when the entry is encrypted.
    std::string data(it.compressed_size(), '\0');
    stream->ReadBuffer({reinterpret_cast<std::uint8_t*>(data.data()), data.size()});
    if (it.encrypted()) {
        TZipCrypto c;
        std::array<std::uint8_t, 12> header;
        std::memcpy(header.data(), data.data(), 12);
        c.InitKeysAndDecryptHeader(password, header);
        // A wrong password usually fails here and returns false without touching out.
        if (header[11] != TZipCrypto::CheckByte(it.Flags, it.Crc32, it.FileTime)) return false;
        data.erase(0, 12);
        c.DecryptBuffer({reinterpret_cast<std::uint8_t*>(data.data()), data.size()});
    }
    out = it.Method == 8 ? raw_inflate(data, it.uncompressed_size()) : data;
    // The result is true only when the decoded bytes match the stored CRC-32.
    return Crc32(span_of(out)) == it.Crc32;
}

std::string code_block(const std::string& plain, int algorithm) {
    std::string coded;
    // 0 uses zlib's wrapped format, 1 uses bzip2 at block size 9, and any other value uses the
    // PPMd test encoder.
    if (algorithm == 0) {
        uLongf n = compressBound(static_cast<uLong>(plain.size()));
        coded.resize(n);
        compress(reinterpret_cast<Bytef*>(coded.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
                 static_cast<uLong>(plain.size()));
        coded.resize(n);
    } else if (algorithm == 1) {
        unsigned n = static_cast<unsigned>(plain.size() + 1000);
        coded.resize(n);
        BZ2_bzBuffToBuffCompress(coded.data(), &n, const_cast<char*>(plain.data()), static_cast<unsigned>(plain.size()), 9,
                                 0, 0);
        coded.resize(n);
    } else {
        auto bytes = ppmd_test::Encode({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, 6, 1);
        coded.assign(bytes.begin(), bytes.end());
    }
    return coded;
}

std::string block_layout(const std::string& plain, int algorithm, std::size_t block_size, int pair,
                         const std::string& password, std::int32_t bad_length) {
    auto le32 = [](std::uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
        return s;
    };
    // Rounds up. For example, 10000 bytes with block_size 4096 gives (10000+4095)/4096 = 3 blocks,
    // the last holding 1808 bytes.
    const std::size_t blocks = (plain.size() + block_size - 1) / block_size;
    std::string h = le32(static_cast<std::uint32_t>(block_size)) + le32(0) + le32(static_cast<std::uint32_t>(plain.size())) +
                    le32(0) + le32(static_cast<std::uint32_t>(blocks));
    h += static_cast<char>(algorithm);
    h += '\1';
    // A negative pair writes 0xFF 0xFF for no encryption, leaving the header at 24 bytes before
    // padding.
    if (pair < 0) {
        h += "\xFF\xFF";
    } else {
        // The check block: its CRC-32 in clear, the block itself encrypted.
        std::vector<std::uint8_t> check(16);
        // A fixed 16-byte pattern, so the check block is the same on every run for a given pair
        // and password.
        for (std::size_t i = 0; i < check.size(); ++i) check[i] = static_cast<std::uint8_t>(i * 29 + 7);
        const std::uint32_t crc = Crc32(check);
        EncryptBlock(pair, check, password);
        h += static_cast<char>(pair);
        h += '\0';
        h += le32(crc);
        h.append(check.begin(), check.end());
    }
    // Either variant is zero-padded to a 50-byte header. With a pair it is 22 + 1 + 1 + 4 + 16 =
    // 44 bytes before padding.
    h.resize(50, '\0');
    for (std::size_t b = 0; b < blocks; ++b) {
        // Each block is coded on its own. substr clamps the last block to the remaining bytes.
        std::string coded = code_block(plain.substr(b * block_size, block_size), algorithm);
        if (pair >= 0) EncryptBlock(pair, {reinterpret_cast<std::uint8_t*>(coded.data()), coded.size()}, password);
        // A nonzero bad_length replaces the length prefix of the second block only (b == 1), while
        // its coded bytes are still written in full.
        const auto length = b == 1 && bad_length ? static_cast<std::uint32_t>(bad_length) : static_cast<std::uint32_t>(coded.size());
        h += le32(length) + coded;
    }
    return h;
}

}  // namespace driver
