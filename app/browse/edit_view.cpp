// Readers of the stored edit JSON for the grid and the media details.
#include "app/browse/edit_view.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kestil::browse {

namespace {
std::optional<nlohmann::json> parse_object(std::string_view text) {
    auto v = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    return v;
}
}  // namespace

std::optional<EditCrop> stored_edit_crop(std::string_view edit_json) {
    auto edit = parse_object(edit_json);
    if (!edit) return std::nullopt;
    auto it = edit->find("crop");
    if (it == edit->end() || !it->is_array() || it->size() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto& x = (*it)[i];
        if (!x.is_number()) return std::nullopt;
        v[i] = x.get<double>();
        if (!std::isfinite(v[i])) return std::nullopt;
        v[i] = std::clamp(v[i], 0.0, 1.0);
    }
    if (v[2] - v[0] < 0.01 || v[3] - v[1] < 0.01) return std::nullopt;
    return EditCrop{v[0], v[1], v[2], v[3]};
}

void write_stored_edit_fields(JsonWriter& w, const std::optional<std::string>& edit_json) {
    std::optional<nlohmann::json> edit;
    if (edit_json) edit = parse_object(*edit_json);
    w.key("edit");
    if (edit) {
        w.raw(edit->dump());
    } else {
        w.begin_object().end_object();
    }
    w.key("filter").null();
}

}  // namespace kestil::browse
