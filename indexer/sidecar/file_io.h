// Reading a sidecar's bytes and parsing them into a JSON value, with the tolerance every reader and
// writer shares: a leading UTF-8 byte-order mark is accepted, other invalid UTF-8 is an error.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "indexer/sidecar/error.h"

namespace kestil::sidecar {

// The whole file as text, without a leading byte-order mark. A missing file sets `not_found`; the
// message of other failures is the OS error text ("... (os error N)") or the invalid-data text.
SidecarResult<std::string> read_sidecar_text(const std::string& path);

// One JSON document followed by nothing but white space. Objects keep the last of repeated member
// names. The error is the parser's own text.
Result<nlohmann::json> parse_sidecar_json(std::string_view text);

inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace kestil::sidecar
