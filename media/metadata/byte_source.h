// Random access to bytes for the format parsers: a memory span or a file, never past the end
// of the window it was given. Parsers read through this and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestil::media {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the range passes the end or the read fails.
    virtual bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;

    std::optional<std::uint8_t> u8(std::uint64_t offset) const;
    std::optional<std::uint16_t> u16be(std::uint64_t offset) const;
    std::optional<std::uint32_t> u32be(std::uint64_t offset) const;
    std::optional<std::uint64_t> u64be(std::uint64_t offset) const;
    std::optional<std::uint16_t> u16le(std::uint64_t offset) const;
    std::optional<std::uint32_t> u32le(std::uint64_t offset) const;
    // A copy of [offset, offset + length); empty when the range is not wholly inside.
    std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t offset, std::uint64_t length) const;
    // True when [offset, offset + length) lies inside the source (no overflow).
    bool contains(std::uint64_t offset, std::uint64_t length) const;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t size() const override { return data_.size(); }
    bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    std::span<const std::uint8_t> data() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
};

// Opens a media file for reading without waiting on what its name turns out to be: a FIFO, a
// device or a symbolic link is refused before anything is opened, so that no read of a scan can
// hang on it or be led elsewhere. Only a regular file is kept (in blocking mode); `size`, when
// given, receives its size. Errors: the system's text ("Is a directory (os error 21)" for a
// folder), or "not a regular file".
Result<platform::UniqueFd> open_media_file(const std::string& path, std::uint64_t* size = nullptr);

// A window [base, base + length) of an open file, read through an 8 KiB buffer.
class FileSource final : public ByteSource {
public:
    static Result<FileSource> open(const std::string& path);
    // The whole of a regular file this process opened itself (readable), through a copy of `fd`.
    // Errors: the system's text, or "not a regular file".
    static Result<FileSource> of_open_file(int fd);
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    FileSource(const FileSource&) = delete;
    ~FileSource();

    std::uint64_t size() const override { return length_; }
    bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    // The same file seen from `offset` on, `length` bytes long (clipped to this window).
    Result<FileSource> window(std::uint64_t offset, std::uint64_t length) const;
    int fd() const { return fd_; }
    std::uint64_t base() const { return base_; }

private:
    FileSource(int fd, std::uint64_t base, std::uint64_t length) : fd_(fd), base_(base), length_(length) {}
    int fd_ = -1;
    std::uint64_t base_ = 0;
    std::uint64_t length_ = 0;
    static constexpr std::size_t kBufferSize = 8192;
    mutable std::vector<std::uint8_t> buffer_;
    mutable std::uint64_t buffer_offset_ = 0;  // window offset of buffer_[0]
};

}  // namespace kestil::media
