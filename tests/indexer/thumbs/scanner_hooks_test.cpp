// The scanner's thumbnail hooks over a running service: batches and the whole library are queued
// and built, the clearings answer in the scanner's terms, and a stopped service says so.
#include <gtest/gtest.h>

#include "common/i18n.h"
#include "indexer/thumbs/scanner_hooks.h"
#include "tests/indexer/thumbs/service_support.h"

namespace kestil::thumbs {
namespace {

using namespace testing;

TEST(ScannerThumbnailHooks, WithoutAServiceEveryHookIsEmpty) {
    const scan::ThumbnailHooks hooks = scanner_thumbnail_hooks(nullptr);
    EXPECT_FALSE(hooks.enqueue);
    EXPECT_FALSE(hooks.enqueue_all);
    EXPECT_FALSE(hooks.clear_all);
    EXPECT_FALSE(hooks.clear_folder);
}

TEST(ScannerThumbnailHooks, QueueBuildAndClearThroughTheService) {
    ASSERT_TRUE(i18n::set_locale("en"));
    ThumbLibrary lib;
    EventLog log;
    const auto pics = lib.add_folder("pics");
    const auto more = lib.add_folder("more");
    const auto a = lib.add_media(pics, "a.jpg", MediaRow{});
    const auto b = lib.add_media(pics, "b.jpg", MediaRow{});
    const auto c = lib.add_media(more, "c.jpg", MediaRow{});
    auto config = test_config(lib, log);
    config.tools = fake_tools();
    auto service = start_service(std::move(config));
    BuilderCore& core = service->builder()->core();
    const scan::ThumbnailHooks hooks = scanner_thumbnail_hooks(service->builder());

    // A stored batch queues only its own media.
    ASSERT_TRUE(hooks.enqueue({a}).ok());
    ASSERT_TRUE(wait_idle(core));
    EXPECT_EQ(lib.thumb_rev(a), kThumbRevision);
    EXPECT_FALSE(lib.thumb_rev(b).has_value());
    // The after-work queues the rest of the library.
    ASSERT_TRUE(hooks.enqueue_all().ok());
    ASSERT_TRUE(wait_idle(core));
    for (auto id : {b, c}) EXPECT_EQ(lib.thumb_rev(id), kThumbRevision) << id;

    // One folder: its media, in query order, queued again; the service is not paused.
    auto folder = hooks.clear_folder(pics);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder->ids, (std::vector<std::int64_t>{a, b}));
    EXPECT_FALSE(folder->warning.has_value());
    EXPECT_FALSE(folder->pause_requested);
    ASSERT_TRUE(wait_idle(core));
    EXPECT_EQ(lib.thumb_rev(a), kThumbRevision) << "built again";
    EXPECT_FALSE(hooks.clear_folder(4242).ok()) << "a folder the library does not know";

    // The whole cache: the count queued again.
    auto all = hooks.clear_all();
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(*all, 3u);
    ASSERT_TRUE(wait_idle(core));

    service->begin_shutdown();
    const Status stopped = hooks.enqueue_all();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "The thumbnail service is stopped.");
    ASSERT_TRUE(service->finish_shutdown().ok());
    ASSERT_TRUE(i18n::set_locale("ja"));
}

}  // namespace
}  // namespace kestil::thumbs
