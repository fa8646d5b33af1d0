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

namespace {

// Feeds the value at the cursor to the builder while it takes it; once it refuses, the rest of the
// value is skipped.
Status feed(StrictJsonCursor& c, BoundedJsonBuilder& b) {
    if (b.over_limit()) return c.skip_value();
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    switch (*next) {
        case '{': {
            if (!b.start_object()) return c.skip_value();
            auto r = c.read_members([&](std::string key) -> Status {
                if (!b.over_limit()) b.key(key);
                return feed(c, b);
            });
            if (r && !b.over_limit()) b.end_object();
            return r;
        }
        case '[': {
            if (!b.start_array()) return c.skip_value();
            auto r = c.read_elements([&] { return feed(c, b); });
            if (r && !b.over_limit()) b.end_array();
            return r;
        }
        case '"': {
            auto text = c.read_string();
            if (!text) return err(std::move(text).error());
            b.string(*text);
            return {};
        }
        case 't':
        case 'f': {
            const bool v = *next == 't';
            if (auto r = c.read_literal(v ? "true" : "false"); !r) return r;
            b.boolean(v);
            return {};
        }
        case 'n':
            if (auto r = c.read_literal("null"); !r) return r;
            b.null();
            return {};
        default: break;
    }
    if (*next != '-' && (*next < '0' || *next > '9')) return c.skip_value();  // names the fault
    auto n = c.read_number();
    if (!n) return err(std::move(n).error());
    if (auto* u = std::get_if<std::uint64_t>(&*n)) b.number_unsigned(*u);
    else if (auto* i = std::get_if<std::int64_t>(&*n)) b.number_integer(*i);
    else b.number_float(std::get<double>(*n));
    return {};
}

}  // namespace

Result<BoundedRead> read_json_bounded(StrictJsonCursor& c, std::uint64_t max_bytes) {
    BoundedJsonBuilder builder(max_bytes);
    if (auto r = feed(c, builder); !r) return err(std::move(r).error());
    BoundedRead read;
    read.cost = builder.cost();
    if (!builder.over_limit()) read.value = builder.take();
    return read;
}

}  // namespace kestil
