// The busy-media registry: one map behind one mutex. No operation can leave the map half-changed, so a
// caller that failed elsewhere never poisons it.
#include "indexer/video/busy_media.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "common/path_key.h"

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

}  // namespace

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
