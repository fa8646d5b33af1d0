// Gathering auto-tag snapshots from library.db and writing them folder by folder. All database work
// ends before the first sidecar is written, so a database failure leaves every sidecar unchanged.
#include "userdata/sidecar/persist_auto_tags.h"

#include <algorithm>
#include <map>

#include "library/schema.h"
#include "library/store/media/user_data_rows.h"
#include "userdata/sidecar/sidecar_writers.h"

namespace kestil::sidecar {

Result<std::vector<std::string>> persist_auto_tags_to_sidecar(const DataPaths& paths,
                                                              const std::vector<std::int64_t>& media_ids,
                                                              const AutoTagSnapshotLookup& lookup) {
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());

    std::map<std::string, std::vector<std::pair<std::string, AutoTagSnapshot>>> groups;
    for (auto id : media_ids) {
        auto snapshot = lookup(*conn, id);
        if (!snapshot) return err(std::move(snapshot).error());
        if (!*snapshot) continue;
        auto entry = store::media::media_entry(*conn, id);
        if (!entry) return err(entry.error().message);
        if (!*entry) continue;
        groups[(*entry)->folder_path].emplace_back((*entry)->file_name, std::move(**snapshot));
    }

    std::vector<std::string> failed;
    for (const auto& [folder, entries] : groups)
        if (!sidecar_set_auto_tags(folder, entries)) failed.push_back(folder);
    std::sort(failed.begin(), failed.end());
    return failed;
}

}  // namespace kestil::sidecar
