// A PNG decoded row by row through libpng, with the checks and transformations of decode_png
// (8-bit RGB, alpha dropped): the whole picture at once, or one row at a time for a picture
// stored without interlacing (an interlaced one needs the whole picture to put its passes
// together). decode_png is this decoder's whole picture, so both give the same rows and fail
// at the same row with the same error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

// What the header (IHDR, right after the signature) declares.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interlaced = false;
};

// From the file's first 29 bytes or more; nothing when they are no PNG header.
std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> head);

class PngRowDecoder {
public:
    // Errors: those of decode_png before its first row. `png` must outlive the decoder.
    static ImageResult<PngRowDecoder> open(std::span<const std::uint8_t> png);

    PngRowDecoder(PngRowDecoder&&) noexcept;
    PngRowDecoder& operator=(PngRowDecoder&&) = delete;
    PngRowDecoder(const PngRowDecoder&) = delete;
    ~PngRowDecoder();

    std::uint32_t width() const;
    std::uint32_t height() const;
    bool interlaced() const;

    // The next row (width() * 3 bytes), for a picture without interlacing.
    ImageResult<void> read_row(std::uint8_t* out);

    // Every row, before any single row was read.
    ImageResult<RgbImage> read_all();

    // What libpng holds while reading rows of this width, besides the file.
    static std::uint64_t held_bytes(std::uint32_t width);

    struct State;

private:
    explicit PngRowDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The PNG at most `max_side` pixels on its long side: the bytes of
// resize_rgb(decode_png(png), max_side), and its errors. A picture without interlacing is
// shrunk as its rows come, so the full-size picture is never held.
ImageResult<RgbImage> decode_png_fitted(std::span<const std::uint8_t> png, std::uint32_t max_side);

}  // namespace kestil::imaging
