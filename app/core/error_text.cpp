// Error texts of the commands, and the downscaled JPEG of the media protocol.
#include "app/core/error_text.h"

#include "common/i18n.h"
#include "media/imaging/render_media.h"

namespace kestil::app {

std::string translate_io_error_key(std::string_view key, const std::error_code&) {
    return i18n::translate(i18n::process_locale_code(), key);
}

imaging::ImageResult<std::optional<std::vector<std::uint8_t>>> scaled_media_jpeg(std::uint32_t max,
                                                                                 std::vector<std::uint8_t> bytes) {
    // Taken by value, so the file's bytes are freed on return whatever the answer.
    return imaging::downscale_jpeg(bytes, max);
}

}  // namespace kestil::app
