// Streams of the archiver: the archive file, memory archives, item sources and destinations.
// Reading short is reported by the count; ReadBuffer and WriteBuffer raise EZAStreamError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace archiver {

class EZAStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file could not be opened because another opener holds it (the sharing refusal). The file
// itself may be sound: whoever meets this waits and tries again, and never takes it for damage.
class EZAFileInUse : public EZAStreamError {
public:
    using EZAStreamError::EZAStreamError;
};

class TZAStream {
public:
    virtual ~TZAStream() = default;
    virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
    virtual std::size_t Write(std::span<const std::uint8_t> buffer) = 0;
    virtual std::int64_t Seek(std::int64_t position) = 0;  // from the start
    virtual std::int64_t Position() const = 0;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t size) = 0;  // also moves the position back when beyond
    virtual bool Flush() { return true; }
    // The system's error of the last write that fell short (0: none known).
    virtual int WriteErrorCode() const { return 0; }

    // Whole buffer or EZAStreamError "Stream read error" / "Stream write error" (followed by the
    // system's reason when one is known: "Stream write error. No space left on device").
    void ReadBuffer(std::span<std::uint8_t> buffer);
    void WriteBuffer(std::span<const std::uint8_t> buffer);
    // Copies count bytes from source's position (all the rest when count is negative).
    std::int64_t CopyFrom(TZAStream& source, std::int64_t count);
};

// File-open mode word: low two bits access (0 read, 1 write, 2 read and write), bits 4-6 sharing,
// 0xFFFF creates the file (emptying an existing one).
constexpr std::uint16_t kModeCreate = 0xFFFF;
constexpr std::uint16_t kModeAccess = 0x0003;  // the access bits
constexpr std::uint16_t kModeRead = 0x0000;
constexpr std::uint16_t kModeWrite = 0x0001;
constexpr std::uint16_t kModeReadWrite = 0x0002;
constexpr std::uint16_t kModeShareCompat = 0x0000;
constexpr std::uint16_t kModeShareExclusive = 0x0010;
constexpr std::uint16_t kModeShareDenyWrite = 0x0020;
constexpr std::uint16_t kModeShareDenyRead = 0x0030;
constexpr std::uint16_t kModeShareDenyNone = 0x0040;

// How an archive file is shared while it is open: an opening with write access (or creating)
// excludes every other opening of the same file (the same device and inode, whatever name it was
// opened by), a reading one shares with other readers. The lock is advisory (flock) and lives as
// long as the stream; archivers in this process and in others respect it alike.
enum class TZAShareLock : std::uint8_t { kNone, kByMode };

class TZAFileStream final : public TZAStream {
public:
    // Raises EZAStreamError "Cannot open file \"%s\". <reason>" (or "Cannot create file ..."); a
    // file that another opener holds raises EZAFileInUse with the reason kInUseReason. Creating with kByMode empties the
    // file only once it is held.
    TZAFileStream(const std::filesystem::path& host_path, std::uint16_t mode, TZAShareLock lock = TZAShareLock::kNone);
    static constexpr const char* kInUseReason = "It is in use by another process";
    // Takes over a file already open for reading and writing (it closes it).
    TZAFileStream(int fd, std::string host_path) : fd_(fd), path_(std::move(host_path)) {}
    ~TZAFileStream() override;
    TZAFileStream(const TZAFileStream&) = delete;
    TZAFileStream& operator=(const TZAFileStream&) = delete;

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::size_t Write(std::span<const std::uint8_t> buffer) override;
    std::int64_t Seek(std::int64_t position) override;
    std::int64_t Position() const override { return position_; }
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    bool Flush() override;
    // The data alone (bytes overwritten in place: the file's times need not reach the disk).
    bool FlushData();
    int WriteErrorCode() const override { return write_error_; }
    int Handle() const { return fd_; }
    std::filesystem::path Path() const { return path_; }

private:
    int fd_ = -1;
    int write_error_ = 0;
    std::int64_t position_ = 0;
    std::string path_;  // kept as a string: a path object splits itself into parts when made
};

// Seam of the tests: every write, flush and size change of a file stream, and each removal or
// renaming of a file that the archiver's journal makes, is reported once done, with the file's host
// path, the position and the length (the size for kSetSize). Unset in the program.
enum class TZAFileStep : std::uint8_t { kWrite, kFlush, kSetSize, kRemove, kRename };
using TZAFileWatch = void (*)(const std::string& path, TZAFileStep step, std::int64_t at, std::int64_t length);
void SetFileWatch(TZAFileWatch watch);
void NoteFileStep(const std::string& path, TZAFileStep step, std::int64_t at = 0, std::int64_t length = 0);

class TZAMemoryStream final : public TZAStream {
public:
    TZAMemoryStream() = default;
    explicit TZAMemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::size_t Write(std::span<const std::uint8_t> buffer) override;
    std::int64_t Seek(std::int64_t position) override;
    std::int64_t Position() const override { return position_; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;
    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};

}  // namespace archiver
