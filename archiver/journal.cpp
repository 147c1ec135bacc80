#include "archiver/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archiver/crc.h"
#include "archiver/hostpath.h"
#include "archiver/records.h"

namespace archiver {
namespace {
constexpr std::array<std::uint8_t, 8> kMagic{'Q', 'Z', 'J', 'O', 'U', 'R', 'N', '2'};
constexpr std::size_t kHeaderSize = 72;
// Where each field of the header lies (the layout in journal.h).
constexpr std::size_t kAtCut = 8, kAtOldLength = 16, kAtTailLength = 24, kAtTailCrc = 32, kAtDevice = 36, kAtInode = 44,
                      kAtWindow = 52, kAtWindowCrc = 60, kAtZero = 64, kAtHeaderCrc = 68;
static_assert(kAtHeaderCrc + 4 == kHeaderSize);
constexpr std::uint64_t kCheckWindow = 64 * 1024;
constexpr std::size_t kCopyBuffer = 1 << 20;

struct Header {
    std::uint64_t cut = 0;
    std::uint64_t old_length = 0;
    std::uint64_t tail_length = 0;
    std::uint32_t tail_crc = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t window = 0;
    std::uint32_t window_crc = 0;

    std::array<std::uint8_t, kHeaderSize> Serialize() const {
        std::array<std::uint8_t, kHeaderSize> a{};
        auto put = [&a](std::size_t at, std::uint64_t v, int width) {
            for (int k = 0; k < width; ++k) a[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
        };
        std::copy(kMagic.begin(), kMagic.end(), a.begin());
        put(kAtCut, cut, 8);
        put(kAtOldLength, old_length, 8);
        put(kAtTailLength, tail_length, 8);
        put(kAtTailCrc, tail_crc, 4);
        put(kAtDevice, device, 8);
        put(kAtInode, inode, 8);
        put(kAtWindow, window, 8);
        put(kAtWindowCrc, window_crc, 4);
        put(kAtZero, 0, 4);
        put(kAtHeaderCrc, Crc32(std::span(a.data(), kAtHeaderCrc)), 4);
        return a;
    }
    // False for anything but a whole, consistent header.
    bool Parse(std::span<const std::uint8_t> b) {
        if (b.size() != kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), b.begin())) return false;
        if (Crc32(b.first(kAtHeaderCrc)) != load_le32(b.data() + kAtHeaderCrc)) return false;
        cut = load_le64(b.data() + kAtCut);
        old_length = load_le64(b.data() + kAtOldLength);
        tail_length = load_le64(b.data() + kAtTailLength);
        tail_crc = load_le32(b.data() + kAtTailCrc);
        device = load_le64(b.data() + kAtDevice);
        inode = load_le64(b.data() + kAtInode);
        window = load_le64(b.data() + kAtWindow);
        window_crc = load_le32(b.data() + kAtWindowCrc);
        if (load_le32(b.data() + kAtZero) != 0) return false;
        return cut <= old_length && old_length - cut == tail_length && old_length <= INT64_MAX && window <= cut &&
               window <= kCheckWindow;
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

// Copies count bytes from source's position to dest's (dest null: only reads), giving the CRC-32
// of what was copied.
std::uint32_t copy_with_crc(TZAStream* dest, TZAStream& source, std::uint64_t count) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, std::max<std::uint64_t>(count, 1)));
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span<std::uint8_t> buf(storage.get(), size);
    std::uint32_t crc = 0xFFFFFFFFu;
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), count));
        source.ReadBuffer(std::span(buf.data(), n));
        UpdateCrc(crc, std::span(buf.data(), n));
        if (dest) dest->WriteBuffer(std::span(buf.data(), n));
        count -= n;
    }
    return ~crc;
}

// The CRC-32 of the check window of an archive that is at least cut bytes long.
std::uint32_t window_crc_of(TZAStream& archive, std::uint64_t cut, std::uint64_t window) {
    archive.Seek(static_cast<std::int64_t>(cut - window));
    return copy_with_crc(nullptr, archive, window);
}

std::string reason_of(int e) { return std::strerror(e); }

void flush_or_raise(TZAFileStream& s) {
    if (!s.Flush()) throw EZAStreamError("Stream write error. " + reason_of(errno));
}

// The journal stops counting once its header is gone, which one write and a flush of the data make
// durable (cheaper than making its removal from the folder durable). Should the removed file come
// back after a power cut, it is a void journal and is dropped.
void retire_journal(TZAFileStream& journal, const std::filesystem::path& path) {
    const std::array<std::uint8_t, kHeaderSize> zeros{};
    journal.Seek(0);
    journal.WriteBuffer(zeros);
    if (!journal.FlushData()) throw EZAStreamError("Stream write error. " + reason_of(errno));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!ec) NoteFileStep(path.native(), TZAFileStep::kRemove);
}

// Moves a journal that must not be applied out of the way, under a name nobody uses: it stays for
// whoever wants to look at it. Gives where it lies now.
std::filesystem::path set_aside(const std::filesystem::path& path) {
    for (int n = 1; n < 1000; ++n) {
        auto to = path;
        to += n == 1 ? std::string(".set-aside") : ".set-aside-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            NoteFileStep(path.native(), TZAFileStep::kRename);
            // Should the new name be lost in a power cut, the journal is judged and set aside again.
            (void)SyncFolder(path.parent_path());
            return to;
        }
        if (errno != EEXIST) break;
    }
    return path;  // it stays where it is, still never applied
}

// The archive, opened for putting a journal back and held against every other opener; or, when it
// cannot be written, opened for reading and held against writers (a journal can still be judged
// then, and set aside or dropped, but not applied).
struct HeldArchive {
    int fd = -1;               // -1: there is no archive
    std::string cannot_write;  // why it cannot be written; empty when it can
};

HeldArchive open_archive_for_recovery(const std::filesystem::path& archive_path) {
    auto refuse = [&](const std::string& reason) {
        throw EZAStreamError("Cannot open file \"" + from_host(archive_path) + "\". " + reason);
    };
    HeldArchive held;
    struct stat st {};
    if (::stat(archive_path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) held.cannot_write = "it is read-only";
    if (held.cannot_write.empty()) {
        held.fd = ::open(archive_path.c_str(), O_RDWR | O_CLOEXEC);
        if (held.fd < 0 && errno == ENOENT) return held;
        if (held.fd < 0) held.cannot_write = reason_of(errno);
    }
    if (held.fd < 0) {
        held.fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (held.fd < 0 && errno == ENOENT) return held;
        if (held.fd < 0) {
            const std::string reason = reason_of(errno);
            refuse(reason);
        }
    }
    int rc;
    do rc = ::flock(held.fd, (held.cannot_write.empty() ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        ::close(held.fd);
        throw EZAFileInUse("Cannot open file \"" + from_host(archive_path) + "\". " + TZAFileStream::kInUseReason);
    }
    return held;
}

bool all_zero(std::span<const std::uint8_t> b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}
}  // namespace

bool SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) {
        errno = error;
        return false;
    }
    NoteFileStep(folder.native(), TZAFileStep::kFlush);
    return true;
}

std::filesystem::path TZAJournal::PathFor(const std::filesystem::path& archive) {
    std::error_code ec;
    auto real = std::filesystem::canonical(archive, ec);
    auto p = ec ? archive : real;
    p += ".journal";
    return p;
}

TZAJournal::TZAJournal(TZAFileStream& archive, std::int64_t cut) : path_(PathFor(archive.Path())) {
    struct stat st {};
    if (::fstat(archive.Handle(), &st) != 0) throw EZAStreamError("Stream read error");
    // The journal holds the archive's own bytes: those who may read the archive may read it.
    const mode_t mode = (st.st_mode & 0066) | 0600;
    // Never over another file, nor through a link at its name.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const std::string reason = reason_of(errno);
        throw EZAStreamError("Cannot create file \"" + from_host(path_) + "\". " + reason);
    }
    file_ = std::make_unique<TZAFileStream>(fd, path_.native());
    try {
        Header h;
        h.cut = static_cast<std::uint64_t>(cut);
        h.old_length = static_cast<std::uint64_t>(archive.Size());
        if (cut < 0 || h.old_length < h.cut) throw EZAStreamError("Stream read error");
        h.tail_length = h.old_length - h.cut;
        h.device = static_cast<std::uint64_t>(st.st_dev);
        h.inode = static_cast<std::uint64_t>(st.st_ino);
        h.window = std::min<std::uint64_t>(h.cut, kCheckWindow);
        h.window_crc = window_crc_of(archive, h.cut, h.window);
        // The header goes last, over zeros, once the tail is on disk: a journal with a header is
        // whole.
        const std::array<std::uint8_t, kHeaderSize> zeros{};
        file_->WriteBuffer(zeros);
        archive.Seek(cut);
        h.tail_crc = copy_with_crc(file_.get(), archive, h.tail_length);
        flush_or_raise(*file_);
        file_->Seek(0);
        file_->WriteBuffer(h.Serialize());
        flush_or_raise(*file_);
        // A journal whose name may be lost in a power cut protects nothing: the update stops here.
        if (!SyncFolder(path_.parent_path())) throw EZAStreamError("Stream write error. " + reason_of(errno));
        tail_ = std::make_unique<WindowStream>(*file_, static_cast<std::int64_t>(kHeaderSize), static_cast<std::int64_t>(h.tail_length));
    } catch (...) {
        // Nothing is cut without its journal: the one this update began goes.
        file_.reset();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        try {
            throw;
        } catch (const EZAStreamError& e) {
            throw EZAStreamError("Cannot create file \"" + from_host(path_) + "\". " + e.what());
        }
    }
}

TZAJournal::~TZAJournal() = default;

void TZAJournal::Remove() { retire_journal(*file_, path_); }

TZARecoveryResult RecoverArchive(const std::filesystem::path& archive_path) {
    const auto path = TZAJournal::PathFor(archive_path);
    struct stat js {};
    // Only a file of ours counts; a link or anything else at the name is left alone.
    if (::lstat(path.c_str(), &js) != 0 || !S_ISREG(js.st_mode)) return {};
    const HeldArchive held = open_archive_for_recovery(archive_path);
    if (held.fd < 0) return {};  // no archive: the journal waits for it
    const int archive_fd = held.fd;
    TZAFileStream archive(archive_fd, archive_path.native());

    int journal_fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (journal_fd < 0 && errno == EACCES) journal_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (journal_fd < 0) return {};  // gone in between
    TZAFileStream journal(journal_fd, path.native());

    std::array<std::uint8_t, kHeaderSize> raw{};
    const std::size_t got = journal.Read(raw);
    Header h;
    if (!h.Parse(std::span(raw.data(), got))) {
        // Never given a header (the process died while saving the tail: the archive was not cut
        // yet), or voided once its update had ended: dropped. Anything else is not ours to judge.
        if (all_zero(std::span(raw.data(), got))) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
            if (!ec) NoteFileStep(path.native(), TZAFileStep::kRemove);
            return {TZARecovery::kDiscarded, path};
        }
        return {TZARecovery::kSetAside, set_aside(path)};
    }
    struct stat st {};
    const bool same_file = ::fstat(archive_fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == h.device &&
                           static_cast<std::uint64_t>(st.st_ino) == h.inode &&
                           static_cast<std::uint64_t>(archive.Size()) >= h.cut &&
                           window_crc_of(archive, h.cut, h.window) == h.window_crc;
    journal.Seek(static_cast<std::int64_t>(kHeaderSize));
    const bool whole = static_cast<std::uint64_t>(journal.Size()) == kHeaderSize + h.tail_length &&
                       copy_with_crc(nullptr, journal, h.tail_length) == h.tail_crc;
    // Another file under the archive's name, or a tail that is no longer what was saved.
    if (!same_file || !whole) return {TZARecovery::kSetAside, set_aside(path)};
    if (!held.cannot_write.empty())
        throw EZAStreamError("Cannot open file \"" + from_host(archive_path) + "\". An update that did not end left \"" +
                             from_host(path) + "\" to put its old contents back, but the file cannot be written (" +
                             held.cannot_write + ")");

    archive.SetSize(static_cast<std::int64_t>(h.cut));
    archive.Seek(static_cast<std::int64_t>(h.cut));
    journal.Seek(static_cast<std::int64_t>(kHeaderSize));
    copy_with_crc(&archive, journal, h.tail_length);
    flush_or_raise(archive);
    retire_journal(journal, path);
    return {TZARecovery::kRestored, path};
}

}  // namespace archiver
