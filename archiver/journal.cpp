#include "archiver/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "archiver/crc.h"
#include "archiver/records.h"

namespace archiver {
namespace {
constexpr std::array<std::uint8_t, 8> kMagic{'Q', 'Z', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kCopyBuffer = 1 << 20;

struct Header {
    std::uint64_t cut = 0;
    std::uint64_t old_length = 0;
    std::uint64_t tail_length = 0;
    std::uint32_t tail_crc = 0;

    std::array<std::uint8_t, kHeaderSize> Serialize() const {
        std::array<std::uint8_t, kHeaderSize> a{};
        auto put = [&a](std::size_t at, std::uint64_t v, int width) {
            for (int k = 0; k < width; ++k) a[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
        };
        std::copy(kMagic.begin(), kMagic.end(), a.begin());
        put(8, cut, 8);
        put(16, old_length, 8);
        put(24, tail_length, 8);
        put(32, tail_crc, 4);
        put(36, 0, 4);
        put(40, Crc32(std::span(a.data(), kHeaderSize - 4)), 4);
        return a;
    }
    // False for anything but a whole, consistent header.
    bool Parse(std::span<const std::uint8_t> b) {
        if (b.size() != kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), b.begin())) return false;
        if (Crc32(b.first(kHeaderSize - 4)) != load_le32(b.data() + kHeaderSize - 4)) return false;
        cut = load_le64(b.data() + 8);
        old_length = load_le64(b.data() + 16);
        tail_length = load_le64(b.data() + 24);
        tail_crc = load_le32(b.data() + 32);
        if (load_le32(b.data() + 36) != 0) return false;
        return cut <= old_length && old_length - cut == tail_length && cut <= INT64_MAX && tail_length <= INT64_MAX;
    }
};

// A read-only window [start, start + size) of another stream.
class WindowStream final : public TZAStream {
public:
    WindowStream(TZAStream& base, std::int64_t start, std::int64_t size) : base_(base), start_(start), size_(size) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        if (position_ >= size_) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size_ - position_));
        base_.Seek(start_ + position_);
        const std::size_t got = base_.Read(buffer.first(n));
        position_ += static_cast<std::int64_t>(got);
        return got;
    }
    std::size_t Write(std::span<const std::uint8_t>) override { return 0; }
    std::int64_t Seek(std::int64_t position) override { return position_ = std::max<std::int64_t>(0, position); }
    std::int64_t Position() const override { return position_; }
    std::int64_t Size() const override { return size_; }
    void SetSize(std::int64_t) override { throw EZAStreamError("Stream write error"); }

private:
    TZAStream& base_;
    std::int64_t start_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

// Copies count bytes from source's position to dest's, giving the CRC-32 of what was copied.
std::uint32_t copy_with_crc(TZAStream& dest, TZAStream& source, std::uint64_t count) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, std::max<std::uint64_t>(count, 1)));
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span<std::uint8_t> buf(storage.get(), size);
    std::uint32_t crc = 0xFFFFFFFFu;
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), count));
        source.ReadBuffer(std::span(buf.data(), n));
        UpdateCrc(crc, std::span(buf.data(), n));
        dest.WriteBuffer(std::span(buf.data(), n));
        count -= n;
    }
    return ~crc;
}

// The CRC-32 of count bytes of source from its position.
std::uint32_t crc_of(TZAStream& source, std::uint64_t count) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, std::max<std::uint64_t>(count, 1))));
    std::uint32_t crc = 0xFFFFFFFFu;
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), count));
        source.ReadBuffer(std::span(buf.data(), n));
        UpdateCrc(crc, std::span(buf.data(), n));
        count -= n;
    }
    return ~crc;
}

void sync_or_raise(TZAStream& s) {
    if (!s.Flush()) throw EZAStreamError("Stream write error");
}

// The journal stops counting once its header is gone, which one write and a flush of the file
// make durable (cheaper than making its removal from the folder durable). Should the removed
// file come back after a power cut, it is an incomplete journal and is dropped.
void retire_journal(TZAFileStream& journal, const std::filesystem::path& path) {
    const std::array<std::uint8_t, kHeaderSize> zeros{};
    journal.Seek(0);
    journal.WriteBuffer(zeros);
    // Bytes overwritten in place: the data alone needs to reach the disk, not the file's times.
    if (::fdatasync(journal.Handle()) != 0) throw EZAStreamError("Stream write error");
    std::error_code ec;
    std::filesystem::remove(path, ec);
}
}  // namespace

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::filesystem::path TZAJournal::PathFor(const std::filesystem::path& archive) {
    auto p = archive;
    p += ".journal";
    return p;
}

TZAJournal::TZAJournal(const std::filesystem::path& archive_path, TZAStream& archive, std::int64_t cut)
    : path_(PathFor(archive_path)) {
    // Created without emptying it first: a journal whose update still runs must not be destroyed.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    file_ = std::make_unique<TZAFileStream>(path_, kModeReadWrite);
    if (::flock(file_->Handle(), LOCK_EX | LOCK_NB) != 0)
        throw EZAStreamError("Cannot create file \"" + path_.string() + "\". It is in use by another update");
    file_->SetSize(0);
    Header h;
    h.cut = static_cast<std::uint64_t>(cut);
    h.old_length = static_cast<std::uint64_t>(archive.Size());
    if (h.old_length < h.cut) throw EZAStreamError("Stream read error");
    h.tail_length = h.old_length - h.cut;
    // The header goes last, over zeros: a journal cut short never reads as complete.
    const std::array<std::uint8_t, kHeaderSize> zeros{};
    file_->WriteBuffer(zeros);
    archive.Seek(cut);
    h.tail_crc = copy_with_crc(*file_, archive, h.tail_length);
    file_->Seek(0);
    file_->WriteBuffer(h.Serialize());
    sync_or_raise(*file_);
    SyncFolder(path_.parent_path());
    tail_ = std::make_unique<WindowStream>(*file_, static_cast<std::int64_t>(kHeaderSize), static_cast<std::int64_t>(h.tail_length));
}

TZAJournal::~TZAJournal() = default;

void TZAJournal::Remove() { retire_journal(*file_, path_); }

TZARecovery RecoverArchive(const std::filesystem::path& archive_path) {
    const auto path = TZAJournal::PathFor(archive_path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return TZARecovery::kNone;
    std::unique_ptr<TZAFileStream> journal;
    try {
        journal = std::make_unique<TZAFileStream>(path, kModeReadWrite);
    } catch (const EZAStreamError&) {
        return TZARecovery::kNone;  // gone in between
    }
    if (::flock(journal->Handle(), LOCK_EX | LOCK_NB) != 0) return TZARecovery::kInUse;

    Header h;
    std::array<std::uint8_t, kHeaderSize> raw{};
    const bool whole = journal->Read(raw) == kHeaderSize && h.Parse(raw) &&
                       static_cast<std::uint64_t>(journal->Size()) == kHeaderSize + h.tail_length &&
                       crc_of(*journal, h.tail_length) == h.tail_crc;
    // The archive is cut only after the journal is whole and durable: an incomplete one means the
    // archive was never touched. One that does not fit the archive was not made for this file.
    if (!whole || !std::filesystem::is_regular_file(archive_path, ec) ||
        std::filesystem::file_size(archive_path, ec) < h.cut) {
        journal.reset();
        std::filesystem::remove(path, ec);
        return TZARecovery::kDiscarded;
    }
    {
        TZAFileStream archive(archive_path, kModeReadWrite);
        archive.SetSize(static_cast<std::int64_t>(h.cut));
        archive.Seek(static_cast<std::int64_t>(h.cut));
        journal->Seek(static_cast<std::int64_t>(kHeaderSize));
        copy_with_crc(archive, *journal, h.tail_length);
        sync_or_raise(archive);
    }
    retire_journal(*journal, path);
    return TZARecovery::kRestored;
}

}  // namespace archiver
