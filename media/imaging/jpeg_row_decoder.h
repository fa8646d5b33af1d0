// A JPEG decoded a few rows at a time through the plain libjpeg API (TurboJPEG decodes only
// whole pictures), giving the rows decode_jpeg_turbo gives for the same target: the same header
// checks and limits, the same DCT scale, the same library settings (exact DCT, smooth chroma
// upsampling), the first warning and a 501st scan as errors with the library's message, and CMYK
// turned into RGB the same way. What it holds is the file (the caller's) and libjpeg's working
// rows; a progressive picture also keeps every coefficient (JpegFrameInfo::coefficient_bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "media/imaging/image_error.h"
#include "media/imaging/jpeg_dc_scans.h"
#include "media/imaging/jpeg_turbo.h"

namespace kestil::imaging {

class JpegRowDecoder {
public:
    // Reads the header and starts the decode. `jpeg` must outlive the decoder. Errors: those of
    // decode_jpeg_turbo before its first row (header, limits, the start of the decode).
    static ImageResult<JpegRowDecoder> open(std::span<const std::uint8_t> jpeg, std::uint32_t target);

    // The decode at 1/8 of a progressive picture through its DC-only plan (jpeg_dc_scans.h): the
    // rows the full decode at 1/8 gives, for the work and memory of its DC scans. The caller has
    // read the header and checked the limits.
    static ImageResult<JpegRowDecoder> open_dc_only(std::span<const std::uint8_t> jpeg, const JpegHeader& header,
                                                    JpegDcPlan plan);

    JpegRowDecoder(JpegRowDecoder&&) noexcept;
    JpegRowDecoder& operator=(JpegRowDecoder&&) = delete;
    JpegRowDecoder(const JpegRowDecoder&) = delete;
    ~JpegRowDecoder();

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t rows_read() const;

    // The next rows, up to `count`, into `out` (width() * 3 bytes a row, no padding): as many as
    // are left when fewer. Errors carry libjpeg's message (kind TurboJpeg).
    ImageResult<std::uint32_t> read(std::uint8_t* out, std::uint32_t count);

    // After the last row: the rest of the file up to its end marker, read as the whole decode
    // reads it (a warning there fails the decode too).
    ImageResult<void> finish();

    // What libjpeg holds for a decode of this picture into rows `out_width` wide, besides the
    // file: working rows of the full-size picture and, for a progressive one, its coefficients.
    static std::uint64_t held_bytes(std::uint32_t full_width, std::uint32_t out_width,
                                    std::uint64_t coefficient_bytes);

    struct State;

private:
    explicit JpegRowDecoder(std::unique_ptr<State> state);
    static ImageResult<JpegRowDecoder> open_at(std::span<const std::uint8_t> jpeg, const JpegHeader& header,
                                               ScaleFactor f, std::optional<JpegDcPlan> plan);
    std::unique_ptr<State> state_;
};

}  // namespace kestil::imaging
