// The edit readers. Errors name the member they arose in (for example "focus.size" or
// "redeye[1]") and what was found there.
#include "edit/model/edit_reader.h"

#include <cmath>
#include <string>

#include "common/json/strict_json_value.h"

namespace kestil::edit {

using nlohmann::json;

namespace {

// Only a boolean has its value quoted; a string's content stays out of the message. Signed,
// unsigned and floating-point numbers all end at the default.
std::string found(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        default: return "a number";
    }
}

// An empty `where` means the value being read is the outermost one, and the text then carries no
// prefix. A null at "crop[1]" gives "crop[1]: invalid type: null, expected a number".
Err<std::string> invalid_type(const std::string& where, const json& v, const char* expected) {
    std::string text = "invalid type: " + found(v) + ", expected " + expected;
    return err(where.empty() ? text : where + ": " + text);
}

// Integers are widened to double, so 1 and 1.0 read alike. Null is refused here: {"fill":null} is
// an error, while {"crop":null} is not, since that goes through read_optional_numbers.
Result<double> read_number(const json& v, const std::string& where) {
    if (!v.is_number()) return invalid_type(where, v, "a number");
    const double d = v.get<double>();
    // JSON text cannot hold these, but a value built in code could.
    if (!std::isfinite(d)) return err(where + ": the number is not finite");
    return d;
}

template <std::size_t N>
Result<std::array<double, N>> read_numbers(const json& v, const std::string& where) {
    // Built once for each N and kept for the life of the program, which keeps the pointer from
    // c_str() below valid.
    static const std::string expected = "an array of " + std::to_string(N) + " numbers";
    // The type has to be checked before the length, because size() also answers for other kinds:
    // an object gives its member count and a plain number gives 1.
    if (!v.is_array()) return invalid_type(where, v, expected.c_str());
    // The loop below indexes a const value, which is undefined past the end, so a short array must
    // be refused here.
    if (v.size() != N) return err(where + ": invalid length " + std::to_string(v.size()) + ", expected " + expected);
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // The index is added to the path, so a string as the third number of a crop is reported at
        // "crop[2]".
        auto d = read_number(v[i], where + "[" + std::to_string(i) + "]");
        if (!d) return err(std::move(d).error());
        out[i] = *d;
    }
    return out;
}

// null reads as absent.
template <std::size_t N>
Result<std::optional<std::array<double, N>>> read_optional_numbers(const json& v, const std::string& where) {
    // This is a successful read of an empty optional, so assign clears the field instead of
    // reporting an error.
    if (v.is_null()) return std::optional<std::array<double, N>>{};
    auto a = read_numbers<N>(v, where);
    if (!a) return err(std::move(a).error());
    return std::optional<std::array<double, N>>(*a);
}

// Only the type is checked: an empty string or an effect name nobody knows passes.
Result<std::string> read_text(const json& v, const std::string& where) {
    if (!v.is_string()) return invalid_type(where, v, "a string");
    return v.get<std::string>();
}

template <std::size_t N>
Result<std::vector<std::array<double, N>>> read_number_list(const json& v, const std::string& where,
                                                            std::size_t max_entries) {
    // Unlike the optional arrays, a list does not take null as absent; an empty array is the way
    // to write none.
    if (!v.is_array()) return invalid_type(where, v, "an array");
    // Checked before anything is reserved or read, so the size of the input cannot drive the
    // allocation beyond the limit. Exactly max_entries is still accepted.
    if (v.size() > max_entries)
        return err(where + ": invalid length " + std::to_string(v.size()) + ", expected at most " +
                   std::to_string(max_entries) + " entries");
    std::vector<std::array<double, N>> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Paths nest: a bad third number in the second red-eye area is reported at "redeye[1][2]".
        auto item = read_numbers<N>(v[i], where + "[" + std::to_string(i) + "]");
        if (!item) return err(std::move(item).error());
        out.push_back(*item);
    }
    return out;
}

// Assigns a read result to a field, or hands its error on.
template <class T, class F>
Status assign(F& field, Result<T> r) {
    // The field keeps its earlier value when the read failed. F is separate from T so that a plain
    // result, such as a string or a Focus, can also fill an optional field.
    if (!r) return err(std::move(r).error());
    field = std::move(r).value();
    return {};
}

// Null never arrives from read_member, which handles it first. Members missing from the object
// keep the defaults of Focus, and the values are not limited to any range.
Result<Focus> read_focus(const json& v) {
    if (!v.is_object()) return invalid_type("focus", v, "a focus object");
    Focus f;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        const json& m = it.value();
        const std::string where = "focus." + k;
        // A default Status is success, so a key that matches no branch below is passed over.
        Status s;
        if (k == "kind") s = assign(f.kind, read_text(m, where));
        else if (k == "x") s = assign(f.x, read_number(m, where));
        else if (k == "y") s = assign(f.y, read_number(m, where));
        else if (k == "size") s = assign(f.size, read_number(m, where));
        else if (k == "amount") s = assign(f.amount, read_number(m, where));
        else if (k == "color") s = assign(f.color, read_optional_numbers<3>(m, where));
        if (!s) return err(std::move(s).error());
    }
    return f;
}

// Handles one key and touches only the field of that key. A new field of Edit needs a line here
// and an entry in the writer's table; without the line its key is silently skipped on reading.
Status read_member(Edit& e, const std::string& k, const json& m) {
    if (k == "crop") return assign(e.crop, read_optional_numbers<4>(m, k));
    if (k == "contrast") return assign(e.contrast, read_optional_numbers<2>(m, k));
    if (k == "color") return assign(e.color, read_optional_numbers<3>(m, k));
    if (k == "fill") return assign(e.fill, read_number(m, k));
    if (k == "highlights") return assign(e.highlights, read_number(m, k));
    if (k == "shadows") return assign(e.shadows, read_number(m, k));
    if (k == "temp") return assign(e.temp, read_number(m, k));
    if (k == "straighten") return assign(e.straighten, read_number(m, k));
    if (k == "effect") {
        // read_text refuses null, so absence has to be settled before it is called.
        if (m.is_null()) {
            e.effect.reset();
            return {};
        }
        return assign(e.effect, read_text(m, k));
    }
    if (k == "effect_color") return assign(e.effect_color, read_optional_numbers<3>(m, k));
    if (k == "saturation") return assign(e.saturation, read_number(m, k));
    if (k == "sharpen") return assign(e.sharpen, read_number(m, k));
    if (k == "glow") return assign(e.glow, read_number(m, k));
    if (k == "focus") {
        // As with `effect`, null clears the field here because read_focus accepts nothing but an
        // object.
        if (m.is_null()) {
            e.focus.reset();
            return {};
        }
        return assign(e.focus, read_focus(m));
    }
    if (k == "redeye") return assign(e.redeye, read_number_list<4>(m, k, kMaxRedEyeAreas));
    if (k == "retouch") return assign(e.retouch, read_number_list<5>(m, k, kMaxRetouchSpots));
    if (k == "trim") return assign(e.trim, read_optional_numbers<2>(m, k));
    return {};  // a key the record does not know
}

// `expected` describes the whole list for the error on a value that is not an array; errors inside
// an entry come from read_edit_value.
Result<std::vector<Edit>> read_list(const json& v, const char* expected) {
    if (!v.is_array()) return invalid_type("", v, expected);
    std::vector<Edit> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto e = read_edit_value(v[i]);
        // The position goes in front of the record's own error, as in "[2] fill: invalid type: a
        // string, expected a number". The entries read so far are discarded.
        if (!e) return err("[" + std::to_string(i) + "] " + std::move(e).error());
        out.push_back(std::move(e).value());
    }
    return out;
}

}  // namespace

// Numbers outside their ranges are kept as they came; limiting them is the work of normalize_edit.
// Unknown keys leave no trace in the record, so writing it back loses them.
Result<Edit> read_edit_value(const json& value) {
    if (!value.is_object()) return invalid_type("", value, "an edit object");
    Edit e;
    // nlohmann's default object iterates in key order, not text order. With errors in both "trim"
    // and "crop", the one in "crop" is reported, wherever it stands in the text.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (auto s = read_member(e, it.key(), it.value()); !s) return err(std::move(s).error());
    }
    return e;
}

Result<std::vector<Edit>> read_edit_list_value(const json& value) { return read_list(value, "an array of edits"); }

// A repeated key can only be caught while parsing, as the parsed value holds each key once. That
// is why text goes through the strict parser before read_edit_value.
Result<Edit> parse_edit(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return err(std::move(value).error());
    return read_edit_value(*value);
}

Result<std::vector<Edit>> parse_edit_list(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return err(std::move(value).error());
    return read_edit_list_value(*value);
}

Result<std::optional<EditHistory>> read_edit_history_value(const json& value) {
    if (value.is_null()) return std::optional<EditHistory>{};
    const json* past = nullptr;
    const json* future = nullptr;
    if (value.is_object()) {
        auto p = value.find("past");
        // With both members missing, only `past` is named.
        if (p == value.end()) return err("missing field `past`");
        auto f = value.find("future");
        if (f == value.end()) return err("missing field `future`");
        // Both pointers refer into the caller's value, whether it is an object or an array, so
        // nothing is copied before the lists are read.
        past = &*p;
        future = &*f;
    } else if (value.is_array()) {
        if (value.size() != 2) {
            return err("invalid length " + std::to_string(value.size()) + ", expected an array [past, future]");
        }
        past = &value[0];
        future = &value[1];
    } else {
        return invalid_type("", value, "an edit history");
    }
    EditHistory h;
    // The lists are read in turn and the first failure ends the read, with the side put in front:
    // "past: [1] fill: …". A null list is an error, as only the history as a whole may be null.
    auto p = read_edit_list_value(*past);
    if (!p) return err("past: " + std::move(p).error());
    auto f = read_edit_list_value(*future);
    if (!f) return err("future: " + std::move(f).error());
    h.past = std::move(p).value();
    h.future = std::move(f).value();
    return std::optional<EditHistory>(std::move(h));
}

}  // namespace kestil::edit
