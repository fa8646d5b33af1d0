// How much undo and redo history is kept per photo: the 50 most recent undo states and the 50
// nearest redo states. The save and the reset cut the lists here before they store them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "edit/model/edit.h"

namespace kestil::edit {

inline constexpr std::size_t kHistoryLimit = 50;

// The last kHistoryLimit entries of `past` (oldest first) in the ordered form, as a JSON array.
std::string kept_past_text(const std::vector<Edit>& past);
// The first kHistoryLimit entries of `future` (nearest first), likewise.
std::string kept_future_text(const std::vector<Edit>& future);

}  // namespace kestil::edit
