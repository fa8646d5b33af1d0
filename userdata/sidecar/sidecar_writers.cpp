// The per-change sidecar writers: each says what happens to one file's entry.
#include "userdata/sidecar/sidecar_writers.h"

#include <algorithm>
#include <map>

namespace kestil::sidecar {

using nlohmann::json;

namespace {

// Keeps order and duplicates, because the update callbacks use their index into this list to look
// up the value in the original one.
template <class T>
std::vector<std::string> names_of(const std::vector<std::pair<std::string, T>>& items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const auto& item : items) names.push_back(item.first);
    return names;
}

// Negative, fractional and non-numeric values give nothing, which lets the caller fall back to its
// own default.
std::optional<std::uint64_t> non_negative_integer(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// An entry without an edit gives an empty value, and put_edit turns an empty value back into no
// member. What is captured here can therefore be restored later.
EditValue edit_member(const json& entry) {
    auto it = entry.find("edit");
    if (it == entry.end()) return std::nullopt;
    return *it;
}

void put_edit(json& entry, const EditValue& edit) {
    if (edit)
        entry["edit"] = *edit;
    else
        entry.erase("edit");
}

}  // namespace

SidecarResult<SidecarTime> sidecar_set_rating(const std::string& folder,
                                              const std::vector<std::pair<std::string, std::uint8_t>>& ratings) {
    // All ratings are checked before the update starts, so a single value above 5 refuses the
    // whole batch with the sidecar unchanged.
    for (const auto& [name, rating] : ratings)
        if (rating > 5) return err(plain_error(kRatingRangeText));
    return update_folder_sidecar(folder, UpdateMode::Patch, names_of(ratings), [&](std::size_t i, json& entry) {
        // A star is nothing more than a rating above 0, so the separate member is dropped whenever
        // the rating is written. A rating of 0 is stored as no member at all.
        entry.erase("star");
        if (ratings[i].second > 0)
            entry["rating"] = ratings[i].second;
        else
            entry.erase("rating");
    });
}

SidecarResult<SidecarTime> sidecar_set_star(const std::string& folder, const std::vector<std::string>& file_names,
                                            bool starred) {
    return update_folder_sidecar(folder, UpdateMode::Patch, file_names, [&](std::size_t, json& entry) {
        if (starred) {
            std::uint64_t rating = 1;
            if (auto it = entry.find("rating"); it != entry.end())
                if (auto current = non_negative_integer(*it)) rating = std::clamp<std::uint64_t>(*current, 1, 5);
            entry["rating"] = rating;
        } else {
            entry.erase("rating");
        }
        entry.erase("star");
    });
}

SidecarResult<SidecarTime> sidecar_set_rotate(const std::string& folder,
                                              const std::vector<std::pair<std::string, std::uint16_t>>& rotations) {
    return update_folder_sidecar(folder, UpdateMode::Patch, names_of(rotations), [&](std::size_t i, json& entry) {
        // Whole turns are removed first: 450 is stored as 90, while 360 becomes 0 and erases the
        // member.
        const unsigned value = rotations[i].second % 360u;
        if (value != 0)
            entry["rotate"] = value;
        else
            entry.erase("rotate");
    });
}

SidecarResult<SidecarTime> sidecar_set_tags(const std::string& folder, const std::vector<std::string>& file_names,
                                            std::string_view tag, bool add) {
    return update_folder_sidecar(folder, UpdateMode::Patch, file_names, [&](std::size_t, json& entry) {
        // The list is rebuilt without the tag, which is then appended when adding. Adding "a" to
        // ["a", "b"] gives ["b", "a"], never a second "a". Elements that are not strings are
        // dropped, and a "tags" member that is not an array counts as empty.
        std::vector<std::string> tags;
        if (auto it = entry.find("tags"); it != entry.end() && it->is_array())
            for (const auto& t : *it)
                if (t.is_string() && t.get_ref<const std::string&>() != tag) tags.push_back(t.get<std::string>());
        if (add) tags.emplace_back(tag);
        if (tags.empty())
            entry.erase("tags");
        else
            entry["tags"] = tags;
    });
}

SidecarResult<EditWrite> sidecar_set_edit(const std::string& folder, const std::string& file_name,
                                          const EditValue& edit) {
    EditValue previous;
    auto time = update_folder_sidecar(folder, UpdateMode::Patch, {file_name}, [&](std::size_t, json& entry) {
        // The old edit has to be captured before put_edit overwrites it. It reaches the caller
        // only if the update succeeds.
        previous = edit_member(entry);
        put_edit(entry, edit);
    });
    if (!time) return err(std::move(time).error());
    return EditWrite{*time, std::move(previous)};
}

SidecarResult<ClearedEdits> sidecar_clear_edits(const std::string& folder, const std::vector<std::string>& file_names) {
    std::vector<std::pair<std::string, EditValue>> previous;
    auto time = update_folder_sidecar(folder, UpdateMode::Patch, file_names, [&](std::size_t i, json& entry) {
        // Each name is stored with its old edit, including names that had none, in the pair form
        // sidecar_restore_edits takes. Erasing first would lose the value.
        previous.emplace_back(file_names[i], edit_member(entry));
        entry.erase("edit");
    });
    if (!time) return err(std::move(time).error());
    return ClearedEdits{*time, std::move(previous)};
}

SidecarResult<SidecarTime> sidecar_restore_edits(const std::string& folder,
                                                 const std::vector<std::pair<std::string, EditValue>>& edits) {
    // Settles names that occur more than once: the last edit present wins for all of them, and an
    // empty one does not cancel it. With a → X and a → none, in either order, a ends up with X. A
    // name with only empty edits has its member removed.
    std::map<std::string, json> by_name;
    for (const auto& [name, edit] : edits)
        if (edit) by_name[name] = *edit;
    return update_folder_sidecar(folder, UpdateMode::Patch, names_of(edits), [&](std::size_t i, json& entry) {
        auto it = by_name.find(edits[i].first);
        put_edit(entry, it == by_name.end() ? EditValue{} : EditValue{it->second});
    });
}

SidecarResult<SidecarTime> sidecar_set_library_excluded(const std::string& folder,
                                                        const std::vector<std::string>& file_names, bool excluded) {
    // Inclusion is stored as the absence of the member, not as false, matching
    // read_sidecar_excluded_files, which collects only entries where it is true.
    return update_folder_sidecar(folder, UpdateMode::Patch, file_names, [&](std::size_t, json& entry) {
        if (excluded)
            entry["library_excluded"] = true;
        else
            entry.erase("library_excluded");
    });
}

SidecarResult<SidecarTime> sidecar_set_auto_tags(const std::string& folder,
                                                 const std::vector<std::pair<std::string, AutoTagSnapshot>>& snapshots) {
    // Runs in UpdateMode::Record, as does the face scan writer, where the annotation writers above
    // use Patch. The snapshot replaces the earlier one whole, so tags missing from it are gone
    // from the entry.
    return update_folder_sidecar(folder, UpdateMode::Record, names_of(snapshots), [&](std::size_t i, json& entry) {
        entry["auto_tags"] = to_json(snapshots[i].second);
    });
}

SidecarResult<SidecarTime> sidecar_set_face_scan(const std::string& folder,
                                                 const std::vector<std::pair<std::string, FaceScan>>& scans) {
    return update_folder_sidecar(folder, UpdateMode::Record, names_of(scans), [&](std::size_t i, json& entry) {
        // A scan that found no faces is written too, replacing any faces recorded before.
        entry["face_scan"] = to_json(scans[i].second);
    });
}

}  // namespace kestil::sidecar
