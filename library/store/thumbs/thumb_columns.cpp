// The thumbnail store's wording of type errors, and the file columns two of its reads share.
#include "library/store/thumbs/thumb_columns.h"

namespace kestil::store::thumbs {

std::string ColumnWords::operator()(const db::Statement& /*st*/, int col, db::ColumnType found,
                                    db::ColumnType /*expected*/) const {
    return "invalid column type " + std::string(db::column_type_name(found)) + " at index " + std::to_string(col) +
           ", name " + std::string(name);
}

db::SqlResult<MediaFileColumns> read_media_file_columns(const db::Statement& st) {
    auto id = db::read_integer(st, 0, ColumnWords{"id"});
    if (!id) return err(id.error());
    auto path = db::read_text(st, 1, ColumnWords{"path"});
    if (!path) return err(path.error());
    auto name = db::read_text(st, 2, ColumnWords{"filename"});
    if (!name) return err(name.error());
    return MediaFileColumns{*id, std::move(path).value(), std::move(name).value()};
}

}  // namespace kestil::store::thumbs
