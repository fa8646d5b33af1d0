// Compact JSON text for replies and events: members come out in the order they are
// written (declaration order of the record), floats in their shortest round-trip
// form with whole values written as "1.0", non-finite numbers as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestil {

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& null();
    JsonWriter& boolean(bool v);
    JsonWriter& integer(std::int64_t v);
    JsonWriter& unsigned_integer(std::uint64_t v);
    JsonWriter& f32(float v);
    JsonWriter& f64(double v);
    JsonWriter& string(std::string_view v);
    // Inserts already-serialised JSON text as one value.
    JsonWriter& raw(std::string_view json);

    // key + value in one call.
    JsonWriter& field(std::string_view name, std::string_view v) { return key(name).string(v); }
    JsonWriter& field(std::string_view name, const char* v) { return key(name).string(v); }
    JsonWriter& field(std::string_view name, bool v) { return key(name).boolean(v); }
    JsonWriter& field(std::string_view name, int v) { return key(name).integer(v); }
    JsonWriter& field(std::string_view name, std::int64_t v) { return key(name).integer(v); }
    JsonWriter& field(std::string_view name, std::uint64_t v) { return key(name).unsigned_integer(v); }
    JsonWriter& field(std::string_view name, float v) { return key(name).f32(v); }
    JsonWriter& field(std::string_view name, double v) { return key(name).f64(v); }
    template <class T>
    JsonWriter& field(std::string_view name, const std::optional<T>& v) {
        if (!v) return key(name).null();
        return field(name, *v);
    }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    std::string out_;
    // One entry per open container: true while no member has been written yet.
    std::vector<bool> first_;
    bool after_key_ = false;
};

void append_json_string(std::string& out, std::string_view v);
std::string json_f32(float v);
std::string json_f64(double v);

}  // namespace kestil
