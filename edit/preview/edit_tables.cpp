// Replies that carry the preview filter.
#include "edit/preview/edit_tables.h"

#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"
#include "edit/model/normalize.h"
#include "edit/preview/preview_filter.h"

namespace kestil::edit {

Result<std::string> edit_tables_reply(const nlohmann::json& edit_argument) {
    auto edit = read_edit_value(edit_argument);
    if (!edit) return err(std::move(edit).error());
    // Normalising comes first, so the filter is built from the limited values, not from those
    // sent.
    return preview_filter_json(build_edit_filter(normalize_edit(std::move(edit).value())));
}

EditDetails stored_edit_details(const std::optional<std::string>& stored) {
    Edit edit;
    if (stored) {
        // A failed read leaves `edit` at its default, so the reply then holds "{}" and the filter
        // of a default edit.
        if (auto read = parse_edit(*stored)) edit = std::move(read).value();
    }
    return EditDetails{serialize_edit(edit), preview_filter_json(build_edit_filter(edit))};
}

}  // namespace kestil::edit
