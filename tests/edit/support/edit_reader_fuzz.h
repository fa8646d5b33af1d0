// One input through the edit readers, and what must hold for every input: nothing
// crashes or reads out of bounds (the sanitizer builds check that), whatever reads back
// writes out and reads back the same, normalisation is idempotent, and the tone pass and
// preview filter of the record as read (un-normalised, as effect-preview candidates and
// stored texts are used) stay defined. Shared by the ctest mutation test and the
// libFuzzer target.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"
#include "edit/model/normalize.h"
#include "edit/preview/edit_tables.h"
#include "edit/preview/preview_filter.h"
#include "edit/tone/apply_tone.h"

namespace kestil::edit::testing {

// The first broken rule, or an empty text.
inline std::string check_edit_record(const Edit& e) {
    auto ordered = parse_edit(serialize_edit(e));
    if (!ordered || !(*ordered == e)) return "ordered form does not read back: " + serialize_edit(e);
    auto stored = parse_edit(stored_edit_text(e));
    if (!stored || !(*stored == e)) return "stored form does not read back: " + stored_edit_text(e);

    const Edit once = normalize_edit(e);
    if (!(normalize_edit(once) == once)) return "normalisation is not idempotent: " + serialize_edit(e);

    const auto filter = nlohmann::json::parse(preview_filter_json(build_edit_filter(e)), nullptr, false);
    if (filter.is_discarded()) return "preview filter is not JSON: " + serialize_edit(e);
    if (!filter.is_null()) {
        for (const auto& table : filter["tables"])
            for (const auto& v : table)
                if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 1)
                    return "preview table value out of 0..1: " + serialize_edit(e);
        if (!filter["sharpen"].is_number() || !filter["glow"].is_number())
            return "preview strength is not a number: " + serialize_edit(e);
    }

    std::vector<std::uint8_t> fast(3 * 97 + 2), literal;
    for (std::size_t i = 0; i < fast.size(); ++i) fast[i] = static_cast<std::uint8_t>(i * 37 + 11);
    literal = fast;
    apply_tone(e, fast);
    apply_tone_reference(e, literal);
    if (fast != literal) return "fast tone pass differs from the literal one: " + serialize_edit(e);
    return {};
}

inline std::string check_edit_reader_input(std::string_view text) {
    if (auto e = parse_edit(text)) {
        if (auto broken = check_edit_record(*e); !broken.empty()) return broken;
    }
    if (auto list = parse_edit_list(text)) {
        if (auto again = parse_edit_list(serialize_edit_list(*list)); !again || !(*again == *list))
            return "edit list does not read back";
    }
    const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return {};
    if (auto e = read_edit_value(value)) {
        if (auto broken = check_edit_record(*e); !broken.empty()) return broken;
    }
    if (auto h = read_edit_history_value(value); h && *h) {
        const auto again = nlohmann::json::parse(serialize_edit_history(**h), nullptr, false);
        if (again.is_discarded()) return "history reply is not JSON";
        auto back = read_edit_history_value(again);
        if (!back || !*back || !(**back == **h)) return "history does not read back";
    }
    (void)edit_tables_reply(value);
    if (value.is_string()) (void)stored_edit_details(value.get<std::string>());
    return {};
}

}  // namespace kestil::edit::testing
