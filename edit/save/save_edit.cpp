// The save: normalise, sidecar, one transaction, and the sidecar put back when the transaction fails.
#include "edit/save/save_edit.h"

#include "common/i18n.h"
#include "edit/history/history_lists.h"
#include "edit/model/edit_writer.h"
#include "edit/model/normalize.h"
#include "library/schema.h"
#include "library/store/edits/edit_rows.h"
#include "userdata/sidecar/sidecar_writers.h"
#include "userdata/writers/edit_operation_lock.h"

namespace kestil::edit {

namespace {

namespace rows = store::edits;

// The new stored value: none for an edit that normalises to the default edit.
struct StoredValue {
    std::optional<std::string> text;
    sidecar::EditValue object;
};

StoredValue stored_value(const Edit& edit) {
    const Edit normalised = normalize_edit(edit);
    if (normalised.is_default()) return {};
    auto stored = edit_to_stored_json(normalised);
    return {std::move(stored.text), std::move(stored.value)};
}

struct HistoryTexts {
    std::string past;
    std::string future;
};

struct DatabaseWrite {
    std::int64_t media_id = 0;
    std::int64_t folder_id = 0;
    const std::optional<std::string>& expected;  // media.edit as read before the sidecar write
    const std::optional<sidecar::SidecarTime>& sidecar_time;  // none when the sidecar write failed
    const std::optional<std::string>& stored;
    const std::optional<HistoryTexts>& history;
};

// One transaction under the library writer lock; rolled back (before the lock is given back) on
// any failure. The error is the text for the page.
Status write_database(db::Connection& conn, const DatabaseWrite& w) {
    auto writer = db::lock_library_writer();
    if (writer.poisoned()) return err(db::writer_lock_poisoned_error(std::move(writer)));
    db::Transaction tx(conn);  // declared after the lock: rolls back before the lock is released
    if (auto r = tx.begin(); !r) return err(r.error().text());
    auto now = rows::read_media_edit(conn, w.media_id);
    if (!now) return err(now.error().text());
    if (!*now || **now != w.expected) return err(kPhotoChangedText);
    if (w.sidecar_time)
        if (auto r = rows::set_folder_sidecar_time(conn, w.folder_id, *w.sidecar_time); !r) return err(r.error().text());
    if (auto r = rows::set_media_edit(conn, w.media_id, w.stored); !r) return err(r.error().text());
    if (w.history) {
        auto r = w.history->past == "[]" && w.history->future == "[]"
                     ? rows::delete_edit_history(conn, w.media_id)
                     : rows::put_edit_history(conn, w.media_id, w.stored, w.history->past, w.history->future);
        if (!r) return err(r.error().text());
    }
    if (auto r = tx.commit(); !r) return err(r.error().text());
    return {};
}

}  // namespace

Result<std::vector<std::string>> save_edit(const DataPaths& paths, std::int64_t media_id, const Edit& edit,
                                           const std::optional<EditHistory>& history) {
    auto operation = edit_operation_lock().lock();
    if (operation.poisoned()) {
        operation.release();
        return err(kEditOperationLockPoisonedText);
    }
    const StoredValue next = stored_value(edit);
    std::optional<HistoryTexts> lists;
    if (history) lists = HistoryTexts{kept_past_text(history->past), kept_future_text(history->future)};

    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto found = rows::read_edit_target(*conn, media_id);
    if (!found) return err(found.error().text());
    if (!*found) return std::vector<std::string>{};
    const rows::EditTarget& target = **found;

    std::vector<std::string> failed_folders;
    auto written = sidecar::sidecar_set_edit(target.folder_path, target.file_name, next.object);
    std::optional<sidecar::SidecarTime> sidecar_time;
    if (written)
        sidecar_time = written->time;
    else
        failed_folders.push_back(target.folder_path);  // the save goes on with the database alone

    auto saved = write_database(*conn, {media_id, target.folder_id, target.edit, sidecar_time, next.text, lists});
    if (saved) return failed_folders;
    if (!written) return err(std::move(saved).error());

    // The database kept the old edit: the sidecar must hold it again. The time of this rewrite is
    // not recorded, so the next scan reads the sidecar back.
    if (sidecar::sidecar_set_edit(target.folder_path, target.file_name, written->previous))
        return err(std::move(saved).error());
    return err(i18n::tr("indexer.edit_restore_failed", {{"path", target.folder_path}, {"error", saved.error()}}));
}

}  // namespace kestil::edit
