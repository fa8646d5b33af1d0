// Writers of the listing replies.
#include "analysis/faces/people/face_listing_json.h"

#include "analysis/faces/face_error.h"
#include "common/json_writer.h"

namespace kestil::people {

// Each function makes one pass over its rows and writes one JSON object per row, in row order,
// into a writer of its own, whose text take() hands over at the end. They share no state, and an
// empty span gives an empty array. Keys come out in the order of the chained calls, so moving a
// call changes the reply.
std::string people_reply_json(std::span<const store::faces::PersonListRow> rows) {
    JsonWriter w;
    w.begin_array();
    for (const auto& r : rows) {
        w.begin_object()
            .field("id", r.id)
            .field("name", r.name)
            .field("face_count", std::uint64_t{r.face_count})
            .field("photo_count", std::uint64_t{r.photo_count})
            .field("representative_face_id", r.representative_face_id)
            .end_object();
    }
    w.end_array();
    return w.take();
}

std::string faces_reply_json(std::span<const store::faces::FaceListRow> rows) {
    JsonWriter w;
    w.begin_array();
    for (const auto& r : rows) {
        // The box is a bare array, read by position: x, y, w, h. f32 keeps a stored 0.1f as 0.1,
        // where widening it to double first would print 0.10000000149011612.
        w.begin_object()
            .field("id", r.id)
            .field("media_id", r.media_id)
            .field("person_id", r.person_id)
            .field("person_name", r.person_name)
            .field("suggested_person_id", r.suggested_person_id)
            .field("suggested_person_name", r.suggested_person_name)
            .key("bbox")
            .begin_array()
            .f32(r.x)
            .f32(r.y)
            .f32(r.w)
            .f32(r.h)
            .end_array()
            .field("ignored", r.ignored)
            .end_object();
    }
    w.end_array();
    return w.take();
}

std::string failed_faces_reply_json(std::span<const store::faces::FailedFaceMedia> rows) {
    JsonWriter w;
    w.begin_array();
    for (const auto& r : rows) {
        // The failure's temporary lives until the semicolon ending this chain, so the view of its
        // text must not be kept beyond it.
        w.begin_object()
            .field("media_id", r.media_id)
            .field("path", std::string_view(r.path))
            .field("reason", std::string_view(faces::stored_face_failure_text(r.stored_failure).text()))
            .end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace kestil::people
