// Errors that the store's callers raise themselves (a refused input, a value too large to keep, a
// step that failed before any statement ran), in the engine error's form, so that every store
// operation fails with one error type and its code still says what kind of failure it was.
#pragma once

#include <string>

#include "library/sqlite.h"

namespace kestil::store {

// The input was refused before anything ran (SQLITE_MISUSE).
inline db::SqliteError refused_input_error(std::string text) { return db::SqliteError{SQLITE_MISUSE, std::move(text)}; }

// A value is larger than the store keeps (SQLITE_TOOBIG).
inline db::SqliteError too_big_error(std::string text) { return db::SqliteError{SQLITE_TOOBIG, std::move(text)}; }

// Any other failure of an operation of the store (SQLITE_ERROR).
inline db::SqliteError operation_error(std::string text) { return db::SqliteError{SQLITE_ERROR, std::move(text)}; }

}  // namespace kestil::store
