// Argument checks and typed argument access.
#include "app/args/args.h"

#include <limits>
#include <set>
#include <vector>

namespace kestil::app {

using Json = nlohmann::json;

// Checks a command's JSON arguments against its spec, then reads them by type. The checks stop at
// the first failure and wrap its reason with the key and command name. Repeated keys are sought in
// the raw text, because a parsed object holds each key once. The Args getters report no errors: a
// missing, null or wrongly typed value gives an empty or default result, so telling bad input from
// absent input depends on the checks having run first.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

// Gives the reason alone; check_args puts it inside the invalid_args text, so the command name
// appears twice there.
std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(key);
    return out;
}

namespace {

Status expected(const Json& value, std::string_view what) {
    return err(invalid_type_text(value, what));
}

// The lower bound is signed and the upper unsigned, so both ends of i64 can be compared without
// wrapping. The unsigned branch skips `min`, which holds only while callers pass a `min` of 0 or
// less. A float such as 1.0 is a type error.
Status check_integer(const Json& v, std::int64_t min, std::uint64_t max, std::string_view name) {
    // Must come first, since is_number_integer is also true for unsigned values:
    // 18446744073709551615 would be read as -1 and pass as an i64.
    if (v.is_number_unsigned()) {
        auto x = v.get<std::uint64_t>();
        if (x > max) return err("invalid value: integer `" + std::to_string(x) + "`, expected " + std::string(name));
        return {};
    }
    if (v.is_number_integer()) {
        auto x = v.get<std::int64_t>();
        // The x >= 0 test guards the cast: -1 would turn into 18446744073709551615 and exceed
        // every `max`.
        if (x < min || (x >= 0 && static_cast<std::uint64_t>(x) > max))
            return err("invalid value: integer `" + std::to_string(x) + "`, expected " + std::string(name));
        return {};
    }
    return expected(v, name);
}

Status check_i64(const Json& v) {
    return check_integer(v, std::numeric_limits<std::int64_t>::min(),
                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "i64");
}

// Looks at the outer shape only; the fields inside are not examined here.
Status check_record(const Json& v, std::string_view name) {
    if (v.is_object() || v.is_array()) return {};
    return expected(v, "struct " + std::string(name));
}

// Accepts [path, policy] or an object with both keys. In an object, present values are checked
// before missing ones are reported, so {"path": 5} fails on the type of path, not on the missing
// policy.
Status check_root_setting(const Json& v) {
    if (v.is_array()) {
        // The length is settled first because v[0] and v[1] below need both elements to exist.
        if (v.size() < 2)
            return err("invalid length " + std::to_string(v.size()) + ", expected struct RootSetting with 2 elements");
        if (v.size() > 2) return err("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        if (!v[0].is_string()) return expected(v[0], "a string");
        if (auto p = read_root_policy(v[1]); !p) return err(std::move(p).error());
        return {};
    }
    if (!v.is_object()) return expected(v, "struct RootSetting");
    auto path = v.find("path");
    auto policy = v.find("policy");
    if (path != v.end() && !path->is_string()) return expected(*path, "a string");
    if (policy != v.end())
        if (auto p = read_root_policy(*policy); !p) return err(std::move(p).error());
    if (path == v.end()) return err("missing field `path`");
    if (policy == v.end()) return err("missing field `policy`");
    return {};
}

template <class Check>
Status check_list(const Json& v, Check&& each) {
    // An empty array passes; the first bad item ends the check, and its reason carries no index.
    if (!v.is_array()) return expected(v, "a sequence");
    for (const auto& item : v)
        if (auto r = each(item); !r) return r;
    return {};
}

}  // namespace

Status check_arg_value(const ArgSpec& spec, const Json& v) {
    switch (spec.kind) {
        case ArgKind::Int: return check_i64(v);
        case ArgKind::U8: return check_integer(v, 0, 255, "u8");
        case ArgKind::U32: return check_integer(v, 0, 4294967295u, "u32");
        case ArgKind::I32: return check_integer(v, -2147483648LL, 2147483647u, "i32");
        case ArgKind::Bool: return v.is_boolean() ? Status{} : expected(v, "a boolean");
        case ArgKind::Text: return v.is_string() ? Status{} : expected(v, "a string");
        case ArgKind::IntList: return check_list(v, [](const Json& item) { return check_i64(item); });
        case ArgKind::TextList:
            return check_list(v, [](const Json& item) { return item.is_string() ? Status{} : expected(item, "a string"); });
        case ArgKind::Record: return check_record(v, spec.record);
        case ArgKind::RecordList:
            return check_list(v, [&](const Json& item) { return check_record(item, spec.record); });
        case ArgKind::Word: {
            // spec.words is dereferenced unchecked, so a Word argument's spec must set it.
            auto w = read_word(v, *spec.words);
            if (!w) return err(std::move(w).error());
            return {};
        }
        case ArgKind::RootSettings: return check_list(v, check_root_setting);
    }
    return err("unsupported argument kind");
}

// Arguments that are not an object count as having no keys: the first required one fails and
// optional ones pass. Keys the spec does not name are ignored.
Status check_args(const CommandSpec& spec, const Json& args) {
    for (const ArgSpec& a : spec.args) {
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(a.key);
            if (it != args.end()) value = &*it;
        }
        if (!value) {
            if (a.optional) continue;
            return err(invalid_args(a.key, spec.name, missing_key_reason(spec.name, a.key)));
        }
        // Null means absent only for an optional argument; a required Bool, for example, goes on
        // to the type check and is refused there.
        if (a.optional && value->is_null()) continue;
        if (auto r = check_arg_value(a, *value); !r) return err(invalid_args(a.key, spec.name, r.error()));
    }
    return {};
}

namespace {

// Finds a key repeated inside the object value of one top-level member.
class RepeatedMemberKey : public Json::json_sax_t {
public:
    // Keeps only a view, so the key's text must outlive the parse.
    explicit RepeatedMemberKey(std::string_view member) : member_(member) {}
    std::optional<std::string> repeated;

    // Scalars hold no keys; returning true just keeps the parser going.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // in_member_value is evaluated before the push, while the parent is still the last frame.
        // For member `a` in {"a":{"x":1,"x":2}}, the parent's last key is `a`, so the inner object
        // is marked and its second `x` is reported.
        frames_.push_back(Frame{true, in_member_value(), {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        auto& top = frames_.back();
        top.last_key = k;
        // Only marked objects collect keys, so repeats at the top level or deeper down go
        // unreported. The first repeat is kept.
        if (top.is_member && !top.keys.insert(k).second && !repeated) repeated = k;
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        // Arrays need a frame too: it adds a level, so objects inside an array value are not taken
        // for the member itself.
        frames_.push_back(Frame{false, false, {}, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    // Ends the parse; a repeat found before the error stays in `repeated`.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool is_object;
        bool is_member;
        std::string last_key;
        std::set<std::string> keys;
    };
    // The object being opened is the value of the member in the top-level object.
    bool in_member_value() const {
        return frames_.size() == 1 && frames_[0].is_object && frames_[0].last_key == member_;
    }
    std::string_view member_;
    std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> repeated_key_in(std::string_view args_json, std::string_view key) {
    RepeatedMemberKey sax(key);
    // The parse result is not used, so malformed text yields no error here.
    Json::sax_parse(args_json.begin(), args_json.end(), &sax);
    return sax.repeated;
}

// Each argument marked unique_keys costs its own pass over the text.
Status check_repeated_keys(const CommandSpec& spec, std::string_view args_json) {
    for (const ArgSpec& a : spec.args) {
        if (!a.unique_keys) continue;
        if (auto repeated = repeated_key_in(args_json, a.key))
            return err(invalid_args(a.key, spec.name, "duplicate field `" + *repeated + "`"));
    }
    return {};
}

// Treats null as absent for all getters, and returns a pointer into json_, not a copy.
const Json* Args::find(std::string_view key) const {
    if (!json_.is_object()) return nullptr;
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return nullptr;
    return &*it;
}

// Zero may mean absent; opt_integer tells the two apart.
std::int64_t Args::integer(std::string_view key) const { return opt_integer(key).value_or(0); }

std::optional<std::int64_t> Args::opt_integer(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    // get converts without a range check; the Int check keeps larger unsigned values out
    // beforehand.
    return v->get<std::int64_t>();
}

bool Args::boolean(std::string_view key) const { return opt_boolean(key).value_or(false); }

std::optional<bool> Args::opt_boolean(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::string Args::text(std::string_view key) const { return opt_text(key).value_or(std::string()); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Items of another type are skipped, so positions can shift: [1,"a",3] gives 1 and 3.
std::vector<std::int64_t> Args::integers(std::string_view key) const {
    std::vector<std::int64_t> out;
    if (const Json* v = find(key); v && v->is_array())
        for (const auto& item : *v)
            if (item.is_number_integer()) out.push_back(item.get<std::int64_t>());
    return out;
}

std::vector<std::string> Args::texts(std::string_view key) const {
    std::vector<std::string> out;
    if (const Json* v = find(key); v && v->is_array())
        for (const auto& item : *v)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

const Json& Args::record(std::string_view key) const {
    // Static, so that a reference can be returned when the key is absent.
    static const Json null_value;
    const Json* v = find(key);
    return v ? *v : null_value;
}

// An absent key and a word outside the set both give an empty result.
std::optional<std::size_t> Args::word(std::string_view key, const WordSet& set) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    auto w = read_word(*v, set);
    if (!w) return std::nullopt;
    return *w;
}

std::vector<RootSettingArg> Args::root_settings(std::string_view key) const {
    std::vector<RootSettingArg> out;
    const Json* v = find(key);
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v) {
        const Json* path = nullptr;
        const Json* policy = nullptr;
        // Takes the same two forms as check_root_setting; an entry that fits neither, or whose
        // policy cannot be read, is dropped without stopping the rest.
        if (item.is_array() && item.size() == 2) {
            path = &item[0];
            policy = &item[1];
        } else if (item.is_object() && item.contains("path") && item.contains("policy")) {
            path = &item["path"];
            policy = &item["policy"];
        }
        if (!path || !policy || !path->is_string()) continue;
        auto p = read_root_policy(*policy);
        if (!p) continue;
        out.push_back({path->get<std::string>(), *p});
    }
    return out;
}

}  // namespace kestil::app
