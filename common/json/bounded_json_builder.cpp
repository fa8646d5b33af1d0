// The bounded tree builder and the parse on top of it.
#include "common/json/bounded_json_builder.h"

namespace kestil {

using nlohmann::json;

bool BoundedJsonBuilder::charge(std::uint64_t bytes) {
    if (over_) return false;
    cost_ += bytes;
    if (cost_ > max_bytes_) over_ = true;
    return !over_;
}

// Where the next value goes: the root, the end of the open array, or the member whose key was
// just read.
json* BoundedJsonBuilder::slot() {
    if (open_.empty()) return &root_;
    json& container = *open_.back();
    if (container.is_array()) {
        container.push_back(nullptr);
        return &container.back();
    }
    return member_;
}

bool BoundedJsonBuilder::put(json v) {
    if (!open_.empty() && open_.back()->is_array() && !charge(json_cost::kElement)) return false;
    started_ = true;
    *slot() = std::move(v);
    return true;
}

bool BoundedJsonBuilder::string(std::string& v) {
    if (!charge(json_cost::kString + json_cost::text(v.size()))) return false;
    return put(json(std::move(v)));
}

bool BoundedJsonBuilder::open(json container, std::uint64_t bytes) {
    if (!charge(bytes)) return false;
    if (!open_.empty() && open_.back()->is_array() && !charge(json_cost::kElement)) return false;
    started_ = true;
    json* at = slot();
    *at = std::move(container);
    // The parent is not changed again until this container is closed, so the pointer stays valid.
    open_.push_back(at);
    return true;
}

bool BoundedJsonBuilder::start_object() { return open(json::object(), json_cost::kObject); }
bool BoundedJsonBuilder::start_array() { return open(json::array(), json_cost::kArray); }

bool BoundedJsonBuilder::key(std::string& k) {
    if (!charge(json_cost::kMember + json_cost::text(k.size()))) return false;
    // A repeated key replaces the earlier value, as json::parse does; what the earlier value cost
    // stays counted, which only errs on the safe side.
    member_ = &(*open_.back())[std::move(k)];
    return true;
}

bool BoundedJsonBuilder::end_object() {
    open_.pop_back();
    return true;
}

bool BoundedJsonBuilder::end_array() {
    open_.pop_back();
    return true;
}

std::string json_cost::over_limit_text(std::uint64_t max_bytes) {
    // Rounded down, "more than" stays true.
    return "the value takes more than " +
           (max_bytes >= (1u << 20) ? std::to_string(max_bytes >> 20) + " MiB" : std::to_string(max_bytes) + " bytes") +
           " once read";
}

Result<json, BoundedParseError> parse_json_bounded(std::string_view text, std::uint64_t max_bytes,
                                                   std::uint64_t* cost) {
    BoundedJsonSax sax(max_bytes);
    if (json::sax_parse(text.begin(), text.end(), &sax)) {
        if (cost) *cost = sax.builder().cost();
        return sax.builder().take();
    }
    if (sax.builder().over_limit())
        return err(BoundedParseError{true, json_cost::over_limit_text(max_bytes)});
    const std::string& why = sax.parse_error_text();
    return err(BoundedParseError{false, why.empty() ? std::string("the text is not valid JSON") : why});
}

}  // namespace kestil
