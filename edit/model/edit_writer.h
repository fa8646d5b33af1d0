// Writing edit records as compact JSON. Both forms leave out a number that is 0 (or -0),
// an optional field that is absent and an empty list, so the default edit is "{}"; a
// present focus is written whole. Numbers go through the project's one number writer
// (shortest round trip, whole values as "1.0").
//
// The ordered form keeps declaration order: replies to the page and the history lists.
// The stored form sorts the keys by their bytes: column `edit` of the media rows, the
// history's current edit and the sidecar member. Those columns are compared as text and
// key the rendered-edit cache, so every writer of them must use the stored form.
//
// The record's numbers must be finite (as every reader and normalize_edit guarantee).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "edit/model/edit.h"

namespace kestil::edit {

// Ordered form.
std::string serialize_edit(const Edit& edit);
void write_edit(JsonWriter& out, const Edit& edit);
// "[" records "," … "]"; an empty list is "[]".
std::string serialize_edit_list(const std::vector<Edit>& edits);
// {"past":[…],"future":[…]}
std::string serialize_edit_history(const EditHistory& history);

// Stored form, as text and as the JSON object the sidecar writer takes (the object
// printed with sorted keys gives the text).
struct StoredEdit {
    nlohmann::json value;
    std::string text;
};
StoredEdit edit_to_stored_json(const Edit& edit);
std::string stored_edit_text(const Edit& edit);

}  // namespace kestil::edit
