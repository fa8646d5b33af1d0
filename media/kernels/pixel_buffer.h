// The result buffer of the kernels that write every byte of it (blurs, transposes). Its
// bytes start out undefined instead of zeroed: a large buffer is then first touched by the
// parallel work that fills it, not zeroed page by page on one thread beforehand (for a
// 24-megapixel picture that zeroing costs more than the blur).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace kestil::media {

class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t size) : bytes_(size ? new std::uint8_t[size] : nullptr), size_(size) {}
    // A copy of existing bytes.
    explicit PixelBuffer(std::span<const std::uint8_t> from) : PixelBuffer(from.size()) {
        if (size_) std::memcpy(bytes_.get(), from.data(), size_);
    }

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }
    std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }
    operator std::span<std::uint8_t>() { return span(); }
    operator std::span<const std::uint8_t>() const { return span(); }

    std::vector<std::uint8_t> to_vector() const { return {bytes_.get(), bytes_.get() + size_}; }

    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
    }
    friend bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) {
        return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace kestil::media
