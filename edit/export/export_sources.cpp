// Reading an export's source rows.
#include "edit/export/export_sources.h"

#include "common/i18n.h"
#include "library/db.h"

namespace kestil::edit {

// Splits the requested ids into rows ready for export and texts for those that could not be read.
// Results are matched to ids by position, so each failure text names the right id.
std::string export_media_missing_text(std::int64_t id) {
    const std::string number = std::to_string(id);
    return i18n::tr("indexer.export_media_missing", {{"id", number}});
}

Result<ExportSources> export_source_rows(const std::string& library_db, std::span<const std::int64_t> ids) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    auto read = store::media::read_render_sources(*conn, ids);
    if (!read) return err(read.error().text());
    ExportSources out;
    // Ids 5, 9, 5 with 9 missing give total 3, two rows and one failure.
    out.total = ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto& row = (*read)[i];
        if (row && *row) {
            out.rows.push_back(std::move(**row));
        } else {
            out.failures.push_back(export_media_missing_text(ids[i]));
        }
    }
    return out;
}

}  // namespace kestil::edit
