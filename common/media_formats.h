// The media formats the library knows, one row per file extension: its kind, whether it is a
// camera RAW, the option switch of its own and the group switch over it. The scan, the sidecar
// classification, the filter SQL, the options and the thumbnail code all read this one table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestil::formats {

// The group switches of the options; an extension is taken in only while its own switch and its
// group's are on.
enum class FormatGroup : std::uint8_t { none, tiff, heif, raw, video };

struct MediaFormat {
    std::string_view extension;  // lower case, without the dot
    std::string_view option;     // the name of its own switch in the options
    FormatGroup group = FormatGroup::none;
    bool video = false;          // a video; every other row is a photo
    bool raw = false;            // a camera RAW (decoded through LibRaw)

    // Pictures the in-process decoders read directly (neither TIFF, HEIF, RAW nor video).
    bool plain_picture() const { return !video && group == FormatGroup::none; }
    // Whether the page's format filter may switch it off (JPEG never is).
    bool excludable() const { return extension != "jpg" && extension != "jpeg" && extension != "jpe"; }
};

// In the scanner's order: the order of the list of enabled extensions.
extern const std::array<MediaFormat, 30> kMediaFormats;

// The row of an extension already lower-cased (as file_extension_lower gives it); null when
// the extension is not a media format (and for "").
const MediaFormat* media_format_of_extension(std::string_view lower_extension);

// The row of a file by its extension, compared after ASCII lower-casing; null when none.
const MediaFormat* media_format_of_path(std::string_view path);

// The option name of a group switch ("tiff", "heif", "raw", "video"); "" for none.
std::string_view group_option(FormatGroup group);

}  // namespace kestil::formats
