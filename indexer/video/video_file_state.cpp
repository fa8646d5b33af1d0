// A video's file state, read through the scanner's file identity so both judge a file alike.
#include "indexer/video/video_file_state.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil {

Result<VideoFileState> video_file_state(std::string_view path) {
    const std::string p(path);
    const platform::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return err(platform::os_error_text(errno));
    auto identity = indexer::file_identity(fd.get());
    if (!identity) return err(std::move(identity).error());
    VideoFileState state;
    state.length = identity->size;
    if (identity->mtime_ns) state.modified_ns = static_cast<std::uint64_t>(*identity->mtime_ns);
    state.file_id = identity->file_id;
    return state;
}

}  // namespace kestil
