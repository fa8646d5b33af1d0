// Pruning the proxy folder against the videos of library.db.
#include "indexer/video/proxy_prune.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/path_key.h"
#include "tests/support/media_library.h"
#include "tests/support/proxy_folder.h"

namespace kestil::video {
namespace {

namespace fs = std::filesystem;
using kestil::testing::MediaLibrary;
using kestil::testing::ProxyFolder;

TEST(ProxyCleanup, PruneKeepsOnlyProxiesOfCurrentVideos) {
    MediaLibrary lib;
    const auto video = lib.dir().file("media/v.mov");
    fs::create_directories(parent_path(video));
    std::ofstream(video) << "video bytes";
    lib.add_media(video, 1);
    const auto gone = lib.dir().file("media/deleted.mov");
    lib.add_media(gone, 1);  // its file no longer exists
    ProxyFolder folder(lib, video);
    auto removed = prune_video_proxies(lib.paths());
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, 2u);
    EXPECT_TRUE(fs::exists(folder.live));
    EXPECT_FALSE(fs::exists(folder.stale));
    EXPECT_FALSE(fs::exists(folder.temp));
    EXPECT_TRUE(fs::exists(folder.other));
    // Once the video changes, its old proxy goes too.
    std::ofstream(video, std::ios::app) << "edited";
    ASSERT_EQ(prune_video_proxies(lib.paths()).value_or(0), 1u);
    EXPECT_FALSE(fs::exists(folder.live));
}

}  // namespace
}  // namespace kestil::video
