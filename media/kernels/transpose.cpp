// Transposition in bands of output rows: each band walks the source top to bottom and
// reads a short run of each source row, so reads and writes both stay in cache.
#include "media/kernels/transpose.h"

#include <algorithm>
#include <cstring>

#include "media/kernels/parallel_rows.h"

namespace kestil::media {

void transpose_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t width,
                    std::uint32_t height, std::size_t row_begin, std::size_t row_end) {
    const std::size_t in_stride = std::size_t{width} * 3;
    const std::size_t out_stride = std::size_t{height} * 3;
    constexpr std::size_t kBand = 16;
    for (std::size_t band = row_begin; band < row_end; band += kBand) {
        const std::size_t band_end = std::min(row_end, band + kBand);
        for (std::size_t k = 0; k < height; ++k) {
            const std::uint8_t* in = src.data() + k * in_stride + band * 3;
            std::uint8_t* out = dst.data() + band * out_stride + k * 3;
            for (std::size_t i = band; i < band_end; ++i, in += 3, out += out_stride) std::memcpy(out, in, 3);
        }
    }
}

PixelBuffer transpose_rgb(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    if (src.size() < bytes) return {};
    PixelBuffer out(bytes);
    parallel_chunks(width, std::max<std::size_t>(16, rows_per_chunk(std::size_t{height} * 3) / 16 * 16),
                    [&](std::size_t begin, std::size_t end) { transpose_rows(src, out, width, height, begin, end); });
    return out;
}

}  // namespace kestil::media
