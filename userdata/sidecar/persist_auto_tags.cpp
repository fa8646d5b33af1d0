// Gathering auto-tag snapshots from library.db and writing them folder by folder. All database work
// ends before the first sidecar is written, so a database failure leaves every sidecar unchanged.
#include "userdata/sidecar/persist_auto_tags.h"

#include <algorithm>
#include <map>

#include "library/schema.h"
#include "library/store/media/media_sql.h"
#include "userdata/sidecar/writers.h"

namespace kestil::sidecar {

Result<std::vector<std::string>> persist_auto_tags_to_sidecar(const db::DataPaths& paths,
                                                              const std::vector<std::int64_t>& media_ids,
                                                              const AutoTagSnapshotLookup& lookup) {
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());

    std::map<std::string, std::vector<std::pair<std::string, AutoTagSnapshot>>> groups;
    for (auto id : media_ids) {
        auto snapshot = lookup(*conn, id);
        if (!snapshot) return err(std::move(snapshot).error());
        if (!*snapshot) continue;
        auto stmt = conn->prepare(store::media::sql::kFolderPathAndNameOfMedia);
        if (!stmt) return err(stmt.error().message);
        stmt->bind(1, id);
        auto step = stmt->step();
        if (!step) return err(step.error().message);
        if (*step == db::Step::Done) continue;
        groups[stmt->column_text(0)].emplace_back(stmt->column_text(1), std::move(**snapshot));
    }

    std::vector<std::string> failed;
    for (const auto& [folder, entries] : groups)
        if (!sidecar_set_auto_tags(folder, entries)) failed.push_back(folder);
    std::sort(failed.begin(), failed.end());
    return failed;
}

}  // namespace kestil::sidecar
