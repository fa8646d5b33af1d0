// The application's one configuration record, its nested parts and their defaults.
// Member initialisers are the defaults, so a value-initialised record is the default record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestil::app {

// Order of the grid. The numbering is the declaration order; the JSON form is the word.
enum class MediaSort : std::uint8_t { TakenAt = 0, Added = 1, Filename = 2, Size = 3, Rating = 4 };

std::string_view media_sort_word(MediaSort sort);
std::optional<MediaSort> media_sort_from_word(std::string_view word);

struct SlideshowOptions {
    std::uint32_t interval_seconds = 5;
    bool loop = true;
    bool show_caption = true;
    bool transition = true;
    bool operator==(const SlideshowOptions&) const = default;
};

// One print size: two lengths in centimetres.
using PrintSize = std::pair<double, double>;

std::vector<PrintSize> default_print_sizes();

struct PrintOptions {
    std::vector<PrintSize> sizes_cm = default_print_sizes();
    bool high_quality_preview = false;
    bool full_resolution = false;
    bool lanczos8 = false;
    bool operator==(const PrintOptions&) const = default;
};

struct UiOptions {
    bool effects = true;
    bool help_tags = true;
    bool single_click_exit = false;
    std::string skin = "blue";
    std::string thumbnail_label = "none";
    MediaSort media_sort = MediaSort::TakenAt;
    bool reverse_sort = false;
    bool operator==(const UiOptions&) const = default;
};

// The file-format switches. `tiff`, `heif`, `raw` and `video` are group switches over
// several extensions (see formats.h).
struct FormatOptions {
    bool jpg = true, jpeg = true, jpe = true, bmp = true, gif = true, png = true, tga = true, psd = true;
    bool tiff = true, tif = true, tiff_ext = true, webp = true, heif = true, heic = true, heif_ext = true;
    bool raw = true, cr2 = true, cr3 = true, nef = true, arw = true, dng = true, orf = true, rw2 = true,
         raf = true;
    bool video = true, mp4 = true, mov = true, m4v = true, avi = true, mkv = true, mts = true, m2ts = true,
         video_3gp = true, wmv = true;
    bool operator==(const FormatOptions&) const = default;
};

// The switches by name, in declaration order (the JSON member order and array position).
struct FormatField {
    std::string_view name;
    bool FormatOptions::*member;
};
extern const std::array<FormatField, 34> kFormatFields;

struct AppOptions {
    std::uint32_t schema_version = 1;
    std::string locale = "ja";
    bool setup_started = false;
    bool setup_completed = false;
    std::vector<std::string> setup_pending_roots;
    bool scan_photos = true;
    bool auto_tag_on_first_scan = false;
    std::vector<std::string> auto_tag_pending_roots;
    bool fast_index_preferred = false;
    bool detect_duplicates = true;
    std::string update_policy = "automatic";
    SlideshowOptions slideshow;
    PrintOptions printing;
    UiOptions ui;
    FormatOptions formats;
    bool face_detection_enabled = true;
    bool face_suggestions_enabled = true;
    std::uint8_t face_group_threshold = 75;
    std::uint8_t face_suggestion_threshold = 85;
    bool search_tag_suggestions = true;
    // Roots whose first-scan suggestions wait to be reviewed (kept until reviewed or dismissed).
    std::vector<std::string> auto_tag_review_roots;
    bool operator==(const AppOptions&) const = default;
};

AppOptions default_app_options();
UiOptions default_ui_options();

// An independent copy. The record is a value type, so this is its copy; the name marks the
// places that take a snapshot of the live record.
inline AppOptions copy_app_options(const AppOptions& options) { return options; }

// Compact JSON: every field in declaration order, nested records as objects, print sizes as
// pairs of floats written with a decimal point, the sort as its word.
std::string serialize_app_options(const AppOptions& options);

}  // namespace kestil::app
