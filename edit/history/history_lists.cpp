/*
 * Trims undo and redo lists at opposite ends, so the states nearest the current edit survive.
 */
#include "edit/history/history_lists.h"

#include "edit/model/edit_writer.h"

namespace kestil::edit {

std::string kept_past_text(const std::vector<Edit>& past) {
    // With 53 states the first 3 are dropped; the size test keeps the unsigned subtraction from
    // wrapping.
    const std::size_t from = past.size() > kHistoryLimit ? past.size() - kHistoryLimit : 0;
    return serialize_edit_list(std::vector<Edit>(past.begin() + static_cast<std::ptrdiff_t>(from), past.end()));
}

std::string kept_future_text(const std::vector<Edit>& future) {
    const std::size_t to = std::min(future.size(), kHistoryLimit);
    return serialize_edit_list(std::vector<Edit>(future.begin(), future.begin() + static_cast<std::ptrdiff_t>(to)));
}

}  // namespace kestil::edit
