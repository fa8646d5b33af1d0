// Preparing one print image.
#include "edit/print/print_image.h"

#include <algorithm>

#include "common/i18n.h"
#include "edit/export/photo_export_file.h"
#include "edit/model/edit_reader.h"
#include "edit/render/render_edit.h"
#include "library/db.h"
#include "library/store/media/render_sources.h"
#include "media/imaging/jpeg_full_chroma.h"
#include "media/imaging/orientation.h"
#include "media/imaging/resize.h"

namespace kestil::edit {

namespace {

using imaging::RgbImage;
using Bytes = std::vector<std::uint8_t>;

std::string fetch_failed(const std::string& error) { return i18n::tr("printing.fetch_photo_failed", {{"error", error}}); }

// The database connection and its reader live only inside this function and the row is moved out,
// so nothing stays open while a request waits for the render lock. A missing row is reported
// through the same wrapper as a failed prepare or read; only a database that will not open keeps
// its own words.
Result<store::media::RenderSource> read_print_source(const std::string& library_db, std::int64_t media_id) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    auto reader = store::media::RenderSourceReader::prepare(*conn);
    if (!reader) return err(fetch_failed(reader.error().text()));
    auto row = reader->read(media_id);
    if (!row) return err(fetch_failed(row.error().text()));
    if (!*row) return err(fetch_failed(db::kNoRowsText));
    return std::move(**row);
}

// Never enlarges: a picture within the side keeps its size.
Result<RgbImage> fit_to_side(RgbImage image, std::uint32_t side, bool lanczos8) {
    // A side equal to the limit also returns here, so the resampler runs only when there is
    // something to shrink.
    if (std::max(image.width, image.height) <= side) return image;
    const imaging::Size size = imaging::scaled_size(image.width, image.height, side);
    const auto& filter = lanczos8 ? imaging::kLanczos8Filter : imaging::kLanczos3Filter;
    auto scaled = imaging::resize_rgb_exact(std::move(image), size.width, size.height, filter);
    if (!scaled) return err(scaled.error().text());
    return std::move(scaled).value();
}

// Tells whether the buffer has at least the three bytes a pixel that its sides promise; a longer
// buffer passes. The division comes before the product because w * h * 3 can wrap in 64 bits and
// make a huge picture look small enough. A zero width skips the division and needs no bytes.
bool holds_whole_picture(const RgbImage& image) {
    const std::uint64_t w = image.width, h = image.height;
    if (w != 0 && h > UINT64_MAX / 3 / w) return false;
    return image.pixels.size() >= w * h * 3;
}

// Steps under the render lock: render, turn, scale, encode.
Result<Bytes> prepare_print_jpeg(const store::media::RenderSource& row, const Edit& edit, std::uint32_t side,
                                 bool lanczos8) {
    // For a side of 2048 this asks for 4096, leaving the print filter a picture of up to twice the
    // size to work from.
    auto rendered = render_edit(row.path, edit, print_render_size(side));
    if (!rendered) return err(i18n::tr("printing.prepare_failed", {{"error", rendered.error().text()}}));
    // render_edit leaves the user's rotation out, so it is applied here. A quarter turn swaps the
    // sides but keeps the longer one, so `side` still holds although it came from the unturned
    // sizes.
    RgbImage upright = imaging::apply_exif_orientation(std::move(rendered).value(), rotation_orientation(row.rotate));
    auto fitted = fit_to_side(std::move(upright), side, lanczos8);
    if (!fitted) return err(std::move(fitted).error());
    // The encoder gets the pixels and the sides as separate arguments, so they are checked against
    // each other first.
    if (!holds_whole_picture(*fitted)) return err(i18n::tr("printing.invalid_pixel_data"));
    auto jpeg = media::encode_jpeg_full_chroma(fitted->pixels, fitted->width, fitted->height, kPrintJpegQuality);
    if (!jpeg) return err(i18n::tr("printing.jpeg_failed", {{"error", jpeg.error()}}));
    return std::move(jpeg).value();
}

}  // namespace

// For a stored 6000 x 4000 photo and target 5000 the side is 5000, or 640 for a capped preview. A
// target of 0 counts as 1, and a small photo is never asked for more than its own long side.
std::uint32_t print_side(const PrintRequest& request, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t target = std::clamp<std::uint32_t>(request.target, 1, kPrintLargestSide);
    const std::uint32_t base =
        request.preview && !request.high_quality_preview ? kPrintPreviewCap : std::max(width, height);
    return std::max<std::uint32_t>(1, std::min(base, target));
}

// The doubling is done in 64 bits, since a large 32-bit side would wrap before the limit could
// catch it. Side 2048 gives 4096; side 5000 gives 10000, cut to 8192.
std::uint32_t print_render_size(std::uint32_t side) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{side} * 2, kPrintLargestSide));
}

PoisonLock& print_render_lock() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together, so all callers share one lock.
    static PoisonLock lock;
    return lock;
}

// The row, the video test and the parsing of the edit come before the lock, so a request that
// fails there never waits for another print. A photo without a stored edit goes the same way with
// a default Edit.
Result<Bytes> render_print_image(const std::string& library_db, const PrintRequest& request) {
    auto row = read_print_source(library_db, request.media_id);
    if (!row) return err(std::move(row).error());
    if (row->kind == 1) return err(i18n::tr("printing.video_unsupported"));
    Edit edit;
    if (row->edit) {
        auto parsed = parse_edit(*row->edit);
        if (!parsed) return err(i18n::tr("printing.load_edits_failed", {{"error", parsed.error()}}));
        edit = std::move(parsed).value();
    }
    // Held until the function returns, so it covers the JPEG encoding as well as the render.
    auto guard = print_render_lock().lock();
    if (guard.poisoned()) return err(i18n::tr("printing.state_unavailable"));  // the guard gives it back
    const std::uint32_t side = print_side(request, row->width, row->height);
    return prepare_print_jpeg(*row, edit, side, request.lanczos8);
}

}  // namespace kestil::edit
