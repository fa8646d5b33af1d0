// Grouping by folder, the per-folder sidecar rewrite and the one transaction of a user-data write.
#include "userdata/writers/user_data_write.h"

#include <map>
#include <optional>

#include "library/schema.h"

namespace kestil::user_data {

// Order and repeats follow members, so the name at index i belongs to the media id at index i.
std::vector<std::string> FolderBatch::file_names() const {
    std::vector<std::string> names;
    names.reserve(members.size());
    for (const auto& member : members) names.push_back(member.second);
    return names;
}

db::SqlResult<std::vector<FolderBatch>> group_by_folder(db::Connection& conn, const std::vector<std::int64_t>& ids) {
    auto found = store::media::managed_files(conn, ids);
    if (!found) return err(std::move(found).error());
    // The ordered map fixes the batch order, and with it the order of the returned failed folders.
    // If ids 7, 3, 9 are found in that order, with 7 and 9 in folder 1 and 3 in folder 2, the
    // batches are folder 1 with 7, 9 and folder 2 with 3.
    std::map<std::pair<std::int64_t, std::string>, std::vector<std::pair<std::int64_t, std::string>>> groups;
    for (auto& file : *found)
        groups[{file.folder_id, std::move(file.folder_path)}].emplace_back(file.media_id, std::move(file.file_name));
    std::vector<FolderBatch> batches;
    batches.reserve(groups.size());
    // Map keys are const, so the path is copied while the members are moved.
    for (auto& [key, members] : groups) batches.push_back({key.first, key.second, std::move(members)});
    return batches;
}

Result<std::vector<std::string>> write_user_data(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                                 const WriteSteps& steps) {
    // Opening the database and looking up the ids come first, so an error in either returns before
    // a sidecar is touched.
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto batches = group_by_folder(*conn, ids);
    if (!batches) return err(batches.error().text());

    std::vector<std::string> failed_folders;
    std::vector<store::media::UserDataFolder> rows;
    rows.reserve(batches->size());
    for (const auto& batch : *batches) {
        store::media::UserDataFolder folder{batch.folder_id, std::nullopt, {}};
        for (const auto& member : batch.members) folder.media_ids.push_back(member.first);
        // A folder whose sidecar failed keeps its recorded time, so the next scan reads the sidecar back.
        if (auto written = steps.write_sidecar(batch))
            folder.sidecar_time = *written;
        else
            failed_folders.push_back(batch.folder_path);
        // The folder is added whether or not its sidecar was written, which is why its media
        // change in the database either way.
        rows.push_back(std::move(folder));
    }

    // Taken only after the last sidecar is done, because the sidecar writers must not be called
    // with this lock held.
    auto writer = db::lock_library_writer();
    if (writer.poisoned()) return err(db::writer_lock_poisoned_error(std::move(writer)));
    // The sidecars are already on disk here; an error from the transaction is returned without
    // undoing them.
    if (auto r = store::media::write_user_data_rows(*conn, rows, steps.row_change); !r) return err(r.error().text());
    return failed_folders;
}

}  // namespace kestil::user_data
