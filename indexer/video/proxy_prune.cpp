// The current videos read from library.db, then the proxy folder pruned against them.
#include "indexer/video/proxy_prune.h"

#include "library/store/media/media_files.h"
#include "media/video/video_proxy.h"

namespace kestil::video {

Result<std::size_t> prune_video_proxies(const DataPaths& paths) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto sources = store::media::video_file_paths(*conn);
    if (!sources) return err(sources.error().message);
    return remove_stale_video_proxies(paths, *sources);
}

}  // namespace kestil::video
