// Diagnostics for the page's start, its scroll benchmark and automated tests:
// `config`, `report` and `test_library_identity`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/core/data_dir.h"
#include "app/core/app_state.h"
#include "app/core/environment.h"
#include "common/result.h"

namespace kestil::app {

// Longest report kept, in bytes; longer texts are cut at a character boundary.
inline constexpr std::size_t kMaxReportBytes = 16 * 1024;


// Removes C0 and C1 control characters and DEL (so a report stays one line) and caps the length.
std::string sanitize_report_text(std::string_view text);

// {"bench":..,"interactive_throttle":..,"roots":[..],"unavailable":[..],"auto_tag_model":{..}}; roots
// that cannot be loaded give []. "auto_tag_model" is {"source","folder","host","bytes"}: where a
// preparation would take the model from with the settings in `env`.
std::string frontend_config_json(const AppState& state, const EnvLookup& env = process_env);

// In bench mode: prints "[report] " and the cleaned text to `out` and appends it as one
// line to the state's results file (file errors are dropped). Otherwise does nothing.
void record_report(const AppState& state, std::string_view text, std::FILE* out);

// The identity of this instance, only in test mode; otherwise or on a read failure an error text.
Result<std::string> test_library_identity_json(const AppState& state, const EnvLookup& env, std::uint32_t process_id);

}  // namespace kestil::app
