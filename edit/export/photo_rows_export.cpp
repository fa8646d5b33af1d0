// Exporting a JPEG by rows. The steps and their order are the render's (decode, upright, crop,
// shrink, tone) and then the export's (rotation, encoding); each step takes rows from the one
// before as they come, except where a turn needs a whole picture to read its columns.
#include "edit/export/photo_rows_export.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "edit/export/export_metadata.h"
#include "edit/export/photo_export_file.h"
#include "edit/render/decode_and_geometry.h"
#include "edit/render/decode_for_render.h"
#include "edit/tone/apply_tone.h"
#include "media/geometry/crop.h"
#include "media/imaging/exif_orientation.h"
#include "media/imaging/file_read.h"
#include "media/imaging/jpeg_head.h"
#include "media/imaging/jpeg_markers.h"
#include "media/imaging/jpeg_row_decoder.h"
#include "media/imaging/jpeg_row_encoder.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "media/imaging/resize.h"
#include "media/imaging/row_resampler.h"

namespace kestil::edit {

namespace {

using Bytes = std::span<const std::uint8_t>;
using imaging::ImageResult;
using imaging::RgbImage;
using imaging::Size;

// Also sizes the buffers in decode_rows and FittedRows::finish and their share in
// rows_export_bytes, so the estimate follows when it changes.
constexpr std::uint32_t kBandRows = 16;  // libjpeg works in bands of up to 16 rows
// The EXIF segment, held by the export and copied into the encoder: one segment at most each.
constexpr std::uint64_t kExifRoom = 2 * (64 << 10);
constexpr Crop kWholeCrop{0, 0, 1, 1};

// The size test comes first, so a file of fewer than three bytes is answered without reading past
// its end.
bool starts_as_jpeg(Bytes b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

Size turned(Size size, std::uint16_t orientation) {
    return imaging::orientation_swaps(orientation) ? Size{size.height, size.width} : size;
}

// Three bytes a pixel with no row padding. The width is widened before multiplying: 40000 x 40000
// x 3 is 4,800,000,000, which no longer fits 32 bits.
std::uint64_t bytes_of(Size size) { return std::uint64_t{size.width} * size.height * 3; }

RgbImage picture_of(Size size) { return RgbImage{size.width, size.height, std::vector<std::uint8_t>(bytes_of(size))}; }

// The sizes along the way, the same for the estimate and the export.
struct RowsShape {
    Size decoded;
    std::uint16_t upright_turn = 1;  // the file's EXIF orientation
    Size upright;
    media::PixelRect kept;  // the crop, in the upright picture
    Size cropped;
    bool shrinks = false;
    Size fitted;
    std::uint16_t rotation = 1;  // the stored rotation as an orientation
    Size exported;

    // Every orientation but 1 goes through a held picture, even a plain left-right mirror (2)
    // whose rows keep their order.
    bool holds_upright() const { return upright_turn != 1; }
    // Compares sizes, not the stored crop: one that rounds to the full picture counts as none, and
    // the rows then pass on uncopied.
    bool crops() const { return cropped.width != upright.width || cropped.height != upright.height; }
    // The rotation reads the upright picture itself when nothing between changes it.
    bool turns_upright() const { return rotation != 1 && holds_upright() && !crops() && !shrinks; }
    bool holds_fitted() const { return rotation != 1 && !turns_upright(); }
};

// Each size is derived from the one before, so the order of the assignments matters. Without crop
// or shrink, a 4000x3000 decode with orientation 6 stands upright as 3000x4000, and a stored
// quarter turn exports it as 4000x3000 again.
RowsShape rows_shape(Size decoded, std::uint16_t orientation, const Edit& edit, std::uint32_t max,
                     std::uint16_t rotate) {
    RowsShape s;
    s.decoded = decoded;
    // A value outside 2..8 counts as 1, so an odd tag means no turn and no held picture.
    s.upright_turn = orientation >= 2 && orientation <= 8 ? orientation : 1;
    s.upright = turned(decoded, s.upright_turn);
    // The crop's fractions are applied to the upright size at the decoder's scale, so the
    // rectangle is in pixels of the rows that UprightRows receives.
    s.kept = edit.crop && *edit.crop != kWholeCrop ? media::crop_rect(s.upright.width, s.upright.height, *edit.crop)
                                                   : media::PixelRect{0, 0, s.upright.width, s.upright.height};
    s.cropped = Size{s.kept.width(), s.kept.height()};
    // Strictly smaller, so a picture is never enlarged: a cropped 3000x2000 passes unchanged with
    // a limit of 3000 and shrinks with 2999. A max of 0 means no limit.
    s.shrinks = max != 0 && max < std::max(s.cropped.width, s.cropped.height);
    s.fitted = s.shrinks ? imaging::fitted_size(s.cropped.width, s.cropped.height, max) : s.cropped;
    s.rotation = rotation_orientation(rotate);
    s.exported = turned(s.fitted, s.rotation);
    return s;
}

// The estimate and the export both take their target here; if they differed, the estimate would be
// for another decoded size. A hint that reaches the file's long edge asks for no reduction: for a
// 4000x3000 file, 4000 becomes kFullSizeHint while 2000 stays.
std::uint32_t decode_target(const Edit& edit, std::uint32_t max, const imaging::JpegHeader& header) {
    const std::uint32_t hint = decode_hint(edit, max);
    return hint >= std::max(header.width, header.height) ? kFullSizeHint : hint;
}

// The last steps: the fitted rows toned, then into the encoder, or into the held picture when
// the rotation needs one.
class FittedRows {
public:
    // Shape, tone and encoder are kept by reference and must outlive this object. An empty tone
    // means the rows go on untouched.
    FittedRows(const RowsShape& shape, const std::optional<TonePass>& tone, imaging::JpegRowEncoder& encoder)
        : shape_(shape), tone_(tone), encoder_(encoder) {
        if (shape.holds_fitted()) held_ = picture_of(shape.fitted);
    }

    void take(const std::uint8_t* rows, std::uint32_t count) {
        // After a failed write the remaining rows are dropped. take returns nothing, so the error
        // waits in status_ until finish hands it over.
        if (!status_) return;
        const std::uint64_t bytes = std::uint64_t{count} * shape_.fitted.width * 3;
        if (shape_.holds_fitted()) {
            // next_ counts the rows already stored, so bands must come in order and add up to no
            // more than the fitted height, or the copy would run past the picture.
            std::uint8_t* to = held_.pixels.data() + next_ * shape_.fitted.width * 3;
            std::memcpy(to, rows, bytes);
            // Toned as it is stored, so finish must not tone the held picture a second time.
            if (tone_) tone_->apply({to, bytes});
            next_ += count;
            return;
        }
        if (tone_) {
            // The incoming rows are the caller's and read-only, so the tone works on a copy.
            band_.assign(rows, rows + bytes);
            tone_->apply(band_);
            rows = band_.data();
        }
        status_ = encoder_.write(rows, count);
    }

    // The rotation, of the held picture or of `upright` (toned here) when it is the one to turn.
    ImageResult<void> finish(RgbImage* upright) {
        // Without a rotation the rows have already gone to the encoder, and only the collected
        // status is left. It is moved out, so finish is called once.
        if (!status_ || shape_.rotation == 1) return std::move(status_);
        const RgbImage* picture = &held_;
        if (shape_.turns_upright()) {
            // This picture went around take, so its tone is still due. It is changed in place,
            // which is fine only because nothing reads it untoned afterwards.
            if (tone_) tone_->apply(upright->pixels);
            picture = upright;
        }
        const Size out = shape_.exported;
        std::vector<std::uint8_t> band(std::uint64_t{kBandRows} * out.width * 3);
        for (std::uint32_t y = 0; y < out.height; y += kBandRows) {
            // The last band may be shorter: a height of 100 gives six bands of 16 rows and one of
            // 4.
            const std::uint32_t n = std::min(kBandRows, out.height - y);
            imaging::oriented_rows(*picture, shape_.rotation, y, n, band.data());
            if (auto wrote = encoder_.write(band.data(), n); !wrote) return wrote;
        }
        return {};
    }

private:
    const RowsShape& shape_;
    const std::optional<TonePass>& tone_;
    imaging::JpegRowEncoder& encoder_;
    RgbImage held_;
    std::uint64_t next_ = 0;
    std::vector<std::uint8_t> band_;
    ImageResult<void> status_;
};

// Upright rows in order (from the decoder or the upright picture): the crop's rows and columns
// kept, then through the resampler when the picture shrinks.
class UprightRows {
public:
    UprightRows(const RowsShape& shape, FittedRows& next) : shape_(shape), next_(next) {
        if (shape.shrinks) resampler_.emplace(shape.cropped, shape.fitted);
    }

    // Bands need not line up with the crop; only the overlap goes on. With kept rows 20 up to 50,
    // the band 0..15 yields nothing, 16..31 yields 20..31, 32..47 passes whole and 48..63 yields
    // 48 and 49.
    void take(const std::uint8_t* rows, std::uint32_t count) {
        const std::uint32_t first = row_, end = row_ + count;
        // Counted before any return, so that skipped bands still move the position and later rows
        // keep their right numbers.
        row_ = end;
        if (!shape_.crops()) return pass(rows, count);
        const media::PixelRect& k = shape_.kept;
        const std::uint32_t from = std::max(first, k.y0), to = std::min(end, k.y1);
        if (from >= to) return;
        const std::uint64_t stride = std::uint64_t{shape_.upright.width} * 3, kept = std::uint64_t{k.width()} * 3;
        band_.resize((to - from) * kept);
        // Row y lies at y - first in the incoming band but at y - from in the packed one. A crop
        // starting at column 100 skips 300 bytes of each row. The result has no gaps, since the
        // next steps reckon with the cropped width as the row length.
        for (std::uint32_t y = from; y < to; ++y)
            std::memcpy(band_.data() + (y - from) * kept, rows + (y - first) * stride + std::uint64_t{k.x0} * 3, kept);
        pass(band_.data(), to - from);
    }

private:
    void pass(const std::uint8_t* rows, std::uint32_t count) {
        if (!resampler_) return next_.take(rows, count);
        // The resampler gives out finished rows singly through the callback, so FittedRows sees
        // them one at a time, in contrast to the bands of the unshrunk path.
        resampler_->push(rows, count, [this](const std::uint8_t* row) { next_.take(row, 1); });
    }

    const RowsShape& shape_;
    FittedRows& next_;
    std::optional<imaging::RowResampler> resampler_;
    std::uint32_t row_ = 0;
    std::vector<std::uint8_t> band_;
};

// Decodes every row: straight on when the file is upright, else into the upright picture.
ImageResult<void> decode_rows(imaging::JpegRowDecoder& decoder, const RowsShape& shape, RgbImage& upright,
                              UprightRows& next) {
    std::vector<std::uint8_t> band(std::uint64_t{kBandRows} * shape.decoded.width * 3);
    while (decoder.rows_read() < shape.decoded.height) {
        // Taken before the read moves the counter on: it is the band's first row in the decoded
        // picture, which place_oriented_rows needs to find the target pixels.
        const std::uint32_t first = decoder.rows_read();
        auto got = decoder.read(band.data(), kBandRows);
        if (!got) return Err<imaging::ImageError>{std::move(got).error()};
        // A read without rows would repeat without progress, so the loop ends and decoder.finish()
        // gives the verdict.
        if (*got == 0) break;
        if (shape.holds_upright())
            imaging::place_oriented_rows(band.data(), shape.decoded.width, shape.decoded.height, first, *got,
                                         shape.upright_turn, upright);
        else
            next.take(band.data(), *got);
    }
    return decoder.finish();
}

// Builds the chain from its end, since each stage refers to the next: encoder, FittedRows,
// UprightRows, then the decoder drives them. The file is taken by value so that its bytes can be
// released before the second half of the work.
ImageResult<std::vector<std::uint8_t>> encode_by_rows(std::vector<std::uint8_t> file, const std::string& path,
                                                      const Edit& edit, std::uint32_t max, std::uint16_t rotate,
                                                      std::int32_t quality, ExportMetadataMode mode) {
    auto header = imaging::read_jpeg_header(file);
    if (!header) return Err<imaging::ImageError>{std::move(header).error()};
    std::optional<imaging::JpegRowDecoder> decoder;
    if (auto opened = imaging::JpegRowDecoder::open(file, decode_target(edit, max, *header)); opened)
        decoder.emplace(std::move(opened).value());
    else
        return Err<imaging::ImageError>{std::move(opened).error()};

    // The sizes come from the opened decoder, not the header, because it may already have scaled
    // the picture down.
    const RowsShape shape =
        rows_shape({decoder->width(), decoder->height()}, imaging::read_exif_orientation(file), edit, max, rotate);
    const int q = export_jpeg_quality(quality);
    // The segment is given the exported size, so it can only be made once the shape is known.
    const auto segment = export_exif_segment(path, shape.exported.width, shape.exported.height, mode);
    auto encoder = imaging::JpegRowEncoder::start(shape.exported.width, shape.exported.height, q, segment,
                                                  export_jpeg_bytes_estimate(shape.exported, q));
    if (!encoder) return Err<imaging::ImageError>{std::move(encoder).error()};

    const std::optional<TonePass> tone = TonePass::prepare(edit);
    FittedRows fitted(shape, tone, *encoder);
    UprightRows upright_rows(shape, fitted);
    RgbImage upright;
    if (shape.holds_upright()) upright = picture_of(shape.upright);
    if (auto decoded = decode_rows(*decoder, shape, upright, upright_rows); !decoded)
        return Err<imaging::ImageError>{std::move(decoded).error()};
    // The decoder was opened on the file's bytes, so it goes before they do.
    decoder.reset();
    file = {};  // decoded: the file's bytes are no longer needed

    // With a held upright picture the decoding has sent no rows on yet, so crop, shrink and tone
    // run now. When the rotation reads that picture directly this pass is skipped, and finish does
    // the rest. Otherwise the picture is freed before finish starts.
    if (shape.holds_upright() && !shape.turns_upright()) {
        const std::uint64_t stride = std::uint64_t{shape.upright.width} * 3;
        for (std::uint32_t y = 0; y < shape.upright.height; y += kBandRows)
            upright_rows.take(upright.pixels.data() + y * stride, std::min(kBandRows, shape.upright.height - y));
        upright = RgbImage{};
    }
    // Must come before the encoder's own finish, as the rotated rows are only written here.
    if (auto status = fitted.finish(&upright); !status) return Err<imaging::ImageError>{std::move(status).error()};
    return encoder->finish();
}

}  // namespace

// Works out the same RowsShape as the export without decoding and adds a part for each buffer its
// predicates call for; a new buffer in the export needs its term here. The parts are summed as if
// held together, although the file and the decoder are released before the rotation.
std::optional<std::uint64_t> rows_export_bytes(const std::string& path, const Edit& edit, std::uint32_t max,
                                               std::uint16_t rotate, std::int32_t quality) {
    const auto head = imaging::read_jpeg_head(path);
    if (!head) return std::nullopt;
    const imaging::JpegHeader* header = &head->header;
    const imaging::ScaleFactor f =
        imaging::jpeg_scale_for_target(header->width, header->height, decode_target(edit, max, *header));
    const Size decoded{static_cast<std::uint32_t>(imaging::jpeg_scaled_side(header->width, f)),
                       static_cast<std::uint32_t>(imaging::jpeg_scaled_side(header->height, f))};
    const RowsShape shape = rows_shape(decoded, imaging::read_exif_orientation(head->bytes), edit, max, rotate);
    // A frame that cannot be scanned adds 0 for coefficients instead of refusing the estimate.
    const auto frame = imaging::scan_jpeg_frame(head->bytes);

    std::uint64_t bytes = head->file_size;
    bytes += imaging::JpegRowDecoder::held_bytes(header->width, decoded.width, frame ? frame->coefficient_bytes : 0);
    // For a decoded width of 4000 this is 16 x 4000 x 3 x 2 = 384,000 bytes.
    bytes += std::uint64_t{kBandRows} * decoded.width * 3 * 2;  // decoded and cropped bands
    if (shape.holds_upright()) bytes += bytes_of(shape.upright);
    if (shape.shrinks) bytes += imaging::RowResampler::held_bytes(shape.cropped, shape.fitted);
    if (shape.holds_fitted()) bytes += bytes_of(shape.fitted);
    bytes += imaging::JpegRowEncoder::held_bytes(shape.exported.width);
    bytes += std::uint64_t{kBandRows} * shape.exported.width * 3 * 2;  // turned and toned bands
    bytes += export_jpeg_bytes_estimate(shape.exported, export_jpeg_quality(quality)) + kExifRoom;
    return bytes;
}

std::optional<Status> export_photo_by_rows(const ExportStaging& target, const std::string& path, const Edit& edit,
                                           std::uint32_t max, std::uint16_t rotate, std::int32_t quality,
                                           ExportMetadataMode mode) {
    auto file = imaging::read_whole_file(path, media::ReadClass::interactive);
    if (!file) return Status(err(file.error()));
    // Only the first bytes decide whether the other road is taken. A file that begins as a JPEG
    // but fails to decode is a final error, and so is one that cannot be read.
    if (!starts_as_jpeg(*file)) return std::nullopt;
    auto jpeg = encode_by_rows(std::move(file).value(), path, edit, max, rotate, quality, mode);
    if (!jpeg) return Status(err(jpeg.error().text()));
    // The target is first touched here, with the JPEG complete in memory, so a failed decode or
    // encode leaves nothing there to remove.
    return write_export_file(target, path, *jpeg);
}

}  // namespace kestil::edit
