// Catalogue texts put into words when they are shown.
#include "common/local_text.h"

#include <nlohmann/json.hpp>

#include "common/i18n.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace kestil::i18n {

LocalText::LocalText(std::string plain) {
    // Empty text adds no part, so empty() holds and to_json gives "[]".
    if (!plain.empty()) parts_.push_back(Part{false, std::move(plain), {}});
}

LocalText LocalText::of(std::string_view key, std::vector<Arg> args) {
    LocalText t;
    t.parts_.push_back(Part{true, std::string(key), std::move(args)});
    return t;
}

LocalText LocalText::then(LocalText more) const {
    LocalText t = *this;
    // Parts are appended without merging, so "a" then "b" stays two parts and does not equal the
    // single part "ab", though both show the same.
    for (auto& p : more.parts_) t.parts_.push_back(std::move(p));
    return t;
}

std::string LocalText::text() const { return text(process_locale_code()); }

std::string LocalText::text(std::string_view locale_code) const {
    std::string out;
    for (const auto& p : parts_) {
        if (!p.is_key) {
            out += p.value;
            continue;
        }
        std::vector<std::string> values;
        values.reserve(p.args.size());
        // Arguments are put into words first, recursively and in the same locale, so a nested
        // catalogue text follows the language of the outer one.
        for (const auto& a : p.args) values.push_back(a.value.text(locale_code));
        std::vector<i18n::Arg> filled;
        filled.reserve(p.args.size());
        for (std::size_t i = 0; i < p.args.size(); ++i) filled.push_back({p.args[i].name, values[i]});
        out += translate(locale_code, p.value, filled);
    }
    return out;
}

std::string LocalText::to_json() const {
    JsonWriter w;
    w.begin_array();
    for (const auto& p : parts_) {
        if (!p.is_key) {
            // JsonWriter copies bytes unchecked while nlohmann's parser refuses ill-formed UTF-8,
            // so one bad byte in a path would otherwise make the whole stored text unreadable.
            w.string(utf8_lossy(p.value));
            continue;
        }
        w.begin_object().field("key", std::string_view(p.value)).key("args").begin_object();
        // The nested text is already a JSON array; string() would turn it into a quoted string,
        // which from_value refuses. "args" is written even when empty, because reading requires
        // both members.
        for (const auto& a : p.args) w.key(utf8_lossy(a.name)).raw(a.value.to_json());
        w.end_object().end_object();
    }
    w.end_array();
    return w.take();
}

namespace {

// A stored text nests only as deep as catalogue texts are put into one another.
constexpr int kMaxStoredDepth = 16;
constexpr std::size_t kMaxStoredBytes = 64 * 1024;

std::optional<LocalText> from_value(const nlohmann::json& value, int depth = 0) {
    // The outermost text has depth 0, so arguments down to depth 16 are read and one at 17 is
    // refused. A refusal at any level rejects the whole text, not just that argument.
    if (!value.is_array() || depth > kMaxStoredDepth) return std::nullopt;
    LocalText out;
    for (const auto& part : value) {
        if (part.is_string()) {
            out += LocalText(part.get<std::string>());
            continue;
        }
        if (!part.is_object() || part.size() != 2) return std::nullopt;
        auto key = part.find("key");
        auto args = part.find("args");
        if (key == part.end() || !key->is_string() || args == part.end() || !args->is_object()) return std::nullopt;
        std::vector<LocalText::Arg> filled;
        // nlohmann's object iterates in name order, so arguments written as b, a come back as a,
        // b; operator== compares them in sequence and then sees a difference.
        for (const auto& [name, arg] : args->items()) {
            auto text = from_value(arg, depth + 1);
            if (!text) return std::nullopt;
            filled.push_back({name, std::move(*text)});
        }
        out += LocalText::of(key->get<std::string>(), std::move(filled));
    }
    return out;
}

}  // namespace

std::optional<LocalText> LocalText::from_json(std::string_view json) {
    // to_json output begins with '[', so older plain texts are mostly turned away here without
    // parsing; one such as "[x" fails in the parser instead.
    if (json.empty() || json.front() != '[' || json.size() > kMaxStoredBytes) return std::nullopt;
    // With exceptions switched off, a syntax error comes back as a discarded value.
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return from_value(value);
}

bool LocalText::operator==(const LocalText& other) const { return parts_ == other.parts_; }

void PrintTo(const LocalText& text, std::ostream* os) { *os << '"' << text.text() << '"'; }

}  // namespace kestil::i18n
