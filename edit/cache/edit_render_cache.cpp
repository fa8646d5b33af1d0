#include "edit/cache/edit_render_cache.h"

#include "common/path_key.h"
#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"
#include "edit/render/render_edit.h"
#include "library/read_pool.h"
#include "library/schema.h"
#include "library/store/edits/edited_render_rows.h"
#include "media/imaging/jpeg_turbo.h"

namespace kestil::edit {

std::string edit_render_key(const std::string& stored_edit, std::int64_t size, std::int64_t mtime) {
    return "2|" + stored_edit + "|" + std::to_string(size) + "|" + std::to_string(mtime);
}

namespace {

// The photo's row, read on a kept connection: every edited tile of the grid asks for it.
Result<std::optional<store::edits::EditedPhoto>> edited_photo(const std::string& library_db, std::int64_t id) {
    auto lease = db::ReadPool::shared().acquire(library_db);
    if (!lease) return err(lease.error().display());
    auto photo = store::edits::read_edited_photo(lease->conn(), id);
    if (!photo) return err(photo.error().text());
    return std::move(photo).value();
}

}  // namespace

Result<std::vector<std::uint8_t>> cached_edit_render(const DataPaths& paths, std::int64_t media_id) {
    auto photo = edited_photo(paths.library_db, media_id);
    if (!photo) return err(std::move(photo).error());
    if (!*photo) return err("not edited: " + std::to_string(media_id));
    // Read before the lookup: the key holds the edit in its stored form, so a text the scan took
    // from a sidecar written elsewhere ("fill":1) finds the render of the same edit ("fill":1.0).
    auto edit = parse_edit((*photo)->edit);
    if (!edit) return err(std::move(edit).error());
    const std::string key = edit_render_key(stored_edit_text(*edit), (*photo)->size, (*photo)->mtime);

    // A hit only reads; the writer (which waits for the library writer lock) is opened to store.
    {
        auto cache = db::ReadPool::shared().acquire(paths.thumbs_db);
        if (!cache) return err(cache.error().display());
        auto cached = store::edits::read_edited_render(cache->conn(), media_id, key);
        if (!cached) return err(cached.error().text());
        if (*cached) return std::move(**cached);
    }

    auto image = render_edit(join_path((*photo)->folder_path, (*photo)->file_name), *edit, kEditRenderSide);
    if (!image) return err(image.error().text());
    auto jpeg = imaging::encode_jpeg(*image, kEditRenderQuality);
    if (!jpeg) return err(jpeg.error().text());
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return err(thumbs.error().display());
    if (auto r = store::edits::store_edited_render(*thumbs, media_id, key, *jpeg); !r) return err(r.error().text());
    return std::move(jpeg).value();
}

}  // namespace kestil::edit
