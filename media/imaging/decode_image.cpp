// Decoder dispatch by sniffed content and extension.
#include "media/imaging/decode_image.h"

#include <cstring>
#include <limits>

#include "common/file_extension.h"
#include "common/i18n.h"
#include "media/imaging/decoders.h"
#include "media/imaging/extensions.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/media_format.h"

namespace kestil::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Picks a decoder by comparing leading bytes with known signatures, and lets the file extension
// decide only where the content leaves room for it. decode_image_file settles JPEG, Photoshop and
// TGA first and leaves the rest to decode_by_content. has_picture_signature answers a separate
// question and decodes nothing.
bool begins(Bytes d, std::string_view sig) {
    return d.size() >= sig.size() && std::memcmp(d.data(), sig.data(), sig.size()) == 0;
}

// Bytes 4 to 7 hold the RIFF size, which varies, so they are not compared.
bool is_webp(Bytes d) { return d.size() >= 12 && begins(d, "RIFF") && std::memcmp(d.data() + 8, "WEBP", 4) == 0; }

ImageResult<RgbImage> wrap_failure(ImageResult<RgbImage> result) {
    if (result) return result;
    return Err<ImageError>{std::move(result).error().wrapped(ImageErrorKind::Message, i18n::tr("thumb.image_decode_failed"))};
}

}  // namespace

ImageResult<RgbImage> decode_by_content(Bytes bytes) {
    if (begins(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes);
    if (begins(bytes, "GIF87a") || begins(bytes, "GIF89a")) return decode_gif(bytes);
    if (is_webp(bytes)) return decode_webp(bytes);
    if (begins(bytes, "BM")) return decode_bmp(bytes);
    if (begins(bytes, "\xFF\xD8\xFF")) return decode_jpeg_turbo(bytes, std::numeric_limits<std::uint32_t>::max());
    return image_err(ImageErrorKind::Unsupported, "unsupported image format");
}

ImageResult<RgbImage> decode_image_file(Bytes bytes, std::string_view path) {
    const MediaFormat f = sniff_media_format(bytes);
    const std::string e = file_extension_lower(path);
    if (f == MediaFormat::Jpeg) return decode_jpeg_turbo(bytes, kThumbnailSide);
    // Relies on the order of the MediaFormat enumerators: the extension counts only for values
    // declared after Tiff. Reordering the enum changes which decoder runs.
    const bool after_tiff = f > MediaFormat::Tiff;
    if (f == MediaFormat::Psd || (after_tiff && e == "psd")) return decode_psd(bytes);
    // TGA has no signature at its start, so the extension has to select it.
    if (after_tiff && e == "tga") return wrap_failure(decode_tga(bytes));
    return wrap_failure(decode_by_content(bytes));
}

bool has_picture_signature(Bytes d) {
    if (begins(d, "\x89PNG\r\n\x1a\n") || begins(d, "\xFF\xD8\xFF") || begins(d, "GIF87a") || begins(d, "GIF89a")) {
        return true;
    }
    // The explicit lengths are needed because of the zero bytes: built from the bare literal, the
    // second view would end after "MM".
    if (is_webp(d) || begins(d, std::string_view("II*\0", 4)) || begins(d, std::string_view("MM\0*", 4))) return true;
    if (begins(d, "BM")) return true;
    static constexpr std::string_view kTgaFooter("TRUEVISION-XFILE.\0", 18);
    // A version 2 footer is 26 bytes long and ends with this 18-byte signature, its final zero
    // included.
    return d.size() >= 26 && std::memcmp(d.data() + d.size() - kTgaFooter.size(), kTgaFooter.data(), kTgaFooter.size()) == 0;
}

}  // namespace kestil::imaging
