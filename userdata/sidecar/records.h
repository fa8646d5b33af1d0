// The typed records nested in a sidecar entry: the faces found in a file and its automatic tags,
// with their decoding from a JSON value (object or array form) and their JSON form for writing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "library/store/auto_tags/review_status.h"

namespace kestil::sidecar {

using store::auto_tags::ReviewStatus;
using store::auto_tags::review_status_name;

struct FaceRecord {
    std::optional<std::string> person_key;
    std::optional<std::string> name;
    std::array<float, 4> bbox{};  // x, y, w, h as fractions of the image
    std::vector<float> embedding;
    bool ignored = false;
    bool operator==(const FaceRecord&) const = default;
};

struct FaceScan {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint32_t model_rev = 0;
    std::vector<FaceRecord> faces;
    bool operator==(const FaceScan&) const = default;
};

struct ReviewTag {
    std::string concept_id;
    float score = 0;
    ReviewStatus status = ReviewStatus::Suggested;
    bool operator==(const ReviewTag&) const = default;
};

struct AutoTagSnapshot {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string model_key;
    std::int64_t vocab_rev = 0;
    std::vector<ReviewTag> tags;
    bool operator==(const AutoTagSnapshot&) const = default;
};

// Decoding takes values as they are: no range checks on boxes, scores, sizes or times; those belong
// to the importers. The error text names what was wrong ("missing field `model_rev`", ...).
Result<FaceScan> decode_face_scan(const nlohmann::json& value);
Result<FaceRecord> decode_face_record(const nlohmann::json& value);
Result<AutoTagSnapshot> decode_auto_tag_snapshot(const nlohmann::json& value);
Result<ReviewTag> decode_review_tag(const nlohmann::json& value);
Result<ReviewStatus> decode_review_status(const nlohmann::json& value);

// JSON objects for the sidecar; single-precision values are widened to double. A non-finite value
// stays in the tree as such, and the sidecar text writer refuses it.
nlohmann::json to_json(const FaceScan& scan);
nlohmann::json to_json(const FaceRecord& face);
nlohmann::json to_json(const AutoTagSnapshot& snapshot);
nlohmann::json to_json(const ReviewTag& tag);

}  // namespace kestil::sidecar
