// Reading a video's file state from an open descriptor, and the busy-media registry calls.
#include "indexer/thumbs/video_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "indexer/busy_media.h"
#include "indexer/video/busy_media.h"

namespace kestil::thumbs {
namespace {

// The on-demand sprite builder still keeps its own copy of the registry; both must agree until
// there is only one.
video::VideoFileState video_registry_state(const VideoFileState& s) {
    video::VideoFileState v;
    v.length = s.length;
    if (s.modified_ns) v.mtime_ns = static_cast<std::int64_t>(*s.modified_ns);
    if (s.file_id) v.file_id = video::FileId{s.file_id->device, s.file_id->inode};
    return v;
}

}  // namespace

std::optional<VideoFileState> read_video_file_state(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    VideoFileState s;
    s.length = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0)
        s.modified_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                        static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    s.file_id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return s;
}

void remember_busy_video(std::int64_t media_id, std::string_view path, const VideoFileState& state) {
    busy_media_registry_update(media_id, path, state);
    video::busy_media_registry_update(media_id, std::string(path), video_registry_state(state));
}

void release_busy_video(std::int64_t media_id) {
    release_busy_media(media_id);
    video::release_busy_media(media_id);
}

}  // namespace kestil::thumbs
