// One table of members serves both forms: the ordered form walks it as declared, the
// stored form in the byte order of the keys.
#include "edit/model/edit_writer.h"

#include <algorithm>
#include <string_view>

namespace kestil::edit {

namespace {

// Selects the member table, and is handed down to each member's write function so that a nested
// focus follows the same order as the record around it.
enum class KeyOrder { declared, sorted };

// The position of a number carries its meaning, so arrays are written in their own order in both
// forms, and zeros inside them are written too.
template <std::size_t N>
void numbers(JsonWriter& w, const std::array<double, N>& a) {
    w.begin_array();
    for (double v : a) w.f64(v);
    w.end_array();
}

template <std::size_t N>
void number_lists(JsonWriter& w, const std::vector<std::array<double, N>>& list) {
    w.begin_array();
    for (const auto& a : list) numbers(w, a);
    w.end_array();
}

// One row of a record's table. `write` may dereference an optional field without a check, so it
// must be called only after `present` returned true. Both are plain function pointers, which
// lambdas without captures convert to, and this lets the tables be compile-time constants.
template <class Record>
struct Member {
    std::string_view key;
    bool (*present)(const Record&);
    void (*write)(JsonWriter&, const Record&, KeyOrder);
};

// Takes the table by value and returns the sorted copy, so the declared table keeps its order.
// string_view compares bytes and puts a prefix first: "effect" comes before "effect_color".
template <class Record, std::size_t N>
constexpr std::array<Member<Record>, N> sorted_by_key(std::array<Member<Record>, N> members) {
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return members;
}

// The table passed in already fixes the order in which members appear here; `order` is only handed
// on to the write functions. A caller must therefore pass the two in agreement, as write_focus and
// write_in do.
template <class Record, std::size_t N>
void write_members(JsonWriter& w, const Record& r, KeyOrder order, const std::array<Member<Record>, N>& members) {
    w.begin_object();
    for (const auto& m : members) {
        // The check comes before the key is written, since a key without a value would break the
        // JSON.
        if (!m.present(r)) continue;
        w.key(m.key);
        m.write(w, r, order);
    }
    w.end_object();
}

// Focus members are always written, except an absent colour.
constexpr std::array<Member<Focus>, 6> kFocusMembers{{
    {"kind", [](const Focus&) { return true; }, [](JsonWriter& w, const Focus& f, KeyOrder) { w.string(f.kind); }},
    {"x", [](const Focus&) { return true; }, [](JsonWriter& w, const Focus& f, KeyOrder) { w.f64(f.x); }},
    {"y", [](const Focus&) { return true; }, [](JsonWriter& w, const Focus& f, KeyOrder) { w.f64(f.y); }},
    {"size", [](const Focus&) { return true; }, [](JsonWriter& w, const Focus& f, KeyOrder) { w.f64(f.size); }},
    {"amount", [](const Focus&) { return true; }, [](JsonWriter& w, const Focus& f, KeyOrder) { w.f64(f.amount); }},
    {"color", [](const Focus& f) { return f.color.has_value(); },
     [](JsonWriter& w, const Focus& f, KeyOrder) { numbers(w, *f.color); }},
}};

// Sorted at compile time: amount, color, kind, size, x, y.
constexpr auto kFocusMembersSorted = sorted_by_key(kFocusMembers);

void write_focus(JsonWriter& w, const Focus& f, KeyOrder order) {
    // Both tables have the same type, so the choice yields a reference to one of them and copies
    // nothing.
    write_members(w, f, order, order == KeyOrder::sorted ? kFocusMembersSorted : kFocusMembers);
}

// Declaration order of Edit.
constexpr std::array<Member<Edit>, 17> kEditMembers{{
    {"crop", [](const Edit& e) { return e.crop.has_value(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { numbers(w, *e.crop); }},
    {"contrast", [](const Edit& e) { return e.contrast.has_value(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { numbers(w, *e.contrast); }},
    {"color", [](const Edit& e) { return e.color.has_value(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { numbers(w, *e.color); }},
    {"fill", [](const Edit& e) { return e.fill != 0; }, [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.fill); }},
    {"highlights", [](const Edit& e) { return e.highlights != 0; },
     [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.highlights); }},
    {"shadows", [](const Edit& e) { return e.shadows != 0; },
     [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.shadows); }},
    {"temp", [](const Edit& e) { return e.temp != 0; }, [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.temp); }},
    {"straighten", [](const Edit& e) { return e.straighten != 0; },
     [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.straighten); }},
    {"effect", [](const Edit& e) { return e.effect.has_value(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { w.string(*e.effect); }},
    {"effect_color", [](const Edit& e) { return e.effect_color.has_value(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { numbers(w, *e.effect_color); }},
    {"saturation", [](const Edit& e) { return e.saturation != 0; },
     [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.saturation); }},
    {"sharpen", [](const Edit& e) { return e.sharpen != 0; },
     [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.sharpen); }},
    {"glow", [](const Edit& e) { return e.glow != 0; }, [](JsonWriter& w, const Edit& e, KeyOrder) { w.f64(e.glow); }},
    {"focus", [](const Edit& e) { return e.focus.has_value(); },
     [](JsonWriter& w, const Edit& e, KeyOrder order) { write_focus(w, *e.focus, order); }},
    {"redeye", [](const Edit& e) { return !e.redeye.empty(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { number_lists(w, e.redeye); }},
    {"retouch", [](const Edit& e) { return !e.retouch.empty(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { number_lists(w, e.retouch); }},
    {"trim", [](const Edit& e) { return e.trim.has_value(); },
     [](JsonWriter& w, const Edit& e, KeyOrder) { numbers(w, *e.trim); }},
}};

// Derived from kEditMembers, so a new member is added there alone and appears in both forms. The
// count in that table's type must grow with it. A count too large would leave rows with null
// function pointers, which write_members would call; one too small does not compile.
constexpr auto kEditMembersSorted = sorted_by_key(kEditMembers);

// The two forms part only here. A record with a crop and a colour starts with "crop" in declared
// order and with "color" in sorted order.
void write_in(JsonWriter& w, const Edit& e, KeyOrder order) {
    write_members(w, e, order, order == KeyOrder::sorted ? kEditMembersSorted : kEditMembers);
}

}  // namespace

// Writes into the caller's writer instead of returning text, so a record can stand inside a larger
// document, as in the list and history below.
void write_edit(JsonWriter& out, const Edit& edit) { write_in(out, edit, KeyOrder::declared); }

// With fill 1, temp 0.5 and all else at its default, the result is {"fill":1.0,"temp":0.5}.
std::string serialize_edit(const Edit& edit) {
    JsonWriter w;
    write_edit(w, edit);
    return w.take();
}

std::string serialize_edit_list(const std::vector<Edit>& edits) {
    JsonWriter w;
    w.begin_array();
    // No commas are written here; separating the entries is left to the writer. A default edit
    // still takes its place in the list, as "{}".
    for (const auto& e : edits) write_edit(w, e);
    w.end_array();
    return w.take();
}

// Both members are written even when their lists are empty, because read_edit_history_value
// refuses an object that lacks either one.
std::string serialize_edit_history(const EditHistory& history) {
    JsonWriter w;
    w.begin_object().key("past").begin_array();
    for (const auto& e : history.past) write_edit(w, e);
    w.end_array().key("future").begin_array();
    for (const auto& e : history.future) write_edit(w, e);
    w.end_array().end_object();
    return w.take();
}

// The fixed key order makes the text usable for comparison. Changing a key, the order or the rule
// for leaving members out would make texts already stored differ from newly written ones for the
// same edit.
std::string stored_edit_text(const Edit& edit) {
    JsonWriter w;
    write_in(w, edit, KeyOrder::sorted);
    return w.take();
}

StoredEdit edit_to_stored_json(const Edit& edit) {
    StoredEdit out;
    // The text comes first and the value is derived from it. The last argument of the parse turns
    // exceptions off, so a failure would show as a discarded value. The parsed object keeps its
    // keys sorted as well, matching the text.
    out.text = stored_edit_text(edit);
    // The value is read back from the text, so the two cannot disagree. (Texts of a
    // record are UTF-8 as every reader checks; the parse cannot fail then.)
    out.value = nlohmann::json::parse(out.text, nullptr, false);
    return out;
}

}  // namespace kestil::edit
