// Decoding the nested sidecar records: accepted forms and the errors of the rejected ones.
#include <gtest/gtest.h>

#include "userdata/sidecar/records.h"

namespace kestil::sidecar {
namespace {

using nlohmann::json;

// A valid face without a "name" member, which the decoder must take as no name. The rejected forms
// start from this text and damage one member.
constexpr const char* kFace = R"({"person_key":null,"bbox":[0.5,0.5,0.25,0.25],"embedding":[1,2.5],"ignored":false})";

// Gives a valid scan with one member replaced, so that a decoding error can only come from the
// value passed in.
json face_scan_with(const char* member, json value) {
    json scan = json::parse(R"({"size":10,"mtime_ns":20,"model_rev":1,"faces":[]})");
    scan[member] = std::move(value);
    return scan;
}

TEST(SidecarRecords, FaceScanAcceptedForms) {
    struct Case {
        const char* name;
        json value;
    };
    const json face = json::parse(kFace);
    // The forms all describe the same scan, so one set of checks serves them. In array form the
    // position decides: size, mtime_ns, model_rev, faces. For the repeated size, 3 and then 10,
    // the JSON parser already keeps the last value before the decoder sees it.
    const Case cases[] = {
        {"object", json::parse(R"({"size":10,"mtime_ns":20,"model_rev":1,"faces":[]})")},
        {"other order and an extra member", json::parse(R"({"faces":[],"extra":{"a":[1]},"model_rev":1,"mtime_ns":20,"size":10})")},
        {"array form", json::parse(R"([10,20,1,[]])")},
        {"repeated member keeps the last", json::parse(R"({"size":3,"size":10,"mtime_ns":20,"model_rev":1,"faces":[]})")},
    };
    for (const auto& c : cases) {
        auto scan = decode_face_scan(c.value);
        ASSERT_TRUE(scan) << c.name << ": " << scan.error();
        EXPECT_EQ(scan->size, 10) << c.name;
        EXPECT_EQ(scan->mtime_ns, 20) << c.name;
        EXPECT_EQ(scan->model_rev, 1u) << c.name;
    }

    // An object face and an array face may stand in the same list. The array order is person_key,
    // name, bbox, embedding, ignored, and an empty embedding is accepted.
    auto with_face = decode_face_scan(face_scan_with("faces", json::array({face, json::parse(R"([null,"Bo",[0,0,1,1],[],true])")})));
    ASSERT_TRUE(with_face) << with_face.error();
    ASSERT_EQ(with_face->faces.size(), 2u);
    EXPECT_EQ(with_face->faces[0].person_key, std::nullopt);
    EXPECT_EQ(with_face->faces[0].name, std::nullopt);  // missing name is null
    EXPECT_EQ(with_face->faces[0].embedding, (std::vector<float>{1.0f, 2.5f}));
    EXPECT_EQ(with_face->faces[1].name, std::optional<std::string>("Bo"));
    EXPECT_TRUE(with_face->faces[1].ignored);
}

TEST(SidecarRecords, FaceScanRejectedForms) {
    struct Case {
        json value;
        // Searched for as a part of the message, so the decoder may add context around it.
        const char* error;
    };
    json face_bbox3 = json::parse(kFace);
    // A bbox takes exactly four numbers; this one is a number short and the next one a number
    // over.
    face_bbox3["bbox"] = {0, 0, 1};
    json face_bbox5 = json::parse(kFace);
    face_bbox5["bbox"] = {0, 0, 1, 1, 1};
    json face_ignored0 = json::parse(kFace);
    // 0 does not stand in for false.
    face_ignored0["ignored"] = 0;
    json face_null_embedding = json::parse(kFace);
    // A null among the numbers is an error, not a zero or a gap.
    face_null_embedding["embedding"] = {0.5, nullptr};
    // The integer limits are tested one step past the end: 4294967296 is 2^32 for u32, and
    // 9223372036854775808 is 2^63 for i64. Whole values written as 1.0 or 1e3 are floating point
    // to the parser and are refused for integer fields. With several fields missing, the first in
    // record order is named. json::array is spelled out so that a single face is wrapped in a
    // list.
    const Case cases[] = {
        {json(nullptr), "invalid type: null, expected struct FaceScan"},
        {json("x"), "invalid type: string \"x\", expected struct FaceScan"},
        {json::parse(R"({"size":10,"mtime_ns":20,"faces":[]})"), "missing field `model_rev`"},
        {json::parse(R"({"faces":[]})"), "missing field `size`"},
        {json::parse("[10,20,1]"), "invalid length 3, expected struct FaceScan with 4 elements"},
        {json::parse("[10,20,1,[],5]"), "invalid length 5, expected struct FaceScan with 4 elements"},
        {face_scan_with("model_rev", -1), "invalid value: integer `-1`, expected u32"},
        {face_scan_with("model_rev", 4294967296ull), "invalid value: integer `4294967296`, expected u32"},
        {face_scan_with("model_rev", 1.0), "invalid type: floating point `1.0`, expected u32"},
        {face_scan_with("size", 1.0), "invalid type: floating point `1.0`, expected i64"},
        {face_scan_with("size", 9223372036854775808ull), "invalid value: integer `9223372036854775808`, expected i64"},
        {face_scan_with("size", json::parse("1e3")), "invalid type: floating point `1000.0`, expected i64"},
        {face_scan_with("faces", json::object()), "invalid type: map, expected a sequence"},
        {face_scan_with("faces", json::array({face_bbox3})), "invalid length 3"},
        {face_scan_with("faces", json::array({face_bbox5})), "invalid length 5"},
        {face_scan_with("faces", json::array({face_ignored0})), "invalid type: integer `0`, expected a boolean"},
        {face_scan_with("faces", json::array({face_null_embedding})), "invalid type: null, expected f32"},
    };
    for (const auto& c : cases) {
        auto scan = decode_face_scan(c.value);
        ASSERT_FALSE(scan) << c.value.dump();
        EXPECT_NE(scan.error().find(c.error), std::string::npos) << c.value.dump() << " -> " << scan.error();
    }
}

TEST(SidecarRecords, AutoTagSnapshotAndStatuses) {
    // The first tag is an object with a plain status string, the second an array with the status
    // as a one-member object. The score 1 shows that an integer is accepted where a float is
    // stored.
    auto snap = decode_auto_tag_snapshot(json::parse(
        R"({"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":6,"tags":[{"concept_id":"a","score":1,"status":"accepted"},["b",0.5,{"rejected":null}]]})"));
    ASSERT_TRUE(snap) << snap.error();
    ASSERT_EQ(snap->tags.size(), 2u);
    EXPECT_EQ(snap->tags[0], (ReviewTag{"a", 1.0f, ReviewStatus::Accepted}));
    EXPECT_EQ(snap->tags[1], (ReviewTag{"b", 0.5f, ReviewStatus::Rejected}));

    struct Case {
        json status;
        const char* error;  // empty: accepted
    };
    // Names are matched with their case. The object form needs exactly one member, and its value
    // must be null: {"accepted":1} and an object with two statuses are both refused.
    const Case cases[] = {
        {"suggested", ""},
        {json::parse(R"({"accepted":null})"), ""},
        {"Accepted", "unknown variant `Accepted`, expected one of `suggested`, `accepted`, `rejected`"},
        {json::parse(R"({"accepted":1})"), "invalid type: integer `1`"},
        {json::parse(R"({"accepted":null,"rejected":null})"), "expected enum ReviewStatus"},
        {1, "invalid type: integer `1`, expected enum ReviewStatus"},
    };
    for (const auto& c : cases) {
        auto status = decode_review_status(c.status);
        if (*c.error == '\0') {
            EXPECT_TRUE(status) << c.status.dump();
        } else {
            ASSERT_FALSE(status) << c.status.dump();
            EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
        }
    }

    // An empty tag list is fine here, so the missing model_key is the only error. The message is
    // compared whole, without surrounding context.
    auto missing = decode_auto_tag_snapshot(json::parse(R"({"size":1,"mtime_ns":2,"vocab_rev":6,"tags":[]})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `model_key`");
}

TEST(SidecarRecords, WrittenFormDecodesToTheSameRecord) {
    // 0.1f and 0.33f have no exact binary value, so the exact comparison would show a loss of
    // float bits on the way through JSON. The empty name must also come back empty, not as an
    // empty string.
    FaceScan scan{5, 6, 7, {FaceRecord{"k", std::nullopt, {0.1f, 0.2f, 0.3f, 0.4f}, {0.33f}, true}}};
    auto back = decode_face_scan(to_json(scan));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, scan);

    // Uses a status other than the one at the head of the accepted list, so a status lost on the
    // way would show.
    AutoTagSnapshot snap{1, 2, "m", 3, {{"c", 0.9f, ReviewStatus::Rejected}}};
    auto snap_back = decode_auto_tag_snapshot(to_json(snap));
    ASSERT_TRUE(snap_back);
    EXPECT_EQ(*snap_back, snap);
}

}  // namespace
}  // namespace kestil::sidecar
