// Grouping by folder, the per-folder sidecar rewrite and the one transaction of a user-data write.
#include "userdata/writers/user_data_write.h"

#include <map>
#include <optional>

#include "library/schema.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"

namespace kestil::user_data {

namespace {

constexpr std::string_view kLookupSql =
    store::media::sql::kManagedFolderAndNameOfMedia;

struct Outcome {
    bool failed = false;
    sidecar::SidecarTime time;
};

// Runs every statement of the write inside BEGIN DEFERRED ... COMMIT; rolls back on the first error.
db::SqlStatus apply_rows(db::Connection& conn, const std::vector<FolderBatch>& batches,
                         const std::vector<Outcome>& outcomes, const WriteSteps& steps) {
    db::Transaction tx(conn, db::BeginMode::deferred);  // rolls back unless committed
    if (auto r = tx.begin(); !r) return r;
    auto fail = [](db::SqliteError e) -> db::SqlStatus { return err(std::move(e)); };
    auto folder_stmt = conn.prepare(store::folders::sql::kSetSidecarTime);
    if (!folder_stmt) return fail(std::move(folder_stmt).error());
    auto row_stmt = conn.prepare(steps.row_sql);
    if (!row_stmt) return fail(std::move(row_stmt).error());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const auto& batch = batches[i];
        if (!outcomes[i].failed) {
            folder_stmt->reset();
            folder_stmt->bind(1, batch.folder_id).bind(2, outcomes[i].time);
            if (auto r = folder_stmt->run(); !r) return fail(std::move(r).error());
        }
        for (const auto& [id, name] : batch.members) {
            row_stmt->reset();
            row_stmt->bind(1, id);
            steps.bind_row(*row_stmt, id);
            if (auto r = row_stmt->run(); !r) return fail(std::move(r).error());
        }
    }
    if (auto r = tx.commit(); !r) return fail(std::move(r).error());
    return {};
}

}  // namespace

std::vector<std::string> FolderBatch::file_names() const {
    std::vector<std::string> names;
    names.reserve(members.size());
    for (const auto& member : members) names.push_back(member.second);
    return names;
}

db::SqlResult<std::vector<FolderBatch>> group_by_folder(db::Connection& conn, const std::vector<std::int64_t>& ids) {
    auto stmt = conn.prepare(kLookupSql);
    if (!stmt) return err(std::move(stmt).error());
    std::map<std::pair<std::int64_t, std::string>, std::vector<std::pair<std::int64_t, std::string>>> groups;
    for (const auto id : ids) {
        stmt->reset();
        stmt->bind(1, id);
        auto step = stmt->step();
        if (!step) return err(std::move(step).error());
        if (*step == db::Step::Done) continue;
        groups[{stmt->column_int(0), stmt->column_text(1)}].emplace_back(id, stmt->column_text(2));
    }
    std::vector<FolderBatch> batches;
    batches.reserve(groups.size());
    for (auto& [key, members] : groups) batches.push_back({key.first, key.second, std::move(members)});
    return batches;
}

Result<std::vector<std::string>> write_user_data(const db::DataPaths& paths, const std::vector<std::int64_t>& ids,
                                                 const WriteSteps& steps) {
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto batches = group_by_folder(*conn, ids);
    if (!batches) return err(batches.error().text());

    std::vector<std::string> failed_folders;
    std::vector<Outcome> outcomes;
    outcomes.reserve(batches->size());
    for (const auto& batch : *batches) {
        auto written = steps.write_sidecar(batch);
        if (written) {
            outcomes.push_back({false, *written});
        } else {
            outcomes.push_back({true, std::nullopt});
            failed_folders.push_back(batch.folder_path);
        }
    }

    auto writer = db::lock_library_writer();
    if (writer.poisoned()) return err(db::writer_lock_poisoned_error(std::move(writer)));
    if (auto r = apply_rows(*conn, *batches, outcomes, steps); !r) return err(r.error().text());
    return failed_folders;
}

}  // namespace kestil::user_data
