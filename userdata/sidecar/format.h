// The sidecar file: its name, where it lives, and its text form (pretty, members sorted by name).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestil::sidecar {

inline constexpr std::string_view kSidecarFileName = ".ormela-vesk.json";

// The folder's sidecar path: folder + "/" + the sidecar name.
std::string sidecar_path(std::string_view folder);

// A new document: {"files": {}, "version": 1}.
nlohmann::json fresh_document();

// Sidecar text of `value`: two spaces per level, one member or element per line, ": " after keys,
// {} and [] for empty containers, members in ascending byte order of their names, integers as
// integers, other numbers in their shortest round-trip form, no trailing newline.
// Fails (and nothing should be written) when a number is not finite or a text is not UTF-8, since
// such a file could not be read back; the error names where in the document the value sits.
Result<std::string> write_sidecar_text(const nlohmann::json& value);

// The same rules without white space; used for the compact text of an edit.
Result<std::string> write_compact_json(const nlohmann::json& value);

}  // namespace kestil::sidecar
