// Encoding the helper messages, and matching a decoded body's members against its variant.
#include "indexer/fast_index/helper_messages.h"

#include <array>

#include "common/json_writer.h"
#include "indexer/fast_index/helper_message_json.h"

namespace kestil::fast_index {

namespace {

// The order here is the order shown in the "unknown variant" text. `match_request` takes any tag
// other than "stop" and "hello" as an enumerate request, so a tag added here needs its own branch
// there.
constexpr std::array<std::string_view, 3> kRequestTags = {"hello", "enumerate", "stop"};
// As with the request tags, `match_response` treats whatever is neither "ready" nor "error" as
// "paths".
constexpr std::array<std::string_view, 3> kResponseTags = {"ready", "paths", "error"};

using Members = std::vector<std::pair<std::string, JsonValue>>;

// One named member of a variant: found at most once, of the right type.
class MemberSlot {
public:
    // The name is kept as a view, so it must outlive the slot; the callers pass literals.
    explicit MemberSlot(std::string_view name) : name_(name) {}
    // The member's value when `member` is this slot's; an error for a second one.
    Result<const JsonValue*> take(const std::pair<std::string, JsonValue>& member) {
        // A null pointer means "not this slot's member", which is no error. It lets callers offer
        // each member to every slot in turn, and a name that no slot claims is simply passed over.
        if (member.first != name_) return static_cast<const JsonValue*>(nullptr);
        if (found_) return err("duplicate field `" + std::string(name_) + "`");
        found_ = true;
        // Points into the decoded body, so it is valid only while that body's member list lives
        // unchanged.
        return &member.second;
    }
    bool found() const { return found_; }
    std::string missing() const { return "missing field `" + std::string(name_) + "`"; }

private:
    std::string_view name_;
    bool found_ = false;
};

Result<std::string> string_of(const JsonValue& v) {
    if (v.type != JsonValue::Type::string) return err(invalid_type_text(v, "a string"));
    return v.text;
}

// One bad item refuses the whole list: `["a",5]` fails with "invalid type: integer `5`, expected a
// string".
Result<std::vector<std::string>> strings_of(const JsonValue& v) {
    if (v.type != JsonValue::Type::array) return err(invalid_type_text(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        auto s = string_of(item);
        if (!s) return err(s.error());
        out.push_back(std::move(s).value());
    }
    return out;
}

// Null is a valid answer meaning that no facts are known for this path, and gives an empty
// optional. Anything else must be an array of exactly three integers. Types are checked for all
// three before any range.
Result<std::optional<scan::CandidateFacts>> facts_of(const JsonValue& v) {
    if (v.type == JsonValue::Type::null) return std::optional<scan::CandidateFacts>();
    if (v.type != JsonValue::Type::array) return err(invalid_type_text(v, "a file's size and modification time"));
    if (v.items.size() != 3)
        return err("invalid length " + std::to_string(v.items.size()) + ", expected a size, seconds and nanoseconds");
    for (const auto& n : v.items)
        if (n.type != JsonValue::Type::integer) return err(invalid_type_text(n, "i64"));
    // A negative number was read as an int64 and so fits already. Otherwise the unsigned field
    // decides: 9223372036854775807 passes and 9223372036854775808 does not.
    auto fits_i64 = [](const JsonValue& n) { return n.negative || n.unsigned_value <= INT64_MAX; };
    const JsonValue &size = v.items[0], &sec = v.items[1], &nsec = v.items[2];
    if (size.negative || !fits_i64(size)) return err("invalid value: " + describe_json_value(size) + ", expected a size");
    // Seconds may be negative, for times before the epoch; the size and the nanoseconds may not.
    if (!fits_i64(sec)) return err("invalid value: " + describe_json_value(sec) + ", expected i64");
    if (nsec.negative || nsec.unsigned_value > 999'999'999)
        return err("invalid value: " + describe_json_value(nsec) + ", expected nanoseconds below one second");
    // Reading `signed_value` is right only after the checks above, which exclude integers that
    // wrapped when they were stored.
    return std::optional<scan::CandidateFacts>(scan::CandidateFacts{size.signed_value, sec.signed_value, nsec.signed_value});
}

Result<std::vector<std::optional<scan::CandidateFacts>>> facts_list_of(const JsonValue& v) {
    if (v.type != JsonValue::Type::array) return err(invalid_type_text(v, "a sequence"));
    std::vector<std::optional<scan::CandidateFacts>> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        auto f = facts_of(item);
        if (!f) return err(f.error());
        // An empty entry is stored too, because position ties each entry to its path.
        out.push_back(*f);
    }
    return out;
}

// `slot`'s member, when `m` is it, converted into `into`; `into` keeps its value (a default such
// as the "locale" one) when the member is another.
template <class Into, class Convert>
Status read_member(MemberSlot& slot, const std::pair<std::string, JsonValue>& m, Into& into, Convert convert) {
    // The duplicate check comes before the conversion, so a second member of the same name is
    // reported as a duplicate whatever its type.
    auto v = slot.take(m);
    if (!v) return err(v.error());
    if (!*v) return {};
    auto converted = convert(**v);
    if (!converted) return err(converted.error());
    // When `into` is an optional, this assignment fills it even with an empty list, so
    // `"folders":[]` stays distinct from an absent member.
    into = std::move(converted).value();
    return {};
}

Status read_text(MemberSlot& slot, const std::pair<std::string, JsonValue>& m, std::string& into) {
    return read_member(slot, m, into, string_of);
}

// Turns a checked tag and its members into a request. "stop" returns at once, whatever members
// came with it.
Result<Request> match_request(const TaggedBody& body) {
    if (body.tag == "stop") return Request{StopRequest{}};
    const bool hello = body.tag == "hello";
    // Hello and enumerate differ only in the name of their required text, so one slot serves both.
    MemberSlot first(hello ? "nonce" : "root"), locale("locale");
    std::string text, loc = "ja";
    for (const auto& m : body.members) {
        if (auto s = read_text(first, m, text); !s) return err(s.error());
        if (auto s = read_text(locale, m, loc); !s) return err(s.error());
    }
    // Presence is what counts, not content: an empty nonce or root passes here.
    if (!first.found()) return err(first.missing());
    if (hello) return Request{HelloRequest{std::move(text), std::move(loc)}};
    return Request{EnumerateRequest{std::move(text), std::move(loc)}};
}

Result<Response> match_response(const TaggedBody& body) {
    if (body.tag == "ready") return Response{ReadyResponse{}};
    if (body.tag == "error") {
        MemberSlot message("message");
        std::string text;
        for (const auto& m : body.members)
            if (auto s = read_text(message, m, text); !s) return err(s.error());
        if (!message.found()) return err(message.missing());
        return Response{ErrorResponse{std::move(text)}};
    }
    MemberSlot paths("paths"), facts("facts"), folders("folders");
    PathsResponse out;
    // Members may come in any order, so the lengths of "facts" and "paths" can be compared only
    // after the loop.
    for (const auto& m : body.members) {
        if (auto s = read_member(paths, m, out.paths, strings_of); !s) return err(s.error());
        if (auto s = read_member(facts, m, out.facts, facts_list_of); !s) return err(s.error());
        if (auto s = read_member(folders, m, out.folders, strings_of); !s) return err(s.error());
    }
    if (!paths.found()) return err(paths.missing());
    // Two paths with one facts entry fail with "invalid length 1, expected one entry per path".
    // `candidates_of` relies on this when it indexes both lists together.
    if (out.facts && out.facts->size() != out.paths.size())
        return err("invalid length " + std::to_string(out.facts->size()) + ", expected one entry per path");
    return Response{std::move(out)};
}

// The steps fix which fault is reported first: syntax and tag, then members, then anything left
// after the object. A message is returned only when all three pass.
template <class T, class Match>
Result<T> decode(std::string_view body, std::string_view family, std::span<const std::string_view> tags, Match match) {
    TaggedBodyReader reader(body, family, tags);
    auto tagged = reader.read();
    if (!tagged) return err(tagged.error());
    auto message = match(*tagged);
    if (!message) return err(message.error());
    if (auto s = reader.finish(); !s) return err(s.error());
    return message;
}

}  // namespace

std::string encode_request(const Request& request) {
    JsonWriter w;
    w.begin_object();
    if (auto* h = std::get_if<HelloRequest>(&request)) {
        w.field("kind", "hello").field("nonce", h->nonce).field("locale", h->locale);
    } else if (auto* e = std::get_if<EnumerateRequest>(&request)) {
        w.field("kind", "enumerate").field("root", e->root).field("locale", e->locale);
    } else {
        w.field("kind", "stop");
    }
    w.end_object();
    return w.take();
}

// Writes what `decode_response` reads back. The facts must have one entry per path; that isn't
// checked here, but the decoder refuses any other length.
std::string encode_response(const Response& response) {
    JsonWriter w;
    w.begin_object();
    if (auto* p = std::get_if<PathsResponse>(&response)) {
        w.field("kind", "paths").key("paths").begin_array();
        for (const auto& path : p->paths) w.string(path);
        w.end_array();
        // An absent list is left out rather than written as null, since the decoder accepts only
        // an array under this name. Null is allowed just for single entries, as below.
        if (p->facts) {
            w.key("facts").begin_array();
            for (const auto& f : *p->facts) {
                if (!f) {
                    w.null();
                    continue;
                }
                w.begin_array().integer(f->size).integer(f->mtime_sec).integer(f->mtime_nsec).end_array();
            }
            w.end_array();
        }
        if (p->folders) {
            w.key("folders").begin_array();
            for (const auto& folder : *p->folders) w.string(folder);
            w.end_array();
        }
    } else if (auto* e = std::get_if<ErrorResponse>(&response)) {
        w.field("kind", "error").field("message", e->message);
    } else {
        w.field("kind", "ready");
    }
    w.end_object();
    return w.take();
}

Result<Request> decode_request(std::string_view body) {
    return decode<Request>(body, "Request", kRequestTags, match_request);
}

Result<Response> decode_response(std::string_view body) {
    return decode<Response>(body, "Response", kResponseTags, match_response);
}

}  // namespace kestil::fast_index
