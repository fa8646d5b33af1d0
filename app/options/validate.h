// Value checks of the options record: accepted words, ranges, print sizes and at least one
// enabled format. No record is stored or made live without passing them.
#pragma once

#include "app/options/app_options.h"
#include "common/result.h"

namespace kestil::app {

// Success, or the message of the first failing check, in the process locale (not the
// record's own locale). No side effects.
Status validate_app_options(const AppOptions& options);

// Puts every field that a check refuses back to its default, so the result passes
// validate_app_options. Used when recovering a stored record that could not be loaded.
void reset_invalid_fields(AppOptions& options);

// The accepted display words; the store repairs stored values outside them.
bool is_supported_skin(const std::string& skin);
bool is_supported_thumbnail_label(const std::string& label);

}  // namespace kestil::app
