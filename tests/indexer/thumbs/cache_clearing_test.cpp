// Clearing the whole cache or one folder as the scanner thread runs it: rows, requeueing, events,
// replies, refusals, and the wait for jobs already taken.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/i18n.h"
#include "indexer/thumbs/cache_clearing.h"
#include "indexer/thumbs/clear_messages.h"
#include "indexer/thumbs/job_selection.h"
#include "tests/indexer/thumbs/service_support.h"

namespace kestil::thumbs {
namespace {

using namespace testing;

// Runs the two clear operations against a started service over a temporary library, with fake
// build tools in place of real decoders. build_library lets the service's own queue store four
// thumbnails, then the tests clear, read the reply, the logged events and the rows left. A clear
// puts the deleted media back in the queue, so a test waits for the queue to go idle, or pauses
// the builder, before it counts rows. Six thumbnail rows is the full state: four built ones and
// two put in by hand.
class ThumbClearing : public ::testing::Test {
protected:
    // The refusal tests compare whole English sentences, and the locale outlives a test, so
    // TearDown sets it back to "ja".
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en")); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja")); }

    // Two managed folders of built photos, one video (ffmpeg not located) and an unmanaged folder.
    void build_library() {
        pics = lib.add_folder("pics");
        more = lib.add_folder("more");
        hidden = lib.add_folder("hidden", false);
        for (int i = 0; i < 3; ++i) pic_ids.push_back(lib.add_media(pics, std::to_string(i) + ".jpg", MediaRow{}));
        more_id = lib.add_media(more, "m.jpg", MediaRow{});
        video_id = lib.add_media(pics, "clip.mp4", MediaRow{});
        hidden_id = lib.add_media(hidden, "h.jpg", MediaRow{});
        // Rows for media the queue will not build. Their text "kept" tells them apart from built
        // rows, so a count of that text shows that a clear passed them by.
        for (auto id : {video_id, hidden_id}) {
            lib.put_thumb(id, 2, "kept");
            lib.put_sprite(id, "kept");
        }
        auto config = test_config(lib, log);
        config.tools = fake_tools();
        // The gate is looked up through `this` at build time, so a test can install one after
        // build_library. While it is null the builder runs straight through; once set, it stops
        // just the photo named 2.jpg, which is pic_ids[2].
        config.tools.build_thumbnail = [this](std::string_view path, media::ReadClass, const CancelFlag*) {
            if (gate && path.ends_with("2.jpg")) gate->enter();
            return imaging::ThumbnailOutcome::built(fake_thumbnail(path));
        };
        service = start_service(std::move(config));
        // Three photos in pics and one in more. The video and the unmanaged photo are not queued.
        ASSERT_EQ(*enqueue_all_thumbnails(core(), std::nullopt), 4u);
        ASSERT_TRUE(wait_idle(core()));
        // Added after the queue is idle, because storing a thumbnail deletes the failure row of
        // the same media.
        lib.put_failure(pic_ids[0], 1, 1, 1, 2);
    }
    BuilderCore& core() { return service->builder()->core(); }

    ThumbLibrary lib;
    EventLog log;
    std::shared_ptr<BuildGate> gate;
    // Declared after the library, log and gate, so it is destroyed before them and its threads
    // cannot outlive what they use.
    std::unique_ptr<ThumbnailService> service;
    std::int64_t pics = 0, more = 0, hidden = 0, more_id = 0, video_id = 0, hidden_id = 0;
    std::vector<std::int64_t> pic_ids;
};

TEST_F(ThumbClearing, ClearAllDeletesRowsOfThumbnailableManagedMediaAndRequeuesThem) {
    build_library();
    auto reply = handle_clear_thumbnail_cache(core(), log.emitter());
    ASSERT_TRUE(reply) << reply.error();
    // The same four media that were built: three in pics, one in more.
    EXPECT_EQ(*reply, 4u);
    EXPECT_EQ(log.payloads(kThumbnailCacheCleared), std::vector<std::string>{"true"});
    // Videos without ffmpeg and unmanaged media keep their rows.
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb WHERE CAST(data AS TEXT) = 'kept'"), 2);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM sprite"), 2);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb_failure"), 0);
    ASSERT_TRUE(wait_idle(core()));
    // Four rebuilt rows and the two kept ones. The wait above is needed because the clear returns
    // before the requeued builds are done.
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 6);
}

TEST_F(ThumbClearing, ClearAllWaitsForJobsAlreadyTaken) {
    build_library();
    // Installed while the queue is idle, since the builder reads this pointer on worker threads
    // without a lock.
    gate = std::make_shared<BuildGate>();
    // With its row gone this photo needs a build again, so the enqueue below accepts it as one
    // job.
    lib.exec_thumbs("DELETE FROM thumb WHERE media_id = " + std::to_string(pic_ids[2]));
    const std::vector<std::int64_t> again = {pic_ids[2]};
    ASSERT_EQ(*enqueue_thumbnails(core(), again), 1u);
    // From here a worker holds the job inside the builder, which makes it a job already taken and
    // not one still queued.
    ASSERT_TRUE(gate->wait_inside(1));
    // Needs a thread of its own: the clear blocks until the gate opens, and the gate is opened
    // further down on this one.
    auto clearing = std::async(std::launch::async, [&] { return clear_all_thumbnails(core()); });
    // Once the clear holds back new jobs while one is in flight, it cannot have deleted anything.
    while (!core().state.lock()->clearing) std::this_thread::yield();
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb WHERE media_id = " + std::to_string(pic_ids[0])), 1);
    gate->open();
    auto r = clearing.get();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(wait_idle(core()));
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 6);
}

TEST_F(ThumbClearing, ClearFolderClearsOnlyThatFolderAndNamesTheIds) {
    build_library();
    // Paused so that the three requeued jobs stay in the queue, where they can be counted before
    // any is built.
    service->builder()->set_paused(true);
    auto reply = handle_clear_folder_thumbnails(core(), pics, log.emitter());
    ASSERT_TRUE(reply) << reply.error();
    // Three photos; the video in the same folder is left out.
    EXPECT_EQ(reply->count, 3u);
    EXPECT_TRUE(reply->pause_requested);
    const auto events = log.payloads(kThumbnailFolderCacheCleared);
    ASSERT_EQ(events.size(), 1u);
    // Parsed objects compare equal whatever their key order, so the order is checked on the raw
    // text below.
    EXPECT_EQ(nlohmann::json::parse(events[0]),
              nlohmann::json({{"folder_id", pics}, {"ids", pic_ids}}));
    EXPECT_EQ(events[0].find("{\"folder_id\":"), 0u) << "folder_id comes first";
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb WHERE media_id = " + std::to_string(more_id)), 1);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb WHERE media_id = " + std::to_string(video_id)), 1);
    EXPECT_EQ(core().state.lock()->jobs.size(), 3u);
    service->builder()->set_paused(false);
    ASSERT_TRUE(wait_idle(core()));
    // Three rebuilt photos, the one in the other folder, and the two kept rows.
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 6);
}

TEST_F(ThumbClearing, FolderClearRefusals) {
    build_library();
    struct Case {
        std::int64_t folder;
        const char* error;
    };
    for (const Case& c : {Case{999, "The folder is not registered in the library."},
                          Case{hidden, "The folder is not managed by the library."}}) {
        auto reply = handle_clear_folder_thumbnails(core(), c.folder, log.emitter());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_TRUE(log.payloads(kThumbnailFolderCacheCleared).empty());
    // The folder used next is valid and managed, so the refusal that follows comes from the
    // shutdown alone.
    service->begin_shutdown();
    auto stopped = handle_clear_folder_thumbnails(core(), pics, log.emitter());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "The thumbnail service is stopped.");
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 6) << "nothing deleted";
}

TEST_F(ThumbClearing, FolderWithoutThumbnailableMediaSucceedsEmpty) {
    build_library();
    const auto empty = lib.add_folder("empty");
    // A text file gives the folder a media row but nothing to make a thumbnail of, so the clear
    // finds no ids.
    lib.add_media(empty, "notes.txt", MediaRow{});
    auto reply = handle_clear_folder_thumbnails(core(), empty, log.emitter());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->count, 0u);
    // An empty clear is still announced, with an empty list and not a missing one.
    EXPECT_EQ(log.payloads(kThumbnailFolderCacheCleared).back(), "{\"folder_id\":" + std::to_string(empty) + ",\"ids\":[]}");
}

TEST_F(ThumbClearing, FailedRequeueAfterAFolderClearIsTheRepliedErrorButTheEventIsSent) {
    build_library();
    // Only the requeue fails: it reads a media column of the wrong type in that folder.
    lib.exec_library("UPDATE media SET size = 'x' WHERE id = " + std::to_string(pic_ids[1]));
    auto reply = handle_clear_folder_thumbnails(core(), pics, log.emitter());
    ASSERT_FALSE(reply);
    // A search from the end limited to position 0 is a prefix test; the cause of the failure
    // follows the prefix.
    EXPECT_EQ(reply.error().rfind("The cache was cleared, but regeneration could not be queued: ", 0), 0u)
        << reply.error();
    // The rows are gone by the time the requeue fails, so listeners must be told even though the
    // reply is an error.
    EXPECT_EQ(log.payloads(kThumbnailFolderCacheCleared).size(), 1u);
    // Six rows less the three photos of pics, which stay deleted because nothing was queued to
    // rebuild them.
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 3);
}

TEST_F(ThumbClearing, ClearAllReportsBothFailuresWhenRowsAndRequeueFail) {
    build_library();
    // The trigger fires once a failure row is deleted, which is why the row that build_library
    // seeds for pic_ids[0] matters here.
    lib.exec_thumbs("CREATE TRIGGER keep BEFORE DELETE ON thumb_failure BEGIN SELECT RAISE(ABORT, 'failures are pinned'); END");
    lib.exec_library("UPDATE media SET size = 'x' WHERE id = " + std::to_string(pic_ids[1]));
    auto reply = handle_clear_thumbnail_cache(core(), log.emitter());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind("Could not recover the thumbnail queue: ", 0), 0u) << reply.error();
    // The deletion error is carried inside the queue error, so neither cause is lost.
    EXPECT_NE(reply.error().find("failures are pinned"), std::string::npos) << reply.error();
    EXPECT_EQ(log.payloads(kThumbnailCacheCleared).size(), 1u) << "sent after a failure too";
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 6) << "one transaction: nothing deleted";
    // The flag holds back new jobs, so it has to be lowered on the failure path too or the queue
    // would stay shut.
    EXPECT_FALSE(core().state.lock()->clearing);
}

}  // namespace
}  // namespace kestil::thumbs
