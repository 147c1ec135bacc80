// On-disk records of a zip archive (standard and family layouts) and the in-memory directory item.
// All fields are little-endian; every length read from a file goes through the bounds-checked
// ByteReader.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/stream.h"

namespace archiver {

namespace sig {
constexpr std::uint32_t kLocal = 0x04034B50, kLocalFamily = 0x05045C61;
constexpr std::uint32_t kCentral = 0x02014B50, kCentralFamily = 0x03025C61;
constexpr std::uint32_t kEnd = 0x06054B50, kEndFamily = 0x06054141;
constexpr std::uint32_t kZip64End = 0x06064B50, kZip64Locator = 0x07064B50;
}  // namespace sig

constexpr std::uint16_t kVersion20 = 20, kVersion45 = 45;
constexpr std::uint16_t kFamilyVersion20 = 0x4114, kFamilyVersion45 = 0x412D;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;
constexpr std::uint16_t kSaturated16 = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kEncryptedFlag = 0x0001;   // flag bit 0: the data is encrypted
constexpr std::uint16_t kDescriptorFlag = 0x0008;  // flag bit 3: sizes and CRC follow the data
constexpr std::uint16_t kUtf8NameFlag = 0x0800;    // flag bit 11: the name is UTF-8
// Coding methods of an item's data.
constexpr std::uint16_t kMethodStored = 0, kMethodDeflated = 8;
// The new-item method of an archiver without a coder of its own, and the method given to an item
// that a no-compression mask keeps from being coded while new items take neither method above.
constexpr std::uint16_t kNoMethod = 65535, kMethodLeftUncoded = 255;
// Hosts of "version made by" (its high byte): Unix (whose external attributes carry the file's
// mode in their upper half) and OS X.
constexpr std::uint8_t kHostUnix = 3, kHostMac = 19;
constexpr std::size_t kLocalHeaderSize = 30, kCentralHeaderSize = 46, kEndRecordSize = 22;
constexpr std::size_t kZip64EndSize = 56, kZip64LocatorSize = 20, kLocalZip64ExtraSize = 20;

// A value for a 16- or 32-bit field: values from the all-ones mark up are held as the mark.
inline std::uint16_t saturate16(std::uint64_t v) { return v >= kSaturated16 ? kSaturated16 : static_cast<std::uint16_t>(v); }
inline std::uint32_t saturate32(std::uint64_t v) { return v >= kSaturated32 ? kSaturated32 : static_cast<std::uint32_t>(v); }

inline std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_le32(p)) | (static_cast<std::uint64_t>(load_le32(p + 4)) << 32);
}

// Sequential reader over a buffer; reading past its end is damage: it raises the damaged-archive
// error (EZAException, err::kDamaged), not a stream error, so that callers can tell the two apart.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::span<const std::uint8_t> bytes(std::size_t n);
    void skip(std::size_t n) { bytes(n); }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Appending writer.
class ByteWriter {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(std::string_view s) { bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
    std::vector<std::uint8_t>& data() { return out_; }

private:
    std::vector<std::uint8_t> out_;
};

struct TZAExtraField {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;  // size is data.size()
};

struct TZALocalHeader {
    std::uint32_t Signature = sig::kLocal;
    std::uint16_t VersionNeeded = kVersion20;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t FileTime = 0;
    std::uint16_t FileDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t NameLength = 0;
    std::uint16_t ExtraLength = 0;

    static TZALocalHeader Parse(std::span<const std::uint8_t> bytes);  // at least 30 bytes
    std::array<std::uint8_t, kLocalHeaderSize> Serialize() const;
};

// One central directory entry held in memory.
struct TZADirItem {
    // The central header fields, in their on-disk order.
    std::uint32_t Signature = sig::kCentral;
    std::uint16_t VersionMadeBy = kVersion20;
    std::uint16_t VersionNeeded = kVersion20;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t FileTime = 0;
    std::uint16_t FileDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t NameLength = 0;
    std::uint16_t ExtraLength = 0;
    std::uint16_t CommentLength = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalAttributes = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint32_t LocalHeaderOffset = 0;

    std::string StoredName;  // Windows-1252, "/" separators
    // The name bytes as the archive holds them, written back unchanged while StoredName is still
    // NameBytesOf (what they were read as): a name is never damaged by converting it back and forth.
    std::string NameBytes;
    std::string NameBytesOf;
    bool Utf8Name = false;  // NameBytes are UTF-8 (flag bit 11, or raw UTF-8 from a Unix host)
    std::string OldName;
    std::string Comment;
    std::vector<TZAExtraField> ExtraFields;
    bool Zip64 = false;
    std::uint64_t UncompressedSize64 = 0;
    std::uint64_t CompressedSize64 = 0;
    std::uint64_t LocalHeaderOffset64 = 0;
    std::uint32_t DiskNumber32 = 0;
    bool Pending = false;
    std::string ItemPassword;
    std::shared_ptr<TZAStream> SourceStream;
    bool OwnsSourceStream = false;
    std::int32_t SourcePosition = 0;
    bool Selected = false;
    std::string SourcePath;
    // The source's host path when the name the host gives it has no Windows-1252 form (SourcePath
    // then shows "?" for what the code page lacks); empty otherwise.
    std::string SourceHostPath;
    // The source as an add's source filter judged it, by device and inode: the file stored must be
    // that very file (none known: it could not be opened then, and nothing else may take its place).
    bool SourceJudged = false;
    std::uint64_t JudgedDevice = 0;
    std::uint64_t JudgedInode = 0;
    std::uint8_t ItemCompressionMode = 0;
    std::uint8_t Operation = 0;

    // The effective values: the 64-bit field when the 32-bit one is saturated.
    std::uint64_t compressed_size() const { return CompressedSize == kSaturated32 ? CompressedSize64 : CompressedSize; }
    std::uint64_t uncompressed_size() const {
        return UncompressedSize == kSaturated32 ? UncompressedSize64 : UncompressedSize;
    }
    std::uint64_t local_header_offset() const {
        return LocalHeaderOffset == kSaturated32 ? LocalHeaderOffset64 : LocalHeaderOffset;
    }
    std::uint32_t disk_number() const { return DiskNumberStart == kSaturated16 ? DiskNumber32 : DiskNumberStart; }
    // Stores a 64-bit offset, saturating the 32-bit field when it does not fit.
    void set_local_header_offset(std::uint64_t offset);
    void set_compressed_size(std::uint64_t size);
    void set_uncompressed_size(std::uint64_t size);
    bool encrypted() const { return (Flags & kEncryptedFlag) != 0; }
    bool is_directory() const { return (ExternalAttributes & 0x10) != 0; }
};

// The 46-byte central header of an item (signature included, not checked).
void ReadCentralHeader(std::span<const std::uint8_t> bytes, TZADirItem& item);
std::array<std::uint8_t, kCentralHeaderSize> WriteCentralHeader(const TZADirItem& item);

// Splits an extra area into fields and takes the 64-bit values of a ZIP64 field for the saturated
// 32-bit fields. No field is read past the area: trailing bytes too few for a field header, and a
// last field whose size runs past the area, are passed over. Raises EZAException 48 (damaged) when
// a ZIP64 field does not hold the values the saturated fields need. Without a ZIP64 field a
// saturated field's value is the mark itself.
void ParseExtraFields(std::span<const std::uint8_t> area, TZADirItem& item);
// The central ZIP64 extra field (id, size, the saturated values); empty when none is saturated.
std::vector<std::uint8_t> CentralZip64Extra(const TZADirItem& item);
// The 20-byte local ZIP64 extra field: id, 16, uncompressed size, compressed size.
std::array<std::uint8_t, kLocalZip64ExtraSize> LocalZip64Extra(std::uint64_t uncompressed, std::uint64_t compressed);
// Whether a local header needs the ZIP64 extra field: either size reaches 0xFFFFFFFF, or always.
bool LocalNeedsZip64(std::uint64_t uncompressed, std::uint64_t compressed, bool zip64_always);
std::uint16_t VersionFor(bool zip64, bool standard_layout);

struct TZAEndRecord {
    std::uint32_t Signature = sig::kEnd;
    std::uint16_t DiskNumber = 0;
    std::uint16_t StartDisk = 0;
    std::uint16_t EntriesOnDisk = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t DirectorySize = 0;
    std::uint32_t DirectoryOffset = 0;
    std::uint16_t CommentLength = 0;

    static TZAEndRecord Parse(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, kEndRecordSize> Serialize() const;
};

struct TZAZip64EndRecord {
    std::uint32_t Signature = sig::kZip64End;
    std::uint64_t RecordSize = 44;
    std::uint16_t VersionMadeBy = kVersion45;
    std::uint16_t VersionNeeded = kVersion45;
    std::uint32_t DiskNumber = 0;
    std::uint32_t StartDisk = 0;
    std::uint64_t EntriesOnDisk = 0;
    std::uint64_t TotalEntries = 0;
    std::uint64_t DirectorySize = 0;
    std::uint64_t DirectoryOffset = 0;

    static TZAZip64EndRecord Parse(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, kZip64EndSize> Serialize() const;
};

struct TZAZip64Locator {
    std::uint32_t Signature = sig::kZip64Locator;
    std::uint32_t Zip64EndDisk = 0;
    std::uint64_t Zip64EndOffset = 0;
    std::uint32_t TotalDisks = 1;

    static TZAZip64Locator Parse(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, kZip64LocatorSize> Serialize() const;
};

// Names. A name is encrypted when the archive is in the family layout (or the item's version
// needed is 0x4114) and the item is encrypted.
bool NameIsEncrypted(std::uint32_t end_signature, std::uint16_t version_needed, std::uint16_t flags);
// The fixed key of encrypted names.
std::string NameKey();
// Bytes of a name as stored: "\" and "/" as given, OEM conversion, then encryption. Raises
// EZAException 48 when the name cannot be encrypted.
std::string EncodeStoredName(std::string_view name, bool oem, bool encrypt);
// A stored name as held: cut at its first zero byte, decrypted, OEM converted, "\" -> "/". Raises
// EZAException 48 when the name cannot be decrypted.
std::string DecodeStoredName(std::span<const std::uint8_t> bytes, bool oem, bool encrypted);
// Reads the name bytes of an item (flags and version made by already read) into StoredName and
// NameBytes: UTF-8 when flag bit 11 says so or when a Unix host wrote valid UTF-8, else as
// EncodeStoredName wrote it.
void ReadItemName(std::span<const std::uint8_t> bytes, TZADirItem& item, bool oem, bool encrypted);
// The bytes under which an item's name is written. An unchanged name gives its bytes as read; a
// new one is encoded, and one that the OEM code page cannot carry is written as UTF-8: flag bit
// 11 of the item is set to match. Never longer than 0xFFFF bytes.
std::string ItemNameBytes(TZADirItem& item, bool oem, bool encrypt);
// Well-formed UTF-8 with at least one byte above 127.
bool IsUtf8BeyondAscii(std::string_view s);
// A comment as held: cut at its first zero byte.
std::string DecodeComment(std::span<const std::uint8_t> bytes);

}  // namespace archiver
