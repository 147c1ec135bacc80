#include "archiver/dirmanager.h"

#include <algorithm>
#include <vector>

#include "archiver/errors.h"
#include "archiver/hostpath.h"
#include "platform/fileattr.h"

namespace archiver {
namespace {
constexpr std::int64_t kEndSearchWindow = 65600;
constexpr std::size_t kScanChunk = 65535;

std::vector<std::uint8_t> read_at(TZAStream& s, std::int64_t position, std::size_t n) {
    std::vector<std::uint8_t> buf(n);
    s.Seek(position);
    buf.resize(s.Read(buf));
    return buf;
}

// The sizes of a local header at position, taken from its ZIP64 extra field where the header's
// own fields are saturated. zip64 tells whether such a field was there.
struct LocalSizes {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    bool zip64 = false;
};
LocalSizes local_sizes(TZAStream& s, std::int64_t position, const TZALocalHeader& h) {
    LocalSizes r{h.CompressedSize, h.UncompressedSize, false};
    if (h.CompressedSize != kSaturated32 && h.UncompressedSize != kSaturated32) return r;
    auto extra = read_at(s, position + static_cast<std::int64_t>(kLocalHeaderSize) + h.NameLength, h.ExtraLength);
    TZADirItem probe;
    probe.CompressedSize = h.CompressedSize;
    probe.UncompressedSize = h.UncompressedSize;
    // The local field holds both sizes (uncompressed first) whatever is saturated. One that does
    // not hold the saturated sizes gives none: this header is then only what its own fields say
    // (a candidate that does not match, or an item of unknown size for the rebuilt directory).
    try {
        ParseExtraFields(extra, probe);
    } catch (const EZAException&) {
        return r;
    }
    for (const auto& f : probe.ExtraFields) {
        if (f.id != kZip64ExtraId || f.data.size() < 16) continue;
        ByteReader sizes(f.data);
        r.uncompressed = sizes.u64();
        r.compressed = sizes.u64();
        r.zip64 = true;
        return r;
    }
    if (probe.Zip64) {
        r.compressed = probe.compressed_size();
        r.uncompressed = probe.uncompressed_size();
        r.zip64 = true;
    }
    return r;
}

}  // namespace

TZADirManager::TZADirManager(TZAStream* stream, TZADirContext& context, bool new_archive)
    : stream_(stream), context_(context), new_archive_(new_archive) {
    Reset();
    if (new_archive) {
        context_.volume_info().SetFirst(true);
        if (!context_.sfx_stub().empty()) CopyStub();
        DirectoryStart = Displacement;
    }
}

void TZADirManager::Reset() {
    Items.SetCount(0);
    EndRecord = TZAEndRecord{};
    EndRecord.Signature = context_.standard_format() ? sig::kEnd : sig::kEndFamily;
    EndRecordFound = false;
}

std::uint32_t TZADirManager::LocalSignature() const {
    return EndRecord.Signature == sig::kEndFamily ? sig::kLocalFamily : sig::kLocal;
}

std::uint32_t TZADirManager::CentralSignature() const {
    return EndRecord.Signature == sig::kEndFamily ? sig::kCentralFamily : sig::kCentral;
}

std::int64_t TZADirManager::FindEndRecord(std::uint32_t signature) {
    const std::int64_t size = stream_->Size();
    const std::int64_t window = std::min(size, kEndSearchWindow);
    if (window < static_cast<std::int64_t>(kEndRecordSize)) return -1;
    const std::int64_t start = size - window;
    auto buf = read_at(*stream_, start, static_cast<std::size_t>(window));
    if (static_cast<std::int64_t>(buf.size()) != window) return -1;
    for (std::int64_t p = window - static_cast<std::int64_t>(kEndRecordSize); p >= 0; --p) {
        const std::uint8_t* c = buf.data() + p;
        if (load_le32(c) != signature) continue;
        auto rec = TZAEndRecord::Parse(std::span(c, kEndRecordSize));
        std::int64_t after = window - p - static_cast<std::int64_t>(kEndRecordSize);
        if (rec.CommentLength != after) continue;
        EndRecord = rec;
        ArchiveComment.assign(reinterpret_cast<const char*>(c + kEndRecordSize), static_cast<std::size_t>(after));
        return start + p;
    }
    return -1;
}

TZADirManager::Located TZADirManager::Locate(bool standard_first) {
    Located at;
    std::uint32_t first = standard_first ? sig::kEnd : sig::kEndFamily;
    std::uint32_t second = standard_first ? sig::kEndFamily : sig::kEnd;
    at.end_position = FindEndRecord(first);
    if (at.end_position < 0 && !context_.standard_format()) at.end_position = FindEndRecord(second);
    at.found = at.end_position >= 0;
    EndRecordFound = at.found;
    if (at.found) ReadZip64(at);
    return at;
}

void TZADirManager::ReadZip64(Located& at) {
    at.working_end = at.end_position;
    at.zip64 = false;
    Zip64Present = false;
    if (at.end_position > static_cast<std::int64_t>(kZip64LocatorSize)) {
        auto loc = read_at(*stream_, at.end_position - static_cast<std::int64_t>(kZip64LocatorSize), kZip64LocatorSize);
        if (loc.size() == kZip64LocatorSize && load_le32(loc.data()) == sig::kZip64Locator) {
            Zip64Locator = TZAZip64Locator::Parse(loc);
            Zip64Present = at.zip64 = true;
            at.working_end -= static_cast<std::int64_t>(kZip64LocatorSize);
        }
    }
    if (at.zip64) {
        // The record is where the locator says; with a stub in front whose size the offsets do not
        // count, it is the 56 bytes right before the locator.
        std::int64_t candidates[2] = {static_cast<std::int64_t>(std::min<std::uint64_t>(Zip64Locator.Zip64EndOffset, INT64_MAX)),
                                      at.working_end - static_cast<std::int64_t>(kZip64EndSize)};
        bool found = false;
        for (std::int64_t c : candidates) {
            if (at.working_end <= static_cast<std::int64_t>(kZip64EndSize) || c < 0 || c > at.working_end) continue;
            auto rec = read_at(*stream_, c, kZip64EndSize);
            if (rec.size() == kZip64EndSize && load_le32(rec.data()) == sig::kZip64End) {
                Zip64End = TZAZip64EndRecord::Parse(rec);
                at.working_end = c;
                found = true;
                break;
            }
        }
        if (!found) throw EZAException(err::kNoZip64End, Name());
        at.directory_size = Zip64End.DirectorySize;
        at.directory_offset = Zip64End.DirectoryOffset;
        at.entries = Zip64End.TotalEntries & 0xFFFFFFFFu;
    } else {
        at.directory_size = EndRecord.DirectorySize;
        at.directory_offset = EndRecord.DirectoryOffset;
        at.entries = EndRecord.TotalEntries;
    }
}

bool TZADirManager::CheckEndRecord() {
    std::uint32_t s = context_.standard_format() ? sig::kEnd : sig::kEndFamily;
    bool found = FindEndRecord(s) >= 0;
    EndRecordFound = found;
    return found || context_.allow_missing_end_record();
}

std::int64_t TZADirManager::FindLocalHeader(std::int64_t position) {
    const std::uint32_t want = LocalSignature();
    const std::int64_t size = stream_->Size();
    std::vector<std::uint8_t> buf(kScanChunk);
    position = std::max<std::int64_t>(position, 0);
    while (position + 4 <= size) {
        stream_->Seek(position);
        std::size_t got = stream_->Read(buf);
        if (got < 4) break;
        for (std::size_t i = 0; i + 4 <= got; ++i)
            if (load_le32(buf.data() + i) == want) return position + static_cast<std::int64_t>(i);
        // The last three bytes may start a signature that the next chunk completes.
        position += static_cast<std::int64_t>(got) - 3;
    }
    return -1;
}

void TZADirManager::ReadDirectory() {
    Reset();
    Displacement = 0;
    const bool spanned = context_.spanning_mode() != TZASpanningMode::smNone;
    Located at = Locate(context_.standard_format());
    if (!at.found) {
        if (spanned) throw EZAException(err::kNoEndRecord, Name());
        Rebuild();
        DirectoryStart = stream_->Size();
        return;
    }

    std::int32_t first_volume = at.zip64 ? static_cast<std::int32_t>(Zip64End.StartDisk) : EndRecord.StartDisk;
    std::int32_t last_volume = at.zip64 ? static_cast<std::int32_t>(Zip64Locator.TotalDisks) - 1 : EndRecord.DiskNumber;
    auto& vi = context_.volume_info();
    vi.SetLastVolumeNumber(last_volume);
    if (first_volume == 0)
        vi.SetFirst(true);
    else
        vi.SetNumber(first_volume);
    if (spanned && !ForeignStream)
        if (TZAStream* s = context_.open_volume(first_volume)) stream_ = s;

    std::int64_t dir_start = 0;
    std::vector<std::uint8_t> dir;
    if (spanned) {
        if (at.directory_offset > static_cast<std::uint64_t>(stream_->Size())) throw EZAException(err::kDamaged, Name());
        dir_start = static_cast<std::int64_t>(at.directory_offset);
        dir = read_at(*stream_, dir_start, static_cast<std::size_t>(stream_->Size() - dir_start));
        // The directory may go on over the following volumes.
        for (std::int32_t v = first_volume + 1; dir.size() < at.directory_size && v <= last_volume; ++v) {
            TZAStream* s = ForeignStream ? nullptr : context_.open_volume(v);
            if (!s) break;
            stream_ = s;
            auto more = read_at(*s, 0, static_cast<std::size_t>(s->Size()));
            dir.insert(dir.end(), more.begin(), more.end());
        }
    } else {
        if (at.directory_size > static_cast<std::uint64_t>(at.working_end)) throw EZAException(err::kDamaged, Name());
        dir_start = at.working_end - static_cast<std::int64_t>(at.directory_size);
        dir = read_at(*stream_, dir_start, static_cast<std::size_t>(at.directory_size));
    }
    DirectoryStart = dir_start;
    // Every entry takes at least a header: a count beyond that is damage, not a size to allocate.
    if (at.entries > dir.size() / kCentralHeaderSize) throw EZAException(err::kDamaged, Name());

    const bool oem = context_.oem_file_names();
    Items.Reserve(static_cast<int>(std::min<std::uint64_t>(at.entries, 1u << 20)));
    ByteReader r(dir);
    try {
        for (std::uint64_t k = 0; k < at.entries; ++k) {
            TZADirItem item;
            ReadCentralHeader(r.bytes(kCentralHeaderSize), item);
            if (item.Signature != sig::kCentral && item.Signature != sig::kCentralFamily)
                throw EZAException(err::kDamaged, Name());
            auto name = r.bytes(item.NameLength);
            ReadItemName(name, item, oem, NameIsEncrypted(EndRecord.Signature, item.VersionNeeded, item.Flags));
            ParseExtraFields(r.bytes(item.ExtraLength), item);
            item.Comment = DecodeComment(r.bytes(item.CommentLength));
            Items.Add(std::move(item));
        }
    } catch (const EZAException& e) {
        // A length that runs past the directory: the same error, named after this archiver.
        if (e.NativeError() != err::kDamaged) throw;
        throw EZAException(err::kDamaged, Name());
    }

    if (last_volume == 0) {
        WorkOutDisplacement(at);
        // The displacement was found at the first item's own header, so it holds for every item,
        // also when it happens to equal the first stored offset.
        if (Items.Count() > 0 && Displacement != 0) {
            for (int i = 0; i < Items.Count(); ++i) {
                auto& it = Items.ItemRef(i);
                it.set_local_header_offset(it.local_header_offset() + static_cast<std::uint64_t>(Displacement));
            }
        }
    }
}

void TZADirManager::WorkOutDisplacement(const Located& at) {
    Displacement = 0;
    if (at.entries == 0 || Items.Count() == 0) {
        Displacement = at.working_end;
        return;
    }
    const TZADirItem& first = Items.ItemRef(0);
    const std::uint64_t offset = first.local_header_offset();
    const std::int64_t size = stream_->Size();
    if (offset > static_cast<std::uint64_t>(size)) return;
    auto is_local = [](std::uint32_t s) { return s == sig::kLocal || s == sig::kLocalFamily; };
    // Sizes and CRC of an item written with a data descriptor are not in its local header.
    const bool descriptor = (first.Flags & kDescriptorFlag) != 0;
    // The first item's own local header where the directory says: nothing is displaced. Its sizes
    // may be kept in a ZIP64 field there; another item's header (an archive in front) does not count.
    auto here = read_at(*stream_, static_cast<std::int64_t>(offset), kLocalHeaderSize);
    if (here.size() == kLocalHeaderSize) {
        auto h = TZALocalHeader::Parse(here);
        if (is_local(h.Signature) && h.Method == first.Method && h.FileTime == first.FileTime &&
            h.FileDate == first.FileDate && (descriptor || h.Crc32 == first.Crc32))
            return;
    }

    std::int64_t pos = static_cast<std::int64_t>(offset);
    for (;;) {
        std::int64_t c = FindLocalHeader(pos);
        if (c < 0 || c + static_cast<std::int64_t>(kLocalHeaderSize) > size) return;
        auto raw = read_at(*stream_, c, kLocalHeaderSize);
        auto h = TZALocalHeader::Parse(raw);
        bool name_fits = c + static_cast<std::int64_t>(kLocalHeaderSize) + h.NameLength <= size;
        // Sizes kept in the local ZIP64 field are compared as the sizes they stand for, and the
        // version of such a header may say 45 where the directory says less.
        const LocalSizes sizes = name_fits ? local_sizes(*stream_, c, h) : LocalSizes{};
        bool same = is_local(h.Signature) && (h.VersionNeeded == first.VersionNeeded || sizes.zip64) &&
                    h.Flags == first.Flags && h.Method == first.Method && h.FileTime == first.FileTime &&
                    h.FileDate == first.FileDate &&
                    (descriptor || (h.Crc32 == first.Crc32 && sizes.compressed == first.compressed_size() &&
                                    sizes.uncompressed == first.uncompressed_size()));
        if (name_fits && same) {
            Displacement = c - static_cast<std::int64_t>(offset);
            return;
        }
        pos = c + 1;
    }
}

void TZADirManager::Rebuild() {
    std::int64_t pos = FindLocalHeader(0);
    if (pos < 0) throw EZAException(err::kNoLocalHeader, Name());
    const std::int64_t size = stream_->Size();
    const bool oem = context_.oem_file_names();
    while (pos >= 0 && size - pos >= static_cast<std::int64_t>(kLocalHeaderSize)) {
        auto raw = read_at(*stream_, pos, kLocalHeaderSize);
        auto h = TZALocalHeader::Parse(raw);
        TZADirItem item;
        item.Signature = CentralSignature();
        item.VersionMadeBy = item.VersionNeeded = h.VersionNeeded;
        item.Flags = h.Flags;
        item.Method = h.Method;
        item.FileTime = h.FileTime;
        item.FileDate = h.FileDate;
        item.Crc32 = h.Crc32;
        item.CompressedSize = h.CompressedSize;
        item.UncompressedSize = h.UncompressedSize;
        // Sizes that the local header keeps in its ZIP64 field.
        const LocalSizes sizes = size - pos >= static_cast<std::int64_t>(kLocalHeaderSize) + h.NameLength + h.ExtraLength
                                     ? local_sizes(*stream_, pos, h)
                                     : LocalSizes{h.CompressedSize, h.UncompressedSize, false};
        if (sizes.zip64) {
            item.Zip64 = true;
            item.set_compressed_size(sizes.compressed);
            item.set_uncompressed_size(sizes.uncompressed);
        }
        item.NameLength = h.NameLength;
        item.ExtraLength = h.ExtraLength;
        item.LocalHeaderOffset = static_cast<std::uint32_t>(std::min<std::int64_t>(pos, kSaturated32));
        item.set_local_header_offset(static_cast<std::uint64_t>(pos));
        std::int64_t name_at = pos + static_cast<std::int64_t>(kLocalHeaderSize);
        if (size - name_at >= h.NameLength) {
            auto name = read_at(*stream_, name_at, h.NameLength);
            ReadItemName(name, item, oem, NameIsEncrypted(EndRecord.Signature, h.VersionNeeded, h.Flags));
        }
        // A directory is a name ending in "/"; an empty file is a file.
        item.ExternalAttributes = (!item.StoredName.empty() && item.StoredName.back() == '/') ? platform::kAttrDirectory : platform::kAttrArchive;
        Items.Add(std::move(item));
        // Go on after the item's data when its size is known, so that bytes inside the data (a
        // stored archive) are not taken for headers.
        std::int64_t next = pos + 4;
        const std::int64_t data_end = name_at + h.NameLength + h.ExtraLength + static_cast<std::int64_t>(std::min<std::uint64_t>(sizes.compressed, static_cast<std::uint64_t>(size)));
        if (!(h.Flags & kDescriptorFlag) && (h.CompressedSize != kSaturated32 || sizes.zip64) && data_end <= size)
            next = std::max(next, data_end);
        pos = FindLocalHeader(next);
    }
}

void TZADirManager::WriteDirectory(bool append, TZAStream* stream) {
    if (stream) stream_ = stream;
    std::string comment = ArchiveComment;
    const std::int64_t start = append ? stream_->Size() : OldDirectoryStart();
    stream_->SetSize(start);
    stream_->Seek(start);
    const WrittenDirectory dir = WriteCentralRecords(start);
    const std::int64_t end = stream_->Position();
    DirectoryStart = dir.start;
    const std::uint64_t count = static_cast<std::uint64_t>(Items.Count());
    if (comment.size() > kSaturated16) comment.resize(kSaturated16);

    Zip64Present = false;
    // Counts above 0xFFFE need the 64-bit records as much as offsets do: readers take a saturated
    // count from them.
    const bool zip64 = static_cast<std::uint64_t>(end) >= kSaturated32 || count >= kSaturated16 ||
                       CurrentVolume() >= kSaturated16;
    // The end records go together onto one volume, the last: a reader looks for the locator right
    // before the end record and for both in the last volume.
    const std::int64_t tail = static_cast<std::int64_t>(kEndRecordSize + comment.size());
    if (zip64) WriteZip64Records(dir, count, tail);
    EndRecord.DiskNumber = saturate16(static_cast<std::uint64_t>(CurrentVolume()));
    EndRecord.StartDisk = saturate16(static_cast<std::uint64_t>(dir.start_volume));
    EndRecord.EntriesOnDisk = saturate16(count);
    EndRecord.TotalEntries = saturate16(count);
    EndRecord.DirectorySize = saturate32(dir.size);
    EndRecord.DirectoryOffset = saturate32(static_cast<std::uint64_t>(dir.start));
    EndRecord.CommentLength = static_cast<std::uint16_t>(comment.size());
    ByteWriter w;
    w.bytes(EndRecord.Serialize());
    w.text(comment);
    context_.write_archive_data(stream_, w.data(), 0);
    ArchiveComment = comment;
    EndRecordFound = true;
    context_.finish_last_volume(stream_);
}

std::int32_t TZADirManager::CurrentVolume() { return std::max(0, context_.volume_info().VolumeNumber()); }

std::int64_t TZADirManager::OldDirectoryStart() {
    std::int64_t start = -1;
    auto saved = EndRecord;
    Located at = Locate(true);
    if (at.found) {
        if (at.directory_size <= static_cast<std::uint64_t>(at.working_end))
            start = at.working_end - static_cast<std::int64_t>(at.directory_size);
    }
    auto found_signature = EndRecord.Signature;
    EndRecord = saved;
    if (at.found) EndRecord.Signature = found_signature;
    return start < 0 ? stream_->Size() : start;
}

TZADirManager::WrittenDirectory TZADirManager::WriteCentralRecords(std::int64_t start) {
    WrittenDirectory dir{start, 0, CurrentVolume()};
    const bool oem = context_.oem_file_names();
    const std::uint32_t central = CentralSignature();
    auto as_bytes = [](const std::string& t) { return std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()); };
    // On one volume the records are gathered and written at once; across volumes each one is
    // placed by the volume writer.
    const bool gather = context_.spanning_mode() == TZASpanningMode::smNone;
    ByteWriter gathered;
    auto put = [&](std::span<const std::uint8_t> data, std::int64_t reserve) {
        if (gather)
            gathered.bytes(data);
        else
            context_.write_archive_data(stream_, data, reserve);
    };
    for (int i = 0; i < Items.Count(); ++i) {
        TZADirItem& item = Items.ItemRef(i);
        item.Signature = central;
        const std::string name =
            ItemNameBytes(item, oem, NameIsEncrypted(EndRecord.Signature, item.VersionNeeded, item.Flags));
        std::string item_comment = item.Comment.substr(0, kSaturated16);
        auto extra = CentralZip64Extra(item);
        item.NameLength = static_cast<std::uint16_t>(name.size());
        item.ExtraLength = static_cast<std::uint16_t>(extra.size());
        item.CommentLength = static_cast<std::uint16_t>(item_comment.size());
        // The fixed part, the name and the extra field stay on one volume; the comment may be cut.
        auto header = WriteCentralHeader(item);
        put(header, static_cast<std::int64_t>(name.size() + extra.size()));
        if (i == 0 && !gather) {
            dir.start = stream_->Position() - static_cast<std::int64_t>(header.size());
            dir.start_volume = CurrentVolume();
        }
        ByteWriter w;
        w.text(name);
        w.bytes(extra);
        if (!w.data().empty()) put(w.data(), -1);
        if (!item_comment.empty()) put(as_bytes(item_comment), -1);
        dir.size += header.size() + w.data().size() + item_comment.size();
    }
    if (gather && !gathered.data().empty()) {
        dir.start = stream_->Position();
        context_.write_archive_data(stream_, gathered.data(), -1);
    }
    return dir;
}

void TZADirManager::WriteZip64Records(const WrittenDirectory& dir, std::uint64_t count, std::int64_t tail) {
    Zip64End = TZAZip64EndRecord{};
    Zip64End.EntriesOnDisk = Zip64End.TotalEntries = count;
    Zip64End.DirectorySize = dir.size;
    Zip64End.DirectoryOffset = static_cast<std::uint64_t>(dir.start);
    Zip64End.StartDisk = static_cast<std::uint32_t>(dir.start_volume);
    // Where the record lands is known once it is written: the volume writer places the record,
    // the locator and the end record together, and the numbers are filled in after.
    auto placeholder = Zip64End.Serialize();
    context_.write_archive_data(stream_, placeholder, static_cast<std::int64_t>(kZip64LocatorSize) + tail);
    const std::int64_t at = stream_->Position() - static_cast<std::int64_t>(kZip64EndSize);
    Zip64End.DiskNumber = static_cast<std::uint32_t>(CurrentVolume());
    stream_->Seek(at);
    stream_->WriteBuffer(Zip64End.Serialize());
    Zip64Locator = TZAZip64Locator{};
    Zip64Locator.Zip64EndOffset = static_cast<std::uint64_t>(at);
    Zip64Locator.Zip64EndDisk = Zip64End.DiskNumber;
    Zip64Locator.TotalDisks = Zip64End.DiskNumber + 1;
    auto loc = Zip64Locator.Serialize();
    context_.write_archive_data(stream_, loc, tail);
    Zip64Present = true;
}

void TZADirManager::CopyStub() {
    TZAFileStream stub(to_host(context_.sfx_stub()), kModeRead | kModeShareDenyNone);
    if (context_.spanning_mode() != TZASpanningMode::smNone) {
        TZAVolumeNumberInfo first;
        first.SetFirst(true);
        std::int64_t limit = context_.spanning_options().VolumeSizeLimit(first);
        if (limit > 0 && stub.Size() > limit) throw EZAException(err::kStubTooLarge, Name());
    }
    stream_->SetSize(0);
    stream_->Seek(0);
    stream_->CopyFrom(stub, -1);
    Displacement = stub.Size();
}

}  // namespace archiver
