// Extension predicates over file names; the lists are fixed by the formats the decoders read.
#include "indexer/imaging/extensions.h"

#include <algorithm>
#include <initializer_list>

#include "common/path_key.h"
#include "indexer/imaging/frame_source.h"
#include "indexer/metadata/media_kind.h"

namespace kestil::imaging {
namespace {

// Answers questions about a file name by lower-casing the text after its last dot and searching
// fixed lists. The list predicates share this lookup, in which a missing extension matches
// nothing, so list entries must be lower case and carry no dot. Video is decided by the indexer's
// media kind instead, and the thumbnail check combines the other answers.
bool extension_in(std::string_view path, std::initializer_list<std::string_view> list) {
    const std::string ext = file_extension_lower(path);
    return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

std::string file_extension_lower(std::string_view path) {
    const std::string name = file_name(path);
    if (name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension: ".nef" gives nothing, while
    // "a.b.NEF" gives "nef".
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return {};
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return ext;
}

bool is_raw_extension(std::string_view path) {
    return extension_in(path, {"cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"});
}

bool is_video_extension(std::string_view path) {
    return indexer::media_kind_by_extension(path) == indexer::MediaKind::video;
}

bool is_heif_extension(std::string_view path) { return extension_in(path, {"heic", "heif"}); }

bool is_heif_or_video_extension(std::string_view path) {
    return is_heif_extension(path) || is_video_extension(path);
}

bool is_thumbnailable_image(std::string_view path) {
    if (extension_in(path, {"jpeg", "webp", "jpg", "jpe", "png", "gif", "bmp", "tga", "psd"})) return true;
    if (is_raw_extension(path)) return true;
    // HEIF is decoded in process; only videos still need the external frame source.
    if (is_heif_extension(path)) return true;
    // Tested last, so the frame source is consulted only for videos.
    if (is_video_extension(path)) return frame_source()->located();
    return false;
}

}  // namespace kestil::imaging
