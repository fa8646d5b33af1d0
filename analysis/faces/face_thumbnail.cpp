// Face crop lookup, cache and render.
#include "analysis/faces/face_thumbnail.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "library/read_pool.h"
#include "library/schema.h"
#include "library/store/faces/face_tables.h"
#include "library/store/thumbs/face_thumb_rows.h"

namespace kestil::faces {

namespace {

// Gets the crop of one face in up to three stages. The library row names the photo and the box, a
// key made from the photo's folder, name, size and modification time and from the box is looked up
// in the cache, and a miss calls the renderer and writes its JPEG back under that key. An error at
// any stage ends the request.
FaceError db_failure(const std::string& text) { return FaceError::other(text); }

// Read on a kept connection: every face of a people page asks for its crop.
FaceResult<store::faces::FaceCropSource> crop_source(const std::string& library_db, std::int64_t face_id) {
    // The lease is local to this function, so it is gone before the cache is opened or a crop is
    // rendered.
    auto lease = db::ReadPool::shared().acquire(library_db);
    if (!lease) return face_err(db_failure(lease.error().display()));
    auto row = store::faces::find_face_crop_source(lease->conn(), face_id);
    if (!row) return face_err(db_failure(row.error().text()));
    // Two layers: a failed result is a database error, while a successful but empty one means that
    // the face has no crop source.
    if (!*row) return face_err(FaceError::other(i18n::LocalText::of("indexer.face_missing")));
    return std::move(**row);
}

}  // namespace

FaceResult<std::vector<std::uint8_t>> face_thumbnail(const DataPaths& paths, std::int64_t face_id,
                                                     const CropRenderer& render) {
    auto source = crop_source(paths.library_db, face_id);
    if (!source) return face_err(std::move(source).error());
    const FaceBox box{source->box[0], source->box[1], source->box[2], source->box[3]};
    const std::string key = face_crop_source_key(source->folder, source->file_name, source->size, source->mtime_ns, box);

    // A hit only reads; the writer (which migrates and may wait for other writers) is opened to store.
    {
        auto cache = db::ReadPool::shared().acquire(paths.thumbs_db);
        if (!cache) return face_err(db_failure(cache.error().display()));
        auto cached = store::thumbs::read_face_thumb(cache->conn(), face_id, key);
        if (!cached) return face_err(db_failure(cached.error().text()));
        // An empty result is a miss and falls through. The block ends the read lease before the
        // slow rendering and before the writer is opened.
        if (*cached) return std::move(**cached);
    }

    auto jpeg = render(join_path(source->folder, source->file_name), box);
    if (!jpeg) return face_err(std::move(jpeg).error());
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return face_err(db_failure(thumbs.error().display()));
    // The JPEG is only lent to the write and is moved out afterwards. When the write fails the
    // finished crop is dropped.
    if (auto stored = store::thumbs::write_face_thumb(*thumbs, face_id, key, *jpeg); !stored)
        return face_err(db_failure(stored.error().text()));
    return std::move(jpeg).value();
}

}  // namespace kestil::faces
