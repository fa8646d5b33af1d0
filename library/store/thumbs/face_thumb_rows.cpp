// Statements of table face_thumb.
#include "library/store/thumbs/face_thumb_rows.h"

namespace kestil::store::thumbs {

db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_face_thumb(db::Connection& thumbs, std::int64_t face_id,
                                                                        std::string_view source_key) {
    // Both the face and the key must match, so a crop stored under an earlier key reads as absent,
    // just like a face with no row.
    auto st = thumbs.prepare("SELECT data FROM face_thumb WHERE face_id=?1 AND source_key=?2");
    if (!st) return err(std::move(st).error());
    st->bind(1, face_id).bind(2, source_key);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    // Done on the first step means no row matched. A row with an empty blob still gives a present
    // optional, holding an empty vector.
    if (*step == db::Step::Done) return std::optional<std::vector<std::uint8_t>>();
    return std::optional<std::vector<std::uint8_t>>(st->column_blob(0));
}

db::SqlStatus write_face_thumb(db::Connection& thumbs, std::int64_t face_id, std::string_view source_key,
                               std::span<const std::uint8_t> jpeg) {
    // The key is stored beside the data because read_face_thumb compares it on the next read.
    auto st = thumbs.prepare("INSERT OR REPLACE INTO face_thumb(face_id,source_key,data) VALUES(?1,?2,?3)");
    if (!st) return err(std::move(st).error());
    st->bind(1, face_id).bind(2, source_key).bind_blob(3, jpeg.data(), jpeg.size());
    return st->run();
}

}  // namespace kestil::store::thumbs
