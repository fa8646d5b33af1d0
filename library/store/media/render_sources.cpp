// The render-source statement and its checked column reads.
#include "library/store/media/render_sources.h"

#include "common/path_key.h"
#include "library/column_read.h"

namespace kestil::store::media {

namespace {

// The column order here is a contract with read(), which fetches by position: 0 path, 1 filename,
// 2 edit, 3 rotate, 4 kind, 5 width, 6 height. The join is an inner one, so a media row without
// its folder row gives no result and reads the same as an unknown id.
constexpr const char* kRenderSourceSql =
    "SELECT f.path, m.filename, m.edit, m.rotate, m.kind, m.width, m.height FROM media m\n"
    "            JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1";

// "conversion error: column 2 is not text".
std::string not_text_words(const db::Statement& /*st*/, int col, db::ColumnType /*found*/,
                           db::ColumnType /*expected*/) {
    return "conversion error: column " + std::to_string(col) + " is not text";
}

db::SqlResult<std::string> text_at(const db::Statement& st, int col) { return db::read_text(st, col, not_text_words); }

// The lower bound is fixed at 0 because the fields this feeds are unsigned; a negative stored
// value is an error here instead of a huge number after the cast.
db::SqlResult<std::int64_t> int_at(const db::Statement& st, int col, std::int64_t max) {
    return db::read_int(st, col, 0, max);
}

}  // namespace

db::SqlResult<RenderSourceReader> RenderSourceReader::prepare(db::Connection& conn) {
    auto st = conn.prepare(kRenderSourceSql);
    if (!st) return err(std::move(st).error());
    return RenderSourceReader(std::move(st).value());
}

db::SqlResult<std::optional<RenderSource>> RenderSourceReader::read(std::int64_t media_id) {
    // SQLite refuses new bindings on a statement that was stepped and not reset. An earlier read
    // that returned with an error leaves the statement on its row, so the reset has to come first.
    st_.reset();
    st_.bind(1, media_id);
    auto step = st_.step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<RenderSource>();
    auto folder = text_at(st_, 0);
    if (!folder) return err(std::move(folder).error());
    auto name = text_at(st_, 1);
    if (!name) return err(std::move(name).error());
    RenderSource row;
    row.path = join_path(*folder, *name);
    // NULL leaves `edit` empty, while a value that is neither NULL nor text fails the whole read.
    if (!st_.is_null(2)) {
        auto edit = text_at(st_, 2);
        if (!edit) return err(std::move(edit).error());
        row.edit = std::move(edit).value();
    }
    auto rotate = int_at(st_, 3, 65535);
    if (!rotate) return err(std::move(rotate).error());
    auto kind = int_at(st_, 4, 255);
    if (!kind) return err(std::move(kind).error());
    auto width = int_at(st_, 5, 4294967295);
    if (!width) return err(std::move(width).error());
    auto height = int_at(st_, 6, 4294967295);
    if (!height) return err(std::move(height).error());
    // The limits checked above are the largest values of these field types, so the casts lose
    // nothing. A stored kind of 256, for example, has already failed and cannot wrap to 0.
    row.rotate = static_cast<std::uint16_t>(*rotate);
    row.kind = static_cast<std::uint8_t>(*kind);
    row.width = static_cast<std::uint32_t>(*width);
    row.height = static_cast<std::uint32_t>(*height);
    st_.reset();
    return std::optional<RenderSource>(std::move(row));
}

db::SqlResult<std::vector<db::SqlResult<std::optional<RenderSource>>>> read_render_sources(
    db::Connection& conn, std::span<const std::int64_t> ids) {
    // Inside one transaction SQLite shows the reads a single snapshot, so a write from another
    // connection cannot fall between two ids.
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) return err(std::move(begun).error());
    std::vector<db::SqlResult<std::optional<RenderSource>>> rows;
    rows.reserve(ids.size());
    {
        auto reader = RenderSourceReader::prepare(conn);
        if (!reader) return err(std::move(reader).error());
        // A failed read is stored as that id's entry and the loop goes on, so rows[i] belongs to
        // ids[i] and an id given twice is read twice.
        for (const std::int64_t id : ids) rows.push_back(reader->read(id));
    }  // the statement is finalised before COMMIT
    if (auto committed = conn.exec("COMMIT"); !committed) return err(std::move(committed).error());
    return rows;
}

}  // namespace kestil::store::media
