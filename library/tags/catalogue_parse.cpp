// Strict reading of a catalogue document. nlohmann's reader keeps the last of two equal keys without a
// word, so a parse callback watches the keys of the two object kinds whose fields are read (the
// document and each concept) and reports a read field that stands twice.
#include "library/tags/catalogue_parse.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestil::tags::detail {

namespace {

using nlohmann::json;

// Both lists must hold every name that read_document and read_concept ask for. A field read there
// but absent here could stand twice in the input without an error.
constexpr std::array<std::string_view, 3> kDocumentFields = {"schema_version", "vocab_rev", "concepts"};
constexpr std::array<std::string_view, 11> kConceptFields = {
    "id", "automatic", "automatic_reason", "category", "parent", "exclusive_group",
    "ja", "en", "labels", "description", "aliases"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view key) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Tracks where the reader is, so that keys can be checked in the objects whose fields are read.
class DuplicateFieldWatch {
public:
    // json::parse calls this for each event. It returns true every time, so no value is discarded;
    // a repeated field is only remembered, and a syntax error further on is still the one
    // reported.
    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                // The role is worked out before the push, while the back of the stack is still the
                // parent.
                frames_.push_back({child_role(/*is_object=*/true), {}, {}});
                break;
            case json::parse_event_t::array_start:
                frames_.push_back({child_role(/*is_object=*/false), {}, {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // Popping makes the parent the back again, with its own keys and pending key
                // intact.
                if (!frames_.empty()) frames_.pop_back();
                break;
            case json::parse_event_t::key:
                // At a key event the reader passes the key itself as a JSON string.
                on_key(parsed.get_ref<const std::string&>());
                break;
            case json::parse_event_t::value:
                break;
        }
        return true;
    }

    const std::string& first_duplicate() const { return duplicate_; }

private:
    // ConceptList is only the array directly under the document's "concepts" key, and Concept only
    // an object directly inside it. All else is Other, so a key "id" inside a concept's "labels"
    // is not checked.
    enum class Role { Document, ConceptList, Concept, Other };
    struct Frame {
        Role role;
        // The key whose value is being read; it stays empty in array frames.
        std::string pending_key;
        std::set<std::string, std::less<>> keys;
    };

    Role child_role(bool is_object) const {
        // An empty stack means the root value. A root array becomes Other, and read_document later
        // refuses it for not being an object.
        if (frames_.empty()) return is_object ? Role::Document : Role::Other;
        const Frame& parent = frames_.back();
        if (is_object && parent.role == Role::ConceptList) return Role::Concept;
        // An object under "concepts" falls through to Other, as does a "concepts" array nested
        // deeper in the document.
        if (!is_object && parent.role == Role::Document && parent.pending_key == "concepts") {
            return Role::ConceptList;
        }
        return Role::Other;
    }

    void on_key(const std::string& key) {
        if (frames_.empty()) return;
        Frame& frame = frames_.back();
        frame.pending_key = key;
        const bool read = (frame.role == Role::Document && is_one_of(kDocumentFields, key)) ||
                          (frame.role == Role::Concept && is_one_of(kConceptFields, key));
        // The set takes in only read fields, so unknown keys may repeat. Of several repeats the
        // first met is kept: for the keys id, id, ja, ja the result is "id".
        if (read && !frame.keys.insert(key).second && duplicate_.empty()) duplicate_ = key;
    }

    std::vector<Frame> frames_;
    // Empty means no repeat was found; that is unambiguous because every watched name is
    // non-empty.
    std::string duplicate_;
};

// For "id" and "a string" the text is: invalid type for `id`: expected a string.
std::string type_error(std::string_view field, std::string_view expected) {
    std::string text = "invalid type for `";
    text.append(field).append("`: expected ").append(expected);
    return text;
}

std::string missing(std::string_view field) {
    std::string text = "missing field `";
    text.append(field).append("`");
    return text;
}

// Reads fields one after another and keeps the first error; after an error every read returns an
// empty value, so a record is read in straight lines and checked once at the end.
class FieldReader {
public:
    // Only a reference is kept, so the JSON object must outlive the reader.
    explicit FieldReader(const json& object) : object_(object) {}

    const std::string& error() const { return error_; }

    std::string required_text(std::string_view field) {
        // Null means either an absent field or an earlier error. In the second case the "missing"
        // message below is built but dropped by fail, so the first error stands.
        const json* v = find(field);
        if (!v) {
            fail(missing(field));
            return {};
        }
        if (!v->is_string()) {
            fail(type_error(field, "a string"));
            return {};
        }
        return v->get<std::string>();
    }

    // Only absence gives the empty string; an explicit null is present but not a string, so it is
    // an error.
    std::string optional_text(std::string_view field) {
        const json* v = find(field);
        if (!v) return {};
        if (!v->is_string()) {
            fail(type_error(field, "a string"));
            return {};
        }
        return v->get<std::string>();
    }

    std::optional<std::string> nullable_text(std::string_view field) {
        const json* v = find(field);
        // Absent and null both give nullopt, so callers cannot tell them apart.
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) {
            fail(type_error(field, "a string or null"));
            return {};
        }
        return v->get<std::string>();
    }

    // The fallback stands for an absent field, not for null, which is a type error. It is also
    // what comes back after an earlier error.
    bool optional_bool(std::string_view field, bool fallback) {
        const json* v = find(field);
        if (!v) return fallback;
        if (!v->is_boolean()) {
            fail(type_error(field, "a boolean"));
            return {};
        }
        return v->get<bool>();
    }

    std::map<std::string, std::string> text_map(std::string_view field) {
        std::map<std::string, std::string> out;
        const json* v = find(field);
        if (!v) return out;
        if (!v->is_object()) {
            fail(type_error(field, "an object"));
            return {};
        }
        for (const auto& [key, value] : v->items()) {
            if (!value.is_string()) {
                fail(type_error(field, "an object of strings"));
                // One value that is not a string rejects the whole map; the entries gathered so
                // far are not returned.
                return {};
            }
            out.emplace(key, value.get<std::string>());
        }
        return out;
    }

    // The list must be present but may be empty; order and repeated items are kept.
    std::vector<std::string> text_list(std::string_view field) {
        const json* v = find(field);
        if (!v) {
            fail(missing(field));
            return {};
        }
        if (!v->is_array()) {
            fail(type_error(field, "an array"));
            return {};
        }
        std::vector<std::string> out;
        out.reserve(v->size());
        for (const json& item : *v) {
            if (!item.is_string()) {
                fail(type_error(field, "an array of strings"));
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    std::uint32_t required_u32(std::string_view field) {
        const json* v = find(field);
        if (!v) {
            fail(missing(field));
            return {};
        }
        // A number written with a fraction, such as 1.0, is stored as floating point and refused
        // here, even when its value is whole.
        if (!v->is_number_integer()) {
            fail(type_error(field, "an integer"));
            return {};
        }
        // The parser stores integers without a minus sign as unsigned and those with one as
        // signed. So 4294967295 passes, while 4294967296 and -1 both reach the range error.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(v->get<std::uint64_t>());
        }
        fail(out_of_range(field, "an unsigned 32-bit integer"));
        return {};
    }

    std::int64_t required_i64(std::string_view field) {
        const json* v = find(field);
        if (!v) {
            fail(missing(field));
            return {};
        }
        if (!v->is_number_integer()) {
            fail(type_error(field, "an integer"));
            return {};
        }
        // Only the unsigned form can exceed the signed range: 9223372036854775808 is refused here,
        // before get would convert it to a negative number. Values stored as signed already fit.
        if (v->is_number_unsigned() &&
            v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(out_of_range(field, "a signed 64-bit integer"));
            return {};
        }
        return v->get<std::int64_t>();
    }

    // The field's raw value, checked to be an array; null when absent or after an error.
    const json* array(std::string_view field) {
        const json* v = find(field);
        if (!v) {
            fail(missing(field));
            return nullptr;
        }
        if (!v->is_array()) {
            fail(type_error(field, "an array"));
            return nullptr;
        }
        return v;
    }

private:
    void fail(std::string message) {
        // Later failures must not overwrite the first, since reads go on after an error.
        if (error_.empty()) error_ = std::move(message);
    }

    static std::string out_of_range(std::string_view field, std::string_view range) {
        std::string text = "`";
        text.append(field).append("` is out of range for ").append(range);
        return text;
    }

    const json* find(std::string_view field) const {
        // After an error every field looks absent; this is what turns the remaining reads into
        // no-ops.
        if (!error_.empty()) return nullptr;
        auto it = object_.find(field);
        // The pointer leads into the parsed document and is valid only while that document lives
        // unchanged.
        return it == object_.end() ? nullptr : &*it;
    }

    const json& object_;
    std::string error_;
};

// The index is the zero-based position in the document, so an error text can point at a concept
// whose id is missing or malformed.
Result<Concept> read_concept(const json& value, std::size_t index) {
    if (!value.is_object()) return err("concept " + std::to_string(index) + " is not an object");
    FieldReader r(value);
    Concept c;
    // The order of these reads decides which error is named: with both `id` and `category`
    // missing, the first concept gives "concept 0: missing field `id`".
    c.id = r.required_text("id");
    c.automatic = r.optional_bool("automatic", true);
    c.automatic_reason = r.nullable_text("automatic_reason");
    c.category = r.required_text("category");
    c.parent = r.nullable_text("parent");
    c.exclusive_group = r.nullable_text("exclusive_group");
    c.ja = r.required_text("ja");
    c.en = r.required_text("en");
    c.labels = r.text_map("labels");
    c.description = r.optional_text("description");
    c.aliases = r.text_list("aliases");
    if (!r.error().empty()) return err("concept " + std::to_string(index) + ": " + r.error());
    return c;
}

Result<ConceptCatalogue> read_document(const json& doc) {
    if (!doc.is_object()) return err(std::string("the catalogue is not a JSON object"));
    FieldReader r(doc);
    ConceptCatalogue catalogue;
    catalogue.schema_version = r.required_u32("schema_version");
    catalogue.vocab_rev = r.required_i64("vocab_rev");
    const json* concepts = r.array("concepts");
    // This check must come before the pointer is used: array returns null only when an error is
    // set, so past this line it is not null.
    if (!r.error().empty()) return err(r.error());
    catalogue.concepts.reserve(concepts->size());
    for (std::size_t i = 0; i < concepts->size(); ++i) {
        auto c = read_concept((*concepts)[i], i);
        // The first bad concept ends the reading, and the partly filled catalogue is dropped.
        if (!c.ok()) return err(std::move(c).error());
        catalogue.concepts.push_back(std::move(c).value());
    }
    return catalogue;
}

}  // namespace

Result<ConceptCatalogue> parse_catalogue_document(std::string_view document) {
    // nlohmann skips a leading byte-order mark; JSON text has none, so it is refused like any other
    // byte before the document.
    if (document.starts_with("\xEF\xBB\xBF")) return err(std::string("byte-order mark before the document"));
    DuplicateFieldWatch watch;
    json doc;
    try {
        // The callback is stored as a std::function, which would copy the watch; std::ref makes
        // the parser fill this object, so that its result can be read afterwards.
        doc = json::parse(document.begin(), document.end(), std::ref(watch), /*allow_exceptions=*/true,
                          /*ignore_comments=*/false);
    } catch (const json::exception& e) {
        return err(std::string(e.what()));
    }
    // Tested before any field is read, so a repeated field is reported ahead of missing fields and
    // wrong types.
    if (!watch.first_duplicate().empty()) return err("duplicate field `" + watch.first_duplicate() + "`");
    return read_document(doc);
}

}  // namespace kestil::tags::detail
