// The four sidecar readers. Each keeps its own answer to a missing, unreadable or damaged file;
// the import (import.cpp) applies stricter rules on top of the same pieces.
#include "userdata/sidecar/reader.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/limits.h"
#include "userdata/sidecar/lock.h"

namespace kestil::sidecar {

using nlohmann::json;

namespace {

std::optional<std::uint64_t> non_negative_integer(const json& item, const char* name) {
    auto it = item.find(name);
    if (it == item.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::uint8_t rating_of(const json& item) {
    if (auto r = non_negative_integer(item, "rating")) return static_cast<std::uint8_t>(std::min<std::uint64_t>(*r, 5));
    auto star = item.find("star");
    if (star != item.end() && star->is_boolean()) return star->get<bool>() ? 1 : 0;
    return 0;
}

std::vector<std::string> tags_of(const json& item) {
    std::vector<std::string> tags;
    auto it = item.find("tags");
    if (it == item.end() || !it->is_array()) return tags;
    for (const auto& t : *it)
        if (t.is_string()) tags.push_back(t.get<std::string>());
    return tags;
}

std::optional<std::string> edit_of(const json& item) {
    auto it = item.find("edit");
    if (it == item.end() || !it->is_object() || it->empty()) return std::nullopt;
    auto text = write_compact_json(*it);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

// The "files" object of a document, or null when the document has none of that shape.
const json* files_of(const json& doc) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("files");
    if (it == doc.end() || !it->is_object()) return nullptr;
    return &*it;
}

template <class Record, class Decode>
SidecarResult<std::vector<std::pair<std::string, Record>>> records_of(const json& doc, const char* member,
                                                                      const char* error_key, Decode decode) {
    std::vector<std::pair<std::string, Record>> out;
    const json* files = files_of(doc);
    if (!files) return out;
    for (const auto& [name, item] : files->items()) {
        if (!item.is_object()) continue;
        auto it = item.find(member);
        if (it == item.end()) continue;
        auto record = decode(*it);
        if (!record) return err(keyed_error(error_key, std::move(record).error()));
        out.emplace_back(name, std::move(record).value());
    }
    return out;
}

}  // namespace

std::vector<SidecarFileState> file_states_of(const json& doc) {
    std::vector<SidecarFileState> out;
    const json* files = files_of(doc);
    if (!files) return out;
    for (const auto& [name, item] : files->items()) {
        if (!item.is_object()) continue;
        SidecarFileState state;
        state.file_name = name;
        state.rating = rating_of(item);
        state.star = state.rating > 0;
        state.tags = tags_of(item);
        if (auto v = non_negative_integer(item, "rotate")) state.rotate = static_cast<std::uint16_t>((*v % 360) / 90 * 90);
        state.edit = edit_of(item);
        if (state.rating == 0 && state.tags.empty() && state.rotate == 0 && !state.edit) continue;
        out.push_back(std::move(state));
    }
    return out;
}

SidecarResult<NamedFaceScans> face_scans_of(const json& doc) {
    auto scans = records_of<FaceScan>(doc, "face_scan", "sidecar.invalid_face_data", decode_face_scan);
    if (!scans) return scans;
    std::size_t faces = 0;
    std::unordered_set<std::string_view> persons;
    for (const auto& [name, scan] : *scans) {
        faces += scan.faces.size();
        for (const auto& face : scan.faces)
            if (face.person_key) persons.insert(*face.person_key);
    }
    const auto too_many = [](std::size_t n, std::size_t max, const char* what) {
        return err(keyed_error("sidecar.invalid_face_data", std::to_string(n) + " " + what + ", expected at most " +
                                                                std::to_string(max)));
    };
    if (faces > kMaxFacesPerSidecar) return too_many(faces, kMaxFacesPerSidecar, "faces");
    if (persons.size() > kMaxPersonsPerSidecar) return too_many(persons.size(), kMaxPersonsPerSidecar, "persons");
    return scans;
}

SidecarResult<NamedAutoTags> auto_tags_of(const json& doc) {
    return records_of<AutoTagSnapshot>(doc, "auto_tags", "sidecar.invalid_auto_tag_data", decode_auto_tag_snapshot);
}

std::vector<SidecarFileState> read_sidecar_file_states(const std::string& folder) {
    auto text = read_sidecar_text(sidecar_path(folder));
    if (!text) return {};
    auto doc = parse_sidecar_json(*text);
    if (!doc) return {};
    return file_states_of(*doc);
}

SidecarResult<NamedFaceScans> read_sidecar_face_scans(const std::string& folder) {
    auto text = read_sidecar_text(sidecar_path(folder));
    if (!text) return NamedFaceScans{};
    auto doc = parse_sidecar_json(*text);
    if (!doc) return err(std::move(doc).error());
    return face_scans_of(*doc);
}

SidecarResult<NamedAutoTags> read_sidecar_auto_tags(const std::string& folder) {
    auto text = read_sidecar_text(sidecar_path(folder));
    if (!text) {
        if (text.error().not_found) return NamedAutoTags{};
        return err(std::move(text).error());
    }
    auto doc = parse_sidecar_json(*text);
    if (!doc) return err(std::move(doc).error());
    return auto_tags_of(*doc);
}

SidecarResult<ExcludedFiles> read_sidecar_excluded_files(const std::string& folder) {
    auto guard = sidecar_lock().lock();
    if (guard.poisoned()) return err(plain_error(kSidecarLockPoisonedText));
    auto text = read_sidecar_text(sidecar_path(folder));
    if (!text) {
        if (text.error().not_found) return ExcludedFiles{};
        return err(std::move(text).error());
    }
    auto doc = parse_sidecar_json(*text);
    if (!doc) return err(std::move(doc).error());
    ExcludedFiles out;
    if (!doc->is_object()) return out;
    auto files = doc->find("files");
    if (files == doc->end()) return out;
    if (!files->is_object()) return err(keyed_error("sidecar.invalid_files"));
    for (const auto& [name, item] : files->items()) {
        if (!item.is_object()) continue;
        auto excluded = item.find("library_excluded");
        if (excluded != item.end() && excluded->is_boolean() && excluded->get<bool>()) out.insert(name);
    }
    return out;
}

}  // namespace kestil::sidecar
