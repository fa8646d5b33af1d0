// Defaults and the JSON writing of the options record.
#include "app/options/app_options.h"
#include "app/args/enum_words.h"

#include "common/json_writer.h"

namespace kestil::app {

// Supplies the default options and turns an options record into JSON text. serialize_app_options
// drives one JsonWriter through the whole record and hands it to a helper for each nested part, so
// the order of the calls is the order of the output. The table of format switches ties each JSON
// name to its member, which lets the writer loop over the switches and lets other code find a
// switch by name.
const std::array<FormatField, 34> kFormatFields = {{
    {"jpg", &FormatOptions::jpg},           {"jpeg", &FormatOptions::jpeg},
    {"jpe", &FormatOptions::jpe},           {"bmp", &FormatOptions::bmp},
    {"gif", &FormatOptions::gif},           {"png", &FormatOptions::png},
    {"tga", &FormatOptions::tga},           {"psd", &FormatOptions::psd},
    {"tiff", &FormatOptions::tiff},         {"tif", &FormatOptions::tif},
    {"tiff_ext", &FormatOptions::tiff_ext}, {"webp", &FormatOptions::webp},
    {"heif", &FormatOptions::heif},         {"heic", &FormatOptions::heic},
    {"heif_ext", &FormatOptions::heif_ext}, {"raw", &FormatOptions::raw},
    {"cr2", &FormatOptions::cr2},           {"cr3", &FormatOptions::cr3},
    {"nef", &FormatOptions::nef},           {"arw", &FormatOptions::arw},
    {"dng", &FormatOptions::dng},           {"orf", &FormatOptions::orf},
    {"rw2", &FormatOptions::rw2},           {"raf", &FormatOptions::raf},
    {"video", &FormatOptions::video},       {"mp4", &FormatOptions::mp4},
    {"mov", &FormatOptions::mov},           {"m4v", &FormatOptions::m4v},
    {"avi", &FormatOptions::avi},           {"mkv", &FormatOptions::mkv},
    {"mts", &FormatOptions::mts},           {"m2ts", &FormatOptions::m2ts},
    {"video_3gp", &FormatOptions::video_3gp}, {"wmv", &FormatOptions::wmv},
}};

// The enum value is the index, so the word table must keep the enum's numbering: MediaSort::Size
// is 3 and takes the fourth word. There is no range check; the caller must pass a declared
// enumerator.
std::string_view media_sort_word(MediaSort sort) { return kMediaSortWords[static_cast<std::size_t>(sort)]; }

// The reverse lookup turns the index of an exact match back into the enum, so index 2 gives
// Filename. An unknown word gives none, leaving the caller to choose between an error and a
// default.
std::optional<MediaSort> media_sort_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kMediaSortWords.size(); ++i)
        if (kMediaSortWords[i] == word) return static_cast<MediaSort>(i);
    return std::nullopt;
}

// PrintOptions calls this for its initial value. The order is part of the value: it is written out
// as it stands, and comparing two PrintOptions compares the sizes position by position.
std::vector<PrintSize> default_print_sizes() { return {{5, 8}, {13, 18}, {9, 13}, {20, 25}, {10, 15}}; }

UiOptions default_ui_options() { return UiOptions{}; }

AppOptions default_app_options() {
    AppOptions options;
    options.ui = default_ui_options();
    return options;
}

namespace {

// An empty list still writes its key, with an empty array as the value.
void write_texts(JsonWriter& w, std::string_view name, const std::vector<std::string>& texts) {
    w.key(name).begin_array();
    for (const auto& t : texts) w.string(t);
    w.end_array();
}

void write_slideshow(JsonWriter& w, const SlideshowOptions& s) {
    w.begin_object()
        .field("interval_seconds", std::uint64_t{s.interval_seconds})
        .field("loop", s.loop)
        .field("show_caption", s.show_caption)
        .field("transition", s.transition)
        .end_object();
}

void write_printing(JsonWriter& w, const PrintOptions& p) {
    // The outer array stays open across the loop and must be closed before the next named field.
    // Each size becomes an inner array without names, so only position tells its two lengths
    // apart: {13, 18} gives 13 first, then 18.
    w.begin_object().key("sizes_cm").begin_array();
    for (const auto& [a, b] : p.sizes_cm) w.begin_array().f64(a).f64(b).end_array();
    w.end_array()
        .field("high_quality_preview", p.high_quality_preview)
        .field("full_resolution", p.full_resolution)
        .field("lanczos8", p.lanczos8)
        .end_object();
}

void write_ui(JsonWriter& w, const UiOptions& u) {
    w.begin_object()
        .field("effects", u.effects)
        .field("help_tags", u.help_tags)
        .field("single_click_exit", u.single_click_exit)
        .field("skin", u.skin)
        .field("thumbnail_label", u.thumbnail_label)
        .field("media_sort", media_sort_word(u.media_sort))
        .field("reverse_sort", u.reverse_sort)
        .end_object();
}

void write_formats(JsonWriter& w, const FormatOptions& f) {
    w.begin_object();
    // A new switch needs a member in FormatOptions, a row in the table and a larger array size.
    // With the size raised but no row added, the last entry would hold a null member pointer,
    // which must not be dereferenced here.
    for (const auto& field : kFormatFields) w.field(field.name, f.*field.member);
    w.end_object();
}

}  // namespace

std::string serialize_app_options(const AppOptions& o) {
    JsonWriter w;
    w.begin_object()
        .field("schema_version", std::uint64_t{o.schema_version})
        .field("locale", o.locale)
        .field("setup_started", o.setup_started)
        .field("setup_completed", o.setup_completed);
    write_texts(w, "setup_pending_roots", o.setup_pending_roots);
    w.field("scan_photos", o.scan_photos).field("auto_tag_on_first_scan", o.auto_tag_on_first_scan);
    write_texts(w, "auto_tag_pending_roots", o.auto_tag_pending_roots);
    w.field("fast_index_preferred", o.fast_index_preferred)
        .field("detect_duplicates", o.detect_duplicates)
        .field("update_policy", o.update_policy);
    // The helpers for nested parts open an object without naming it, so key() has to come directly
    // before each one; it returns the writer, which is passed straight on.
    write_slideshow(w.key("slideshow"), o.slideshow);
    write_printing(w.key("printing"), o.printing);
    write_ui(w.key("ui"), o.ui);
    write_formats(w.key("formats"), o.formats);
    // The two thresholds are 8-bit values, a type that is normally a character type in C++.
    // Widening them makes sure that 75 is passed on as an integer.
    w.field("face_detection_enabled", o.face_detection_enabled)
        .field("face_suggestions_enabled", o.face_suggestions_enabled)
        .field("face_group_threshold", std::uint64_t{o.face_group_threshold})
        .field("face_suggestion_threshold", std::uint64_t{o.face_suggestion_threshold})
        .field("search_tag_suggestions", o.search_tag_suggestions);
    write_texts(w, "auto_tag_review_roots", o.auto_tag_review_roots);
    w.end_object();
    return w.take();
}

}  // namespace kestil::app
