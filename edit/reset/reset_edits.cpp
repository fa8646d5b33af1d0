// The reset: group the photos by folder, then per folder prepare, clear the sidecar, write the rows
// in one transaction, and put the sidecar back when the transaction fails.
#include "edit/reset/reset_edits.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "common/i18n.h"
#include "common/json_writer.h"
#include "edit/history/history_lists.h"
#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"
#include "edit/model/stored_edit_match.h"
#include "library/schema.h"
#include "library/store/edits/reset_rows.h"
#include "userdata/sidecar/sidecar_writers.h"
#include "userdata/writers/edit_operation_lock.h"

namespace kestil::edit {

namespace {

using store::edits::ResetHistory;
using store::edits::ResetRows;

struct Member {
    std::int64_t id = 0;
    std::string file_name;
};

using FolderKey = std::pair<std::int64_t, std::string>;  // (folder id, path): id first, then path bytes

// What one photo carries from the checks to the writes. `edit` is the parsed form of `edit_text`
// and is what gets appended to the history.
struct PreparedPhoto {
    Edit edit;
    std::int64_t id = 0;
    std::string file_name;
    std::string edit_text;  // exactly as read: the guard of the writes
};

// A history that belongs to the current edit.
bool current_history(const ResetHistory& h) { return h.has_row && same_stored_edit(h.cur, h.edit); }

// Nothing when the photo is passed over (it changed since the selection); an error abandons the folder.
Result<std::optional<PreparedPhoto>> prepare_photo(ResetRows& rows, std::int64_t folder_id, const Member& m) {
    auto photo = rows.photo(m.id, folder_id);
    if (!photo) return err(photo.error().text());
    // A photo that is gone, has no edit or is not eligible is skipped without an error, so it does
    // not hold up the rest of its folder.
    if (!*photo || !(*photo)->edit || !(*photo)->eligible) return std::optional<PreparedPhoto>{};
    auto history = rows.history(m.id);
    if (!history) return err(history.error().text());
    // The list is parsed only to find a damaged history now, while the sidecar is still untouched;
    // clear_photo reads it again for use. A history that belongs to another edit is ignored,
    // damaged or not.
    if (*history && current_history(**history)) {
        if (!(*history)->past) return err(i18n::tr("indexer.undo_history_corrupt"));
        if (auto past = parse_edit_list(*(*history)->past); !past) return err(std::move(past).error());
    }
    auto edit = parse_edit(*(*photo)->edit);
    if (!edit) return err(std::move(edit).error());
    return std::optional<PreparedPhoto>(PreparedPhoto{std::move(edit).value(), m.id, m.file_name, *(*photo)->edit});
}

// Steps e to i for one photo, inside the folder's transaction.
Status clear_photo(ResetRows& rows, std::int64_t folder_id, const PreparedPhoto& p) {
    const std::string id_text = std::to_string(p.id);
    // Read again under the transaction with the text seen earlier. If the edit has changed since,
    // no row comes back, and the error makes write_folder roll back the whole folder.
    auto history = rows.history_at(p.id, p.edit_text);
    if (!history) return err(history.error().text());
    if (!*history) return err(i18n::tr("indexer.edit_changed_during_scan", {{"id", id_text}}));
    // Stays empty when the history does not belong to the current edit, so a stale list is
    // replaced, not extended.
    std::vector<Edit> past;
    if (current_history(**history)) {
        if (!(*history)->past) return err(i18n::tr("indexer.undo_history_corrupt"));
        auto read = parse_edit_list(*(*history)->past);
        if (!read) return err(std::move(read).error());
        past = std::move(read).value();
    }
    // The edit being cleared becomes the newest entry, which keeps the reset undoable: a past of
    // A, B with current edit C becomes A, B, C, and a stale or absent history becomes just C.
    past.push_back(p.edit);
    auto changed = rows.clear_edit(p.id, folder_id, p.edit_text);
    if (!changed) return err(changed.error().text());
    // Exactly one row must match the id, folder and edit text. Any other count fails the folder
    // before its history is written.
    if (*changed != 1) return err(i18n::tr("indexer.edit_update_failed", {{"id", id_text}}));
    if (auto r = rows.put_history(p.id, kept_past_text(past)); !r) return err(r.error().text());
    return {};
}

// Writes one folder all or nothing: each early return leaves the transaction uncommitted, so the
// folder time, the cleared edits and the histories land together or not at all.
Status write_folder(db::Connection& conn, ResetRows& rows, std::int64_t folder_id, sidecar::SidecarTime time,
                    const std::vector<PreparedPhoto>& photos) {
    auto writer = db::lock_library_writer();
    if (writer.poisoned()) return err(db::writer_lock_poisoned_error(std::move(writer)));
    db::Transaction tx(conn);  // rolls back before the lock is released
    if (auto r = tx.begin(); !r) return err(r.error().text());
    // The time that came from clearing the sidecar is stored with the rows it belongs to, so a
    // rollback takes it back as well.
    if (auto r = rows.set_folder_time(folder_id, time); !r) return err(r.error().text());
    for (const auto& p : photos)
        if (auto r = clear_photo(rows, folder_id, p); !r) return r;
    if (auto r = tx.commit(); !r) return err(r.error().text());
    return {};
}

// Takes one folder through its stages and records the outcome in the report. A folder path goes
// into at most one of the three lists, depending on how far the work got.
void reset_folder(db::Connection& conn, ResetRows& rows, const FolderKey& key, const std::vector<Member>& members,
                  EditResetReport& report) {
    const auto& [folder_id, folder_path] = key;
    std::vector<PreparedPhoto> photos;
    for (const auto& m : members) {
        auto prepared = prepare_photo(rows, folder_id, m);
        if (!prepared) {
            // One unreadable photo gives up the whole folder. Nothing has been written yet, so
            // there is nothing to undo.
            report.failed.push_back(folder_path);
            return;
        }
        if (*prepared) photos.push_back(std::move(**prepared));
    }
    // When each photo was passed over, the sidecar is left alone and the folder appears nowhere in
    // the report.
    if (photos.empty()) return;

    std::vector<std::string> names;
    for (const auto& p : photos) names.push_back(p.file_name);
    // The sidecar goes first because its new time is part of the transaction. A file cannot be
    // rolled back with the database, so `cleared->previous` is kept for putting it back.
    auto cleared = sidecar::sidecar_clear_edits(folder_path, names);
    if (!cleared) {
        report.failed.push_back(folder_path);
        return;
    }
    auto written = write_folder(conn, rows, folder_id, cleared->time, photos);
    if (written) {
        // Ids are reported only after the commit, so a listed photo has really been reset.
        for (const auto& p : photos) report.reset.push_back(p.id);
        return;
    }
    // The database has rolled back, so restoring the sidecar brings the two back into line, and
    // the entry carries the reason. If that fails too, they may disagree and the folder is listed
    // for a rescan.
    if (sidecar::sidecar_restore_edits(folder_path, cleared->previous))
        report.recovered.push_back(folder_path + ": " + written.error());
    else
        report.needs_rescan.push_back(folder_path);
}

}  // namespace

Result<EditResetReport> reset_edits(const std::string& library_db, const std::vector<std::int64_t>& ids) {
    // Taken before the database is opened and held to the end, so selection, sidecar changes and
    // row writes of one reset form a single operation under this lock.
    auto operation = edit_operation_lock().lock();
    if (operation.poisoned()) {
        operation.release();
        return err(kEditOperationLockPoisonedText);
    }
    auto conn = db::open_library_db(library_db);
    if (!conn) return err(conn.error().display());
    auto rows = ResetRows::prepare(*conn);
    if (!rows) return err(rows.error().text());

    std::unordered_set<std::int64_t> seen(ids.size());
    std::map<FolderKey, std::vector<Member>> folders;
    for (const auto id : ids) {
        // Ids 7, 7, 9 are handled as 7, 9. A repeated photo would be prepared twice, and its
        // second write would meet an edit that is already cleared and fail the folder.
        if (!seen.insert(id).second) continue;
        auto found = rows->candidate(id);
        // An error during selection ends the whole call, which is still possible without harm as
        // no folder has been touched.
        if (!found) return err(found.error().text());
        // An id that yields no candidate is dropped silently and shows up in no list.
        if (!*found) continue;
        folders[{(*found)->folder_id, (*found)->folder_path}].push_back({id, (*found)->file_name});
    }

    EditResetReport report;
    // Folders run in key order, each with its own transaction, so a failure in one leaves the
    // earlier results standing and the later ones still run.
    for (const auto& [key, members] : folders) reset_folder(*conn, *rows, key, members, report);
    // The folders ran by id, so their texts are sorted here; `reset` keeps the order in which the
    // photos were done.
    for (auto* list : {&report.failed, &report.recovered, &report.needs_rescan}) std::sort(list->begin(), list->end());
    return report;
}

// All four keys are written even when their lists are empty, so a reader can rely on finding an
// array under each.
std::string reset_report_json(const EditResetReport& report) {
    JsonWriter w;
    w.begin_object().key("reset").begin_array();
    for (auto id : report.reset) w.integer(id);
    w.end_array();
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"failed", &report.failed}, {"recovered", &report.recovered}, {"needs_rescan", &report.needs_rescan}};
    for (const auto& [name, texts] : lists) {
        w.key(name).begin_array();
        for (const auto& t : *texts) w.string(t);
        w.end_array();
    }
    w.end_object();
    return w.take();
}

}  // namespace kestil::edit
