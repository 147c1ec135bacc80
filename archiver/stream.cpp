/*
 * Implements the archiver's streams. TZAStream's helpers turn a short Read or Write into
 * EZAStreamError and copy between any two streams. TZAFileStream reads and writes a descriptor at
 * a position it tracks itself, under an optional flock. TZAMemoryStream keeps its bytes in a
 * vector. File writes, size changes and flushes are reported through NoteFileStep to the single
 * process-wide watch set by SetFileWatch; when none is set, nothing is reported.
 */
#include "archiver/stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archiver/hostpath.h"
#include "platform/volume.h"

namespace archiver {
namespace {
// Null means no reporting.
TZAFileWatch g_watch = nullptr;
}

void SetFileWatch(TZAFileWatch watch) { g_watch = watch; }

void NoteFileStep(const std::string& path, TZAFileStep step, std::int64_t at, std::int64_t length) {
    if (g_watch) g_watch(path, step, at, length);
}

void TZAStream::ReadBuffer(std::span<std::uint8_t> buffer) {
    // Any count below the buffer size raises the same error, whether the data ended or the read
    // failed.
    if (Read(buffer) != buffer.size()) throw EZAStreamError("Stream read error");
}

void TZAStream::WriteBuffer(std::span<const std::uint8_t> buffer) {
    if (Write(buffer) == buffer.size()) return;
    // Asked only after a short write; a code of 0 gives the bare message.
    const int e = WriteErrorCode();
    throw EZAStreamError(e != 0 ? std::string("Stream write error. ") + std::strerror(e) : std::string("Stream write error"));
}

std::int64_t TZAStream::CopyFrom(TZAStream& source, std::int64_t count) {
    // One 1 MiB buffer (1 << 20 bytes) is reused for the whole copy, so a count of 2.5 MiB goes as
    // 1, 1 and 0.5 MiB.
    std::vector<std::uint8_t> buf(1 << 20);
    std::int64_t done = 0;
    while (count < 0 || done < count) {
        std::size_t want = buf.size();
        if (count >= 0) want = static_cast<std::size_t>(std::min<std::int64_t>(want, count - done));
        std::size_t got = source.Read(std::span(buf.data(), want));
        // With a fixed count, an early end of data is an error; with a negative count, it ends the
        // copy normally.
        if (got == 0) {
            if (count >= 0) throw EZAStreamError("Stream read error");
            break;
        }
        WriteBuffer(std::span(buf.data(), got));
        done += static_cast<std::int64_t>(got);
    }
    return done;
}

TZAFileStream::TZAFileStream(const std::filesystem::path& host_path, std::uint16_t mode, TZAShareLock lock)
    : path_(host_path.native()) {
    // Creating ignores the access and sharing bits and always opens the file for reading and
    // writing.
    const bool create = mode == kModeCreate;
    int flags = O_CLOEXEC;
    if (create) {
        // A shared file is emptied once it is held, not before.
        flags |= O_RDWR | O_CREAT | (lock == TZAShareLock::kNone ? O_TRUNC : 0);
    } else {
        switch (mode & kModeAccess) {
            case kModeRead: flags |= O_RDONLY; break;
            case kModeWrite: flags |= O_WRONLY; break;
            default: flags |= O_RDWR; break;
        }
    }
    auto message = [&](const char* reason) {
        return std::string(create ? "Cannot create file \"" : "Cannot open file \"") + from_host(host_path) + "\". " + reason;
    };
    auto fail = [&](const char* reason) { throw EZAStreamError(message(reason)); };
    // Mode 0600 applies only when the file is created; an existing file keeps its permissions.
    fd_ = ::open(host_path.c_str(), flags, 0600);  // an archive holds the office's data
    if (fd_ < 0) fail(std::strerror(errno));
    if (lock == TZAShareLock::kNone) return;
    // LOCK_NB makes a held file fail at once instead of waiting, and the loop retries only
    // interrupted calls.
    const int how = (create || (mode & kModeAccess) != kModeRead) ? LOCK_EX : LOCK_SH;
    int rc;
    do rc = ::flock(fd_, how | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // A file system without locks (some network ones) is used as it is.
    if (rc != 0 && errno == EWOULDBLOCK) {
        ::close(fd_);
        fd_ = -1;
        throw EZAFileInUse(message(kInUseReason));
    }
    // Reached only when creating with kByMode, because without a lock O_TRUNC has already emptied
    // the file.
    if (create && ::ftruncate(fd_, 0) != 0) {
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        fail(std::strerror(e));
    }
}

TZAFileStream::~TZAFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t TZAFileStream::Read(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread at the stream's own position leaves the descriptor's offset unused; a return of 0
        // (end of file) or an error stops with what was read so far.
        ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, position_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    return done;
}

std::size_t TZAFileStream::Write(std::span<const std::uint8_t> buffer) {
    std::size_t done = 0;
    // A write is reported once as a single span from its start, even when it took several pwrite
    // calls.
    const std::int64_t start = position_;
    while (done < buffer.size()) {
        ssize_t n = ::pwrite(fd_, buffer.data() + done, buffer.size() - done, position_);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so ENOSPC is recorded instead.
        if (n <= 0) {
            // The system's reason of a write that fell short (a full disk) is kept for the message.
            write_error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    if (done > 0) NoteFileStep(path_, TZAFileStep::kWrite, start, static_cast<std::int64_t>(done));
    return done;
}

std::int64_t TZAFileStream::Seek(std::int64_t position) {
    // A negative target becomes 0, while a position past the end is kept.
    position_ = std::max<std::int64_t>(0, position);
    return position_;
}

std::int64_t TZAFileStream::Size() const {
    struct stat st {};
    // If fstat fails, the size reported is 0.
    return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
}

void TZAFileStream::SetSize(std::int64_t size) {
    if (::ftruncate(fd_, size) != 0) throw EZAStreamError(std::string("Stream write error. ") + std::strerror(errno));
    NoteFileStep(path_, TZAFileStep::kSetSize, 0, size);
    // For example, a position of 500 becomes 200 after SetSize(200).
    position_ = std::min(position_, size);
}

bool TZAFileStream::Flush() {
    if (!platform::flush_file(fd_)) return false;
    NoteFileStep(path_, TZAFileStep::kFlush, 0, 0);
    return true;
}

bool TZAFileStream::FlushData() {
    // Reported as the same kFlush step as Flush.
    if (::fdatasync(fd_) != 0) return false;
    NoteFileStep(path_, TZAFileStep::kFlush, 0, 0);
    return true;
}

std::size_t TZAMemoryStream::Read(std::span<std::uint8_t> buffer) {
    if (position_ >= Size()) return 0;
    std::size_t n = std::min<std::size_t>(buffer.size(), data_.size() - static_cast<std::size_t>(position_));
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TZAMemoryStream::Write(std::span<const std::uint8_t> buffer) {
    auto end = static_cast<std::size_t>(position_) + buffer.size();
    // Writing past the end fills the gap with zeros: 4 bytes written at position 10 of a 6-byte
    // vector resize it to 14, leaving bytes 6-9 zero.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer.data(), buffer.size());
    position_ = static_cast<std::int64_t>(end);
    return buffer.size();
}

std::int64_t TZAMemoryStream::Seek(std::int64_t position) {
    position_ = std::max<std::int64_t>(0, position);
    return position_;
}

void TZAMemoryStream::SetSize(std::int64_t size) {
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    position_ = std::min(position_, size);
}

}  // namespace archiver
