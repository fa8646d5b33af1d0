// The table of media formats.
#include "common/media_formats.h"

#include <string>

#include "common/file_extension.h"

namespace kestil::formats {

using G = FormatGroup;

// Own switches and group switches need distinct names: "heif" and "tiff" are the group options, so
// the extensions of the same spelling use "heif_ext" and "tiff_ext". The array size must change
// with the rows: too many do not compile, too few leave rows with an empty extension at the end.
const std::array<MediaFormat, 30> kMediaFormats = {{
    {"jpg", "jpg", G::none, false, false},        {"jpeg", "jpeg", G::none, false, false},
    {"jpe", "jpe", G::none, false, false},        {"png", "png", G::none, false, false},
    {"gif", "gif", G::none, false, false},        {"bmp", "bmp", G::none, false, false},
    {"webp", "webp", G::none, false, false},      {"tga", "tga", G::none, false, false},
    {"psd", "psd", G::none, false, false},        {"heic", "heic", G::heif, false, false},
    {"heif", "heif_ext", G::heif, false, false},  {"tif", "tif", G::tiff, false, false},
    {"tiff", "tiff_ext", G::tiff, false, false},  {"cr2", "cr2", G::raw, false, true},
    {"cr3", "cr3", G::raw, false, true},          {"nef", "nef", G::raw, false, true},
    {"arw", "arw", G::raw, false, true},          {"dng", "dng", G::raw, false, true},
    {"orf", "orf", G::raw, false, true},          {"rw2", "rw2", G::raw, false, true},
    {"raf", "raf", G::raw, false, true},          {"mp4", "mp4", G::video, true, false},
    {"mov", "mov", G::video, true, false},        {"m4v", "m4v", G::video, true, false},
    {"avi", "avi", G::video, true, false},        {"mkv", "mkv", G::video, true, false},
    {"mts", "mts", G::video, true, false},        {"m2ts", "m2ts", G::video, true, false},
    {"3gp", "video_3gp", G::video, true, false},  {"wmv", "wmv", G::video, true, false},
}};

// Compares exactly, so "JPG" finds nothing while "jpg" does. The pointer refers into the static
// table: it stays valid and must not be freed.
const MediaFormat* media_format_of_extension(std::string_view lower_extension) {
    // Keeps a file without an extension from matching a row whose extension is empty.
    if (lower_extension.empty()) return nullptr;
    for (const MediaFormat& f : kMediaFormats)
        if (f.extension == lower_extension) return &f;
    return nullptr;
}

// Lower-cases the extension first, which the exact comparison in the table search depends on.
const MediaFormat* media_format_of_path(std::string_view path) {
    return media_format_of_extension(file_extension_lower(path));
}

// A new group needs a case here; without one it falls through to the final return and looks like a
// format with no group switch.
std::string_view group_option(FormatGroup group) {
    switch (group) {
        case G::none: return "";
        case G::tiff: return "tiff";
        case G::heif: return "heif";
        case G::raw: return "raw";
        case G::video: return "video";
    }
    return "";
}

}  // namespace kestil::formats
