// JPEG through TurboJPEG: header reading, decoding at the smallest DCT scale that still reaches a
// target size, and encoding with a fixed quality and 4:2:0 chroma subsampling.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_budget.h"
#include "media/imaging/image_error.h"
#include "media/imaging/jpeg_markers.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

struct JpegHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int subsampling = 0;  // TJSAMP_*
    int colorspace = 0;   // TJCS_*
};

struct ScaleFactor {
    int num = 1;
    int denom = 1;
};

ImageResult<JpegHeader> read_jpeg_header(std::span<const std::uint8_t> jpeg);

// A side of `side` pixels decoded at `f`: ceil(side * num / denom), as TurboJPEG sizes it.
std::uint64_t jpeg_scaled_side(std::uint64_t side, ScaleFactor f);

// The factor decode_jpeg_turbo uses: of the factors TurboJPEG offers, ordered stably by the scaled
// long side, the first whose long side ceil(L * num / denom) reaches `target`; 1/1 when none does.
ScaleFactor jpeg_scale_for_target(std::uint32_t width, std::uint32_t height, std::uint32_t target);

// A CMYK or YCCK picture (TurboJPEG decodes it to CMYK only).
bool is_cmyk_jpeg(const JpegHeader& header);

// The checks made before decoding at `f`: the output within kMaxDecodedBytes and a row within
// INT_MAX bytes, and a progressive picture's coefficients within kMaxDecodedBytes (Limits errors).
Result<void, ImageError> check_jpeg_decode_limits(std::span<const std::uint8_t> jpeg, const JpegHeader& header,
                                                  ScaleFactor f);

// `count` CMYK pixels into RGB, front to back (`rgb` may be `cmyk`); `inverted`: Adobe's inks.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint64_t count, bool inverted, std::uint8_t* rgb);

// Decodes into 8-bit RGB at that factor. A CMYK or YCCK picture is decoded to CMYK and turned into
// RGB (inks inverted when an Adobe marker says so), in the same buffer of 4 bytes a pixel. Errors
// carry TurboJPEG's message (warnings such as a premature end count as errors), or a limits error
// for a picture whose decoding would need more than kMaxDecodedBytes for the output or for the
// coefficients of a progressive picture.
// A progressive picture decoded at 1/8 is decoded from its DC scans where its stream allows
// (jpeg_dc_scans.h): the same pixels for a fraction of the work and memory.
ImageResult<RgbImage> decode_jpeg_turbo(std::span<const std::uint8_t> jpeg, std::uint32_t target);
// The same; `memory` (may be null), the share set aside for the decode, is made to cover the whole
// coefficients before a stream expected to take the DC-only road is decoded whole instead.
ImageResult<RgbImage> decode_jpeg_turbo(std::span<const std::uint8_t> jpeg, std::uint32_t target, BudgetShare* memory);

// Whether a picture decoded at `f` is expected to take the DC-only road (its stream may still
// turn it away).
bool takes_dc_only_road(const JpegFrameInfo& frame, ScaleFactor f);

// What a decode at `f` holds at its peak: the file, the coefficients it keeps (the whole
// full-size picture's for a progressive one, the compact ones on the DC-only road) and the output.
std::uint64_t jpeg_decode_held_bytes(std::uint64_t file_bytes, const JpegFrameInfo& frame, const JpegHeader& header,
                                     ScaleFactor f, bool dc_only_road);

// The sizes encode_jpeg takes: 1 to 65535 pixels a side, else "cannot encode a JPEG of W x H pixels".
Result<void, ImageError> check_jpeg_encode_size(std::uint32_t width, std::uint32_t height);

// Baseline JPEG with 4:2:0 subsampling at `quality` (1..100); other settings at the library's defaults.
ImageResult<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image, int quality);

}  // namespace kestil::imaging
