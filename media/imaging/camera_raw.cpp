// Camera RAW through LibRaw. LibRaw keeps its state in one large object; it reports failures as codes,
// and only allocation may throw, which is caught here at the library boundary.
#include "media/imaging/camera_raw.h"

#include <libraw/libraw.h>
#include <memory>
#include <new>
#include <string>

#include "common/i18n.h"
#include "media/imaging/file_read.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "media/imaging/resize.h"

namespace kestil::imaging {
namespace {

// Gets a small upright picture out of a RAW file held in memory. Both public entry points end in
// raw_picture, which opens the data, tries the embedded preview, falls back to developing the
// sensor data, and scales whichever picture results. LibRaw's result codes become ImageError on
// the way, and its C++ exceptions stop in raw_picture. Bitmaps LibRaw hands out are owned by
// Processed, so they are released on every return path.
struct ProcessedDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using Processed = std::unique_ptr<libraw_processed_image_t, ProcessedDeleter>;

// Replaces LibRaw's default handler, which prints to stderr; failures are taken from the return
// codes instead.
void ignore_data_error(void*, const char*, const int) {}

ImageError raw_error(int code) {
    const std::string text = std::string("RAW: ") + libraw_strerror(code);
    // The kind separates files this decoder can't handle from pictures that are too big and from
    // damaged data; a code not listed counts as damaged data.
    switch (code) {
        case LIBRAW_FILE_UNSUPPORTED:
        case LIBRAW_NO_THUMBNAIL:
        case LIBRAW_UNSUPPORTED_THUMBNAIL: return ImageError(ImageErrorKind::Unsupported, text);
        case LIBRAW_UNSUFFICIENT_MEMORY:
        case LIBRAW_MEMPOOL_OVERFLOW:
        case LIBRAW_TOO_BIG: return ImageError(ImageErrorKind::Limits, text);
        // LibRaw reads from the bytes in memory here: its I/O error is data that ends too soon.
        case LIBRAW_IO_ERROR: return ImageError(ImageErrorKind::Decoding, text);
        default: return ImageError(ImageErrorKind::Decoding, text);
    }
}

ImageError too_large(std::uint64_t w, std::uint64_t h) {
    return ImageError(ImageErrorKind::Limits, "RAW picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                                  " exceeds the decoding limit");
}

// An 8-bit bitmap of LibRaw as RgbImage (grey expanded).
ImageResult<RgbImage> from_bitmap(const libraw_processed_image_t& p) {
    if (p.bits != 8 || (p.colors != 3 && p.colors != 1) || p.width == 0 || p.height == 0) {
        return image_err(ImageErrorKind::Unsupported, "RAW: unsupported bitmap layout");
    }
    // Widened before multiplying, as the product of two 16-bit sides can overflow an int.
    const std::uint64_t count = std::uint64_t{p.width} * p.height;
    // Checked before the copy loop, which reads count x colors bytes: a 160 x 120 colour bitmap
    // needs 57600.
    if (p.data_size < count * p.colors) return image_err(ImageErrorKind::Decoding, "RAW: short bitmap");
    RgbImage image;
    image.width = p.width;
    image.height = p.height;
    image.pixels.resize(count * 3);
    for (std::uint64_t i = 0; i < count; ++i) {
        // A grey bitmap has one byte per pixel, so byte i is written to all three channels.
        for (int c = 0; c < 3; ++c) image.pixels[i * 3 + c] = p.data[p.colors == 3 ? i * 3 + c : i];
    }
    return image;
}

// Uses the thumbnail stored in the file, which is either a JPEG or a plain bitmap. Any error
// returned here makes raw_picture try the development instead.
ImageResult<RgbImage> embedded_preview(LibRaw& raw, std::uint32_t size) {
    const auto& thumb = raw.imgdata.thumbnail;
    // The declared size is tested before unpack_thumb so that an oversized bitmap is refused
    // before it is loaded.
    if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP && !within_decode_limit(thumb.twidth, thumb.theight, 3)) {
        return Err<ImageError>{too_large(thumb.twidth, thumb.theight)};
    }
    if (const int rc = raw.unpack_thumb(); rc != LIBRAW_SUCCESS) return Err<ImageError>{raw_error(rc)};
    int rc = LIBRAW_SUCCESS;
    Processed p(raw.dcraw_make_mem_thumb(&rc));
    // A null result may come with a success code; a real error code is put in its place so that
    // the message doesn't report success.
    if (!p) return Err<ImageError>{raw_error(rc == LIBRAW_SUCCESS ? LIBRAW_UNSUPPORTED_THUMBNAIL : rc)};
    ImageResult<RgbImage> picture = p->type == LIBRAW_IMAGE_JPEG
                                        ? decode_jpeg_turbo(std::span<const std::uint8_t>(p->data, p->data_size), size)
                                        : from_bitmap(*p);
    if (!picture) return picture;
    // The preview is turned here by the file's flip, whereas the developed picture comes from
    // LibRaw already turned and must not be turned again.
    return apply_exif_orientation(std::move(picture).value(), orientation_from_raw_flip(raw.imgdata.sizes.flip));
}

// Develops the sensor data itself. The steps must run in this order: limit check, parameters,
// unpack, dcraw_process, then the copy into a bitmap.
ImageResult<RgbImage> half_size_development(LibRaw& raw) {
    const std::uint64_t w = raw.imgdata.sizes.iwidth, h = raw.imgdata.sizes.iheight;
    // The halved sides are rounded up, so 6001 pixels count as 3001.
    if (!within_decode_limit((w + 1) / 2, (h + 1) / 2, 8)) return Err<ImageError>{too_large(w, h)};
    raw.imgdata.params.half_size = 1;
    raw.imgdata.params.use_camera_wb = 1;
    // from_bitmap refuses anything but 8 bits per sample.
    raw.imgdata.params.output_bps = 8;
    if (const int rc = raw.unpack(); rc != LIBRAW_SUCCESS) return Err<ImageError>{raw_error(rc)};
    if (const int rc = raw.dcraw_process(); rc != LIBRAW_SUCCESS) return Err<ImageError>{raw_error(rc)};
    int rc = LIBRAW_SUCCESS;
    Processed p(raw.dcraw_make_mem_image(&rc));  // already turned by the file's flip
    if (!p) return Err<ImageError>{raw_error(rc == LIBRAW_SUCCESS ? LIBRAW_UNSPECIFIED_ERROR : rc)};
    return from_bitmap(*p);
}

// open receives the configured LibRaw object and returns a LibRaw code. The object lives only
// during this call, so the data it reads from must last just as long.
template <class Open>
ImageResult<RgbImage> raw_picture(std::uint32_t size, Open open) {
    if (size < 1 || size > 4096) return image_err(ImageErrorKind::Message, i18n::tr("shell.maxSizeInvalid"));
    try {
        // Kept on the heap because the object is too big for a small thread stack.
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        raw->set_dataerror_handler(ignore_data_error, nullptr);
        // The limit is in bytes and LibRaw wants megabytes, hence the shift by 20.
        raw->imgdata.params.max_raw_memory_mb = static_cast<unsigned>(kMaxDecodedBytes >> 20);
        if (const int rc = open(*raw); rc != LIBRAW_SUCCESS) return Err<ImageError>{raw_error(rc)};
        ImageResult<RgbImage> picture = embedded_preview(*raw, size);
        // Every preview failure leads here, a size limit included. The preview's error is
        // overwritten, so callers see the development's error when both fail.
        if (!picture) picture = half_size_development(*raw);
        if (!picture) return picture;
        return resize_rgb(std::move(picture).value(), size);
    } catch (const std::bad_alloc&) {
        return image_err(ImageErrorKind::Limits, "RAW: out of memory");
    } catch (...) {
        return image_err(ImageErrorKind::Decoding, "RAW: decoder failed");
    }
}

}  // namespace

// The flip is a set of bits: 1 mirrors left to right, 2 mirrors top to bottom, 4 swaps rows and
// columns. So 3 is a half turn, and 6 a quarter turn clockwise. 0 and unknown values mean upright.
std::uint16_t orientation_from_raw_flip(int flip) {
    switch (flip) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 3;
        case 4: return 5;
        case 5: return 8;
        case 6: return 6;
        case 7: return 7;
        default: return 1;
    }
}

ImageResult<RgbImage> camera_raw_picture(std::string_view path, std::uint32_t size, media::ReadClass cls) {
    // Tested again in raw_picture for callers that bring their own bytes; testing it here avoids
    // reading a file for a size that will be refused.
    if (size < 1 || size > 4096) return image_err(ImageErrorKind::Message, i18n::tr("shell.maxSizeInvalid"));
    // LibRaw reads lazily; reading the file at once keeps every disk read inside the permit.
    auto bytes = read_whole_file(path, cls);
    if (!bytes) return image_err(ImageErrorKind::Io, bytes.error());
    return camera_raw_picture_from_bytes(*bytes, size);
}

ImageResult<RgbImage> camera_raw_picture_from_bytes(std::span<const std::uint8_t> bytes, std::uint32_t size) {
    // LibRaw reads from this buffer without copying it, so the bytes must stay valid until
    // raw_picture returns.
    return raw_picture(size, [&](LibRaw& raw) {
        return raw.open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    });
}

}  // namespace kestil::imaging
