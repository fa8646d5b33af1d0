// The JSON form of the nested sidecar records, as the record writers store them.
#include "userdata/sidecar/records.h"

namespace kestil::sidecar {

using nlohmann::json;

namespace {
// Every finite float has an exact double, so widening loses nothing, and narrowing it again in
// read_f32 gives the same float. The stored number may look longer: 0.1 becomes about
// 0.10000000149.
json widen(float v) { return json(static_cast<double>(v)); }

// An absent text is written as null instead of being left out; read_optional_string turns null
// back into no value.
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
}  // namespace

// The member names must equal those in the table of decode_face_record. A name changed on one side
// only would be skipped as unknown on reading, and a required member would then be missing.
json to_json(const FaceRecord& face) {
    json bbox = json::array();
    for (float v : face.bbox) bbox.push_back(widen(v));
    json embedding = json::array();
    for (float v : face.embedding) embedding.push_back(widen(v));
    json out = json::object();
    out["person_key"] = optional_text(face.person_key);
    out["name"] = optional_text(face.name);
    out["bbox"] = std::move(bbox);
    out["embedding"] = std::move(embedding);
    out["ignored"] = face.ignored;
    return out;
}

// Faces keep their order. A scan without faces still writes an empty "faces" array, because the
// decoder requires that member.
json to_json(const FaceScan& scan) {
    json faces = json::array();
    for (const auto& face : scan.faces) faces.push_back(to_json(face));
    json out = json::object();
    out["size"] = scan.size;
    out["mtime_ns"] = scan.mtime_ns;
    out["model_rev"] = scan.model_rev;
    out["faces"] = std::move(faces);
    return out;
}

json to_json(const ReviewTag& tag) {
    json out = json::object();
    out["concept_id"] = tag.concept_id;
    out["score"] = widen(tag.score);
    // Stored as the plain word, the first of the two forms decode_review_status accepts.
    out["status"] = std::string(review_status_name(tag.status));
    return out;
}

json to_json(const AutoTagSnapshot& snapshot) {
    json tags = json::array();
    for (const auto& tag : snapshot.tags) tags.push_back(to_json(tag));
    json out = json::object();
    out["size"] = snapshot.size;
    out["mtime_ns"] = snapshot.mtime_ns;
    out["model_key"] = snapshot.model_key;
    out["vocab_rev"] = snapshot.vocab_rev;
    out["tags"] = std::move(tags);
    return out;
}

}  // namespace kestil::sidecar
