/*
 * Compares two stored texts by bytes first and by the records they read as second, and rewrites a
 * text in stored form; text the reader refuses matches only identical bytes.
 */
#include "edit/model/stored_edit_match.h"

#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"

namespace kestil::edit {

bool same_stored_edit(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    if (*a == *b) return true;
    auto left = parse_edit(*a);
    if (!left) return false;
    auto right = parse_edit(*b);
    return right && *left == *right;
}

std::optional<std::string> canonical_stored_edit(const std::string& text) {
    auto edit = parse_edit(text);
    if (!edit) return std::nullopt;
    return stored_edit_text(*edit);
}

}  // namespace kestil::edit
