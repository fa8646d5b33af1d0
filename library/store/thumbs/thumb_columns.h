// The thumbnail store's column reads: a column of the wrong type ends the whole read with an error
// that names it, instead of reading as 0 or an empty text. The typed reads are library/column_read.h's;
// this store words their errors its own way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/column_read.h"

namespace kestil::store::thumbs {

// "invalid column type Text at index 0, name id", the column named as the reading code calls it.
struct ColumnWords {
    std::string_view name;
    std::string operator()(const db::Statement& st, int col, db::ColumnType found, db::ColumnType expected) const;
};

// Columns 0..2 of the managed-file and candidate statements: media id, folder path, file name.
struct MediaFileColumns {
    std::int64_t id = 0;
    std::string path;
    std::string filename;
};
db::SqlResult<MediaFileColumns> read_media_file_columns(const db::Statement& st);

}  // namespace kestil::store::thumbs
