// The export metadata modes and their words.
#include "edit/export/export_metadata_mode.h"

#include "common/json_decode_errors.h"

namespace kestil::edit {

// Converts between the metadata modes and their words; parsing compares against
// export_metadata_mode_word, exactly and case-sensitively, so both directions share one set of
// spellings.
Result<ExportMetadataMode> parse_export_metadata_mode(std::string_view word) {
    for (auto mode : {ExportMetadataMode::keep, ExportMetadataMode::without_location, ExportMetadataMode::none})
        if (word == export_metadata_mode_word(mode)) return mode;
    return err(json_decode::unknown_variant(word, {"keep", "without_location", "none"}));
}

std::string_view export_metadata_mode_word(ExportMetadataMode mode) {
    switch (mode) {
        case ExportMetadataMode::keep: return "keep";
        case ExportMetadataMode::without_location: return "without_location";
        case ExportMetadataMode::none: return "none";
    }
    // Every enumerator returns above; this covers only a value cast from outside the enum.
    return "keep";
}

}  // namespace kestil::edit
