// The one error value of the auto-tag operations for bad input (counts, lengths, non-finite values,
// unknown concepts): the store's SQLite variant holding the wrapper's invalid-query error. Callers only
// test for failure and show its text.
#pragma once

#include "library/db.h"

namespace kestil::tags {

inline constexpr std::string_view kInvalidInputText = "Query is not read-only";

db::LibraryDbError invalid_input_error();

}  // namespace kestil::tags
