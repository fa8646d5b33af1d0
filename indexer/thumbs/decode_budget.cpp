// Estimating a thumbnail build's memory from the file's header.
#include "indexer/thumbs/decode_budget.h"

#include <algorithm>
#include <string>

#include "media/imaging/decode_image.h"
#include "media/imaging/extensions.h"
#include "media/imaging/jpeg_head.h"
#include "media/imaging/jpeg_markers.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/png_row_decoder.h"
#include "media/imaging/resample_rows.h"
#include "media/imaging/resize.h"
#include "media/imaging/row_resampler.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/image_size.h"

namespace kestil::thumbs {

namespace {

constexpr std::uint64_t kFrameBytes = 1 << 20;  // a 256-pixel PNG from ffmpeg, with room

// A PNG without interlacing that is larger than the thumbnail is shrunk as its rows come: a
// band of decoded rows, libpng's rows and the resampler's, and the thumbnail itself.
std::uint64_t png_rows_bytes(const imaging::PngHeader& png) {
    const imaging::Size in{png.width, png.height};
    const imaging::Size out = imaging::fitted_size(png.width, png.height, imaging::kThumbnailSide);
    return std::uint64_t{png.width} * 3 * imaging::kResampleBand + imaging::PngRowDecoder::held_bytes(png.width) +
           imaging::RowResampler::held_bytes(in, out) + std::uint64_t{out.width} * out.height * 3;
}

}  // namespace

std::uint64_t thumbnail_decode_budget_bytes(const std::optional<platform::MemoryStatus>& memory) {
    if (!memory || memory->total_bytes == 0) return kDecodeBudgetFloor;
    return std::clamp(memory->total_bytes / kDecodeBudgetShare, kDecodeBudgetFloor, kDecodeBudgetCeiling);
}

ByteBudget& thumbnail_decode_budget() {
    static ByteBudget budget(thumbnail_decode_budget_bytes(platform::query_memory_status()));
    return budget;
}

std::uint64_t thumbnail_decoded_bytes(std::string_view path) {
    auto file = media::FileSource::open(std::string(path));
    if (!file) return kFrameBytes;
    const std::uint64_t file_bytes = file->size();
    std::uint8_t head[29] = {};
    const bool whole_head = file->read_exact(0, head);
    const bool jpeg = (whole_head || file->read_exact(0, std::span(head, 3))) && head[0] == 0xFF && head[1] == 0xD8 &&
                      head[2] == 0xFF;
    if (!jpeg && imaging::is_video_extension(path) && !imaging::is_raw_extension(path)) return kFrameBytes;
    const auto size = media::probe_image_size(*file);
    if (!size) return file_bytes * 3;
    if (jpeg) {
        const imaging::ScaleFactor f = imaging::jpeg_scale_for_target(size->width, size->height, imaging::kThumbnailSide);
        const imaging::JpegHeader header{size->width, size->height, 0, 0};
        // A frame header beyond the head's reach (megabytes of metadata before it) is charged as
        // the worst progressive picture decoded whole: three full-size components.
        imaging::JpegFrameInfo worst{size->width, size->height, 0, {}, true, 0};
        worst.coefficient_bytes = (std::uint64_t{size->width} + 7) / 8 * ((std::uint64_t{size->height} + 7) / 8) * 3 * 128;
        if (const auto jpeg_head = imaging::read_jpeg_head(std::string(path)))
            if (const auto frame = imaging::scan_jpeg_frame(jpeg_head->bytes))
                return imaging::jpeg_decode_held_bytes(file_bytes, *frame, jpeg_head->header, f,
                                                       imaging::takes_dc_only_road(*frame, f));
        return imaging::jpeg_decode_held_bytes(file_bytes, worst, header, f, false);
    }
    if (const auto png = whole_head ? imaging::read_png_header(head) : std::nullopt;
        png && !png->interlaced && std::max(png->width, png->height) > imaging::kThumbnailSide)
        return file_bytes + png_rows_bytes(*png);
    return file_bytes + static_cast<std::uint64_t>(size->width) * size->height * 3;
}

}  // namespace kestil::thumbs
