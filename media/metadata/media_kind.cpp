// Photo or video, from the media-formats table.
#include "media/metadata/media_kind.h"

#include "common/file_extension.h"
#include "common/media_formats.h"

namespace kestil::media {

// Looks the extension up in the shared formats table, whose video flag decides the kind; a path is
// first cut down to its lower-cased extension and then takes the same route.
std::optional<MediaKind> media_kind_of_lowercase_extension(std::string_view ext) {
    const formats::MediaFormat* format = formats::media_format_of_extension(ext);
    if (format == nullptr) return std::nullopt;
    return format->video ? MediaKind::video : MediaKind::photo;
}

std::optional<MediaKind> media_kind_by_extension(std::string_view path) {
    return media_kind_of_lowercase_extension(file_extension_lower(path));
}

}  // namespace kestil::media
