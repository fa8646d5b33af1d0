// The busy-media registry: one map behind one mutex, always the innermost lock.
#include "indexer/video/busy_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "common/poison_mutex.h"
#include "indexer/video/path_compare.h"
#include "platform/os_error.h"

namespace kestil::video {

namespace {

struct Entry {
    std::string path_key;
    VideoFileState state;
};

PoisonMutex<std::unordered_map<std::int64_t, Entry>>& registry() {
    static PoisonMutex<std::unordered_map<std::int64_t, Entry>> map;
    return map;
}

std::string comparable_path(const std::string& path) { return path_compare_key(path); }

}  // namespace

Result<VideoFileState> video_file_state(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(platform::os_error_text(errno));
    struct stat st;
    const int rc = ::fstat(fd, &st);
    const int fstat_errno = errno;
    ::close(fd);
    if (rc != 0) return err(platform::os_error_text(fstat_errno));
    VideoFileState s;
    s.length = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0)
        s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.file_id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return s;
}

void busy_media_registry_update(std::int64_t media_id, const std::string& path, const VideoFileState& state) {
    auto g = registry().lock();  // a poisoned registry is taken over as it is
    (*g)[media_id] = Entry{comparable_path(path), state};
}

void release_busy_media(std::int64_t media_id) {
    auto g = registry().lock();
    g->erase(media_id);
}

bool busy_media_path_matches(std::int64_t media_id, const std::string& path, const VideoFileState& state) {
    auto g = registry().lock();
    auto it = g->find(media_id);
    if (it == g->end()) return false;
    if (it->second.path_key == comparable_path(path) && it->second.state == state) return true;
    g->erase(it);
    return false;
}

}  // namespace kestil::video
