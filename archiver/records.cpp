/*
 * Converts between the little-endian byte layouts of zip records and their in-memory structs, and
 * turns an item's stored name bytes into its Windows-1252 name and back. Reading goes through
 * ByteReader, so a buffer that is too short raises the damaged-archive error. Writing appends to a
 * ByteWriter, whose final length is checked against the record's fixed size. For an item, the
 * central header is read first, then its extra area, whose ZIP64 field fills the 64-bit values of
 * whichever 32-bit fields are saturated, and then its name, whose decoding needs the flags and
 * version already set. On writing, ItemNameBytes reuses the bytes read while the name is
 * unchanged, and CentralZip64Extra gives values for the saturated fields only.
 */
#include "archiver/records.h"

#include <stdexcept>

#include "archiver/blockcoding.h"
#include "archiver/errors.h"
#include "platform/oem.h"
#include "platform/text.h"

namespace archiver {
namespace {
// The format code from which the name key's digits are built.
constexpr std::uint32_t kNameKeyCode = 0x5A41C3E7;
constexpr int kNamePair = 1;  // Rijndael with RIPEMD-256
}  // namespace

std::uint8_t ByteReader::u8() { return bytes(1)[0]; }
std::uint16_t ByteReader::u16() { return load_le16(bytes(2).data()); }
std::uint32_t ByteReader::u32() { return load_le32(bytes(4).data()); }
std::uint64_t ByteReader::u64() { return load_le64(bytes(8).data()); }
std::span<const std::uint8_t> ByteReader::bytes(std::size_t n) {
    // Compares against remaining() rather than pos_ + n, so that a huge n cannot wrap and pass the
    // check.
    if (n > remaining()) throw EZAException(err::kDamaged);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
}

// Writes the low byte first. For example, u16(0x1234) appends 34 12, and u32 and u64 build on this
// in the same order.
void ByteWriter::u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
}
void ByteWriter::u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
}
void ByteWriter::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
}

template <std::size_t N>
static std::array<std::uint8_t, N> to_array(ByteWriter& w) {
    // A record that wrote more or fewer bytes than its fixed size is a fault of this code.
    if (w.data().size() != N) throw std::logic_error("record of " + std::to_string(w.data().size()) +
                                                     " bytes where " + std::to_string(N) + " belong");
    std::array<std::uint8_t, N> a{};
    std::memcpy(a.data(), w.data().data(), N);
    return a;
}

// Reads the 30 fixed bytes in on-disk order. Fewer bytes raise the damaged error, and the
// signature is taken as given without being checked.
TZALocalHeader TZALocalHeader::Parse(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    TZALocalHeader h;
    h.Signature = r.u32();
    h.VersionNeeded = r.u16();
    h.Flags = r.u16();
    h.Method = r.u16();
    h.FileTime = r.u16();
    h.FileDate = r.u16();
    h.Crc32 = r.u32();
    h.CompressedSize = r.u32();
    h.UncompressedSize = r.u32();
    h.NameLength = r.u16();
    h.ExtraLength = r.u16();
    return h;
}

// The field order here must match Parse. If the fields written do not add up to 30 bytes, to_array
// raises a logic_error.
std::array<std::uint8_t, kLocalHeaderSize> TZALocalHeader::Serialize() const {
    ByteWriter w;
    w.u32(Signature);
    w.u16(VersionNeeded);
    w.u16(Flags);
    w.u16(Method);
    w.u16(FileTime);
    w.u16(FileDate);
    w.u32(Crc32);
    w.u32(CompressedSize);
    w.u32(UncompressedSize);
    w.u16(NameLength);
    w.u16(ExtraLength);
    return to_array<kLocalHeaderSize>(w);
}

// An offset of 0xFFFFFFFF or more saturates the 32-bit field and marks the item ZIP64. The 64-bit
// copy is always kept, and Zip64 is only ever set here, never cleared.
void TZADirItem::set_local_header_offset(std::uint64_t offset) {
    if (offset >= kSaturated32) {
        LocalHeaderOffset = kSaturated32;
        LocalHeaderOffset64 = offset;
        Zip64 = true;
    } else {
        LocalHeaderOffset = static_cast<std::uint32_t>(offset);
        LocalHeaderOffset64 = offset;
    }
}

// A size of exactly 0xFFFFFFFF also goes to ZIP64, because the 32-bit field then holds the mark
// rather than a value.
void TZADirItem::set_compressed_size(std::uint64_t size) {
    CompressedSize64 = size;
    CompressedSize = saturate32(size);
    if (size >= kSaturated32) Zip64 = true;
}

void TZADirItem::set_uncompressed_size(std::uint64_t size) {
    UncompressedSize64 = size;
    UncompressedSize = saturate32(size);
    if (size >= kSaturated32) Zip64 = true;
}

// Fills only the fixed fields. The 64-bit values of saturated fields are left for
// ParseExtraFields.
void ReadCentralHeader(std::span<const std::uint8_t> bytes, TZADirItem& item) {
    ByteReader r(bytes);
    item.Signature = r.u32();
    item.VersionMadeBy = r.u16();
    item.VersionNeeded = r.u16();
    item.Flags = r.u16();
    item.Method = r.u16();
    item.FileTime = r.u16();
    item.FileDate = r.u16();
    item.Crc32 = r.u32();
    item.CompressedSize = r.u32();
    item.UncompressedSize = r.u32();
    item.NameLength = r.u16();
    item.ExtraLength = r.u16();
    item.CommentLength = r.u16();
    item.DiskNumberStart = r.u16();
    item.InternalAttributes = r.u16();
    item.ExternalAttributes = r.u32();
    item.LocalHeaderOffset = r.u32();
}

// Writes the 32-bit fields as they stand. Saturated ones need the field from CentralZip64Extra in
// the extra area.
std::array<std::uint8_t, kCentralHeaderSize> WriteCentralHeader(const TZADirItem& item) {
    ByteWriter w;
    w.u32(item.Signature);
    w.u16(item.VersionMadeBy);
    w.u16(item.VersionNeeded);
    w.u16(item.Flags);
    w.u16(item.Method);
    w.u16(item.FileTime);
    w.u16(item.FileDate);
    w.u32(item.Crc32);
    w.u32(item.CompressedSize);
    w.u32(item.UncompressedSize);
    w.u16(item.NameLength);
    w.u16(item.ExtraLength);
    w.u16(item.CommentLength);
    w.u16(item.DiskNumberStart);
    w.u16(item.InternalAttributes);
    w.u32(item.ExternalAttributes);
    w.u32(item.LocalHeaderOffset);
    return to_array<kCentralHeaderSize>(w);
}

namespace {
constexpr std::size_t kExtraFieldHeaderSize = 4;  // id and size

// Whether the item has a saturated field whose value a ZIP64 extra field must give.
bool needs_zip64_values(const TZADirItem& item) {
    return item.UncompressedSize == kSaturated32 || item.CompressedSize == kSaturated32 ||
           item.LocalHeaderOffset == kSaturated32 || item.DiskNumberStart == kSaturated16;
}

// The values of a ZIP64 extra field, in their fixed order, for the saturated fields only. A field
// too short for them is damage; bytes past them are left alone (some writers give every value).
void take_zip64_values(std::span<const std::uint8_t> data, TZADirItem& item) {
    // Example: with only the offset saturated, the offset is the field's first 8 bytes.
    ByteReader r(data);
    if (item.UncompressedSize == kSaturated32) item.UncompressedSize64 = r.u64();
    if (item.CompressedSize == kSaturated32) item.CompressedSize64 = r.u64();
    if (item.LocalHeaderOffset == kSaturated32) item.LocalHeaderOffset64 = r.u64();
    if (item.DiskNumberStart == kSaturated16) item.DiskNumber32 = r.u32();
}
}  // namespace

void ParseExtraFields(std::span<const std::uint8_t> area, TZADirItem& item) {
    ByteReader r(area);
    bool zip64_field = false;
    // Without a ZIP64 field a saturated field holds its own value, as other readers take it (a
    // file of exactly 0xFFFFFFFF bytes from a writer that adds no field for it).
    const auto values_as_written = [&] {
        // Runs after the loop, so a ZIP64 field anywhere in the area takes priority.
        if (zip64_field) return;
        if (item.UncompressedSize == kSaturated32) item.UncompressedSize64 = kSaturated32;
        if (item.CompressedSize == kSaturated32) item.CompressedSize64 = kSaturated32;
        if (item.LocalHeaderOffset == kSaturated32) item.LocalHeaderOffset64 = kSaturated32;
        if (item.DiskNumberStart == kSaturated16) item.DiskNumber32 = kSaturated16;
    };
    {
        // Room for all the fields at once (a directory holds two or three per entry).
        std::size_t count = 0;
        // at + 4 <= size keeps the two size bytes in range. The count only sizes the reservation,
        // so an overrunning last field counted here does no harm.
        for (std::size_t at = 0; at + kExtraFieldHeaderSize <= area.size(); ++count)
            at += kExtraFieldHeaderSize + (area[at + 2] | std::size_t{area[at + 3]} << 8);
        item.ExtraFields.reserve(item.ExtraFields.size() + count);
    }
    while (r.remaining() >= kExtraFieldHeaderSize) {
        TZAExtraField f;
        f.id = r.u16();
        const std::size_t size = r.u16();
        if (size > r.remaining()) {
            // A last field that runs past the area is no field: other tools leave such tails and
            // open the archive all the same, so it is passed over. A ZIP64 field is not: the values
            // it should give are not there.
            if (f.id == kZip64ExtraId && needs_zip64_values(item)) throw EZAException(err::kDamaged);
            break;
        }
        const auto data = r.bytes(size);
        // A second ZIP64 field reads its values again, and they replace the first field's.
        if (f.id == kZip64ExtraId) {
            item.Zip64 = zip64_field = true;
            take_zip64_values(data, item);
        }
        // Every field, ZIP64 included, is kept and appended after any already held.
        f.data.assign(data.begin(), data.end());
        item.ExtraFields.push_back(std::move(f));
    }
    // Fewer bytes than a field header left: padding, passed over.
    values_as_written();
}

// The body follows the same order as take_zip64_values and is at most 28 bytes, so its size fits
// the 16-bit field. Example: with the compressed size and offset saturated, the body is 16 bytes
// and the whole field 20.
std::vector<std::uint8_t> CentralZip64Extra(const TZADirItem& item) {
    ByteWriter body;
    if (item.UncompressedSize == kSaturated32) body.u64(item.UncompressedSize64);
    if (item.CompressedSize == kSaturated32) body.u64(item.CompressedSize64);
    if (item.LocalHeaderOffset == kSaturated32) body.u64(item.LocalHeaderOffset64);
    if (item.DiskNumberStart == kSaturated16) body.u32(item.DiskNumber32);
    if (body.data().empty()) return {};
    ByteWriter w;
    w.u16(kZip64ExtraId);
    w.u16(static_cast<std::uint16_t>(body.data().size()));
    w.bytes(body.data());
    return std::move(w.data());
}

// Unlike the central field, this always carries both sizes, whether or not they are saturated.
std::array<std::uint8_t, kLocalZip64ExtraSize> LocalZip64Extra(std::uint64_t uncompressed, std::uint64_t compressed) {
    ByteWriter w;
    w.u16(kZip64ExtraId);
    w.u16(16);
    w.u64(uncompressed);
    w.u64(compressed);
    return to_array<kLocalZip64ExtraSize>(w);
}

bool LocalNeedsZip64(std::uint64_t uncompressed, std::uint64_t compressed, bool zip64_always) {
    return zip64_always || uncompressed >= kSaturated32 || compressed >= kSaturated32;
}

// Picks 45 for ZIP64 and 20 otherwise, using the family layout's own codes when standard_layout is
// false.
std::uint16_t VersionFor(bool zip64, bool standard_layout) {
    if (standard_layout) return zip64 ? kVersion45 : kVersion20;
    return zip64 ? kFamilyVersion45 : kFamilyVersion20;
}

// Reads the 22 fixed bytes; the comment text that follows is not read, only its length.
TZAEndRecord TZAEndRecord::Parse(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    TZAEndRecord e;
    e.Signature = r.u32();
    e.DiskNumber = r.u16();
    e.StartDisk = r.u16();
    e.EntriesOnDisk = r.u16();
    e.TotalEntries = r.u16();
    e.DirectorySize = r.u32();
    e.DirectoryOffset = r.u32();
    e.CommentLength = r.u16();
    return e;
}

std::array<std::uint8_t, kEndRecordSize> TZAEndRecord::Serialize() const {
    ByteWriter w;
    w.u32(Signature);
    w.u16(DiskNumber);
    w.u16(StartDisk);
    w.u16(EntriesOnDisk);
    w.u16(TotalEntries);
    w.u32(DirectorySize);
    w.u32(DirectoryOffset);
    w.u16(CommentLength);
    return to_array<kEndRecordSize>(w);
}

// Reads the 56 fixed bytes only. Any data that RecordSize counts beyond them is not read.
TZAZip64EndRecord TZAZip64EndRecord::Parse(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    TZAZip64EndRecord e;
    e.Signature = r.u32();
    e.RecordSize = r.u64();
    e.VersionMadeBy = r.u16();
    e.VersionNeeded = r.u16();
    e.DiskNumber = r.u32();
    e.StartDisk = r.u32();
    e.EntriesOnDisk = r.u64();
    e.TotalEntries = r.u64();
    e.DirectorySize = r.u64();
    e.DirectoryOffset = r.u64();
    return e;
}

std::array<std::uint8_t, kZip64EndSize> TZAZip64EndRecord::Serialize() const {
    ByteWriter w;
    w.u32(Signature);
    // Written as held; its default of 44 is the 56 bytes less the signature and this size field.
    w.u64(RecordSize);
    w.u16(VersionMadeBy);
    w.u16(VersionNeeded);
    w.u32(DiskNumber);
    w.u32(StartDisk);
    w.u64(EntriesOnDisk);
    w.u64(TotalEntries);
    w.u64(DirectorySize);
    w.u64(DirectoryOffset);
    return to_array<kZip64EndSize>(w);
}

TZAZip64Locator TZAZip64Locator::Parse(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    TZAZip64Locator l;
    l.Signature = r.u32();
    l.Zip64EndDisk = r.u32();
    l.Zip64EndOffset = r.u64();
    l.TotalDisks = r.u32();
    return l;
}

std::array<std::uint8_t, kZip64LocatorSize> TZAZip64Locator::Serialize() const {
    ByteWriter w;
    w.u32(Signature);
    w.u32(Zip64EndDisk);
    w.u64(Zip64EndOffset);
    w.u32(TotalDisks);
    return to_array<kZip64LocatorSize>(w);
}

// Both conditions must hold: the family layout (by end signature or version needed) and flag bit
// 0.
bool NameIsEncrypted(std::uint32_t end_signature, std::uint16_t version_needed, std::uint16_t flags) {
    return (end_signature == sig::kEndFamily || version_needed == kFamilyVersion20) && (flags & kEncryptedFlag) != 0;
}

// The key is the code's decimal digits, so it is the same for every archive.
std::string NameKey() { return std::to_string(kNameKeyCode); }

std::string EncodeStoredName(std::string_view name, bool oem, bool encrypt) {
    std::string s = oem ? platform::ansi_to_oem(name) : std::string(name);
    // Encryption works in place on the same bytes, so a stored name keeps its plain length. An
    // empty name is left as it is.
    if (encrypt && !s.empty()) {
        std::span<std::uint8_t> b(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
        if (!EncryptBlock(kNamePair, b, NameKey())) throw EZAException(err::kDamaged);
    }
    return s;
}

std::string DecodeStoredName(std::span<const std::uint8_t> bytes, bool oem, bool encrypted) {
    std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Decrypts before cutting at a zero byte, because a zero in the ciphertext does not mark the
    // end of the name.
    if (encrypted && !s.empty()) {
        std::span<std::uint8_t> b(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
        if (!DecryptBlock(kNamePair, b, NameKey())) throw EZAException(err::kDamaged);
    }
    if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
    if (oem) s = platform::oem_to_ansi(s);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

namespace {
// Well-formed UTF-8 with at least one byte above 127.
bool is_utf8_beyond_ascii(std::string_view s) {
    bool beyond = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        beyond = true;
        std::size_t n = 0;
        char32_t u = 0;
        // Lead bytes 110xxxxx, 1110xxxx and 11110xxx take 1, 2 or 3 continuation bytes; 0x80–0xBF
        // and 0xF8 and above are rejected.
        if ((b & 0xE0) == 0xC0) n = 1, u = b & 0x1Fu;
        else if ((b & 0xF0) == 0xE0) n = 2, u = b & 0x0Fu;
        else if ((b & 0xF8) == 0xF0) n = 3, u = b & 0x07u;
        else return false;
        // The last continuation byte would be at i + n, so it must lie before the end. Example:
        // "é" as C3 A9 gives n = 1, and u = (0x03 << 6) | 0x29 = 0xE9, which is valid.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            u = (u << 6) | (c & 0x3Fu);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if ((n == 1 && u < 0x80) || (n == 2 && u < 0x800) || (n == 3 && u < 0x10000) || u > 0x10FFFF ||
            (u >= 0xD800 && u <= 0xDFFF))
            return false;
        i += n + 1;
    }
    // A name that is all ASCII returns false, so it is not taken as UTF-8 on the strength of this
    // check.
    return beyond;
}

}  // namespace

void ReadItemName(std::span<const std::uint8_t> bytes, TZADirItem& item, bool oem, bool encrypted) {
    // NameBytes keeps the raw bytes, uncut, so they can be written back unchanged.
    item.NameBytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string plain = item.NameBytes;
    if (auto z = plain.find('\0'); z != std::string::npos) plain.resize(z);
    // The high byte of "version made by" names the host.
    const std::uint8_t host = static_cast<std::uint8_t>(item.VersionMadeBy >> 8);
    // Encrypted bytes are ciphertext, so they are never taken as UTF-8, not even with flag bit 11
    // set.
    item.Utf8Name = !encrypted && ((item.Flags & kUtf8NameFlag) != 0 ||
                                   ((host == kHostUnix || host == kHostMac) && is_utf8_beyond_ascii(plain)));
    if (item.Utf8Name) {
        item.StoredName = platform::utf8_to_cp1252(plain);
        for (char& c : item.StoredName)
            if (c == '\\') c = '/';
    } else {
        // Passes the full bytes rather than plain, because the cut at a zero byte must come after
        // decryption.
        item.StoredName = DecodeStoredName(bytes, oem, encrypted);
    }
    // Records what the bytes were read as, so ItemNameBytes can tell whether StoredName has since
    // changed.
    item.NameBytesOf = item.StoredName;
}

std::string ItemNameBytes(TZADirItem& item, bool oem, bool encrypt) {
    std::string bytes;
    // Unix and OS X names that were detected as raw UTF-8 without the flag keep it unset.
    if (!item.NameBytes.empty() && item.StoredName == item.NameBytesOf) {
        bytes = item.NameBytes;
        // A UTF-8 name that goes out with a record of this program's own says so by its flag.
        if (item.Utf8Name && (item.VersionMadeBy >> 8) != kHostUnix && (item.VersionMadeBy >> 8) != kHostMac)
            item.Flags |= kUtf8NameFlag;
    } else {
        bytes = EncodeStoredName(item.StoredName, oem, encrypt);
        // A re-encoded name starts without the flag; it is set again only if the round trip below
        // fails.
        item.Flags &= static_cast<std::uint16_t>(~kUtf8NameFlag);
        // Characters that the OEM code page lacks ("€", "Œ") would come back as others: such a
        // name is written as UTF-8 instead.
        if (oem && !encrypt && platform::oem_to_ansi(bytes) != item.StoredName) {
            bytes = platform::cp1252_to_utf8(item.StoredName);
            item.Flags |= kUtf8NameFlag;
        }
    }
    // NameLength is a 16-bit field.
    if (bytes.size() > 0xFFFF) bytes.resize(0xFFFF);
    return bytes;
}

bool IsUtf8BeyondAscii(std::string_view s) { return is_utf8_beyond_ascii(s); }

std::string DecodeComment(std::span<const std::uint8_t> bytes) {
    std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Comments get no OEM conversion or decryption, only the cut at the first zero byte.
    if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
    return s;
}

}  // namespace archiver
