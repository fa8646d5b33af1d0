// What the two removal commands (the duplicate review's action and the removal of selected media
// items) do with each item, and how they report an item that could not be handled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "indexer/duplicates/duplicate_error.h"

namespace kestil::duplicates {

// "exclude": the file stays on disk, marked excluded in its folder's sidecar, and its row goes.
// "trash": the file goes to the Trash, then its row.
enum class DuplicateActionKind : std::uint8_t { exclude, trash };

// One item that was not handled. `message` is the translated text of its message key, or the
// error's translated reason, never the error's own text. `already_trashed`: the file is in the
// Trash but its row could not be removed.
struct FailedItem {
    std::int64_t id = 0;
    std::string message;
    bool already_trashed = false;
    bool operator==(const FailedItem&) const = default;
};

// The failed item of an error: its reason, or failure_key of its kind translated now.
inline FailedItem failed_item(std::int64_t id, const DuplicateError& error) {
    return FailedItem{id, error.reason.empty() ? failure_message(error.kind) : error.reason, false};
}

// The failed item of a file already in the Trash whose row could not be removed.
inline FailedItem failed_after_trash(std::int64_t id) { return FailedItem{id, i18n::tr(kFailureAfterTrashKey), true}; }

}  // namespace kestil::duplicates
