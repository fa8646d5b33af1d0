// How the edit rows word a column whose storage class differs from the one the table declares (an
// error rather than a silent conversion: SQLite would turn a number into text), for the typed reads
// of library/column_read.h.
#pragma once

#include <string>

#include "library/column_read.h"

namespace kestil::store::edits {

// "invalid column type integer at column `edit`, expected text".
std::string column_words(const db::Statement& st, int col, db::ColumnType found, db::ColumnType expected);

}  // namespace kestil::store::edits
