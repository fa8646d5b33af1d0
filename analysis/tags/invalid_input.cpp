// The invalid-input error of the auto-tag operations.
#include "analysis/tags/invalid_input.h"

#include "library/store/store_errors.h"

namespace kestil::tags {

db::LibraryDbError invalid_input_error() {
    return db::LibraryDbError(store::refused_input_error(std::string(kInvalidInputText)));
}

}  // namespace kestil::tags
