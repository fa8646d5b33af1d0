/*
 * Reads an edited photo's location, edit text and file identity from one database, and fetches or
 * stores its rendered JPEG in another. Every function prepares its own statement, binds its
 * arguments and passes on the first failure, so nothing is kept between calls. In both reads,
 * absence is a success holding an empty optional, which leaves the error side for failed
 * statements.
 */
#include "library/store/edits/edited_render_rows.h"

#include "library/store/edits/column_words.h"

namespace kestil::store::edits {

db::SqlResult<std::optional<EditedPhoto>> read_edited_photo(db::Connection& library, std::int64_t media_id) {
    auto st = library.prepare(
        "SELECT f.path, m.filename, m.edit, m.size, m.mtime FROM media m\n"
        "             JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1 AND m.edit IS NOT NULL");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<EditedPhoto>{};
    EditedPhoto photo;
    // The column numbers follow the SELECT list, so a change to one needs the same change in the
    // other. The first column that fails ends the read and drops the half-filled photo.
    for (auto [col, out] : {std::pair{0, &photo.folder_path}, {1, &photo.file_name}, {2, &photo.edit}}) {
        auto text = db::read_text(*st, col, column_words);
        if (!text) return err(std::move(text).error());
        *out = std::move(text).value();
    }
    for (auto [col, out] : {std::pair{3, &photo.size}, {4, &photo.mtime}}) {
        auto value = db::read_integer(*st, col, column_words);
        if (!value) return err(std::move(value).error());
        *out = *value;
    }
    return std::optional<EditedPhoto>(std::move(photo));
}

db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_edited_render(db::Connection& thumbs,
                                                                           std::int64_t media_id,
                                                                           const std::string& key) {
    // The key is part of the WHERE, so a row stored under "a" and asked for with "b" steps
    // straight to Done and looks the same as no row.
    auto st = thumbs.prepare("SELECT data FROM edited WHERE media_id = ?1 AND key = ?2");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id).bind(2, key);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>(st->column_blob(0));
}

db::SqlStatus store_edited_render(db::Connection& thumbs, std::int64_t media_id, const std::string& key,
                                  const std::vector<std::uint8_t>& jpeg) {
    // REPLACE deletes a row that conflicts on a unique key and inserts this one whole, so key and
    // data always change together.
    auto st = thumbs.prepare("INSERT OR REPLACE INTO edited (media_id, key, data) VALUES (?1, ?2, ?3)");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id).bind(2, key).bind_blob(3, jpeg.data(), jpeg.size());
    return st->run();
}

}  // namespace kestil::store::edits
