// Bodies of media_info, camera_info and thumbnail_labels.
#include "app/browse/detail_commands.h"

#include <algorithm>

#include "app/browse/media_file.h"
#include "app/browse/thumb_cache_lookup.h"
#include "common/i18n.h"
#include "common/json_writer.h"
#include "library/query/auto_tag_labels.h"
#include "library/query/captions.h"
#include "library/query/media_detail.h"
#include "library/store/auto_tags/review_status.h"

namespace kestil::browse {

namespace {

// The sprite spans 8 s at most when no sprite row says otherwise.
constexpr std::int64_t kDefaultSampleMs = 8000;

// A sprite row decides the answer: its own duration if it has one, otherwise the item's duration,
// which may be absent. Without a row the result is capped: 3000 ms stays 3000 and 20000 ms becomes
// 8000, while an absent, zero or negative duration gives 8000.
std::optional<std::int64_t> sample_duration(const std::optional<SpriteRow>& sprite,
                                            const std::optional<std::int64_t>& duration_ms) {
    if (sprite) return sprite->sample_duration_ms ? sprite->sample_duration_ms : duration_ms;
    if (duration_ms && *duration_ms > 0) return std::min(*duration_ms, kDefaultSampleMs);
    return kDefaultSampleMs;
}

// A thumbnail database that cannot be opened and a failed query both give the same result as a
// missing row. The media details are therefore still answered, with the duration worked out by
// sample_duration.
std::optional<SpriteRow> read_sprite(const DataPaths& paths, std::int64_t id) {
    auto thumbs = db::open_read_only(paths.thumbs_db);
    if (!thumbs) return std::nullopt;
    auto row = sprite_sample_duration(*thumbs, id);
    if (!row) return std::nullopt;
    return *row;
}

}  // namespace

Result<std::string> media_info_command(const DataPaths& paths, std::int64_t id, std::string_view locale,
                                       const query::ConceptIndex& concepts, const EditFieldsWriter& edit_fields) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto detail = query::query_media_detail(*conn, id);
    // `detail` has two layers: the outer result fails on a query error, and the inner value is
    // empty when the id is not a managed item. The inner one is tested further down, before it is
    // dereferenced.
    if (!detail) return err(detail.error().text);
    const std::optional<SpriteRow> sprite = read_sprite(paths, id);
    auto autos = query::auto_tag_labels_for_ids(*conn, {id}, locale, concepts);
    if (!autos) return err(autos.error().text);
    // This test follows the auto-tag query, so a failure of that query is reported even for an id
    // that has no item.
    if (!*detail) return std::string("null");
    const query::MediaDetail& d = **detail;

    JsonWriter w;
    w.begin_object();
    w.field("filename", std::string_view(d.filename));
    w.field("folder_id", d.folder_id);
    w.field("folder", std::string_view(d.folder));
    w.field("width", static_cast<std::uint64_t>(d.width));
    w.field("height", static_cast<std::uint64_t>(d.height));
    w.field("taken_at", d.taken_at);
    w.key("camera");
    if (d.camera) w.string(*d.camera); else w.null();
    w.field("size", d.size);
    w.field("duration_ms", d.duration_ms);
    w.field("sample_duration_ms", sample_duration(sprite, d.duration_ms));
    w.key("tags").begin_array();
    for (const auto& t : d.tags) w.string(t);
    w.end_array();
    w.key("auto_tags").begin_array();
    for (const auto& a : *autos) {
        // Rejected labels are dropped here. The others carry their status word, so the page can
        // tell them apart.
        if (a.status == store::auto_tags::ReviewStatus::Rejected) continue;
        w.begin_object();
        w.field("media_id", a.media_id);
        w.field("concept_id", std::string_view(a.concept_id));
        w.field("label", std::string_view(a.label));
        w.field("score", a.score);
        w.field("status", store::auto_tags::review_status_name(a.status));
        w.end_object();
    }
    w.end_array();
    // The writer runs while the object is still open and must add only whole members to it. The
    // default one adds "edit" and "filter"; a caller may pass another.
    edit_fields(w, d.edit);
    w.end_object();
    return w.take();
}

Result<std::string> camera_info_command(const DataPaths& paths, std::int64_t id,
                                        const std::optional<std::string>& locale, std::string_view process_locale,
                                        const CameraInfoReader& reader) {
    std::string chosen(process_locale);
    if (locale) {
        // The match is exact, so "JA" and an empty text are refused before any file is opened.
        // Only the argument is checked: `process_locale` is used as it was given.
        if (*locale != "ja" && *locale != "en") return err(i18n::tr("options.invalid_locale"));
        chosen = *locale;
    }
    CameraRows rows;
    // Opened first so that only a managed regular file reached without a link is read; the
    // reader then goes by its path, which also names the disk whose read permit it takes.
    if (auto file = open_managed_media(paths.library_db, id)) rows = reader(file->path(), chosen);
    JsonWriter w;
    w.begin_array();
    // Each row becomes a two-element array, in the reader's order. When no file was opened or the
    // reader found nothing, the loop does not run and the reply is `[]`.
    for (const auto& [label, value] : rows) w.begin_array().string(label).string(value).end_array();
    w.end_array();
    return w.take();
}

Result<std::string> thumbnail_labels_command(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                             std::optional<bool> include_tags,
                                             const std::optional<std::string>& locale,
                                             const query::ConceptIndex& concepts) {
    // The list is counted as sent, so repeated ids count each time. An oversized request is
    // refused before the database is opened.
    if (ids.size() > query::kMaxCaptionIds) {
        return err(i18n::tr("app.thumbnail_labels_limit_exceeded",
                            {{"max", std::to_string(query::kMaxCaptionIds)}}));
    }
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    // An absent `include_tags` means no tags are asked for. An absent `locale` means "ja" rather
    // than the process locale, and a given one is passed on without the check that
    // camera_info_command makes.
    auto rows = query::thumbnail_label_rows(*conn, ids, include_tags.value_or(false), locale.value_or("ja"), concepts);
    if (!rows) {
        // The query can report the limit itself. That error is turned into the same message as the
        // early check above, so the page sees one text for both; other errors keep the query's own
        // text.
        if (rows.error().kind == query::QueryError::Kind::Limit)
            return err(i18n::tr("app.thumbnail_labels_limit_exceeded",
                                {{"max", std::to_string(query::kMaxCaptionIds)}}));
        return err(rows.error().text);
    }
    JsonWriter w;
    w.begin_array();
    for (const auto& r : *rows) {
        w.begin_object();
        w.field("id", r.id);
        w.field("filename", std::string_view(r.filename));
        w.key("width");
        // Both sizes are optional, and each is written as null on its own when missing, so every
        // caption object has the same members.
        if (r.width) w.unsigned_integer(*r.width); else w.null();
        w.key("height");
        if (r.height) w.unsigned_integer(*r.height); else w.null();
        w.key("tags").begin_array();
        for (const auto& t : r.tags) w.string(t);
        w.end_array();
        w.end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace kestil::browse
