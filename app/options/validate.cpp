// The ordered value checks of the options record and their messages.
#include "app/options/validate.h"

#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "app/options/formats.h"
#include "common/i18n.h"

namespace kestil::app {

namespace {

// Holds the rules for option values as one ordered list, each entry joining a test, its message
// and a reset to the default. Validation walks the list and stops at the first failure, while the
// reset walks all of it and repairs what fails, so both follow the same rules. A new rule
// therefore needs all three parts.
bool one_of(const std::string& value, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (value == w) return true;
    return false;
}

// Wants exactly five pairs, with both numbers from 1.0 to 100.0 inclusive. The isfinite test is
// needed for NaN, which is neither below 1.0 nor above 100.0 and would pass the two comparisons.
bool print_sizes_ok(const std::vector<PrintSize>& sizes) {
    if (sizes.size() != 5) return false;
    for (const auto& [a, b] : sizes)
        for (double v : {a, b})
            if (!std::isfinite(v) || v < 1.0 || v > 100.0) return false;
    return true;
}

// `reset` has to leave the record in a state that `ok` accepts, because reset_invalid_fields does
// not test again afterwards.
struct Check {
    std::function<bool(const AppOptions&)> ok;
    // Called only when the check fails, so the text is looked up at that moment and not when the
    // static list is built.
    std::function<std::string(const AppOptions&)> message;
    std::function<void(AppOptions&)> reset;
};

std::string key_text(std::string_view key) { return i18n::tr(key); }

// In the order they run; the first failure decides the message.
const std::array<Check, 9>& checks() {
    // Static, so the lambdas below can use it without a capture, and they stay valid for as long
    // as the list does.
    static const AppOptions d = default_app_options();
    static const std::array<Check, 9> list = {{
        {[](const AppOptions& o) { return o.schema_version == 1; },
         [](const AppOptions& o) {
             const auto version = std::to_string(o.schema_version);
             return i18n::tr("options.unsupported_schema", {{"version", version}});
         },
         [](AppOptions& o) { o.schema_version = d.schema_version; }},
        {[](const AppOptions& o) { return one_of(o.locale, {"ja", "en"}); },
         [](const AppOptions&) { return key_text("options.invalid_locale"); },
         [](AppOptions& o) { o.locale = d.locale; }},
        // This one has no catalogue entry: the same text in both languages.
        {[](const AppOptions& o) { return one_of(o.update_policy, {"automatic", "notify", "manual"}); },
         [](const AppOptions&) { return std::string("Invalid update policy."); },
         [](AppOptions& o) { o.update_policy = d.update_policy; }},
        {[](const AppOptions& o) { return is_supported_skin(o.ui.skin); },
         [](const AppOptions&) { return key_text("options.unsupported_skin"); },
         [](AppOptions& o) { o.ui.skin = d.ui.skin; }},
        {[](const AppOptions& o) { return is_supported_thumbnail_label(o.ui.thumbnail_label); },
         [](const AppOptions&) { return key_text("options.unsupported_thumbnail_label"); },
         [](AppOptions& o) { o.ui.thumbnail_label = d.ui.thumbnail_label; }},
        {[](const AppOptions& o) { return o.face_group_threshold <= 100 && o.face_suggestion_threshold <= 100; },
         [](const AppOptions&) { return key_text("options.invalid_face_threshold"); },
         [](AppOptions& o) {
             // One check covers both thresholds, but each is reset on its own: with 120 and 40,
             // only the 120 goes back to its default.
             if (o.face_group_threshold > 100) o.face_group_threshold = d.face_group_threshold;
             if (o.face_suggestion_threshold > 100) o.face_suggestion_threshold = d.face_suggestion_threshold;
         }},
        {[](const AppOptions& o) { return o.slideshow.interval_seconds >= 1 && o.slideshow.interval_seconds <= 3600; },
         [](const AppOptions&) { return key_text("options.invalid_slideshow_interval"); },
         [](AppOptions& o) { o.slideshow.interval_seconds = d.slideshow.interval_seconds; }},
        {[](const AppOptions& o) { return print_sizes_ok(o.printing.sizes_cm); },
         [](const AppOptions&) { return key_text("options.invalid_print_sizes"); },
         [](AppOptions& o) { o.printing.sizes_cm = d.printing.sizes_cm; }},
        {[](const AppOptions& o) { return !enabled_extensions(o).empty(); },
         [](const AppOptions&) { return key_text("options.no_enabled_formats"); },
         [](AppOptions& o) {
             // The check sees just an empty extension list and cannot tell which switch emptied
             // it, so scan_photos and the whole format set go back together.
             o.scan_photos = d.scan_photos;
             o.formats = d.formats;
         }},
    }};
    return list;
}

}  // namespace

// Also used when a stored record is loaded, where an unknown word is replaced; validation of a
// record being saved refuses the same word.
bool is_supported_skin(const std::string& skin) { return one_of(skin, {"blue", "dark", "green"}); }

bool is_supported_thumbnail_label(const std::string& label) {
    return one_of(label, {"none", "tags", "filename", "resolution"});
}

// Only one problem is reported at a time: a record with schema version 2 and locale "fr" gets the
// schema message, as that check comes first.
Status validate_app_options(const AppOptions& options) {
    for (const auto& check : checks())
        if (!check.ok(options)) return err(check.message(options));
    return {};
}

// Does not stop at the first failure, so several bad fields are repaired in one pass while fields
// that pass their checks keep their values.
void reset_invalid_fields(AppOptions& options) {
    for (const auto& check : checks())
        if (!check.ok(options)) check.reset(options);
}

}  // namespace kestil::app
