// The writer's document: the text read once by the strict cursor for the places of the root's
// members and of the entries, the changed entries built as trees, and every member rebuilt from its
// place only while it is written.
#include "userdata/sidecar/document_rewrite.h"

#include <algorithm>

#include "common/json/bounded_json_builder.h"
#include "common/json/strict_json_cursor.h"
#include "userdata/sidecar/entry_order.h"
#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/limits.h"

namespace kestil::sidecar {

using nlohmann::json;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Skips one value, giving where it lies; an object with nothing but white space inside is empty.
Status skip_span(StrictJsonCursor& c, std::string_view text, std::size_t& begin, std::size_t& end, bool& empty) {
    c.peek();
    begin = c.offset();
    if (auto r = c.skip_value(); !r) return r;
    end = c.offset();
    const std::string_view v = text.substr(begin, end - begin);
    empty = v.size() >= 2 && v.front() == '{' && std::all_of(v.begin() + 1, v.end() - 1, is_space);
    return {};
}

SidecarError too_many_values(const std::string& member, const std::string& why) {
    return keyed_error("sidecar.too_many_values", member + ": " + why);
}

}  // namespace

SidecarRewrite SidecarRewrite::fresh() {
    SidecarRewrite doc;
    doc.text_.push_back('1');  // the value of "version"
    doc.root_["version"] = Span{0, 1, false, false};
    return doc;
}

SidecarResult<SidecarRewrite> SidecarRewrite::parse(std::string text) {
    SidecarRewrite doc;
    doc.text_ = std::move(text);
    StrictJsonCursor c(doc.text_, sidecar_json_style());
    const auto broken = [&](std::string why) -> SidecarError {
        return c.exceeded_depth() ? too_deep_error() : keyed_error("sidecar.corrupt_json", std::move(why));
    };
    if (c.peek() != '{') {
        if (auto r = c.skip_value(); !r) return err(broken(r.error()));
        if (c.peek()) return err(broken(c.peek_error("trailing characters")));
        return err(keyed_error("sidecar.invalid_format"));
    }
    if (auto r = doc.read(c); !r) return err(doc.refused_ ? std::move(*doc.refused_) : broken(r.error()));
    if (!doc.files_is_object_) return err(keyed_error("sidecar.invalid_files"));
    return doc;
}

// The root object: the places of its members and, for "files", of its entries. A repeated member
// keeps its last value.
Status SidecarRewrite::read(StrictJsonCursor& c) {
    const std::string& text = text_;
    auto root = c.read_members([&](std::string key) -> Status {
        if (key != "files") {
            Span span;
            if (auto r = skip_span(c, text, span.begin, span.end, span.empty_object); !r) return r;
            root_.insert_or_assign(std::move(key), span);
            return {};
        }
        files_.clear();
        files_is_object_ = c.peek() == '{';
        if (!files_is_object_) return c.skip_value();
        return c.read_members([&](std::string name) -> Status {
            Span span;
            if (auto r = skip_span(c, text, span.begin, span.end, span.empty_object); !r) return r;
            files_.emplace_back(std::move(name), span);
            // As many files as the readers take, and no more.
            if (files_.size() <= kMaxFilesPerSidecar) return {};
            refused_ = keyed_error("sidecar.too_many_values", count_beyond(files_.size(), kMaxFilesPerSidecar, "files"));
            return err(std::string("refused"));
        });
    });
    if (!root) return root;
    if (c.peek()) return err(c.peek_error("trailing characters"));
    apply_entry_order(files_, entry_order(files_.size(), [&](std::size_t i) -> const std::string& {
                          return files_[i].first;
                      }));
    return {};
}

SidecarResult<json> SidecarRewrite::build(const std::string& name, const Span& span, std::uint64_t max_bytes,
                                          std::uint64_t* cost) const {
    const std::uint64_t length = span.end - span.begin;
    // A value may always take about its own size (a long string does); the bound is there for the
    // values that take many times theirs.
    max_bytes = std::max(max_bytes, length + length / 8);
    StrictJsonCursor c(std::string_view(text_).substr(span.begin, length), sidecar_json_style());
    auto read = read_json_bounded(c, max_bytes);
    if (!read) return err(keyed_error("sidecar.corrupt_json", std::move(read).error()));
    if (cost) *cost = read->cost;
    if (!read->value) return err(too_many_values(name, json_cost::over_limit_text(max_bytes)));
    return std::move(*read->value);
}

SidecarResult<json*> SidecarRewrite::entry(const std::string& file_name) {
    if (auto it = changed_.find(file_name); it != changed_.end()) return &it->second;
    auto at = std::lower_bound(files_.begin(), files_.end(), file_name,
                               [](const NamedSpan& e, const std::string& name) { return e.first < name; });
    json value = json::object();
    if (at != files_.end() && at->first == file_name && !at->second.gone) {
        // Every changed entry is held until the text is written, so they share one bound.
        const std::uint64_t left = kMaxRewriteTreeBytes - std::min(built_, kMaxRewriteTreeBytes);
        std::uint64_t cost = 0;
        auto built = build(file_name, at->second, left, &cost);
        if (!built) return err(std::move(built).error());
        value = std::move(built).value();
        built_ += cost;
        at->second.gone = true;
    }
    return &changed_.emplace(file_name, std::move(value)).first->second;
}

void SidecarRewrite::drop_empty_entries() {
    for (auto& [name, span] : files_)
        if (span.empty_object) span.gone = true;
    std::erase_if(changed_, [](const auto& e) { return e.second.is_object() && e.second.empty(); });
}

bool SidecarRewrite::holds_nothing() const {
    const bool files_empty =
        changed_.empty() && std::none_of(files_.begin(), files_.end(), [](const NamedSpan& e) { return !e.second.gone; });
    return files_empty && root_.size() + 1 <= 2;
}

// The entries as the text holds them and the changed ones, merged in name order.
SidecarResult<void> SidecarRewrite::write_files(SidecarTextWriter& w) const {
    if (auto r = w.open_member_object("files"); !r) return err(plain_error(r.error()));
    auto held = files_.begin();
    auto changed = changed_.begin();
    while (!w.stopped()) {
        while (held != files_.end() && held->second.gone) ++held;
        const bool take_held = held != files_.end() && (changed == changed_.end() || held->first < changed->first);
        if (take_held) {
            auto value = build(held->first, held->second, kMaxRewriteTreeBytes);
            if (!value) return err(std::move(value).error());
            if (auto r = w.member(held->first, *value); !r) return err(plain_error(r.error()));
            ++held;
        } else if (changed != changed_.end()) {
            if (auto r = w.member(changed->first, changed->second); !r) return err(plain_error(r.error()));
            ++changed;
        } else {
            break;
        }
    }
    w.close_object();
    return {};
}

SidecarResult<std::string> SidecarRewrite::text(std::size_t stop_after) const {
    SidecarTextWriter w(true, stop_after);
    // Reserved, not touched: the text grows in place (a rewrite is about as long as what it
    // rewrites) instead of moving with a second copy alive.
    w.reserve(std::min(stop_after + 1, text_.size() + text_.size() / 8 + 4096));
    w.open_object();
    bool files_written = false;
    for (const auto& [key, span] : root_) {
        if (!files_written && std::string_view("files") < key) {
            if (auto r = write_files(w); !r) return err(std::move(r).error());
            files_written = true;
        }
        if (w.stopped()) break;
        auto value = build(key, span, kMaxRewriteTreeBytes);
        if (!value) return err(std::move(value).error());
        if (auto r = w.member(key, *value); !r) return err(plain_error(r.error()));
    }
    if (!files_written && !w.stopped())
        if (auto r = write_files(w); !r) return err(std::move(r).error());
    w.close_object();
    return w.take();
}

}  // namespace kestil::sidecar
