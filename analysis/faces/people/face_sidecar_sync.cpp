// Face sidecar sync: read the faces on a read-only connection, group them per folder, write each
// folder, then record the sidecar times of the folders that were in step.
#include "analysis/faces/people/face_sidecar_sync.h"

#include <map>
#include <utility>
#include <vector>

#include "analysis/faces/people/face_store.h"
#include "common/path_key.h"
#include "library/db.h"
#include "library/schema.h"
#include "library/store/faces/face_tables.h"
#include "userdata/sidecar/sidecar_writers.h"
#include "userdata/sidecar/update.h"

namespace kestil::people {

namespace {

using FolderScans = std::vector<std::pair<std::string, sidecar::FaceScan>>;

// Carries stored faces from the library to the folders' sidecars in three steps: a read-only pass
// builds one batch per folder, each batch is written with a single sidecar call, and the sidecar
// times of the written folders are then recorded together. A failed read stops everything before
// the first write, while a failed write costs only its own batch. The media ids travel beside the
// scans so that a failed batch can be reported by id.
struct FolderBatch {
    std::string folder;
    FolderScans scans;
    std::vector<std::int64_t> media;
};

// A folder written: its sidecar time before and after the write.
struct WrittenFolder {
    std::string folder;
    sidecar::SidecarTime before, after;
};

// Batches keep the order in which their folders first appear. Skipped media are neither an error
// nor reported as unwritten, but one failed read discards all the grouping done so far.
Result<std::vector<FolderBatch>> group_by_folder(FaceStore& store, std::span<const std::int64_t> media_ids) {
    std::vector<FolderBatch> batches;
    std::map<std::string, std::size_t> batch_of;  // folder path key -> index in batches
    for (auto id : media_ids) {
        auto file = store.face_media_path(id);
        if (!file) return err(file.error().text());
        if (!*file) continue;
        const auto& f = **file;
        auto current = store.has_current_face_scan(id, f.size, f.mtime_ns);
        if (!current) return err(current.error().text());
        if (!*current || f.folder.empty() || f.file_name.empty()) continue;
        auto faces = store.faces_for_sidecar(id);
        if (!faces) return err(faces.error().text());
        sidecar::FaceScan scan{f.size, f.mtime_ns, static_cast<std::uint32_t>(kFaceModelRev), std::move(faces).value()};
        // The index offered is the slot a new batch would take. For folders A, B, A: A gets 0, B
        // gets 1, and the second A finds 0 and ignores the offered 2. Folders with equal path keys
        // share a batch under the first one's spelling.
        auto [it, added] = batch_of.try_emplace(path_key(f.folder), batches.size());
        if (added) batches.push_back(FolderBatch{f.folder, {}, {}});
        batches[it->second].scans.emplace_back(f.file_name, std::move(scan));
        batches[it->second].media.push_back(id);
    }
    return batches;
}

// Records the new sidecar time of every folder whose stored time was the one seen before the write.
// A failure here only means the next scan imports the folder again.
void record_sidecar_times(const std::string& library_db, const std::vector<WrittenFolder>& written) {
    if (written.empty()) return;
    auto conn = db::open_library_db(library_db);
    if (!conn) return;
    // Taken only now, after every sidecar write has returned, and held for the one call that
    // records all the times.
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) {
        guard.release();
        return;
    }
    std::vector<store::faces::FolderSidecarTime> times;
    times.reserve(written.size());
    // Both times are needed: with before 1000 and after 2000, a folder stored at 1000 moves to
    // 2000, while one stored at 900 stays, so the next scan still imports what the library had not
    // seen.
    for (const auto& w : written) times.push_back({w.folder, w.before, w.after});
    (void)store::faces::record_sidecar_times(*conn, times);
}

}  // namespace

FaceSidecarSync sync_face_sidecars(const std::string& library_db, std::span<const std::int64_t> media_ids) {
    FaceSidecarSync out;
    std::vector<FolderBatch> batches;
    {
        // The block closes this connection before any sidecar is written. The store is declared
        // after the connection it refers to, so it is destroyed first.
        auto conn = db::open_read_only(library_db);
        if (!conn) {
            out.error = conn.error().display();
        } else {
            FaceStore store(*conn);
            auto grouped = group_by_folder(store, media_ids);
            if (!grouped) out.error = grouped.error();
            else batches = std::move(grouped).value();
        }
    }
    // Tested before the write loop, while an error can only come from reading. Every given id is
    // reported, even those the grouping would have skipped.
    if (out.error) {
        out.unwritten.assign(media_ids.begin(), media_ids.end());
        return out;
    }
    std::vector<WrittenFolder> written;
    for (const auto& batch : batches) {
        // Must be read before the write, which changes the time; read afterwards, it could not
        // show whether the library was in step.
        const sidecar::SidecarTime before = sidecar::sidecar_mtime_ms(batch.folder);
        auto result = sidecar::sidecar_set_face_scan(batch.folder, batch.scans);
        if (!result) {
            // The first message is kept; later failures only add their media to the list.
            if (!out.error) out.error = result.error().message;
            out.unwritten.insert(out.unwritten.end(), batch.media.begin(), batch.media.end());
            continue;
        }
        written.push_back(WrittenFolder{batch.folder, before, *result});
    }
    // Runs even when some folders failed, since only those written are in the list.
    record_sidecar_times(library_db, written);
    return out;
}

Status sync_face_sidecar(const std::string& library_db, std::span<const std::int64_t> media_ids) {
    auto done = sync_face_sidecars(library_db, media_ids);
    // An error here does not mean nothing was written: other folders may have succeeded, and the
    // list of unwritten media is dropped.
    if (done.error) return err(*done.error);
    return {};
}

Status sync_face_sidecar_for_face(const std::string& library_db, std::int64_t face_id) {
    std::int64_t id = 0;
    {
        auto conn = db::open_read_only(library_db);
        if (!conn) return err(conn.error().display());
        FaceStore store(*conn);
        auto media = store.media_of_face(face_id);
        if (!media) return err(media.error().text());
        if (!*media) return err(std::string(store::faces::kNoRowsText));
        id = **media;
    }
    // The one-element span points at the local id, which outlives the call.
    return sync_face_sidecar(library_db, std::span<const std::int64_t>(&id, 1));
}

}  // namespace kestil::people
