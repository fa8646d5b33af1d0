// A JPEG encoded from rows given a few at a time through the plain libjpeg API, with the bytes
// encode_jpeg makes from the same picture: TurboJPEG's settings for RGB input, 4:2:0 chroma and
// `quality` (its tables, and the fast DCT below quality 96 as it picks). Bytes may be placed
// right after the start-of-image marker (an EXIF segment), where they would otherwise be
// inserted by copying the whole JPEG. The JPEG grows in one buffer reserved up front.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/imaging/image_error.h"

namespace kestil::imaging {

class JpegRowEncoder {
public:
    // Errors: check_jpeg_encode_size's, or libjpeg's message. `after_start` is copied;
    // `reserve` is the buffer's first capacity in bytes.
    static ImageResult<JpegRowEncoder> start(std::uint32_t width, std::uint32_t height, int quality,
                                             std::span<const std::uint8_t> after_start, std::uint64_t reserve);

    JpegRowEncoder(JpegRowEncoder&&) noexcept;
    JpegRowEncoder& operator=(JpegRowEncoder&&) = delete;
    JpegRowEncoder(const JpegRowEncoder&) = delete;
    ~JpegRowEncoder();

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t rows_written() const;

    // The next `count` rows (width() * 3 bytes each, no padding); rows past the last are an error.
    ImageResult<void> write(const std::uint8_t* rows, std::uint32_t count);

    // After the last row: the whole JPEG.
    ImageResult<std::vector<std::uint8_t>> finish();

    // What libjpeg holds while encoding rows of this width, besides the JPEG it makes.
    static std::uint64_t held_bytes(std::uint32_t width);

    struct State;

private:
    explicit JpegRowEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestil::imaging
