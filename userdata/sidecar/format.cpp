// Serialising sidecar documents. Objects are held in key-ordered maps, so members come out sorted
// by the bytes of their names, except an entry's auto-tag record, whose members keep their own fixed
// order; the layout is fixed so that rewriting an unchanged document gives the same bytes.
#include "userdata/sidecar/format.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/json_writer.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "userdata/sidecar/limits.h"

namespace kestil::sidecar {

using nlohmann::json;

// Builds sidecar text in one string, either by walking a whole JSON value recursively or piece by
// piece through the open, member and close calls. path_ holds the names from the root to the
// current value; it feeds the error texts and tells object() when it stands at an auto-tag record.
// open_ has one flag for each object opened by hand, and its size gives the depth of that object's
// members. A failed call does not unwind path_, so a writer is of no further use after an error.
std::string sidecar_path(std::string_view folder) { return join_path(folder, kSidecarFileName); }

json fresh_document() {
    json doc = json::object();
    // Set as an object explicitly, because the import fails a sidecar whose "files" is anything
    // else.
    doc["files"] = json::object();
    doc["version"] = 1;
    return doc;
}

namespace {

// The auto-tag record ("files" / name / "auto_tags") is written in its record's own order.
constexpr std::array<std::string_view, 5> kAutoTagOrder = {"size", "mtime_ns", "model_key", "vocab_rev", "tags"};

// The path includes the object's own key: files, a.jpg, auto_tags matches, while a file that is
// itself named auto_tags has a path of two parts and does not.
bool is_auto_tag_record(const std::vector<std::string>& path) {
    return path.size() == 3 && path[0] == "files" && path[2] == "auto_tags";
}

// The members of an object in the order they are written.
std::vector<std::pair<std::string, const json*>> ordered_members(const json& v, bool auto_tag_record) {
    std::vector<std::pair<std::string, const json*>> out;
    // Known members come first and absent ones are skipped; the loop below adds the rest in map
    // order. The keys mtime_ns, note, size, tags thus come out as size, mtime_ns, tags, note. The
    // pointers lead into v, which must outlive the result.
    if (auto_tag_record)
        for (std::string_view key : kAutoTagOrder)
            if (auto it = v.find(key); it != v.end()) out.emplace_back(std::string(key), &*it);
    for (const auto& [key, member] : v.items()) {
        const bool placed = auto_tag_record && std::find(kAutoTagOrder.begin(), kAutoTagOrder.end(), key) !=
                                                   kAutoTagOrder.end();
        if (!placed) out.emplace_back(key, &member);
    }
    return out;
}

}  // namespace

SidecarTextWriter::SidecarTextWriter(bool pretty, std::size_t stop_after) : pretty_(pretty), stop_after_(stop_after) {}

Status SidecarTextWriter::value(const json& v, int depth) {
    // Passing the bound is reported as success, so the caller has to learn from stopped() or the
    // text's length that the text is incomplete. The test comes before a value, so one long string
    // is still written whole.
    if (stopped()) return {};
    switch (v.type()) {
        case json::value_t::null: out_ += "null"; return {};
        case json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return {};
        case json::value_t::number_integer: out_ += std::to_string(v.get<std::int64_t>()); return {};
        // Kept apart from the signed case so that values above the signed 64-bit maximum, such as
        // 18446744073709551615, keep their digits.
        case json::value_t::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); return {};
        case json::value_t::number_float: {
            double d = v.get<double>();
            if (!std::isfinite(d)) return err("refusing to write a number that is not finite at " + where());
            out_ += json_f64(d);
            return {};
        }
        case json::value_t::string: return text(v.get_ref<const std::string&>());
        case json::value_t::array: return array(v, depth);
        case json::value_t::object: return object(v, depth);
        // Reached by binary and discarded values, which the library can hold but JSON has no form
        // for.
        default: return err("refusing to write a value that JSON cannot hold at " + where());
    }
}

void SidecarTextWriter::open_object() {
    out_.push_back('{');
    // False means no member yet, which spares the first one a comma.
    open_.push_back(false);
}

// Needs an open object. The key joins path_ before it is written, so an error about the key itself
// can name it, and it stays there until member() or close_object() removes it.
Status SidecarTextWriter::begin_member(std::string_view key) {
    if (open_.back()) out_.push_back(',');
    open_.back() = true;
    newline(static_cast<int>(open_.size()));
    path_.emplace_back(key);
    if (auto r = text(path_.back()); !r) return r;
    out_ += pretty_ ? ": " : ":";
    return {};
}

Status SidecarTextWriter::member(std::string_view key, const json& v) {
    if (auto r = begin_member(key); !r) return r;
    // With only the root open the depth is 1, the same that object() gives the members of a root
    // it walks itself.
    if (auto r = value(v, static_cast<int>(open_.size())); !r) return r;
    path_.pop_back();
    return {};
}

Status SidecarTextWriter::open_member_object(std::string_view key) {
    if (auto r = begin_member(key); !r) return r;
    open_object();
    return {};
}

void SidecarTextWriter::close_object() {
    // An object without members gets no line break and so closes as {}, just as object() writes an
    // empty one.
    const bool had_members = open_.back();
    open_.pop_back();
    if (had_members) newline(static_cast<int>(open_.size()));
    out_.push_back('}');
    // The root has no name in path_, so closing it removes nothing.
    if (!open_.empty()) path_.pop_back();
}

Status SidecarTextWriter::text(const std::string& s) {
    if (!is_valid_utf8(s)) return err("refusing to write text that is not valid UTF-8 at " + where());
    append_json_string(out_, s);
    return {};
}

// A container at `depth` opens level depth + 1. Reading never yields a deeper document, and
// refusing one here keeps the writer's recursion bounded whatever a caller hands it.
Status SidecarTextWriter::within_depth(int depth) const {
    // With a limit of 3, containers at depths 0, 1 and 2 would pass and one at depth 3 would be
    // refused, even an empty one, since callers check this first. Plain values are not checked.
    if (static_cast<std::size_t>(depth) < kMaxSidecarDepth) return {};
    return err("refusing to write JSON nested deeper than " + std::to_string(kMaxSidecarDepth) + " levels at " +
               where());
}

Status SidecarTextWriter::array(const json& v, int depth) {
    if (auto r = within_depth(depth); !r) return r;
    if (v.empty()) {
        out_ += "[]";
        return {};
    }
    out_.push_back('[');
    std::size_t index = 0;
    for (const auto& element : v) {
        if (index > 0) out_.push_back(',');
        newline(depth + 1);
        // The index stands in the path as text, so an error in a third tag reads
        // "files/a.jpg/tags/2". Raising it here also makes the comma test true from the second
        // element on.
        path_.push_back(std::to_string(index++));
        if (auto r = value(element, depth + 1); !r) return r;
        path_.pop_back();
    }
    newline(depth);
    out_.push_back(']');
    return {};
}

Status SidecarTextWriter::object(const json& v, int depth) {
    if (auto r = within_depth(depth); !r) return r;
    if (v.empty()) {
        out_ += "{}";
        return {};
    }
    out_.push_back('{');
    bool first = true;
    // Evaluated before a member key is added, while path_ still names this object.
    for (const auto& [key, member] : ordered_members(v, is_auto_tag_record(path_))) {
        if (!first) out_.push_back(',');
        first = false;
        newline(depth + 1);
        path_.push_back(key);
        if (auto r = text(key); !r) return r;
        out_ += pretty_ ? ": " : ":";
        if (auto r = value(*member, depth + 1); !r) return r;
        path_.pop_back();
    }
    newline(depth);
    out_.push_back('}');
    return {};
}

void SidecarTextWriter::newline(int depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
}

std::string SidecarTextWriter::where() const {
    if (path_.empty()) return "the document root";
    std::string out;
    for (const auto& part : path_) {
        if (!out.empty()) out.push_back('/');
        out += part;
    }
    return "\"" + out + "\"";
}

namespace {

// Each call gets a fresh writer starting at depth 0, because take() moves the text out.
Result<std::string> write_json(const json& value, bool pretty, std::size_t stop_after) {
    SidecarTextWriter writer(pretty, stop_after);
    if (auto r = writer.value(value, 0); !r) return err(std::move(r).error());
    return writer.take();
}

}  // namespace

Result<std::string> write_sidecar_text(const json& value, std::size_t stop_after) {
    return write_json(value, true, stop_after);
}
Result<std::string> write_compact_json(const json& value) {
    // No text can be longer than this bound, so compact output is never cut short.
    return write_json(value, false, std::numeric_limits<std::size_t>::max());
}

}  // namespace kestil::sidecar
