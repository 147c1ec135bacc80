// Extracting and testing items: finding the item's data, the password check, inflating or copying
// in chunks (or the blocks of the family's block layout), and the size and CRC checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/blockcoding.h"
#include "archiver/compression.h"
#include "archiver/crc.h"
#include "archiver/hostpath.h"
#include "archiver/names.h"
#include "archiver/records.h"
#include "archiver/zipcrypto.h"
#include "platform/dostime.h"
#include "platform/fileattr.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/tempfile.h"

namespace archiver {
namespace {
constexpr std::size_t kChunk = 1 << 20;
// Items up to this size (coded and decoded) are inflated in one call.
constexpr std::uint64_t kWholeItemLimit = 32u << 20;
// Items up to this size are read with their local header in one read (the name and extra field
// guessed from the directory entry, with this much room for a longer local extra field).
constexpr std::uint64_t kReadAheadLimit = 64u << 10;
constexpr std::uint64_t kReadAheadRoom = 64;
// The window of the archive read at once for the small items that follow each other.
constexpr std::size_t kReadAheadWindow = 128u << 10;
// The header in front of an item's blocks in the block layout: the fields read here, little-endian.
constexpr std::size_t kBlockHeaderSize = 50;
constexpr std::size_t kAtBlockSize = 0;    // 4: the decoded size of every block but the last
constexpr std::size_t kAtTotalLow = 8;     // 4: the low half of the decoded size of the item
constexpr std::size_t kAtBlockCount = 16;  // 4
constexpr std::size_t kAtAlgorithm = 20;   // 1: see DecompressBlock
constexpr std::size_t kAtCompressed = 21;  // 1: not 0 when the blocks are compressed
constexpr std::size_t kAtPair = 22;        // 1: the cipher pair; 0xFFFF in this byte and the next: not encrypted
constexpr std::size_t kAtCheckCrc = 24;    // 4: CRC-32 of the check block once decrypted
constexpr std::size_t kAtCheckBlock = 28;  // 16: encrypted with the password
constexpr std::size_t kCheckBlockSize = 16;
constexpr std::uint16_t kNotEncrypted = 0xFFFF;
// A block of the block layout never decodes to more than this.
constexpr std::int64_t kMaxBlockOutput = std::int64_t{1} << 30;

std::filesystem::path fs_path_of_utf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The family's version numbers share their high byte.
bool is_block_layout(const TZADirItem& item) { return (item.VersionNeeded >> 8) == (kFamilyVersion20 >> 8); }

// A stored name that stays inside the base folder: relative, no drive, no ".." step.
bool stays_inside(const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
    // "C:\x" names a drive; "x:y.txt" is a file name with a colon in it.
    if (name.size() >= 2 && name[1] == ':' && (name.size() == 2 || name[2] == '\\' || name[2] == '/')) return false;
    // No part may be "..".
    std::size_t start = 0;
    for (std::size_t j = 0; j <= name.size(); ++j) {
        if (j < name.size() && name[j] != '\\' && name[j] != '/') continue;
        if (j - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
        start = j + 1;
    }
    return true;
}

// Whether Windows takes the stored name for a file's: a wildcard is no character of a name.
bool names_a_file(std::string_view name) { return name.find_first_of("?*") == std::string_view::npos; }

struct InflateStream {
    z_stream z{};
    bool live = false;
    ~InflateStream() {
        if (live) ::inflateEnd(&z);
    }
};
}  // namespace

// The start of every item's local header, sorted, with the least end that its directory entry
// gives (header, no name, compressed data): an item whose header lies inside another item's data,
// that starts where another does, or whose data runs into the next item or the central directory
// shares bytes with something else. Such an archive is damaged, and extracting it as it says
// could write one stored record many times over.
struct TZABaseArchiver::ItemClaims {
    struct Start {
        std::uint32_t disk = 0;
        std::uint64_t offset = 0;
        std::uint64_t reach = 0;  // the farthest least end of the starts up to this one on its disk
        auto key() const { return std::pair(disk, offset); }
    };
    std::vector<Start> starts;
    // The central directory's start, on the volume of a single-volume archive; none when unknown.
    std::optional<std::uint64_t> directory;

    static std::uint32_t disk_of(const TZADirManager& m, const TZADirItem& item) {
        return m.Zip64Present ? item.DiskNumber32 : item.DiskNumberStart;
    }
    static std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

    ItemClaims(const TZADirManager& m, bool single_volume) {
        const TZADirArray& items = m.Items;
        starts.reserve(static_cast<std::size_t>(items.Count()));
        for (int i = 0; i < items.Count(); ++i) {
            const TZADirItem& item = items.ItemRef(i);
            // Folders are never decoded, and keep their stored offsets behind a stub.
            if (item.is_directory()) continue;
            const std::uint64_t at = item.local_header_offset();
            starts.push_back({disk_of(m, item), at, add(add(at, kLocalHeaderSize), item.compressed_size())});
        }
        // Items mostly lie in the order the directory lists them: then there is nothing to sort.
        const auto less = [](const Start& a, const Start& b) { return a.key() < b.key(); };
        if (!std::is_sorted(starts.begin(), starts.end(), less)) std::sort(starts.begin(), starts.end(), less);
        for (std::size_t i = 1; i < starts.size(); ++i)
            if (starts[i].disk == starts[i - 1].disk) starts[i].reach = std::max(starts[i].reach, starts[i - 1].reach);
        if (single_volume && m.DirectoryStart > 0) directory = static_cast<std::uint64_t>(m.DirectoryStart);
    }

    // How far the item's local record may reach; none when its start is already shared.
    std::optional<std::uint64_t> limit(const TZADirManager& m, const TZADirItem& item) const {
        const Start key{disk_of(m, item), item.local_header_offset()};
        const auto less = [](const Start& a, const Start& b) { return a.key() < b.key(); };
        auto [first, last] = std::equal_range(starts.begin(), starts.end(), key, less);
        if (last - first > 1) return std::nullopt;
        if (first != starts.begin()) {
            const Start& before = *std::prev(first);
            if (before.disk == key.disk && before.reach > key.offset) return std::nullopt;
        }
        std::uint64_t end = UINT64_MAX;
        if (last != starts.end() && last->disk == key.disk) end = last->offset;
        if (directory) {
            if (key.offset >= *directory) return std::nullopt;
            end = std::min(end, *directory);
        }
        return end;
    }
};

// Decodes one item's data from the archive stream into a destination.
class TZABaseArchiver::Decoder {
public:
    Decoder(TZABaseArchiver& a, TZAStream& destination, const TZADirItem& item, std::uint64_t limit)
        : a_(a), dest_(destination), item_(item), limit_(limit) {}

    // The local record reaches past the next item or into the directory.
    bool overlaps() const { return overlaps_; }

    bool run() {
        if (a_.spanning_mode_ == TZASpanningMode::smNone && item_.compressed_size() <= kReadAheadLimit) {
            const std::uint64_t start = item_.local_header_offset();
            ahead_ = a_.ReadAhead(start, kLocalHeaderSize + item_.NameLength + item_.ExtraLength + kReadAheadRoom +
                                             item_.compressed_size());
            stream().Seek(static_cast<std::int64_t>(start + ahead_.size()));
        }
        std::array<std::uint8_t, kLocalHeaderSize> raw{};
        if (!read(raw)) return false;
        auto h = TZALocalHeader::Parse(raw);
        const std::uint64_t end =
            ItemClaims::add(ItemClaims::add(item_.local_header_offset(), kLocalHeaderSize + h.NameLength + h.ExtraLength),
                            item_.compressed_size());
        if (end > limit_) {
            overlaps_ = true;
            return false;
        }
        // Read, not sought over: in a multi-volume archive the name and extra field may go on
        // over the next volume.
        const std::size_t skip = static_cast<std::size_t>(h.NameLength) + h.ExtraLength;
        if (a_.spanning_mode_ == TZASpanningMode::smNone) {
            const std::size_t in_ahead = std::min(skip, ahead_.size());
            ahead_ = ahead_.subspan(in_ahead);
            if (skip > in_ahead) stream().Seek(stream().Position() + static_cast<std::int64_t>(skip - in_ahead));
        } else {
            std::vector<std::uint8_t> skipped(skip);
            if (!read(skipped)) return false;
        }
        crc_ = 0xFFFFFFFFu;
        compressed_ = item_.compressed_size();
        a_.item_bytes_ = static_cast<double>(compressed_);
        a_.skip_file_ = false;
        bool ok;
        if (item_.Method == kMethodStored || item_.Method == kMethodDeflated)
            ok = read_standard();
        else if (is_block_layout(item_))
            ok = read_blocks();
        else
            ok = false;  // a method of another program (bzip2, Deflate64, ...): not decodable here
        if (!ok) return false;
        if (written_ != item_.uncompressed_size()) return false;
        return a_.skip_file_ || (crc_ ^ 0xFFFFFFFFu) == item_.Crc32;
    }

private:
    TZAStream& stream() { return *a_.archive_stream_; }

    // Reads n bytes, going on to the next volume of a multi-volume archive when this one ends.
    bool read(std::span<std::uint8_t> buf) {
        std::size_t got = std::min(buf.size(), ahead_.size());
        if (got > 0) {
            std::memcpy(buf.data(), ahead_.data(), got);
            ahead_ = ahead_.subspan(got);
        }
        if (got < buf.size()) got += stream().Read(buf.subspan(got));
        while (got < buf.size()) {
            if (a_.spanning_mode_ == TZASpanningMode::smNone) return false;
            TZAVolumeNumberInfo next;
            next.SetLastVolumeNumber(a_.volume_info_.LastVolumeNumber());
            next.SetNumber(a_.volume_info_.VolumeNumber() + 1);
            a_.OpenVolume(next);
            stream().Seek(0);
            std::size_t more = stream().Read(buf.subspan(got));
            if (more == 0) return false;
            got += more;
        }
        return true;
    }

    bool emit(std::span<const std::uint8_t> out) {
        // More output than the directory announces can only be damage (or a bomb): stop at once
        // rather than fill the disk; the size check would refuse the item anyway.
        if (written_ + out.size() > item_.uncompressed_size()) return false;
        UpdateCrc(crc_, out);
        if (dest_.Write(out) != out.size()) return false;
        written_ += out.size();
        return true;
    }

    // Progress of the item and of the operation; true when a handler cancelled.
    bool progress(std::uint64_t bytes_read) {
        a_.processed_bytes_ = static_cast<double>(bytes_read);
        if (!a_.progress_enabled_) return false;
        double part = a_.item_bytes_ > 0 ? a_.processed_bytes_ / a_.item_bytes_ : 0.0;
        a_.DoFileProgress(item_.StoredName, a_.current_operation_, part * 100.0, phase::kRunning, a_.cancel_);
        if (a_.cancel_) return true;
        double overall = a_.total_count_ > 0 ? (part + a_.processed_count_) / a_.total_count_ * 100.0 : 0.0;
        a_.DoOverallProgress(a_.current_operation_, phase::kRunning, a_.cancel_, overall);
        return a_.cancel_;
    }

    // Asks for another password; false when the item is to be skipped. An answer that repeats the
    // password that just failed counts as skipping: asking again would never end.
    bool ask_password() {
        std::string answer = a_.Password;
        bool skip = a_.skip_file_;
        a_.DoPassword(item_.StoredName, answer, skip);
        a_.skip_file_ = skip || answer == a_.Password;
        if (a_.skip_file_) return false;
        a_.Password = answer;
        return true;
    }

    bool read_standard() {
        if (item_.encrypted()) {
            if (compressed_ < TZipCrypto::kHeaderSize) return false;
            compressed_ -= TZipCrypto::kHeaderSize;
            // Read once: the header may end on the next volume, so it is not read again for
            // another password.
            std::array<std::uint8_t, TZipCrypto::kHeaderSize> stored{};
            if (!read(stored)) return false;
            for (;;) {
                auto header = stored;
                keys_.InitKeysAndDecryptHeader(a_.Password, header);
                if (header.back() == TZipCrypto::CheckByte(item_.Flags, item_.Crc32, item_.FileTime)) break;
                if (!ask_password()) return false;
            }
        }
        // An item that fits a bounded buffer is read whole (chunk by chunk, with the progress of
        // each chunk) and inflated in one call; a larger one, or data that the one call refuses,
        // goes through zlib's stream, which also gives what a damaged item holds before the damage.
        const bool whole = item_.Method == kMethodDeflated && compressed_ <= kWholeItemLimit && item_.uncompressed_size() <= kWholeItemLimit;
        std::span<std::uint8_t> in = a_.run().decode_in.Get(static_cast<std::size_t>(
            whole ? compressed_ : std::min<std::uint64_t>(kChunk, compressed_)));
        std::uint64_t bytes_read = 0;
        if (whole) {
            const Chunks r = each_chunk(
                bytes_read, [&](std::size_t n) { return in.subspan(static_cast<std::size_t>(bytes_read), n); },
                [](std::span<std::uint8_t>) { return true; });
            if (r != Chunks::kAll) return r == Chunks::kCancelled;
            const std::size_t expected = static_cast<std::size_t>(item_.uncompressed_size());
            std::span<std::uint8_t> out = a_.run().decode_out.Get(expected);
            std::size_t produced = 0;
            if (InflateWhole(in, out, produced)) return emit(out.first(produced));
            return inflate_stream(in);
        }
        if (item_.Method == kMethodDeflated) return read_inflating(in, bytes_read);
        return each_chunk(
                   bytes_read, [&](std::size_t n) { return in.first(n); },
                   [&](std::span<std::uint8_t> chunk) { return emit(chunk); }) != Chunks::kFailed;
    }

    enum class Chunks { kAll, kCancelled, kFailed };

    // The item's data from bytes_read on, chunk by chunk: progress first, then the chunk read into
    // place(n), deciphered, and handed to use. Stops when progress is cancelled or a step fails.
    template <class Place, class Use>
    Chunks each_chunk(std::uint64_t& bytes_read, Place place, Use use) {
        while (bytes_read < compressed_) {
            if (progress(bytes_read)) return Chunks::kCancelled;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, compressed_ - bytes_read));
            std::span<std::uint8_t> chunk = place(n);
            if (!read(chunk)) return Chunks::kFailed;
            if (item_.encrypted()) keys_.DecryptBuffer(chunk);
            if (!use(chunk)) return Chunks::kFailed;
            bytes_read += n;
        }
        return Chunks::kAll;
    }

    // Chunks read and inflated one after the other.
    bool read_inflating(std::span<std::uint8_t> in, std::uint64_t bytes_read) {
        InflateStream inf;
        if (::inflateInit2(&inf.z, -MAX_WBITS) != Z_OK) return false;
        inf.live = true;
        std::span<std::uint8_t> out = a_.run().decode_out.Get(kChunk);
        bool ended = false;
        return each_chunk(
                   bytes_read, [&](std::size_t n) { return in.first(n); },
                   [&](std::span<std::uint8_t> chunk) { return ended || inflate_chunk(inf, chunk, out, ended); }) !=
               Chunks::kFailed;
    }

    // The whole item's data, already in memory, through zlib's stream.
    bool inflate_stream(std::span<std::uint8_t> data) {
        InflateStream inf;
        if (::inflateInit2(&inf.z, -MAX_WBITS) != Z_OK) return false;
        inf.live = true;
        std::span<std::uint8_t> out = a_.run().decode_out.Get(kChunk);
        bool ended = false;
        for (std::size_t at = 0; at < data.size() && !ended; at += kChunk) {
            std::span<std::uint8_t> chunk = data.subspan(at, std::min(kChunk, data.size() - at));
            if (!inflate_chunk(inf, chunk, out, ended)) return false;
        }
        return true;
    }

    // Drains the output for one chunk of input: written as it fills, until no more comes.
    bool inflate_chunk(InflateStream& inf, std::span<std::uint8_t> chunk, std::span<std::uint8_t> out, bool& ended) {
        inf.z.next_in = chunk.data();
        inf.z.avail_in = static_cast<uInt>(chunk.size());
        for (;;) {
            inf.z.next_out = out.data();
            inf.z.avail_out = static_cast<uInt>(out.size());
            int r = ::inflate(&inf.z, Z_NO_FLUSH);
            if (r == Z_NEED_DICT || (r < 0 && r != Z_BUF_ERROR)) return false;
            std::size_t produced = out.size() - inf.z.avail_out;
            if (produced && !emit(out.first(produced))) return false;
            if (r == Z_STREAM_END) {
                ended = true;
                return true;
            }
            if (inf.z.avail_out != 0 || r == Z_BUF_ERROR) return true;
        }
    }

    bool read_blocks() {
        std::array<std::uint8_t, kBlockHeaderSize> h{};
        if (!read(h)) return false;
        std::uint64_t bytes_read = kBlockHeaderSize;
        const std::int32_t block_size = static_cast<std::int32_t>(load_le32(h.data() + kAtBlockSize));
        const std::uint32_t total_low = load_le32(h.data() + kAtTotalLow);
        const std::int32_t blocks = static_cast<std::int32_t>(load_le32(h.data() + kAtBlockCount));
        const int algorithm = h[kAtAlgorithm];
        const bool compressed = h[kAtCompressed] != 0;
        const int pair = h[kAtPair];
        const bool encrypted = load_le16(h.data() + kAtPair) != kNotEncrypted;
        if (encrypted) {
            for (;;) {
                std::array<std::uint8_t, kCheckBlockSize> check;
                std::copy_n(h.begin() + kAtCheckBlock, kCheckBlockSize, check.begin());
                // Without the cipher the check block cannot be read: the item cannot be decoded.
                if (!DecryptBlock(pair, check, a_.Password)) return false;
                if (Crc32(check) == load_le32(h.data() + kAtCheckCrc)) break;
                if (!ask_password()) return false;
            }
            crc_ = 0xFFFFFFFFu;
        }
        a_.item_bytes_ = static_cast<double>(stream().Size());
        if (blocks <= 0) return true;
        const std::uint64_t total = item_.UncompressedSize == kSaturated32 ? item_.UncompressedSize64 : total_low;
        std::vector<std::uint8_t> block, out;
        for (std::int32_t b = 0; b < blocks; ++b) {
            if (progress(bytes_read)) return true;
            std::array<std::uint8_t, 4> len{};
            if (!read(len)) return false;
            bytes_read += 4;
            const std::int64_t l = static_cast<std::int32_t>(load_le32(len.data()));
            if (l <= 0 || static_cast<std::uint64_t>(l) > compressed_ - std::min(compressed_, bytes_read)) return false;
            block.resize(static_cast<std::size_t>(l));
            if (!read(block)) return false;
            const std::int64_t want = b == blocks - 1 ? static_cast<std::int64_t>(total) - static_cast<std::int64_t>(written_)
                                                      : block_size;
            if (want < 0 || want > kMaxBlockOutput) return false;
            if (encrypted && !DecryptBlock(pair, block, a_.Password)) return false;
            std::span<const std::uint8_t> result;
            if (compressed) {
                std::size_t size = static_cast<std::size_t>(want);
                if (!DecompressBlock(algorithm, block, size, out)) return false;
                result = out;
            } else {
                result = block;
            }
            if (result.size() < static_cast<std::size_t>(want)) return false;
            if (!emit(result.first(static_cast<std::size_t>(want)))) return false;
            bytes_read += static_cast<std::uint64_t>(l);
        }
        return true;
    }

    TZABaseArchiver& a_;
    TZAStream& dest_;
    const TZADirItem& item_;
    const std::uint64_t limit_;
    // Bytes read ahead of the stream's position (which lies at their end).
    std::span<const std::uint8_t> ahead_;
    bool overlaps_ = false;
    TZipCrypto keys_;
    std::uint32_t crc_ = 0xFFFFFFFFu;
    std::uint64_t compressed_ = 0;
    std::uint64_t written_ = 0;
};

std::span<const std::uint8_t> TZABaseArchiver::ReadAhead(std::uint64_t start, std::uint64_t want) {
    TZAStream& s = *archive_stream_;
    ItemRun& r = run();
    const bool inside = r.ahead_stream == &s && start >= r.ahead_at && start - r.ahead_at + want <= r.ahead_length;
    if (!inside) {
        const std::size_t size = static_cast<std::size_t>(r.read_ahead_window ? std::max<std::uint64_t>(want, kReadAheadWindow) : want);
        std::span<std::uint8_t> buf = r.decode_ahead.Get(size);
        s.Seek(static_cast<std::int64_t>(start));
        r.ahead_length = s.Read(buf);
        r.ahead_at = start;
        // Outside a loop the archive may be written before the next item: nothing is kept.
        r.ahead_stream = r.read_ahead_window ? &s : nullptr;
        return buf.first(std::min<std::size_t>(r.ahead_length, static_cast<std::size_t>(want)));
    }
    const std::size_t offset = static_cast<std::size_t>(start - r.ahead_at);
    return {r.decode_ahead.data.get() + offset, static_cast<std::size_t>(want)};
}

bool TZABaseArchiver::DecodeItem(TZAStream& destination, const TZADirItem& item) {
    // A skip answered for an earlier item must not excuse a failure of this one before its
    // password is ever asked.
    skip_file_ = false;
    std::shared_ptr<const ItemClaims>& claims = run().claims;
    if (!claims)
        claims = std::make_shared<const ItemClaims>(
            *dir_manager_, spanning_mode_ == TZASpanningMode::smNone && volume_info_.LastVolumeNumber() <= 0);
    // An item that shares bytes with another item or with the directory is damaged: refused
    // whatever ExtractCorruptedFiles says, before anything is written.
    const auto limit = claims->limit(*dir_manager_, item);
    if (!limit) throw EZAException(err::kBadData, Name);
    archive_stream_->Seek(static_cast<std::int64_t>(item.local_header_offset()));
    Decoder decoder(*this, destination, item, *limit);
    const bool ok = decoder.run();
    if (decoder.overlaps()) throw EZAException(err::kBadData, Name);
    return ok;
}

void TZABaseArchiver::DecodeItemOrRaise(const TZADirItem& item, TZAStream& destination) {
    std::uint32_t disk = dir_manager_->Zip64Present ? item.DiskNumber32 : item.DiskNumberStart;
    std::int32_t last = dir_manager_->Zip64Present ? static_cast<std::int32_t>(dir_manager_->Zip64Locator.TotalDisks) - 1
                                                   : dir_manager_->EndRecord.DiskNumber;
    TZAVolumeNumberInfo volume;
    volume.SetLastVolumeNumber(last);
    if (disk == 0)
        volume.SetFirst(true);
    else
        volume.SetNumber(static_cast<std::int32_t>(disk));
    OpenVolume(volume);
    if (!DecodeItem(destination, item) && !cancel_ && !ExtractCorruptedFiles && !skip_file_)
        throw EZAException(err::kBadData, Name);
}

void TZABaseArchiver::ExtractToStream(int index, TZAStream& destination) {
    if (!dir_manager_ || index < 0 || index >= dir_manager_->Items.Count()) throw EZAException(err::kItemIndex, Name);
    const RunScope run_scope(*this);
    DecodeItemOrRaise(dir_manager_->Items.Get(index), destination);
}

// Where an item goes: its name as the extract-file handler left it (relative, "\" separators), the
// Windows path and the one resolution of it, which also tells whether a file is there already.
struct TZABaseArchiver::ExtractTarget {
    std::string name;
    std::string dest;
    platform::HostFile file;
    std::string leaf;  // the file's name in its folder (the run's target_handle)
    std::uint32_t attributes = 0;
};

// The new file an item is decoded into, beside its target: without a name where the file system
// makes one (then it costs the folder no temporary entry), else a named temporary file.
struct TZABaseArchiver::ExtractedFile {
    std::unique_ptr<TZAFileStream> out;
    std::filesystem::path temp;  // empty for a file without a name
    // The mode of the new file, known from the mask it is made under (none: asked of the file).
    std::optional<std::uint32_t> made_mode;
    // The file goes, when it was not given the target's name.
    ~ExtractedFile() {
        out.reset();
        std::error_code ec;
        if (!temp.empty()) std::filesystem::remove(temp, ec);
    }
};

void TZABaseArchiver::ExtractItem(int index, const std::string& name, const std::string& base_dir) {
    // A copy (handlers run meanwhile), into the same item each time: its strings and fields keep
    // their room from one item to the next.
    ItemRun& r = run();
    r.item = dir_manager_->Items.ItemRef(index);
    const TZADirItem& item = r.item;
    ExtractTarget target;
    if (!ResolveExtractTarget(item, name, base_dir, target)) return;
    if (!DecideOverwrite(item, target)) return;
    // The item is decoded into a new file next to the target, which takes the target's name only
    // when the item was decoded whole: a bad item never destroys the good file, and no one sees a
    // part of an item under its name.
    ExtractedFile file;
    if (!DecodeToNewFile(item, target, file)) return;
    PublishExtracted(target, file);
}

bool TZABaseArchiver::ResolveExtractTarget(const TZADirItem& item, const std::string& name, const std::string& base_dir,
                                           ExtractTarget& t) {
    ItemRun& r = run();
    t.attributes = item.ExternalAttributes;
    std::string& n = t.name;
    n = name;
    DoExtractFile(n, t.attributes, item.Comment);
    const bool own_name = n == name;
    for (char& c : n)
        if (c == '/') c = '\\';
    // A UTF-8 name with characters that Windows-1252 lacks ("?" in the name shown) is written
    // under its own UTF-8 bytes, unless the extract-file handler chose another name.
    std::string utf8;
    if (item.Utf8Name && own_name) {
        utf8 = item.NameBytes.substr(0, item.NameBytes.find('\0'));
        for (char& c : utf8)
            if (c == '\\') c = '/';
    }
    // Items come from the line: a name that would leave the base folder is refused, and so is one
    // that Windows takes for no file name (a "?" or "*" in it, where only a mask has them).
    if (!stays_inside(n) || (!utf8.empty() && !stays_inside(utf8)) || !names_a_file(utf8.empty() ? n : utf8))
        throw EZAException(err::kCannotCreateFile, Name, {n});
    if (!Options.CreateDirs) {
        n = n.substr(n.find_last_of('\\') + 1);
        utf8 = utf8.substr(utf8.find_last_of('/') + 1);
    }
    // Only the host can name it: its folders are made under their own names below, never under
    // the names it shows (whose "?" would make folders of their own).
    const bool by_utf8 = !utf8.empty() && platform::cp1252_to_utf8(ToSlashes(n)) != utf8;
    std::string own_base;
    const std::string& base =
        !base_dir.empty() && base_dir.back() == '\\' ? base_dir : (own_base = IncludeTrailingBackslash(base_dir));
    if (Options.CreateDirs && !by_utf8) {
        // Items of one folder follow each other: it is made sure of once for all of them.
        const std::string sub = ExtractFilePath(n);
        const std::string_view made = r.made_folder;
        if (made.size() != base.size() + sub.size() || !made.starts_with(base) || !made.ends_with(sub)) {
            std::string folder = base;
            folder += sub;
            r.made_folder.clear();
            if (!ForceDirectories(folder)) throw EZAException(err::kCannotCreateDir, Name, {ExcludeTrailingBackslash(folder)});
            r.made_folder = std::move(folder);
        }
    }
    if (item.is_directory() || n.empty() || n.back() == '\\') {
        if (by_utf8 && item.is_directory() && Options.CreateDirs)
            platform::create_host_directories(to_host(base) / fs_path_of_utf8(utf8));
        return false;
    }

    t.dest = base + n;
    if (by_utf8) {
        const std::filesystem::path own = to_host(base) / fs_path_of_utf8(utf8);
        if (Options.CreateDirs && !platform::create_host_directories(own.parent_path()))
            throw EZAException(err::kCannotCreateDir, Name, {ExcludeTrailingBackslash(base + ExtractFilePath(n))});
        t.file.path = own.native();
    } else {
        // One resolution of the target.
        t.file = platform::host_file(t.dest);
    }
    OpenTargetFolder(t);
    return true;
}

void TZABaseArchiver::OpenTargetFolder(ExtractTarget& t) {
    // The folder the target was resolved in is opened once: whether the file is there, the new
    // file and its naming all go through it, so that nothing judged in one folder is written in
    // another that its path leads to meanwhile.
    ItemRun& r = run();
    const std::string& path = t.file.path;
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string::npos ? std::string_view(".") : std::string_view(path).substr(0, slash == 0 ? 1 : slash);
    if (!r.target_handle || r.target_folder != folder) {
        r.target_folder.clear();
        r.target_handle = platform::FolderHandle(std::filesystem::path(folder));
        if (!r.target_handle) throw EZAException(err::kCannotCreateFile, Name, {t.dest});
        r.target_folder = folder;
    }
    t.leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    LookAtTarget(t);
}

void TZABaseArchiver::LookAtTarget(ExtractTarget& t) {
    struct stat st {};
    t.file.exists = ::fstatat(run().target_handle.fd(), t.leaf.c_str(), &st, 0) == 0;
    t.file.is_directory = t.file.exists && S_ISDIR(st.st_mode);
    t.file.mode = t.file.exists ? st.st_mode : 0;
    t.file.mtime = t.file.exists ? st.st_mtime : 0;
}

bool TZABaseArchiver::DecideOverwrite(const TZADirItem& item, ExtractTarget& t) {
    if (t.file.exists && S_ISREG(t.file.mode)) {
        if (!Options.ReplaceReadOnly && (t.file.mode & 0222) == 0) return false;
        // Both in DOS form (two-second steps), as the item records its time.
        const std::uint32_t item_time = static_cast<std::uint32_t>(item.FileDate) << 16 | item.FileTime;
        const std::uint32_t file_time = platform::to_dos_datetime(static_cast<std::time_t>(t.file.mtime));
        switch (Options.OverwriteMode) {
            case TZAOverwriteMode::omPrompt: {
                bool confirm = false;
                const std::string asked = t.dest;
                DoConfirmOverwrite(t.name, t.dest, confirm);
                if (!confirm) return false;
                if (t.dest != asked) {
                    // Another target, chosen by the handler.
                    t.file = platform::host_file(t.dest);
                    OpenTargetFolder(t);
                } else {
                    LookAtTarget(t);
                }
                break;
            }
            case TZAOverwriteMode::omNever: return false;
            case TZAOverwriteMode::omIfNewer:
                if (!(item_time > file_time)) return false;
                break;
            case TZAOverwriteMode::omIfOlder:
                if (!(item_time < file_time)) return false;
                break;
            case TZAOverwriteMode::omAlways: break;
        }
    }
    return true;
}

bool TZABaseArchiver::DecodeToNewFile(const TZADirItem& item, const ExtractTarget& t, ExtractedFile& f) {
    const std::string& host = t.file.path;
    const std::uint32_t creation_mask = run().creation_mask;
    if (const int fd = platform::open_unnamed_file_in(run().target_handle); fd >= 0) {
        f.out = std::make_unique<TZAFileStream>(fd, host);
        f.made_mode = S_IFREG | (platform::kUnnamedFileMode & ~creation_mask);
    } else {
        f.temp = platform::make_temp_file(std::filesystem::path(host).parent_path(), ".qz");
        if (f.temp.empty()) throw EZAException(err::kCannotCreateFile, Name, {t.dest});
        try {
            f.out = std::make_unique<TZAFileStream>(f.temp, kModeReadWrite);
        } catch (const EZAStreamError&) {
            throw EZAException(err::kCannotCreateFile, Name, {t.dest});
        }
    }
    DecodeItemOrRaise(item, *f.out);
    if (skip_file_ || cancel_) return false;
    // Time and attributes go on the new file before it takes the target's place.
    platform::set_file_mtime(f.out->Handle(), ItemTime(static_cast<std::uint32_t>(item.FileDate) << 16 | item.FileTime));
    // The mode of an item made on Unix is taken under the creation mask; a program file can run.
    // Set on the open file, so no link is followed.
    const std::uint32_t unix_mode = item.VersionMadeBy >> 8 == kHostUnix ? item.ExternalAttributes >> 16 : 0;
    platform::set_extracted_mode(f.out->Handle(), host, {unix_mode, Options.SetAttributes, t.attributes, creation_mask},
                                 f.made_mode);
    if (Options.FlushBuffers) f.out->Flush();
    return true;
}

void TZABaseArchiver::PublishExtracted(const ExtractTarget& t, ExtractedFile& f) {
    const std::string& host = t.file.path;
    bool named;
    if (f.temp.empty()) {
        named = platform::name_unnamed_file_in(f.out->Handle(), run().target_handle, t.leaf, t.file.exists);
        f.out.reset();
    } else {
        f.out.reset();
        std::error_code ec;
        std::filesystem::rename(f.temp, host, ec);
        named = !ec;
        if (named) f.temp.clear();  // it is the target now
    }
    if (!named) throw EZAException(err::kCannotCreateFile, Name, {t.dest});
    if (!t.file.exists) platform::note_created(host);
}

std::time_t TZABaseArchiver::ItemTime(std::uint32_t dos) {
    // Items of one run mostly share a few times; the conversion reads the time zone every time.
    auto& times = run().item_times;
    for (const auto& [known, t] : times)
        if (known == dos) return t;
    if (times.size() >= 16) times.clear();
    times.emplace_back(dos, platform::from_dos_datetime(dos));
    return times.back().second;
}

void TZABaseArchiver::TestItem(int index, const std::string&) {
    if (dir_manager_->Items.ItemRef(index).is_directory()) return;
    std::string temp = MakeTempFileName();
    if (temp.empty()) throw EZAException(err::kCannotCreateFile, Name, {TempDir});
    auto host = to_host(temp);
    std::error_code ec;
    std::unique_ptr<TZAFileStream> out;
    try {
        out = std::make_unique<TZAFileStream>(host, kModeReadWrite);
    } catch (...) {
        std::filesystem::remove(host, ec);
        throw;
    }
    // Only the open file is needed: nothing is left behind should the process die.
    std::filesystem::remove(host, ec);
    ExtractToStream(index, *out);
}

}  // namespace archiver
