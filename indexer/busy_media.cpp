// The busy-media registry: one map behind one mutex. No operation can leave the map half-changed, so a
// caller that failed elsewhere never poisons it.
#include "indexer/busy_media.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestil {
namespace {

struct Entry {
    std::string path;
    VideoFileState state;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::int64_t, Entry> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The path as its components, plus whether it is absolute.
std::vector<std::string_view> components(std::string_view path, bool& absolute) {
    absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t next = path.find('/', pos);
        const std::size_t end = next == std::string_view::npos ? path.size() : next;
        const std::string_view part = path.substr(pos, end - pos);
        // A leading "." is kept (it makes the path relative to here); later ones mean nothing.
        if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return parts;
}

}  // namespace

bool same_path_components(std::string_view a, std::string_view b) {
    bool abs_a = false, abs_b = false;
    const auto pa = components(a, abs_a);
    const auto pb = components(b, abs_b);
    return abs_a == abs_b && pa == pb;
}

void busy_media_registry_update(std::int64_t media_id, std::string_view path, const VideoFileState& state) {
    Entry entry{std::string(path), state};
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.insert_or_assign(media_id, std::move(entry));
}

void release_busy_media(std::int64_t media_id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.erase(media_id);
}

bool busy_media_path_matches(std::int64_t media_id, std::string_view path, const VideoFileState& state) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.entries.find(media_id);
    if (it == r.entries.end()) return false;
    if (it->second.state == state && same_path_components(it->second.path, path)) return true;
    r.entries.erase(it);
    return false;
}

}  // namespace kestil
