// Building a nlohmann::json from parser events while holding what the value costs in memory to a
// limit: text from outside can describe a tree many times its own size (an empty object costs far
// more held than its two bytes), so a reader that keeps a value it does not control counts what it
// builds and stops at the limit instead of exhausting the process. The events come from the strict
// cursor (read_json_bounded), or from json::sax_parse (BoundedJsonSax).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/strict_json_cursor.h"
#include "common/result.h"

namespace kestil {

// What a tree costs, in bytes of heap, estimated from nlohmann's layout (a map node per object
// member, a vector slot per array element with room to grow, a heap block per long string).
namespace json_cost {
inline constexpr std::uint64_t kValue = 16;
inline constexpr std::uint64_t kObject = 64;
inline constexpr std::uint64_t kMember = 96;
inline constexpr std::uint64_t kArray = 32;
inline constexpr std::uint64_t kElement = 32;
inline constexpr std::uint64_t kString = 48;
// A string's own heap block; short strings live inside the string object.
constexpr std::uint64_t text(std::size_t length) { return length > 15 ? length + 17 : 0; }
// "the value takes more than 1 MiB once read": why a value over `max_bytes` was not built.
std::string over_limit_text(std::uint64_t max_bytes);
}  // namespace json_cost

// Builds one value from the events of json::sax_parse, the same value json::parse builds: a key
// repeated in one object keeps its last value. Every event returns false once the value would cost
// more than `max_bytes`; nothing more is built then, and the caller stops feeding it.
class BoundedJsonBuilder {
public:
    explicit BoundedJsonBuilder(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}

    bool null() { return put(nlohmann::json(nullptr)); }
    bool boolean(bool v) { return put(nlohmann::json(v)); }
    bool number_integer(std::int64_t v) { return put(nlohmann::json(v)); }
    bool number_unsigned(std::uint64_t v) { return put(nlohmann::json(v)); }
    bool number_float(double v) { return put(nlohmann::json(v)); }
    bool string(std::string& v);
    bool start_object();
    bool key(std::string& k);
    bool end_object();
    bool start_array();
    bool end_array();

    // Whether a whole value has been built (the last container closed, or a scalar taken).
    bool complete() const { return started_ && open_.empty(); }
    // Containers open now.
    std::size_t depth() const { return open_.size(); }
    // Whether the object being built (the innermost open container) already holds `key`.
    bool open_object_has(const std::string& key) const {
        return !open_.empty() && open_.back()->is_object() && open_.back()->contains(key);
    }
    bool over_limit() const { return over_; }
    std::uint64_t cost() const { return cost_; }
    std::uint64_t max_bytes() const { return max_bytes_; }
    nlohmann::json take() { return std::move(root_); }

private:
    bool charge(std::uint64_t bytes);
    nlohmann::json* slot();
    bool put(nlohmann::json v);
    bool open(nlohmann::json container, std::uint64_t bytes);

    std::uint64_t max_bytes_;
    std::uint64_t cost_ = json_cost::kValue;
    bool over_ = false;
    bool started_ = false;
    nlohmann::json root_;
    std::vector<nlohmann::json*> open_;
    nlohmann::json* member_ = nullptr;
};

// json::sax_parse's handler that gives every event to a BoundedJsonBuilder and keeps the message of
// a parse error; a reader with a rule of its own (a repeated key refused) overrides its events.
class BoundedJsonSax : public nlohmann::json::json_sax_t {
public:
    explicit BoundedJsonSax(std::uint64_t max_bytes) : builder_(max_bytes) {}

    bool null() override { return builder_.null(); }
    bool boolean(bool v) override { return builder_.boolean(v); }
    bool number_integer(number_integer_t v) override { return builder_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return builder_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t&) override { return builder_.number_float(v); }
    bool string(string_t& v) override { return builder_.string(v); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return builder_.start_object(); }
    bool key(string_t& k) override { return builder_.key(k); }
    bool end_object() override { return builder_.end_object(); }
    bool start_array(std::size_t) override { return builder_.start_array(); }
    bool end_array() override { return builder_.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        parse_error_ = e.what();
        return false;
    }

    BoundedJsonBuilder& builder() { return builder_; }
    const std::string& parse_error_text() const { return parse_error_; }

private:
    BoundedJsonBuilder builder_;
    std::string parse_error_;
};

// What read_json_bounded read: the value, or none when it would take more than the limit (the rest
// of it was then skipped, and checked all the same); and what the value built costs.
struct BoundedRead {
    std::optional<nlohmann::json> value;
    std::uint64_t cost = 0;
};

// Reads the value at the cursor into a BoundedJsonBuilder: the value json::parse makes of it, while
// it takes at most `max_bytes`. The error is the cursor's, for text that is not one JSON value.
Result<BoundedRead> read_json_bounded(StrictJsonCursor& c, std::uint64_t max_bytes);

}  // namespace kestil
