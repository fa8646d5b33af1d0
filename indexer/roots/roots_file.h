// The text of roots.json: reading either of its two forms and writing the manifest form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/roots/root_manifest.h"

namespace kestil::roots {

// The roots the file lists, in file order and as written. The older form, a bare array of path
// strings, is tried first and gives every path the policy "always"; then the manifest. None when
// the text is neither (the reason is of no use to anyone: the table then stands alone).
std::optional<std::vector<RootSetting>> parse_roots_file(std::string_view text);

// The manifest with version 1, pretty-printed with two-space indentation, members in the order
// version, roots and path, policy, no newline at the end. Paths must be valid UTF-8.
std::string encode_roots_file(const std::vector<RootSetting>& roots);

}  // namespace kestil::roots
