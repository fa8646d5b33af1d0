// Building a nlohmann::json from parser events while holding what the value costs in memory to a
// limit: text from outside can describe a tree many times its own size (an empty object costs far
// more held than its two bytes), so a reader that keeps a value it does not control counts what it
// builds and stops at the limit instead of exhausting the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

struct BoundedParseError {
    // The text is not one JSON value (the parser's message), or its value costs more than the limit.
    bool over_limit = false;
    std::string message;
};

// One JSON value followed by nothing but white space, built with BoundedJsonBuilder; `cost`, when
// given, receives what the value costs. The caller bounds the nesting first (the builder itself
// does not recurse, but code walking the result does).
Result<nlohmann::json, BoundedParseError> parse_json_bounded(std::string_view text, std::uint64_t max_bytes,
                                                             std::uint64_t* cost = nullptr);

}  // namespace kestil
