/*
 * Proposes colour gains and contrast levels for one photo from its stored thumbnail. The blob is
 * read, decoded and measured, and the results go into a copy of the given edit that is normalised
 * last. A failing step ends the call with its error text.
 */
#include "edit/auto/auto_edit.h"

#include "edit/auto/auto_adjust.h"
#include "edit/model/normalize.h"
#include "edit/render/decode_for_render.h"
#include "library/store/thumbs/thumb_cache_rows.h"
#include "media/imaging/jpeg_turbo.h"

namespace kestil::edit {

Result<Edit> auto_edit_analysis(const DataPaths& paths, std::int64_t media_id, bool contrast, bool color,
                                const Edit& edit) {
    auto conn = db::open_read_only(paths.thumbs_db);
    if (!conn) return err(conn.error().display());
    auto blob = store::thumbs::read_thumb_blob(*conn, media_id);
    if (!blob) return err(blob.error().text());
    // The outer result reports a failed read; an empty inner value means there is no thumbnail.
    if (!*blob) return err(kNoThumbnailText);
    auto image = imaging::decode_jpeg_turbo(**blob, kFullSizeHint);
    if (!image) return err(image.error().text());

    Edit out = edit;
    // Colour must come first, because the contrast is measured through out.color, be it new or
    // taken from the given edit.
    if (color) out.color = auto_white_balance(image->pixels);
    if (contrast) out.contrast = auto_contrast(image->pixels, out.color);
    return normalize_edit(std::move(out));
}

}  // namespace kestil::edit
