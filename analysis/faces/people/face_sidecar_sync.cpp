// Face sidecar sync: read the faces on a read-only connection, group them per folder, write.
#include "analysis/faces/people/face_sidecar_sync.h"

#include <map>
#include <utility>
#include <vector>

#include "analysis/faces/people/face_store.h"
#include "common/path_key.h"
#include "indexer/sidecar/writers.h"
#include "library/db.h"

namespace kestil::people {

namespace {

using FolderScans = std::vector<std::pair<std::string, sidecar::FaceScan>>;

struct FolderBatch {
    std::string folder;
    FolderScans scans;
};

Status sync_with(FaceStore& store, std::span<const std::int64_t> media_ids) {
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
        auto [it, added] = batch_of.try_emplace(path_key(f.folder), batches.size());
        if (added) batches.push_back(FolderBatch{f.folder, {}});
        batches[it->second].scans.emplace_back(f.file_name, std::move(scan));
    }
    for (const auto& batch : batches) {
        auto written = sidecar::sidecar_set_face_scan(batch.folder, batch.scans);
        if (!written) return err(written.error().message);
    }
    return {};
}

}  // namespace

Status sync_face_sidecar(const std::string& library_db, std::span<const std::int64_t> media_ids) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    FaceStore store(*conn);
    return sync_with(store, media_ids);
}

Status sync_face_sidecar_for_face(const std::string& library_db, std::int64_t face_id) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    FaceStore store(*conn);
    auto media = store.media_of_face(face_id);
    if (!media) return err(media.error().text());
    if (!*media) return err(std::string(store::faces::kNoRowsText));
    const std::int64_t id = **media;
    return sync_with(store, std::span<const std::int64_t>(&id, 1));
}

}  // namespace kestil::people
