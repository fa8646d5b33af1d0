// A video's file state, read through the scanner's file identity so both judge a file alike. The
// file is only located, never opened for reading.
#include "indexer/video/video_file_state.h"

#include <string>

#include "platform/fs/regular_file.h"

namespace kestil {

Result<VideoFileState> video_file_state(std::string_view path) {
    const std::string p(path);
    auto fd = platform::open_regular_file(p, platform::FileAccess::locate);
    if (!fd) return err(std::move(fd).error().text);
    auto identity = indexer::file_identity(fd->get());
    if (!identity) return err(std::move(identity).error());
    VideoFileState state;
    state.length = identity->size;
    if (identity->mtime_ns) state.modified_ns = static_cast<std::uint64_t>(*identity->mtime_ns);
    state.file_id = identity->file_id;
    return state;
}

}  // namespace kestil
