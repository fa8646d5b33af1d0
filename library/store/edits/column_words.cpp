// The edit rows' wording of a column of the wrong type.
#include "library/store/edits/column_words.h"

#include "common/ascii.h"

namespace kestil::store::edits {

namespace {

// The storage class in lower case, as the edit rows' errors name it.
std::string storage_class_name(db::ColumnType type) { return to_ascii_lower(db::column_type_name(type)); }

}  // namespace

std::string column_words(const db::Statement& st, int col, db::ColumnType found, db::ColumnType expected) {
    return "invalid column type " + storage_class_name(found) + " at column `" + std::string(db::column_name(st, col)) +
           "`, expected " + storage_class_name(expected);
}

}  // namespace kestil::store::edits
