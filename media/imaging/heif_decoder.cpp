// HEIF and AVIF through libheif in process: the primary picture, with the file's own rotation,
// mirroring and crop applied by the library, converted to 8-bit interleaved RGB.
#include <cstring>
#include <libheif/heif.h>
#include <memory>
#include <mutex>
#include <string>

#include "media/imaging/decoders.h"

namespace kestil::imaging {
namespace {

// Decodes the primary picture of a HEIF or AVIF file into tightly packed RGB rows. The work runs
// through a chain of libheif objects, from context to picture handle to decoded image, each owned
// by a unique_ptr with one of these deleters, so an early return releases what was made so far.
// The size is tested on the handle, before the costly decode, and the layout of the result is
// tested again before its rows are copied out.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Sorts libheif's codes into the kinds callers tell apart: lack of memory is a limit, an unknown
// file type or feature is unsupported, and the rest counts as broken data.
ImageError heif_failure(const heif_error& e) {
    const std::string text = std::string("HEIF: ") + (e.message ? e.message : "unknown error");
    switch (e.code) {
        case heif_error_Memory_allocation_error: return ImageError(ImageErrorKind::Limits, text);
        case heif_error_Unsupported_filetype:
        case heif_error_Unsupported_feature: return ImageError(ImageErrorKind::Unsupported, text);
        default: return ImageError(ImageErrorKind::Decoding, text);
    }
}

// Decoders may run on several threads at once; call_once makes the others wait until the first has
// finished the initialisation.
void init_library_once() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

}  // namespace

ImageResult<RgbImage> decode_heif(std::span<const std::uint8_t> bytes) {
    init_library_once();
    std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return image_err(ImageErrorKind::Limits, "HEIF: out of memory");
    // The context keeps pointing into bytes, so the caller's buffer must stay unchanged until this
    // function returns and ctx is freed.
    heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) return Err<ImageError>{heif_failure(e)};

    heif_image_handle* raw_handle = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
    // Takes ownership before the error is looked at, so a handle given along with an error is
    // still released. A null one is fine, as unique_ptr does not call its deleter on null.
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);
    if (e.code != heif_error_Ok) return Err<ImageError>{heif_failure(e)};

    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    // Room for the decoder's planes and the RGB conversion of the whole picture.
    if (w <= 0 || h <= 0 || !within_decode_limit(w, h, 4)) {
        return image_err(ImageErrorKind::Limits, "HEIF picture of " + std::to_string(w) + " x " +
                                                     std::to_string(h) + " exceeds the decoding limit");
    }

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return image_err(ImageErrorKind::Limits, "HEIF: out of memory");
    // Pictures with more than 8 bits a channel are brought down to 8, which the interleaved RGB
    // layout asked for below needs.
    options->convert_hdr_to_8bit = 1;
    heif_image* raw_image = nullptr;
    e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
    std::unique_ptr<heif_image, ImageDeleter> decoded(raw_image);
    if (e.code != heif_error_Ok) return Err<ImageError>{heif_failure(e)};

    // The sizes are taken afresh from the decoded image, because the output buffer and the copy
    // must match the plane that is really there.
    const int out_w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int out_h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    // The stride test guarantees that each row holds out_w * 3 readable bytes, which the memcpy
    // below relies on.
    if (!plane || out_w <= 0 || out_h <= 0 || stride < out_w * 3 ||
        heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8) {
        return image_err(ImageErrorKind::Unsupported, "HEIF: decoder gave no 8-bit RGB picture");
    }
    RgbImage image;
    image.width = static_cast<std::uint32_t>(out_w);
    image.height = static_cast<std::uint32_t>(out_h);
    image.pixels.resize(std::uint64_t(out_w) * out_h * 3);
    // Copied row by row because the library may pad its rows. With a width of 101 and a stride of
    // 304, row 2 starts at byte 608 of the plane but at 606 of the output.
    for (int y = 0; y < out_h; ++y) {
        std::memcpy(image.pixels.data() + std::uint64_t(y) * out_w * 3, plane + std::uint64_t(y) * stride,
                    std::size_t(out_w) * 3);
    }
    return image;
}

}  // namespace kestil::imaging
