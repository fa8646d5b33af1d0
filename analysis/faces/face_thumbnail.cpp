// Face crop lookup, cache and render.
#include "analysis/faces/face_thumbnail.h"

#include "common/path_key.h"
#include "library/i18n.h"
#include "library/schema.h"
#include "library/store/faces/face_rows.h"
#include "library/store/faces/face_sql.h"
#include "library/store/thumbs/face_thumb_rows.h"

namespace kestil::faces {

namespace {

FaceError db_failure(const std::string& text) { return FaceError::other(text); }

FaceResult<store::faces::FaceCropSource> crop_source(const std::string& library_db, std::int64_t face_id) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return face_err(db_failure(conn.error().display()));
    auto st = conn->prepare(store::faces::sql::face_crop_source());
    if (!st) return face_err(db_failure(st.error().text()));
    st->bind(1, face_id);
    auto step = st->step();
    if (!step) return face_err(db_failure(step.error().text()));
    if (*step == db::Step::Done) return face_err(FaceError::other(i18n::LocalText::of("indexer.face_missing")));
    auto row = store::faces::read_face_crop_source(*st);
    if (!row) return face_err(db_failure(row.error().text()));
    return std::move(row).value();
}

}  // namespace

FaceResult<std::vector<std::uint8_t>> face_thumbnail(const db::DataPaths& paths, std::int64_t face_id,
                                                     const CropRenderer& render) {
    auto source = crop_source(paths.library_db, face_id);
    if (!source) return face_err(std::move(source).error());
    const FaceBox box{source->box[0], source->box[1], source->box[2], source->box[3]};
    const std::string key = face_crop_source_key(source->folder, source->file_name, source->size, source->mtime_ns, box);

    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return face_err(db_failure(thumbs.error().display()));
    auto cached = store::thumbs::read_face_thumb(*thumbs, face_id, key);
    if (!cached) return face_err(db_failure(cached.error().text()));
    if (*cached) return std::move(**cached);

    auto jpeg = render(join_path(source->folder, source->file_name), box);
    if (!jpeg) return face_err(std::move(jpeg).error());
    if (auto stored = store::thumbs::write_face_thumb(*thumbs, face_id, key, *jpeg); !stored)
        return face_err(db_failure(stored.error().text()));
    return std::move(jpeg).value();
}

}  // namespace kestil::faces
