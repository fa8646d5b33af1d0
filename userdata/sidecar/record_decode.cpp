// Decoding of the nested sidecar records from JSON values. A record is an object (members in any
// order, unknown members skipped) or an array of its member values in declaration order.
#include <cmath>
#include <functional>
#include <limits>
#include <span>

#include "common/json_decode_errors.h"
#include "userdata/sidecar/limits.h"
#include "userdata/sidecar/records.h"

namespace kestil::sidecar {

namespace jd = json_decode;
using nlohmann::json;

namespace {

// Supplies the "what was found" half of the type errors below. Signed and unsigned integers need
// separate cases because the library stores them as different types.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return std::string(jd::kDescribeNull);
        case json::value_t::boolean: return jd::describe_bool(v.get<bool>());
        case json::value_t::number_integer: return jd::describe_integer(v.get<std::int64_t>());
        case json::value_t::number_unsigned: return jd::describe_unsigned(v.get<std::uint64_t>());
        case json::value_t::number_float: return jd::describe_float(v.get<double>());
        case json::value_t::string: return jd::describe_string(v.get_ref<const std::string&>());
        case json::value_t::array: return std::string(jd::kDescribeSequence);
        case json::value_t::object: return std::string(jd::kDescribeMap);
        default: return "unknown value";
    }
}

Result<std::int64_t> read_i64(const json& v) {
    // The library's is_number_integer is also true for unsigned values, so these are excluded here
    // and get their own range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // The cast below is only valid up to 9223372036854775807; one more than that is refused
        // here instead of wrapping to a negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return err(jd::invalid_value(jd::describe_unsigned(u), "i64"));
        return static_cast<std::int64_t>(u);
    }
    return err(jd::invalid_type(describe(v), "i64"));
}

Result<std::uint32_t> read_u32(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::numeric_limits<std::uint32_t>::max()) return err(jd::invalid_value(jd::describe_unsigned(u), "u32"));
        return static_cast<std::uint32_t>(u);
    }
    // The library's parser stores non-negative integers as unsigned, so a parsed integer that gets
    // here is negative: -1 is reported as a bad value, whereas 3.0 or "3" is reported as a bad
    // type.
    if (v.is_number_integer()) return err(jd::invalid_value(jd::describe_integer(v.get<std::int64_t>()), "u32"));
    return err(jd::invalid_type(describe(v), "u32"));
}

// Integers are accepted as well, so a score written as 1 reads as 1.0. Doubles are narrowed to
// single precision, which restores values that the encoder widened.
Result<float> read_f32(const json& v) {
    if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
    if (v.is_number_float()) return static_cast<float>(v.get<double>());
    return err(jd::invalid_type(describe(v), "f32"));
}

Result<std::string> read_string(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return err(jd::invalid_type(describe(v), "a string"));
}

// Null gives no value, the same result as leaving an optional member out. An empty string remains
// a present value.
Result<std::optional<std::string>> read_optional_string(const json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    return err(jd::invalid_type(describe(v), "a string"));
}

Result<bool> read_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return err(jd::invalid_type(describe(v), "a boolean"));
}

// A list of at most `max` elements (`what` names them in the error); the bound is checked before
// anything is decoded, so an oversized list costs nothing beyond its parse.
template <class T, class F>
Result<std::vector<T>> read_list(const json& v, F&& decode_element, std::size_t max, std::string_view what) {
    if (!v.is_array()) return err(jd::invalid_type(describe(v), "a sequence"));
    if (v.size() > max)
        return err("invalid length " + std::to_string(v.size()) + ", expected at most " + std::to_string(max) + " " +
                   std::string(what));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        // The first bad element fails the whole list and drops what was decoded so far, so callers
        // never see a partial list.
        auto r = decode_element(element);
        if (!r) return err(std::move(r).error());
        out.push_back(std::move(r).value());
    }
    return out;
}

// One row per member of a record. A row's position matters three times: it is the index given to
// `assign`, the place in the array form and the order in which missing members are reported.
// Moving a row therefore means changing the matching switch as well.
struct FieldDef {
    std::string_view name;
    bool required;
};

// Feeds each member value to `assign(field index, value)`: from an object by name (unknown names
// skipped, required members checked afterwards in declaration order), or from an array by position
// (exactly one element per field).
Status decode_struct(const json& v, std::string_view struct_name, std::span<const FieldDef> fields,
                     const std::function<Status(std::size_t, const json&)>& assign) {
    if (v.is_array()) {
        // Optional members cannot be left out of the array form. A face needs all five places, for
        // example [null, null, [0, 0, 1, 1], [], false].
        if (v.size() != fields.size()) return err(jd::invalid_struct_length(v.size(), struct_name, fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto r = assign(i, v[i]); !r) return r;
        return {};
    }
    if (!v.is_object()) return err(jd::invalid_type(describe(v), "struct " + std::string(struct_name)));
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : v.items()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key) continue;
            // A member that fails to decode ends the work before the check for missing members.
            // The library's default object type iterates in key order, so with both "faces" and
            // "size" bad, the error is about "faces".
            if (auto r = assign(i, member); !r) return r;
            seen[i] = true;
            break;
        }
    }
    // Runs over the table, not the object, so the error names the first missing member in
    // declaration order: a scan lacking both "size" and "mtime_ns" reports "size".
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i]) return err(jd::missing_field(fields[i].name));
    return {};
}

// Adapts a typed reader to the Status that `assign` returns. On failure the target keeps its
// earlier value and the error passes on unchanged.
template <class T>
Status take(Result<T> r, T& into) {
    if (!r) return err(std::move(r).error());
    into = std::move(r).value();
    return {};
}

using store::auto_tags::kReviewStatusWords;
using store::auto_tags::review_status_by_name;

// The list of expected words is spelled out by index, so a further status word would have to be
// added here to show up in the error text.
std::string unknown_status(std::string_view name) {
    return jd::unknown_variant(name, {kReviewStatusWords[0], kReviewStatusWords[1], kReviewStatusWords[2]});
}

}  // namespace

// Accepts a plain word or an object with exactly one member whose key is the word. An empty object
// or one with two members falls through to the type error at the end.
Result<ReviewStatus> decode_review_status(const json& v) {
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        if (auto s = review_status_by_name(name)) return *s;
        return err(unknown_status(name));
    }
    // The tagged form {"accepted": null} names a variant without data.
    if (v.is_object() && v.size() == 1) {
        auto only = v.begin();
        const std::string& name = only.key();
        const json& payload = only.value();
        auto s = review_status_by_name(name);
        if (!s) return err(unknown_status(name));
        // The name is checked first, so an unknown word with a payload is reported as unknown. A
        // known word must carry null: {"accepted": {}} is refused.
        if (!payload.is_null()) return err(jd::invalid_type(describe(payload), "unit variant"));
        return *s;
    }
    return err(jd::invalid_type(describe(v), "enum ReviewStatus"));
}

Result<FaceRecord> decode_face_record(const json& v) {
    // Only "person_key" and "name" may be absent from the object form; they then stay empty in the
    // record.
    static constexpr FieldDef fields[] = {
        {"person_key", false}, {"name", false}, {"bbox", true}, {"embedding", true}, {"ignored", true}};
    FaceRecord face;
    auto status = decode_struct(v, "FaceRecord", fields, [&](std::size_t i, const json& m) -> Status {
        switch (i) {
            case 0: return take(read_optional_string(m), face.person_key);
            case 1: return take(read_optional_string(m), face.name);
            case 2: {
                // read_list only enforces an upper bound, so a list of three numbers would pass it
                // and the copy loop below would read past its end. A value that is not an array
                // skips this check and gets its type error from read_list.
                if (m.is_array() && m.size() != 4)
                    return err("invalid length " + std::to_string(m.size()) + ", expected an array of length 4");
                auto box = read_list<float>(m, read_f32, 4, "numbers");
                if (!box) return err(std::move(box).error());
                for (std::size_t k = 0; k < 4; ++k) face.bbox[k] = (*box)[k];
                return {};
            }
            case 3:
                // The largest size_t switches the length bound off, so a vector of unusual length
                // does not fail the whole scan at this point.
                return take(read_list<float>(m, read_f32, std::numeric_limits<std::size_t>::max(), "numbers"),
                            face.embedding);
            // The default branch stands for the last row of the table, here "ignored". A new row
            // without its own case would be decoded into this member too. The other decoders below
            // follow the same pattern.
            default: return take(read_bool(m), face.ignored);
        }
    });
    if (!status) return err(std::move(status).error());
    return face;
}

// Decodes from the inside out: read_list calls decode_face_record for each face, and one bad face
// makes the whole scan fail. With the bound of 1000, a list of 1001 faces is refused before its
// first face is decoded.
Result<FaceScan> decode_face_scan(const json& v) {
    static constexpr FieldDef fields[] = {{"size", true}, {"mtime_ns", true}, {"model_rev", true}, {"faces", true}};
    FaceScan scan;
    auto status = decode_struct(v, "FaceScan", fields, [&](std::size_t i, const json& m) -> Status {
        switch (i) {
            case 0: return take(read_i64(m), scan.size);
            case 1: return take(read_i64(m), scan.mtime_ns);
            case 2: return take(read_u32(m), scan.model_rev);
            default: return take(read_list<FaceRecord>(m, decode_face_record, kMaxFacesPerFile, "faces"), scan.faces);
        }
    });
    if (!status) return err(std::move(status).error());
    return scan;
}

// Tags are decoded independently of each other, so two tags with the same concept_id both stay in
// the list, in their original order.
Result<ReviewTag> decode_review_tag(const json& v) {
    static constexpr FieldDef fields[] = {{"concept_id", true}, {"score", true}, {"status", true}};
    ReviewTag tag;
    auto status = decode_struct(v, "ReviewTag", fields, [&](std::size_t i, const json& m) -> Status {
        switch (i) {
            case 0: return take(read_string(m), tag.concept_id);
            case 1: return take(read_f32(m), tag.score);
            default: return take(decode_review_status(m), tag.status);
        }
    });
    if (!status) return err(std::move(status).error());
    return tag;
}

// Follows the same path as decode_face_scan, with decode_review_tag for the elements. The revision
// is a signed 64-bit number here, so -1 decodes, while the face scan's model_rev is unsigned
// 32-bit and refuses it.
Result<AutoTagSnapshot> decode_auto_tag_snapshot(const json& v) {
    static constexpr FieldDef fields[] = {
        {"size", true}, {"mtime_ns", true}, {"model_key", true}, {"vocab_rev", true}, {"tags", true}};
    AutoTagSnapshot snap;
    auto status = decode_struct(v, "AutoTagSnapshot", fields, [&](std::size_t i, const json& m) -> Status {
        switch (i) {
            case 0: return take(read_i64(m), snap.size);
            case 1: return take(read_i64(m), snap.mtime_ns);
            case 2: return take(read_string(m), snap.model_key);
            case 3: return take(read_i64(m), snap.vocab_rev);
            default: return take(read_list<ReviewTag>(m, decode_review_tag, kMaxAutoTagsPerFile, "tags"), snap.tags);
        }
    });
    if (!status) return err(std::move(status).error());
    return snap;
}

}  // namespace kestil::sidecar
