// The invalid-input error of the auto-tag operations.
#include "analysis/tags/invalid_input.h"

namespace kestil::tags {

db::LibraryDbError invalid_input_error() {
    return db::LibraryDbError(db::SqliteError{SQLITE_MISUSE, std::string(kInvalidInputText)});
}

}  // namespace kestil::tags
