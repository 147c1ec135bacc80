// Storing one item: its local header, its data deflated (or copied) in chunks, the traditional
// encryption, the final CRC and sizes, and the ZIP64 decision.
#include <sys/stat.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archiver/crc.h"
#include "archiver/hostpath.h"
#include "archiver/writer.h"
#include "archiver/zipcrypto.h"

namespace archiver {
namespace fs = std::filesystem;
namespace {
// Items up to this size are deflated in one call.
constexpr std::uint64_t kWholeItemLimit = 32u << 20;

std::size_t chunk_size_of(int mode) {
    if (mode >= 1 && mode <= 3) return 524288;
    if (mode >= 7 && mode <= 9) return 1572864;
    return 1048576;
}

// Largest size that coding n bytes can give: zlib's bound for its default memory level, a sync
// flush marker per chunk, and the encryption header.
std::uint64_t worst_coded_size(std::uint64_t n, std::uint16_t method, std::size_t chunk) {
    if (method == kMethodStored) return n + TZipCrypto::kHeaderSize;
    const std::uint64_t chunks = n / chunk + 1;
    return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + chunks * 10 + TZipCrypto::kHeaderSize;
}

struct Deflater {
    z_stream z{};
    bool live = false;
    ~Deflater() {
        if (live) ::deflateEnd(&z);
    }
};

// The CRC-32 of the next size bytes of source (of fewer where it ends), read through buf.
std::uint32_t crc_of_source(TZAStream& source, std::span<std::uint8_t> buf, std::uint64_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    std::uint64_t seen = 0;
    while (seen < size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - seen));
        const std::size_t got = source.Read(std::span(buf.data(), n));
        UpdateCrc(c, std::span(buf.data(), got));
        seen += got;
        if (got < n) break;
    }
    return c ^ 0xFFFFFFFFu;
}

// Deflates one chunk of the item into coded (grown as needed) and gives the coded bytes: the last
// chunk ends the stream, any other ends at a sync flush.
std::span<std::uint8_t> deflate_chunk(z_stream& z, std::span<std::uint8_t> input, bool last, std::vector<std::uint8_t>& coded) {
    const std::size_t n = input.size();
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    const std::size_t step = n + n / 10 + 267;
    std::size_t used = 0;
    for (;;) {
        coded.resize(used + step);
        z.next_out = coded.data() + used;
        z.avail_out = static_cast<uInt>(step);
        const int rc = ::deflate(&z, flush);
        used = coded.size() - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR) {
            // No progress possible: the flush of a middle chunk is complete; a last chunk must end
            // its stream.
            if (!last && z.avail_in == 0) break;
            throw ECompressionError();
        }
        if (rc != Z_OK) throw ECompressionError();
        if (!last && z.avail_in == 0 && z.avail_out != 0) break;
    }
    return std::span(coded.data(), used);
}
}  // namespace

// The data source of an item, given back when storing ends.
struct TZABaseArchiver::Writer::Source {
    TZADirItem& item;
    std::unique_ptr<TZAFileStream> file;
    std::int64_t saved_position = 0;
    TZAStream* stream = nullptr;
    std::uint64_t size = 0;

    explicit Source(TZADirItem& it) : item(it) {}
    ~Source() { Release(); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void Open(TZAFileShareMode share, const std::string& component_name) {
        if (item.SourceStream) {
            stream = item.SourceStream.get();
            saved_position = stream->Position();
            const std::int64_t total = stream->Size();
            const std::int64_t from = std::clamp<std::int64_t>(item.SourcePosition, 0, total);
            stream->Seek(from);
            size = static_cast<std::uint64_t>(total - from);
        } else if (!item.is_directory()) {
            try {
                file = std::make_unique<TZAFileStream>(item.SourceHostPath.empty() ? to_host(item.SourcePath)
                                                                                   : fs::path(item.SourceHostPath),
                                                       kModeRead | TZABaseArchiver::ShareModeFlags(share));
            } catch (const EZAStreamError&) {
                throw EZAException(err::kCannotOpenSource, component_name, {item.SourcePath});
            }
            // A file put in the place of the one a source filter judged is not the file judged.
            struct stat st {};
            if (item.SourceJudged && (::fstat(file->Handle(), &st) != 0 || st.st_dev != item.JudgedDevice ||
                                      st.st_ino != item.JudgedInode || item.JudgedInode == 0))
                throw EZAException(err::kCannotOpenSource, component_name, {item.SourcePath});
            stream = file.get();
            size = static_cast<std::uint64_t>(file->Size());
        }
    }
    void Release() {
        if (item.SourceStream) {
            if (item.OwnsSourceStream)
                item.SourceStream.reset();
            else if (stream)
                item.SourceStream->Seek(saved_position);
        }
        file.reset();
        stream = nullptr;
    }
};

bool TZABaseArchiver::Writer::StoreItem(int index, TZAAction& action) {
    auto& item = dm().Items.ItemRef(index);
    const std::int64_t start = out().Position();
    volume_phase_ = false;
    try {
        Stored r = StoreOnce(item, false);
        if (r == Stored::NeedsZip64Extra) {
            // The coded data outgrew what its header had room for: store it again with the extra field.
            if (!a_.multi_volume()) {
                out().SetSize(start);
                out().Seek(start);
            }
            r = StoreOnce(item, true);
        }
        return r == Stored::Done;
    } catch (const EZAException& e) {
        // Without an archive stream (a volume was refused), or with part of the item on a volume
        // that is closed for good, the item can be neither retried nor skipped.
        if (!a_.archive_stream_ || volume_phase_) {
            action = action::kAbort;
        } else {
            const std::string name = item.Operation == op::kUpdate ? item.StoredName : item.SourcePath;
            a_.DoProcessFileFailure(name, item.Operation, e.NativeError(), e.ErrorCode(), e.what(), action);
        }
        if (action == action::kAbort) abort_error_ = e;
        return false;
    }
}

TZABaseArchiver::Writer::Stored TZABaseArchiver::Writer::StoreOnce(TZADirItem& item, bool force_extra) {
    a_.SetNewItemMethod();
    const bool by_path = item.Operation == op::kAdd || item.Operation == op::kMove;
    const std::string progress_name = by_path ? item.SourcePath : item.StoredName;
    a_.DoFileProgress(progress_name, item.Operation, 0.0, phase::kStart, a_.cancel_);
    if (a_.cancel_) return Stored::Cancelled;

    // Across volumes the item is coded into a temporary file first and then placed on the volumes.
    std::unique_ptr<TZAFileStream> coded;
    dest_ = &out();
    if (a_.multi_volume()) {
        coded = OpenCodingFile();
        dest_ = coded.get();
    }
    TZAStream& dest = *dest_;

    const std::uint64_t limit = a_.zip64_threshold_;
    const bool always = a_.zip64_mode_ == TZip64Mode::zmAlways;
    item.Zip64 = false;
    Source source(item);
    source.Open(a_.Options.ShareMode, a_.Name);
    const bool has_source = source.stream != nullptr;
    if (!has_source) {
        // Nothing follows the header of a folder: no method, no CRC, nothing to encrypt.
        item.Method = kMethodStored;
        item.Flags &= static_cast<std::uint16_t>(~kEncryptedFlag);
    }
    const bool encrypted = has_source && !item.ItemPassword.empty();
    if (has_source) item.Flags = static_cast<std::uint16_t>(encrypted ? (item.Flags | kEncryptedFlag) : (item.Flags & ~kEncryptedFlag));

    const std::uint64_t position = static_cast<std::uint64_t>(dest.Position());
    SetOffset(item, position);
    if (always) {
        item.Zip64 = true;
        item.LocalHeaderOffset = kSaturated32;
        item.LocalHeaderOffset64 = position;
    }
    // The local extra field carries both sizes; it is decided before any byte is written, also
    // for a source whose coded size could cross the limit while its own size does not.
    const std::uint64_t worst = has_source ? worst_coded_size(source.size, item.Method, chunk_size_of(item.ItemCompressionMode)) : 0;
    const bool extra = always || force_extra || source.size >= limit || worst >= limit;
    if (extra) item.Zip64 = true;

    TZALocalHeader h = FirstLocalHeader(item, has_source, source.size, extra);

    if (a_.zip64_mode_ == TZip64Mode::zmDisabled && item.Zip64) {
        source.Release();
        throw EZAException(err::kZip64Disabled2, a_.Name, {item.SourcePath});
    }

    const std::string name =
        ItemNameBytes(item, a_.Options.OEMFileNames, NameIsEncrypted(dm().EndRecord.Signature, h.VersionNeeded, h.Flags));
    h.Flags = item.Flags;
    h.NameLength = static_cast<std::uint16_t>(name.size());
    h.ExtraLength = extra ? static_cast<std::uint16_t>(kLocalZip64ExtraSize) : 0;
    dest.WriteBuffer(h.Serialize());
    dest.WriteBuffer({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    if (extra) dest.WriteBuffer(LocalZip64Extra(0, 0));

    if (!has_source) {
        item.Crc32 = 0;
        item.CompressedSize = item.UncompressedSize = 0;
        item.CompressedSize64 = item.UncompressedSize64 = 0;
        if (always) {
            item.CompressedSize = item.UncompressedSize = kSaturated32;
            // Rewrite the placeholder sizes of the extra field as zeros (already zero).
        }
    } else {
        std::uint64_t written = 0;
        if (!CompressItem(source.stream, source.size, item, written)) return Stored::Cancelled;
        if (written >= limit && !extra) return Stored::NeedsZip64Extra;
        h.Crc32 = item.Crc32;
        h.Method = item.Method;
        if (!extra) h.CompressedSize = static_cast<std::uint32_t>(written);
        dest.Seek(static_cast<std::int64_t>(position));
        dest.WriteBuffer(h.Serialize());
        dest.Seek(dest.Position() + h.NameLength);
        if (extra) dest.WriteBuffer(LocalZip64Extra(source.size, written));
    }
    if (a_.cancel_) return Stored::Cancelled;
    dest.Seek(dest.Size());
    source.Release();
    if (coded) PlaceOnVolumes(item, *coded, kLocalHeaderSize + h.NameLength + h.ExtraLength);
    item.ExtraFields.clear();
    item.NameLength = h.NameLength;
    a_.DoFileProgress(progress_name, item.Operation, 100.0, phase::kEnd, a_.cancel_);
    return Stored::Done;
}

TZALocalHeader TZABaseArchiver::Writer::FirstLocalHeader(TZADirItem& item, bool has_source, std::uint64_t size,
                                                          bool extra) const {
    const bool family = a_.dir_manager_->EndRecord.Signature == sig::kEndFamily;
    TZALocalHeader h;
    h.Signature = family ? sig::kLocalFamily : sig::kLocal;
    h.VersionNeeded = VersionFor(item.Zip64, !family);
    item.VersionNeeded = item.VersionMadeBy = h.VersionNeeded;
    h.Flags = item.Flags;
    h.Method = (has_source && size == 0 && a_.standard_format_) ? kMethodStored : item.Method;
    h.FileTime = item.FileTime;
    h.FileDate = item.FileDate;
    h.Crc32 = has_source ? 0xFFFFFFFFu : 0;
    h.CompressedSize = extra ? kSaturated32 : 0;
    h.UncompressedSize = extra ? kSaturated32 : static_cast<std::uint32_t>(size);
    return h;
}

std::unique_ptr<TZAFileStream> TZABaseArchiver::Writer::OpenCodingFile() {
    const std::string name = a_.MakeTempFileName();
    if (name.empty()) throw EZAException(err::kCannotCreateFile, a_.Name, {std::string("FC*.tmp")});
    const fs::path host = to_host(name);
    std::unique_ptr<TZAFileStream> file;
    std::error_code ec;
    try {
        file = std::make_unique<TZAFileStream>(host, kModeCreate);
    } catch (const EZAStreamError&) {
        fs::remove(host, ec);
        throw EZAException(err::kCannotCreateFile, a_.Name, {name});
    }
    // Only the open file is needed: nothing is left behind should the process die.
    fs::remove(host, ec);
    return file;
}

void TZABaseArchiver::Writer::PlaceOnVolumes(TZADirItem& item, TZAFileStream& coded, std::size_t header_length) {
    // The header is never cut by a volume boundary; the data may be.
    std::vector<std::uint8_t> head(header_length);
    coded.Seek(0);
    coded.ReadBuffer(head);
    volume_phase_ = true;
    a_.WriteBufferToVolumes(head, 0);
    const std::int32_t volume = std::max(0, a_.volume_info_.VolumeNumber());
    if (volume >= kSaturated16) {
        item.Zip64 = true;
        item.DiskNumberStart = kSaturated16;
    } else {
        item.DiskNumberStart = static_cast<std::uint16_t>(volume);
    }
    item.DiskNumber32 = static_cast<std::uint32_t>(volume);
    const auto at = static_cast<std::uint64_t>(out().Position()) - header_length;
    SetOffset(item, at);
    if (a_.zip64_mode_ == TZip64Mode::zmAlways) {
        item.Zip64 = true;
        item.LocalHeaderOffset = kSaturated32;
    }
    a_.CopyToVolumes(coded, -1, coded.Size() - static_cast<std::int64_t>(header_length));
    volume_phase_ = false;
}

void TZABaseArchiver::Writer::WriteCoded(std::span<const std::uint8_t> data, std::uint64_t& written, bool& short_write) {
    std::size_t n = dest_->Write(data);
    written += n;
    if (n != data.size()) short_write = true;
}

bool TZABaseArchiver::Writer::CompressItem(TZAStream* source, std::uint64_t size, TZADirItem& item,
                                           std::uint64_t& written) {
    const std::size_t chunk = chunk_size_of(item.ItemCompressionMode);
    const bool encrypted = !item.ItemPassword.empty();
    const bool deflating = item.Method == kMethodDeflated && size > 0;
    std::uint64_t read = 0;
    written = 0;
    std::uint32_t crc = 0xFFFFFFFFu;
    bool short_write = false;
    a_.item_bytes_ = static_cast<double>(size);
    // An item that fits a bounded buffer is read whole (chunk by chunk, with the progress of each
    // chunk) and deflated in one call, which is several times faster than zlib's stream at the
    // same size; a larger one goes through zlib's stream in chunks ending at a sync flush.
    const bool whole = a_.standard_format_ && deflating && size <= kWholeItemLimit;
    std::vector<std::uint8_t> in_chunk;
    if (!whole) in_chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(size, 1))));
    std::span<std::uint8_t> in = whole ? a_.run().decode_in.Get(static_cast<std::size_t>(size)) : std::span<std::uint8_t>(in_chunk);

    const std::int64_t source_start = source->Position();
    TZipCrypto crypt;
    std::uint32_t first_pass_crc = 0;
    if (a_.standard_format_ && encrypted) {
        // The encryption header carries the CRC, so the data is read once before it is coded.
        first_pass_crc = crc_of_source(*source, in, size);
        source->Seek(source_start);
        crypt.InitKeys(item.ItemPassword);
        auto header = crypt.MakeHeader(first_pass_crc);
        WriteCoded(header, written, short_write);
    }

    Deflater d;
    if (a_.standard_format_ && deflating && !whole && !short_write) {
        d.z.zalloc = ZlibAlloc;
        d.z.zfree = ZlibFree;
        CheckCompress(::deflateInit2(&d.z, item.ItemCompressionMode, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
        d.live = true;
    }
    std::vector<std::uint8_t> coded;
    while (a_.standard_format_ && !short_write && read < size) {
        if (CodingProgress(item, read)) break;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - read));
        const std::span<std::uint8_t> input = whole ? in.subspan(static_cast<std::size_t>(read), n) : in.first(n);
        const std::size_t got = source->Read(input);
        if (got < n) break;
        UpdateCrc(crc, input);
        const bool last = read + n == size;
        std::span<std::uint8_t> output;
        if (whole) {
            read += n;
            if (!last) continue;
            std::span<std::uint8_t> out = a_.run().decode_out.Get(DeflateWholeBound(static_cast<std::size_t>(size)));
            output = out.first(DeflateWhole(item.ItemCompressionMode, in, out));
            if (encrypted) crypt.EncryptRange(output, 0, output.size());
            WriteCoded(output, written, short_write);
            if (short_write) read -= n;
            break;
        }
        output = deflating ? deflate_chunk(d.z, input, last, coded) : input;
        if (encrypted) crypt.EncryptRange(output, 0, output.size());
        read += n;
        WriteCoded(output, written, short_write);
        if (short_write) read -= n;
    }
    if (d.live) {
        const int rc = ::deflateEnd(&d.z);
        d.live = false;
        if (!a_.cancel_ && read == size && rc != Z_OK) throw ECompressionError();
    }

    if (read != size || short_write) {
        if (a_.cancel_) return false;
        // The archive could not take the data (a full disk): the system says why.
        if (short_write && dest_->WriteErrorCode() != 0)
            throw EZAException(err::kVolumeWrite, a_.Name, {}, std::strerror(dest_->WriteErrorCode()));
        throw EZAException(err::kCompressedSize, a_.Name,
                           {static_cast<std::int64_t>(size), static_cast<std::int64_t>(read)});
    }
    const std::uint32_t final_crc = crc ^ 0xFFFFFFFFu;
    // A file that changed between the two readings would be stored with a CRC of other data.
    if (encrypted && a_.standard_format_ && final_crc != first_pass_crc)
        throw EZAException(err::kCompressedSize, a_.Name, {static_cast<std::int64_t>(size), static_cast<std::int64_t>(read)});
    RecordCoded(item, size, written, final_crc);
    return true;
}

bool TZABaseArchiver::Writer::CodingProgress(const TZADirItem& item, std::uint64_t read) {
    a_.processed_bytes_ = static_cast<double>(read);
    if (!a_.progress_enabled_) return false;
    const double part = a_.processed_bytes_ / a_.item_bytes_;
    a_.DoFileProgress(item.StoredName, item.Operation, part * 100.0, phase::kRunning, a_.cancel_);
    if (a_.cancel_) return true;
    const double overall = a_.total_count_ > 0 ? (part + a_.processed_count_) / a_.total_count_ * 100.0 : 0.0;
    ReportOverall(item.Operation, overall, a_.cancel_);
    return a_.cancel_;
}

void TZABaseArchiver::Writer::RecordCoded(TZADirItem& item, std::uint64_t size, std::uint64_t written,
                                          std::uint32_t final_crc) {
    const std::uint64_t limit = a_.zip64_threshold_;
    const bool always = a_.zip64_mode_ == TZip64Mode::zmAlways;
    if (written >= limit || always) {
        item.Zip64 = true;
        item.CompressedSize = kSaturated32;
    } else {
        item.CompressedSize = static_cast<std::uint32_t>(written);
    }
    item.CompressedSize64 = written;
    if (size >= limit || always) {
        item.Zip64 = true;
        item.UncompressedSize = kSaturated32;
    } else {
        item.UncompressedSize = static_cast<std::uint32_t>(size);
    }
    item.UncompressedSize64 = size;
    item.Crc32 = size == 0 ? 0 : final_crc;
    if (item.Zip64 && a_.zip64_mode_ == TZip64Mode::zmDisabled)
        throw EZAException(err::kZip64Disabled, a_.Name, {item.SourcePath});
    if (size == 0 && a_.standard_format_) item.Method = kMethodStored;
}

}  // namespace archiver
