// Reading the options record from a parsed JSON value: by member name from an object or by
// position from an array, missing members defaulted, unknown members refused. Only types are
// checked here; accepted words and ranges are the validator's job.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/options/app_options.h"
#include "common/result.h"

namespace kestil::app {

// The record or a message that names the member and what was expected. A null anywhere a
// value is expected is a type error, not a missing member.
Result<AppOptions> read_app_options(const nlohmann::json& value);

// A lone sort: one of the five words, or an object holding exactly one word with a null value.
Result<MediaSort> read_media_sort(const nlohmann::json& value);

// Best effort for a stored record that could not be read: members that read are kept,
// unknown members and members of the wrong type are skipped (their fields keep the
// defaults), a value that is no record at all gives the defaults. Never fails.
AppOptions salvage_app_options(const nlohmann::json& value);

// Short description of a JSON value's type for messages ("null", "a string", ...).
std::string json_kind(const nlohmann::json& value);

}  // namespace kestil::app
