// Decoding the roots file straight from its text into RootManifest and RootSetting.
#include "indexer/roots/root_manifest.h"

#include <functional>
#include <limits>
#include <span>

#include "common/json/strict_json_cursor.h"
#include "common/json_decode_errors.h"

namespace kestil::roots {

namespace jd = json_decode;

namespace {

// Decodes the roots file in one forward pass, building the records without an intermediate tree.
// The cursor moves from the manifest to its roots array and on to each setting, and every reader
// peeks at the next byte to choose a form before consuming it. The two record readers know only
// member names and positions; a callback turns a position into a typed read and a store. The first
// error ends the whole decode and is passed up unchanged, so the order of the checks decides which
// message the user sees.
constexpr std::string_view kPolicyNames[] = {"once", "always", "excluded"};

// How the roots file's errors have always been placed and worded.
constexpr StrictJsonStyle kRootsStyle{
    .max_depth = 128,
    .next_fault_skips_space = true,
    .hex_fault_at_digit = false,
    .utf8_checked_per_run = false,
    .names_trailing_surrogate = true,
    .unpaired_is_end_of_escape = false,
    .number_cut_short_is_eof = false,
};

// Always returns an error. An object or array is reported from its opening bracket without being
// read. A scalar is consumed first so that its value can be named, and if it is itself malformed,
// that syntax error is returned instead of the type error.
Status invalid_type(StrictJsonCursor& c, std::string_view expected) {
    if (auto next = c.peek(); next == '{' || next == '[') {
        const bool map = *next == '{';
        return err(c.peek_error(jd::invalid_type(map ? jd::kDescribeMap : jd::kDescribeSequence, expected)));
    }
    auto described = c.describe_value();
    if (!described) return err(std::move(described).error());
    return err(c.error(jd::invalid_type(*described, expected)));
}

// Stores a successful result in `into`, or passes its error on and leaves `into` as it was. It
// lets the member callbacks return a plain Status whatever type they read.
template <class T>
Status take(Result<T> r, T& into) {
    if (!r) return err(std::move(r).error());
    into = std::move(r).value();
    return {};
}

Result<std::uint32_t> read_u32(StrictJsonCursor& c) {
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    // A minus sign is let through so that -1 is read as a number and refused as an invalid value,
    // not as a wrong type.
    if (*next != '-' && (*next < '0' || *next > '9')) {
        auto r = invalid_type(c, "u32");
        return err(std::move(r).error());
    }
    auto n = c.read_number();
    if (!n) return err(std::move(n).error());
    if (auto* u = std::get_if<std::uint64_t>(&*n)) {
        // 4294967295 is the largest number accepted; 4294967296 is refused here instead of
        // wrapping to 0 in the cast below.
        if (*u > std::numeric_limits<std::uint32_t>::max()) return err(c.error(jd::invalid_value(jd::describe_unsigned(*u), "u32")));
        return static_cast<std::uint32_t>(*u);
    }
    if (auto* i = std::get_if<std::int64_t>(&*n)) return err(c.error(jd::invalid_value(jd::describe_integer(*i), "u32")));
    // A number held as a double is refused for its type, even when its value is whole.
    return err(c.error(jd::invalid_type(jd::describe_float(std::get<double>(*n)), "u32")));
}

Result<std::string> read_path(StrictJsonCursor& c) {
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    if (*next != '"') {
        auto r = invalid_type(c, "a string");
        return err(std::move(r).error());
    }
    return c.read_string();
}

Result<RootPolicy> read_policy(StrictJsonCursor& c) {
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    if (*next != '"') {
        auto r = invalid_type(c, "enum RootPolicy");
        return err(std::move(r).error());
    }
    auto name = c.read_string();
    if (!name) return err(std::move(name).error());
    // The index of the matching name is the enum value, so kPolicyNames must keep the order of
    // RootPolicy: "always" is found at 1, which is RootPolicy::Always. The match is exact, so
    // "Always" is an unknown variant.
    for (std::size_t i = 0; i < 3; ++i)
        if (kPolicyNames[i] == *name) return static_cast<RootPolicy>(i);
    return err(c.error(jd::unknown_variant(*name, {kPolicyNames[0], kPolicyNames[1], kPolicyNames[2]})));
}

using Assign = std::function<Status(std::size_t field, StrictJsonCursor&)>;

// Expects the cursor at '{', which the caller has peeked. Members may come in any order; `assign`
// is called with the member's index in `fields` and must consume exactly its value.
Status read_object_members(StrictJsonCursor& c, std::span<const std::string_view> fields, const Assign& assign) {
    std::vector<bool> seen(fields.size(), false);
    c.advance();  // '{'
    if (c.peek() == '}') {
        c.advance();
    } else {
        for (;;) {
            auto k = c.peek();
            if (!k) return err(c.error("EOF while parsing an object"));
            if (*k != '"') return err(c.peek_error("key must be a string"));
            auto key = c.read_string();
            if (!key) return err(std::move(key).error());
            // fields.size() stands for an unknown name: with two fields, index 2 means the value
            // is skipped.
            std::size_t index = fields.size();
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (fields[i] == *key) index = i;
            // Checked before the value is read, so a repeated member is reported even if its
            // second value is malformed. Unknown names are not tracked and may repeat.
            if (index < fields.size() && seen[index]) return err(c.error(jd::duplicate_field(fields[index])));
            auto colon = c.peek();
            if (!colon) return err(c.error("EOF while parsing an object"));
            if (*colon != ':') return err(c.peek_error("expected `:`"));
            c.advance();
            if (index == fields.size()) {
                if (auto r = c.skip_value(); !r) return r;
            } else {
                if (auto r = assign(index, c); !r) return r;
                seen[index] = true;
            }
            auto next = c.peek();
            if (!next) return err(c.error("EOF while parsing an object"));
            if (*next == '}') {
                c.advance();
                break;
            }
            if (*next != ',') return err(c.peek_error("expected `,` or `}`"));
            c.advance();
            // Without this check a '}' after a comma would go round the loop and be reported as a
            // key that is not a string.
            if (c.peek() == '}') return err(c.peek_error("trailing comma"));
        }
    }
    // Runs for an empty object too. The first absent member in the order of `fields` is the one
    // named: {} as a setting reports "path", never "policy".
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i]) return err(c.error(jd::missing_field(fields[i])));
    return {};
}

// Expects the cursor at '['. Position alone selects the member, so the order of `fields` is part
// of the file format for this form.
Status read_array_members(StrictJsonCursor& c, std::string_view name, std::span<const std::string_view> fields,
                          const Assign& assign) {
    c.advance();  // '['
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto next = c.peek();
        if (!next) return err(c.error("EOF while parsing a list"));
        // From the second member on, a comma must come before the value. If the text ends right
        // after that comma, `next` is empty and the reader called by `assign` reports the end.
        if (i > 0 && *next != ']') {
            if (*next != ',') return err(c.peek_error("expected `,` or `]`"));
            c.advance();
            next = c.peek();
            if (next == ']') return err(c.peek_error("trailing comma"));
        }
        if (next == ']') {
            c.advance();
            // The array closed early, and `i` is the number of values read: ["/p"] as a setting
            // stops at i = 1 and reports length 1 where 2 are needed.
            return err(c.error(jd::invalid_struct_length(i, name, fields.size())));
        }
        if (auto r = assign(i, c); !r) return r;
    }
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a list"));
    if (*next == ']') {
        c.advance();
        return {};
    }
    // All members are read, so a comma here is wrong either way: ["/p","once",] is a trailing
    // comma, ["/p","once",5] has trailing characters.
    if (*next == ',') {
        c.advance();
        if (c.peek() == ']') return err(c.peek_error("trailing comma"));
    }
    return err(c.peek_error("trailing characters"));
}

// A record in object or array form; the depth limit counts its brackets.
Status read_struct(StrictJsonCursor& c, std::string_view name, std::span<const std::string_view> fields,
                   const Assign& assign) {
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    if (*next != '{' && *next != '[') return invalid_type(c, "struct " + std::string(name));
    // Entered before the bracket is consumed and left again whether or not the members decode. A
    // setting in a manifest sits at depth 3: manifest, roots array, setting.
    if (auto r = c.enter(); !r) return r;
    auto r = *next == '{' ? read_object_members(c, fields, assign) : read_array_members(c, name, fields, assign);
    c.leave();
    return r;
}

Result<RootSetting> read_setting(StrictJsonCursor& c) {
    static constexpr std::string_view fields[] = {"path", "policy"};
    RootSetting setting;
    // The index follows `fields` in both forms: 0 is the path, 1 the policy. Reordering the names
    // means reordering these branches.
    auto r = read_struct(c, "RootSetting", fields, [&](std::size_t i, StrictJsonCursor& cur) -> Status {
        if (i == 0) return take(read_path(cur), setting.path);
        return take(read_policy(cur), setting.policy);
    });
    if (!r) return err(std::move(r).error());
    return setting;
}

// An empty array is valid and gives no roots. The error returns after enter() do not call leave(),
// since an error also ends the use of the cursor.
Result<std::vector<RootSetting>> read_roots(StrictJsonCursor& c) {
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    if (*next != '[') {
        auto r = invalid_type(c, "a sequence");
        return err(std::move(r).error());
    }
    if (auto r = c.enter(); !r) return err(std::move(r).error());
    c.advance();
    std::vector<RootSetting> roots;
    if (c.peek() == ']') {
        c.advance();
        c.leave();
        return roots;
    }
    for (;;) {
        auto setting = read_setting(c);
        if (!setting) return err(std::move(setting).error());
        roots.push_back(std::move(setting).value());
        auto after = c.peek();
        if (!after) return err(c.error("EOF while parsing a list"));
        if (*after == ']') {
            c.advance();
            break;
        }
        if (*after != ',') return err(c.peek_error("expected `,` or `]`"));
        c.advance();
        if (c.peek() == ']') return err(c.peek_error("trailing comma"));
    }
    c.leave();
    return roots;
}

}  // namespace

// Indexes the name table by enum value, so `policy` must be one of the three enumerators.
std::string_view root_policy_name(RootPolicy policy) { return kPolicyNames[static_cast<std::size_t>(policy)]; }

// {"version":1,"roots":[{"path":"/p","policy":"always"}]} and [1,[["/p","always"]]] decode to
// equal manifests.
Result<RootManifest> decode_root_manifest(std::string_view text) {
    static constexpr std::string_view fields[] = {"version", "roots"};
    StrictJsonCursor c(text, kRootsStyle);
    RootManifest manifest;
    auto r = read_struct(c, "RootManifest", fields, [&](std::size_t i, StrictJsonCursor& cur) -> Status {
        if (i == 0) return take(read_u32(cur), manifest.version);
        return take(read_roots(cur), manifest.roots);
    });
    if (!r) return err(std::move(r).error());
    // Only white space may follow the manifest; a second value after it fails the whole decode.
    if (c.peek()) return err(c.peek_error("trailing characters"));
    return manifest;
}

}  // namespace kestil::roots
