// The edit parts of two replies, as JSON text for the command layer to send or embed:
// `edit_tables` (the preview filter of the edit being worked on) and the `edit` and
// `filter` fields of the media details.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestil::edit {

// The argument `edit` as the dispatcher parsed it: read, normalised, and its preview
// filter written (or null). The error is the reading error, for the dispatcher's
// invalid-argument text.
Result<std::string> edit_tables_reply(const nlohmann::json& edit_argument);

struct EditDetails {
    std::string edit;    // ordered form, "{}" for the default edit
    std::string filter;  // the preview filter of that edit as read, or null
};

// From column `edit` as stored (none for NULL). Stored text that cannot be read counts
// as the default edit and is not reported; stored edits are not normalised again.
EditDetails stored_edit_details(const std::optional<std::string>& stored);

}  // namespace kestil::edit
