// The device a scan or search worker is started for, read from the model-ready marker that
// the model set-up wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/tags/runtime/auto_tag_layout.h"

namespace kestil::tags {

// The variable that can force the workers' device ("cpu" or "cuda").
inline constexpr const char* kDeviceVariable = "ORMELA_AUTO_TAG_DEVICE";

// The text after "device=" on the first line that begins with it (a carriage return at
// the line's end removed); none without such a line.
std::optional<std::string> marker_device(std::string_view marker);

// The ORMELA_AUTO_TAG_DEVICE of a scan or search worker: the variable when it is exactly
// "cpu" or "cuda"; else "cpu" when the marker says so; else "auto" (a "cuda" marker leaves
// the choice to the worker).
std::string read_model_ready_marker(const AutoTagLayout& layout, const std::optional<std::string>& device_variable);

}  // namespace kestil::tags
