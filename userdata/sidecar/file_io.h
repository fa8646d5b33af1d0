// Reading a sidecar's bytes and parsing them into a JSON value, with the tolerance every reader and
// writer shares: a leading UTF-8 byte-order mark is accepted, other invalid UTF-8 is an error. The
// file is hostile until read: only a regular file is opened (never a link, a FIFO or a device, and
// nothing blocks), and its size and nesting are bounded (limits.h).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "userdata/sidecar/error.h"

namespace kestil::sidecar {

// The whole file as text, without a leading byte-order mark. A missing file sets `not_found`; the
// message of other failures is the OS error text ("... (os error N)"), the invalid-data text, or
// "sidecar.not_regular_file" / "sidecar.too_large" for a file that is refused unread.
SidecarResult<std::string> read_sidecar_text(const std::string& path);

// One JSON document followed by nothing but white space; objects keep the last of repeated member
// names. A parse failure is "sidecar.corrupt_json" with the parser's text as cause; a document
// nested deeper than the limit is "sidecar.too_deep", refused before anything parses it, so no code
// that walks a value recursively ever meets an unbounded depth.
SidecarResult<nlohmann::json> parse_sidecar_json(std::string_view text);

inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace kestil::sidecar
