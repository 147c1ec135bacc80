/*
 * Implements the memory and file streams behind TStream. The memory stream keeps its bytes in a
 * vector and grows it on writes. The file stream reads and writes with pread and pwrite at its own
 * position, so it never moves or depends on the descriptor's file offset. Every system failure is
 * raised as EStreamError, with the operation, the path and the system's reason text.
 */
#include "cipher/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillamo::cipher {

std::size_t TMemoryStream::Read(std::span<std::uint8_t> buffer) {
    // A position past the end (Seek allows any non-negative value) reads nothing and returns 0,
    // the same as at the exact end.
    if (pos_ >= Size()) return 0;
    std::size_t n = std::min<std::size_t>(buffer.size(), data_.size() - static_cast<std::size_t>(pos_));
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += static_cast<std::int64_t>(n);
    return n;
}

void TMemoryStream::Write(std::span<const std::uint8_t> bytes) {
    // A write past the end grows the vector, and resize zero-fills any gap: with size 4 and
    // position 10, writing 2 bytes gives size 12, with bytes 4..9 zero.
    std::size_t end = static_cast<std::size_t>(pos_) + bytes.size();
    if (end > data_.size()) data_.resize(end);
    // memcpy is skipped for an empty span, so an empty write only moves the position to end, which
    // equals pos_.
    if (!bytes.empty()) std::memcpy(data_.data() + pos_, bytes.data(), bytes.size());
    pos_ = static_cast<std::int64_t>(end);
}

void TMemoryStream::Seek(std::int64_t position) {
    if (position < 0) throw EStreamError("negative stream position");
    pos_ = position;
}

void TMemoryStream::SetSize(std::int64_t size) {
    if (size < 0) throw EStreamError("negative stream size");
    data_.resize(static_cast<std::size_t>(size));
    // Shrinking below the position pulls the position back to the new end, so the next write
    // appends there.
    pos_ = std::min(pos_, size);
}

namespace {
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    // errno is read while the message is built, so fail must be called straight after the failing
    // system call, before anything else can change errno.
    throw EStreamError(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    // The 0666 mode only matters with O_CREAT, and the process umask still narrows it.
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) fail("cannot open", path);
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t TFileStream::Read(std::span<std::uint8_t> buffer) {
    for (;;) {
        ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), pos_);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read", path_);
        pos_ += n;
        return static_cast<std::size_t>(n);
    }
}

void TFileStream::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, pos_);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 also counts as a failure, so the loop cannot spin forever without
        // progress.
        if (n <= 0) fail("cannot write", path_);
        done += static_cast<std::size_t>(n);
        pos_ += n;
    }
}

void TFileStream::Seek(std::int64_t position) {
    if (position < 0) throw EStreamError("negative stream position");
    pos_ = position;
}

std::int64_t TFileStream::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("cannot stat", path_);
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t size) {
    // ftruncate zero-extends or cuts the file. As in the memory stream, the position is then
    // clamped to the new size.
    if (::ftruncate(fd_, size) != 0) fail("cannot resize", path_);
    pos_ = std::min(pos_, size);
}

}  // namespace quillamo::cipher
