// Byte streams that the protection objects code: one in memory and one over a file descriptor.
// Each has one position, used for reading and writing alike.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillamo::cipher {

class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to buffer.size() bytes at the position; returns the count (0 at the end).
    virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
    // Writes every byte at the position or raises EStreamError.
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void Seek(std::int64_t position) = 0;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t size) = 0;
};

class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    std::int64_t Position() const override { return pos_; }
    void Seek(std::int64_t position) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;
    const std::vector<std::uint8_t>& Bytes() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t pos_ = 0;
};

class TFileStream final : public TStream {
public:
    enum class Mode { Read, ReadWrite, Create };
    // Raises EStreamError with the system's reason when the file cannot be opened.
    TFileStream(const std::string& path, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    std::int64_t Position() const override { return pos_; }
    void Seek(std::int64_t position) override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    std::int64_t pos_ = 0;
    std::string path_;
};

}  // namespace quillamo::cipher
