// Reading an export's source rows.
#include "edit/export/export_sources.h"

#include "common/i18n.h"
#include "library/db.h"

namespace kestil::edit {

std::string export_media_missing_text(std::int64_t id) {
    const std::string number = std::to_string(id);
    return i18n::tr("indexer.export_media_missing", {{"id", number}});
}

Result<ExportSources> export_source_rows(const std::string& library_db, std::span<const std::int64_t> ids) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    if (auto begun = conn->exec("BEGIN DEFERRED"); !begun) return err(begun.error().text());
    ExportSources out;
    out.total = ids.size();
    {
        auto reader = store::media::RenderSourceReader::prepare(*conn);
        if (!reader) return err(reader.error().text());
        for (const std::int64_t id : ids) {
            auto row = reader->read(id);
            if (row && *row) {
                out.rows.push_back(std::move(**row));
            } else {
                out.failures.push_back(export_media_missing_text(id));
            }
        }
    }  // the statement is finalised before COMMIT
    if (auto committed = conn->exec("COMMIT"); !committed) return err(committed.error().text());
    return out;
}

}  // namespace kestil::edit
