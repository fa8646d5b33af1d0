// Embedding blobs, written byte by byte so the stored form does not depend on the host's order.
#include "library/store/faces/embedding_blob.h"

#include <bit>

namespace kestil::store::faces {

namespace {

// Shifting works on the value and not on memory, which puts the lowest byte first on any host.
// 1.0f has the bits 0x3F800000 and is written as 00 00 80 3F.
void put_le(float v, std::uint8_t* out) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    out[0] = static_cast<std::uint8_t>(bits);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits >> 16);
    out[3] = static_cast<std::uint8_t>(bits >> 24);
}

float get_le(const std::uint8_t* in) {
    // Each byte is widened before its shift; otherwise it would be promoted to a signed int, which
    // a byte of 128 or more shifted by 24 does not fit.
    const std::uint32_t bits = static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
                               static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
    return std::bit_cast<float>(bits);
}

}  // namespace

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> embedding) {
    std::vector<std::uint8_t> blob(embedding.size() * 4);
    for (std::size_t i = 0; i < embedding.size(); ++i) put_le(embedding[i], blob.data() + 4 * i);
    return blob;
}

std::vector<float> embedding_from_blob(std::span<const std::uint8_t> blob) {
    // The division rounds down, so 10 bytes give 2 floats and the last 2 bytes are never read.
    std::vector<float> out(blob.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = get_le(blob.data() + 4 * i);
    return out;
}

std::vector<float> embedding_column(const db::Statement& st, int col) {
    // The pointer belongs to SQLite and is valid only until the statement is stepped or reset, so
    // the bytes are decoded before returning. An empty blob gives a null pointer, just as NULL
    // does.
    const void* data = sqlite3_column_blob(st.handle(), col);
    const int bytes = sqlite3_column_bytes(st.handle(), col);
    if (!data || bytes <= 0) return {};
    return embedding_from_blob({static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(bytes)});
}

std::size_t blob_column_bytes(const db::Statement& st, int col) {
    const int bytes = sqlite3_column_bytes(st.handle(), col);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

}  // namespace kestil::store::faces
