// The running service end to end: queued media are built and stored, survive a restart, are rebuilt
// when their file changes, respect the worker limit, and report videos to the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "indexer/thumbs/job_selection.h"
#include "media/video/install_frame_source.h"
#include "tests/indexer/thumbs/service_support.h"
#include "tests/support/video_clips.h"

namespace kestil::thumbs {
namespace {

using namespace testing;

// Sets up libraries of photos, videos and unreadable files, runs the service on them, and compares
// both databases and the event log with what the queue should have done. A test adds rows, starts
// a service, enqueues and calls wait_idle before it checks the stored results, since workers and
// writer run beside the test thread. Tests that must catch a build half-way swap in fake tools and
// hold the build at a BuildGate. What survives a restart is whatever the ThumbLibrary holds, so
// restart tests start several services over one library and give each start its own EventLog to
// tell their announcements apart.
std::vector<std::int64_t> ready_ids(EventLog& log) {
    std::vector<std::int64_t> ids;
    for (const auto& p : log.payloads(kThumbsReady)) {
        const auto payload = nlohmann::json::parse(p);
        for (const auto& id : payload["ids"]) ids.push_back(id.get<std::int64_t>());
    }
    return ids;
}

// One start of the program: a fresh service queues every missing thumbnail, builds them and shuts
// down. Returns how many were queued, or nothing when a step failed.
std::optional<std::uint64_t> one_start(ThumbLibrary& lib, EventLog& log) {
    auto service = start_service(test_config(lib, log));
    auto& core = service->builder()->core();
    auto queued = enqueue_all_thumbnails(core, std::nullopt);
    // EXPECT is used throughout because the ASSERT macros return without a value, which does not
    // compile in a function that returns one.
    EXPECT_TRUE(queued) << queued.error();
    const bool idle = wait_idle(core);
    EXPECT_TRUE(idle);
    EXPECT_TRUE(service->finish_shutdown());
    // An empty optional compares unequal to every number, so a failed step here also fails the
    // caller's comparison with the expected count.
    if (!queued || !idle) return std::nullopt;
    return *queued;
}

TEST(ThumbService, QueuedPhotosAreBuiltStoredAndAnnounced) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    // The last argument runs 0, 40, 80, 120, 160 and so stays within a byte.
    for (int i = 0; i < 5; ++i)
        ids.push_back(lib.add_photo(folder, "pics", std::to_string(i) + ".jpg", 120, 80, static_cast<std::uint8_t>(40 * i)));
    // Stored size unknown and a portrait picture: the thumbnail fills the size in.
    const auto portrait = lib.add_photo(folder, "pics", "portrait.jpg", 80, 120);
    lib.exec_library("UPDATE media SET width = 0, height = 0 WHERE id = " + std::to_string(portrait));
    ids.push_back(portrait);
    const std::string page = lib.folder_path("pics") + "/page.jpg";
    ThumbLibrary::write_file(page, "<!DOCTYPE html><html><body>not a picture</body></html>");
    const auto markup = lib.add_media(folder, "page.jpg", ThumbLibrary::file_row(page));
    // The page must stay last in ids: the loop below stops at i + 1 < ids.size() and photos ends
    // at ids.end() - 1, so both leave out exactly this one. Of the 7 ids, 6 must come out built.
    ids.push_back(markup);

    auto service = start_service(test_config(lib, log));
    auto queued = enqueue_thumbnails(service->builder()->core(), ids);
    ASSERT_TRUE(queued) << queued.error();
    // The page is counted too. Queueing does not look at the content, so the markup is found out
    // only when a worker builds it.
    EXPECT_EQ(*queued, ids.size());
    ASSERT_TRUE(wait_idle(service->builder()->core()));
    EXPECT_EQ(service->builder()->pending_thumbnail_count(), 0u);

    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        EXPECT_EQ(lib.thumb_rev(ids[i]), kThumbRevision) << i;
        const auto data = lib.thumb_data(ids[i]);
        ASSERT_GE(data.size(), 2u);
        // FF D8 are the two bytes every JPEG starts with. The size is asserted first because
        // indexing a shorter vector would be undefined.
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
    }
    // One number checks both columns: 80 x 120 gives 800120, while swapped sides would give
    // 1200080.
    EXPECT_EQ(lib.count_library("SELECT width * 10000 + height FROM media WHERE id = " + std::to_string(portrait)),
              80 * 10000 + 120) << "the thumbnail's size becomes the stored size";
    // Building a thumbnail also fills in the colour, so no row but the page's may still have NULL
    // there.
    EXPECT_EQ(lib.count_library("SELECT COUNT(*) FROM media WHERE color IS NULL AND id != " + std::to_string(markup)), 0);
    EXPECT_FALSE(lib.thumb_rev(markup));
    EXPECT_EQ(lib.count_thumbs("SELECT error_class FROM thumb_failure WHERE media_id = " + std::to_string(markup)), 1);

    auto announced = ready_ids(log);
    // Workers finish in any order and the ids may be spread over several payloads, so both lists
    // are sorted. Equality then also shows that no id was announced twice and that the page was
    // not announced.
    std::sort(announced.begin(), announced.end());
    std::vector<std::int64_t> photos(ids.begin(), ids.end() - 1);
    std::sort(photos.begin(), photos.end());
    EXPECT_EQ(announced, photos);
    bool relayout = false;
    // The flag is gathered over the payloads because only the one that carries the portrait has a
    // reason to set it, and its place in the log is not fixed.
    for (const auto& p : log.payloads(kThumbsReady)) relayout = relayout || nlohmann::json::parse(p)["relayout"].get<bool>();
    EXPECT_TRUE(relayout);
    EXPECT_TRUE(service->finish_shutdown());
}

TEST(ThumbService, StoredThumbnailsSurviveARestartAndChangedFilesAreRebuilt) {
    ThumbLibrary lib;
    const auto folder = lib.add_folder("pics");
    const auto kept = lib.add_photo(folder, "pics", "kept.jpg", 120, 80, 10);
    const auto changed = lib.add_photo(folder, "pics", "changed.jpg", 120, 80, 10);
    // Declared outside the block so that the first run's bytes can be compared after its service
    // and log are gone.
    std::vector<std::uint8_t> first_kept, first_changed;
    {
        EventLog log;
        // The service is declared after the log and so destroyed before it; the log is there for
        // as long as the service may report to it.
        auto service = start_service(test_config(lib, log));
        ASSERT_EQ(*enqueue_all_thumbnails(service->builder()->core(), std::nullopt), 2u);
        ASSERT_TRUE(wait_idle(service->builder()->core()));
        ASSERT_TRUE(service->finish_shutdown());
        first_kept = lib.thumb_data(kept);
        first_changed = lib.thumb_data(changed);
        ASSERT_FALSE(first_kept.empty());
    }
    // The file changes while the program is closed; the next scan records it and drops its rows,
    // except that an old build left a thumbnail of an older revision behind.
    const std::string path = lib.folder_path("pics") + "/changed.jpg";
    // Other dimensions and another last argument make the new thumbnail's bytes differ from the
    // old ones, which the EXPECT_NE below depends on.
    ThumbLibrary::write_jpeg(path, 90, 150, 250);
    const auto row = ThumbLibrary::file_row(path);
    // The test plays the scanner here: it copies the file's new size and time into the media row.
    lib.exec_library("UPDATE media SET size = " + std::to_string(row.size) + ", mtime_ns = " +
                     std::to_string(*row.mtime_ns) + " WHERE id = " + std::to_string(changed));
    // The row stays and only its revision is out of date, so a check for missing rows alone would
    // pass over this file. The queue has to compare the revision as well.
    lib.exec_thumbs("UPDATE thumb SET rev = 1 WHERE media_id = " + std::to_string(changed));

    EventLog log;
    auto service = start_service(test_config(lib, log));
    auto queued = enqueue_all_thumbnails(service->builder()->core(), std::nullopt);
    ASSERT_TRUE(queued);
    EXPECT_EQ(*queued, 1u) << "only the changed file";
    ASSERT_TRUE(wait_idle(service->builder()->core()));
    // Identical bytes, together with the single announced id below, show that the unchanged photo
    // was served from the store and not built a second time.
    EXPECT_EQ(lib.thumb_data(kept), first_kept);
    EXPECT_NE(lib.thumb_data(changed), first_changed);
    EXPECT_EQ(lib.thumb_rev(changed), kThumbRevision);
    EXPECT_EQ(ready_ids(log), std::vector<std::int64_t>{changed});
}

TEST(ThumbService, StickyFailureLastsUntilTheFileChanges) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    const std::string path = lib.folder_path("pics") + "/broken.jpg";
    ThumbLibrary::write_file(path, "<html><body>saved web page</body></html>");
    const auto id = lib.add_media(folder, "broken.jpg", ThumbLibrary::file_row(path));
    auto service = start_service(test_config(lib, log));
    auto& core = service->builder()->core();
    ASSERT_EQ(*enqueue_all_thumbnails(core, std::nullopt), 1u);
    ASSERT_TRUE(wait_idle(core));
    ASSERT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb_failure"), 1);
    // The same running service is asked again with nothing changed. The recorded failure keeps the
    // file out of the queue although it still has no thumbnail.
    EXPECT_EQ(*enqueue_all_thumbnails(core, std::nullopt), 0u);

    ThumbLibrary::write_jpeg(path, 64, 64, 90);
    const auto row = ThumbLibrary::file_row(path);
    // The failure belongs to one size and mtime. With the new values in the media row it no longer
    // applies, and the file is queued like a new one.
    lib.exec_library("UPDATE media SET size = " + std::to_string(row.size) + ", mtime_ns = " +
                     std::to_string(*row.mtime_ns) + " WHERE id = " + std::to_string(id));
    ASSERT_EQ(*enqueue_all_thumbnails(core, std::nullopt), 1u);
    ASSERT_TRUE(wait_idle(core));
    EXPECT_EQ(lib.thumb_rev(id), kThumbRevision);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb_failure"), 0) << "a stored thumbnail removes the failure";
}

// Files named like pictures but far above what the decoders take (sparse here, so no disk is
// used): each is a recorded failure, never read into memory, and not queued again at the next
// start until it changes.
TEST(ThumbService, FilesAboveTheDecodeLimitAreRecordedOnceAndRetriedOnlyWhenChanged) {
    ThumbLibrary lib;
    const auto folder = lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        const std::string path = lib.folder_path("pics") + "/big" + std::to_string(i) + ".jpg";
        // truncate does not create files, so an empty one has to exist before it can be stretched.
        ThumbLibrary::write_file(path, "");
        // The sizes are 2147483648, 2147483649 and 2147483650. Being different, they let the size
        // check below show that each failure row holds its own file's size. The stretch comes
        // before file_row, which has to see the final length.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>((2ull << 30) + i)), 0);
        ids.push_back(lib.add_media(folder, "big" + std::to_string(i) + ".jpg", ThumbLibrary::file_row(path)));
    }
    for (int start = 0; start < 2; ++start) {
        EventLog log;
        // The first start tries all 3 and records them; the second finds the 3 failures still
        // matching and queues none.
        EXPECT_EQ(one_start(lib, log), start == 0 ? 3u : 0u) << "start " << start;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto id = std::to_string(ids[i]);
        EXPECT_EQ(lib.count_thumbs("SELECT error_class FROM thumb_failure WHERE media_id = " + id), 2) << i;
        EXPECT_EQ(lib.count_thumbs("SELECT size FROM thumb_failure WHERE media_id = " + id),
                  static_cast<std::int64_t>((2ull << 30) + i));
        // The failure must carry the very time the media row has. If the two differed, the file
        // would look changed and be queued at each start.
        EXPECT_EQ(lib.count_thumbs("SELECT mtime_ns FROM thumb_failure WHERE media_id = " + id),
                  lib.count_library("SELECT mtime_ns FROM media WHERE id = " + id));
    }
    // One of them changes (the scan records the new identity): it alone is tried again.
    const std::string changed = lib.folder_path("pics") + "/big1.jpg";
    // 3 GiB is still above the limit, so the retry fails again. What changes is the recorded size,
    // which shows that the new failure took the place of the old one.
    ASSERT_EQ(::truncate(changed.c_str(), static_cast<off_t>(3ull << 30)), 0);
    const auto row = ThumbLibrary::file_row(changed);
    lib.exec_library("UPDATE media SET size = " + std::to_string(row.size) + ", mtime_ns = " +
                     std::to_string(*row.mtime_ns) + " WHERE id = " + std::to_string(ids[1]));
    EventLog log;
    auto service = start_service(test_config(lib, log));
    EXPECT_EQ(*enqueue_all_thumbnails(service->builder()->core(), std::nullopt), 1u);
    ASSERT_TRUE(wait_idle(service->builder()->core()));
    EXPECT_EQ(lib.count_thumbs("SELECT size FROM thumb_failure WHERE media_id = " + std::to_string(ids[1])),
              static_cast<std::int64_t>(3ull << 30));
}

TEST(ThumbService, AtMostTheWorkerLimitBuildsAtOnceAndARaiseStartsWaitingWorkers) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    // Rows without files are enough, because the fake builder makes its result from the path
    // alone.
    for (int i = 0; i < 6; ++i) ids.push_back(lib.add_media(folder, std::to_string(i) + ".jpg", MediaRow{}));
    auto gate = std::make_shared<BuildGate>();
    auto config = test_config(lib, log, "8");
    config.tools = fake_tools();
    // Each build stops inside enter() until the gate opens, which makes the number of builds under
    // way something the test can observe. The lambda holds its own shared_ptr, so the gate lives
    // as long as the tools that use it.
    config.tools.build_thumbnail = [gate](std::string_view path, media::ReadClass, const CancelFlag*) {
        gate->enter();
        return imaging::ThumbnailOutcome::built(fake_thumbnail(path));
    };
    auto service = start_service(std::move(config));
    auto& core = service->builder()->core();
    // The limit has to be set before anything is queued; otherwise more than two workers could
    // already be inside the gate.
    ASSERT_TRUE(service->builder()->set_worker_limit(2));
    ASSERT_EQ(*enqueue_thumbnails(core, ids), 6u);
    ASSERT_TRUE(gate->wait_inside(2));
    {
        // The lock is held for this block only. Workers and the set_worker_limit call below need
        // the state again, and the test would hang if it kept the lock while waiting for them.
        auto s = core.state.lock();
        EXPECT_EQ(s->active, 2u);
        // Of the 6 queued jobs 2 were taken out by the active workers, which leaves 4.
        EXPECT_EQ(s->jobs.size(), 4u) << "the other workers wait for the limit";
    }
    // Nothing new is queued after this, so the raise itself has to wake the waiting workers. If it
    // did not, the gate would never see the third and fourth build.
    ASSERT_TRUE(service->builder()->set_worker_limit(4));
    ASSERT_TRUE(gate->wait_inside(4));
    EXPECT_EQ(core.state.lock()->jobs.size(), 2u);
    // Opening lets the 4 held builds go and also the 2 still queued, which pass through the gate
    // without stopping.
    gate->open();
    ASSERT_TRUE(wait_idle(core));
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 6);
}

TEST(ThumbService, PausedServiceStartsNothingUntilResumed) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    const std::vector<std::int64_t> ids = {lib.add_media(folder, "a.jpg", MediaRow{})};
    auto config = test_config(lib, log);
    config.tools = fake_tools();
    auto service = start_service(std::move(config));
    auto& core = service->builder()->core();
    // Pausing comes before queueing, or a worker could take the job before the check below sees
    // it.
    service->builder()->set_paused(true);
    ASSERT_EQ(*enqueue_thumbnails(core, ids), 1u);
    EXPECT_EQ(core.state.lock()->jobs.size(), 1u);
    // Resuming has to wake the workers by itself, as no later enqueue would do it.
    service->builder()->set_paused(false);
    ASSERT_TRUE(wait_idle(core));
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 1);
}

TEST(ThumbService, AnErrorInALaterChunkStillLetsTheEarlierJobsRun) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    // Two more than a chunk puts the last two ids in a second chunk, with the broken row at the
    // very end.
    for (std::size_t i = 0; i < kCandidateChunk + 2; ++i) ids.push_back(lib.add_media(folder, std::to_string(i) + ".jpg", MediaRow{}));
    // Text in place of the number makes reading this row fail, and with it the second chunk.
    lib.exec_library("UPDATE media SET size = 'unknown' WHERE id = " + std::to_string(ids.back()));
    auto config = test_config(lib, log);
    config.tools = fake_tools();
    auto service = start_service(std::move(config));
    auto& core = service->builder()->core();
    auto r = enqueue_thumbnails(core, ids);
    ASSERT_FALSE(r);
    ASSERT_TRUE(wait_idle(core)) << "the queued first chunk must be built without another wake-up";
    // Exactly one chunk is built. The sound row that shares the second chunk with the broken one
    // is not queued either, so a chunk goes in whole or not at all.
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), static_cast<std::int64_t>(kCandidateChunk));
}

class ThumbVideoService : public ::testing::Test {
protected:
    void SetUp() override { imaging::set_frame_source(std::make_shared<LocatedFrames>()); }
    void TearDown() override { imaging::set_frame_source(nullptr); }

    std::int64_t add_video(ThumbLibrary& lib, std::int64_t folder, const std::string& name) {
        const std::string path = lib.folder_path("clips") + "/" + name;
        ThumbLibrary::write_file(path, "not really a video");
        MediaRow row = ThumbLibrary::file_row(path);
        // The content is plain text, so it is this kind, not the bytes, that makes the row a
        // video.
        row.kind = 1;
        return lib.add_media(folder, name, row);
    }

    // Picks one video's phases out of the shared log and keeps their order, so that jobs running
    // side by side do not mix in the comparison.
    static std::vector<std::string> phases(EventLog& log, std::int64_t id) {
        std::vector<std::string> out;
        for (const auto& p : log.payloads(kVideoThumbnailProgress)) {
            auto j = nlohmann::json::parse(p);
            if (j["id"] == id) out.push_back(j["phase"]);
        }
        return out;
    }
};

TEST_F(ThumbVideoService, VideoPhasesAndTheRetryOfFailedVideos) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("clips");
    const auto no_sprite = add_video(lib, folder, "a.mp4");
    const auto no_frame = add_video(lib, folder, "b.mp4");
    // Worker threads read this flag while the test thread flips it, hence the atomic; the
    // shared_ptr keeps it alive for the lambda.
    auto sprites_work = std::make_shared<std::atomic<bool>>(false);
    auto config = test_config(lib, log);
    config.tools = fake_tools();
    config.tools.build_thumbnail = [](std::string_view path, media::ReadClass, const CancelFlag*) {
        if (path.ends_with("b.mp4")) return imaging::ThumbnailOutcome::none();
        return imaging::ThumbnailOutcome::built(fake_thumbnail(path));
    };
    config.tools.sprite_frames = [sprites_work](const std::string&, std::optional<std::int64_t>,
                                                const CancelFlag*) -> Result<video::SpriteImage> {
        if (!*sprites_work) return err("no sprite");
        return video::SpriteImage{{'S'}, 4000};
    };
    auto service = start_service(std::move(config));
    auto& core = service->builder()->core();
    ASSERT_EQ(*enqueue_all_thumbnails(core, std::nullopt), 2u);
    ASSERT_TRUE(wait_idle(core));

    // A failed sprite does not hold back the thumbnail: it is still previewed and stored. The
    // video nevertheless counts as failed below, because its sprite is missing.
    EXPECT_EQ(phases(log, no_sprite), (std::vector<std::string>{"generating", "previewReady", "stored"}));
    // A video without a frame reports "failed" twice, once from the worker and once from the
    // writer; the shutdown test below shows the writer's alone.
    EXPECT_EQ(phases(log, no_frame), (std::vector<std::string>{"generating", "failed", "failed"}));
    EXPECT_FALSE(service->builder()->thumbnail_preview(no_sprite)) << "the preview ends with the write";
    EXPECT_TRUE(core.state.lock()->failed_videos.contains(no_sprite));
    EXPECT_TRUE(core.state.lock()->failed_videos.contains(no_frame));
    EXPECT_EQ(*enqueue_all_thumbnails(core, std::nullopt), 0u) << "unchanged failed videos are not tried again";

    *sprites_work = true;
    auto retried = retry_failed_videos(core);
    ASSERT_TRUE(retried);
    EXPECT_EQ(*retried, 2u);
    ASSERT_TRUE(wait_idle(core));
    EXPECT_EQ(lib.count_thumbs("SELECT sample_duration_ms FROM sprite WHERE media_id = " + std::to_string(no_sprite)), 4000);
    EXPECT_FALSE(core.state.lock()->failed_videos.contains(no_sprite));
    EXPECT_EQ(*enqueue_all_thumbnails(core, std::nullopt), 0u);
    // A changed file is another matter.
    ThumbLibrary::write_file(lib.folder_path("clips") + "/b.mp4", "a longer stand-in for a video");
    // The media row is left as it was here, unlike in the photo tests. The change is therefore
    // noticed from the file itself.
    EXPECT_EQ(*enqueue_all_thumbnails(core, std::nullopt), 1u);
}

// A file that can never get a thumbnail as it is (a TIFF, which no decoder here reads; a video from
// which ffmpeg takes no frame) is recorded once: the next start neither tries it nor announces it.
TEST_F(ThumbVideoService, AFileThatCannotGiveAThumbnailIsRecordedAndNotAnnouncedAgain) {
    ThumbLibrary lib;
    const auto folder = lib.add_folder("clips");
    const auto clip = add_video(lib, folder, "Pentax.avi");
    const std::string tif = lib.folder_path("clips") + "/scan.tif";
    // The length is given because the header contains NUL bytes; without it the string would end
    // after "II*".
    ThumbLibrary::write_file(tif, std::string("II*\0\x08\0\0\0", 8) + "the rest of a picture");
    const auto scan = lib.add_media(folder, "scan.tif", ThumbLibrary::file_row(tif));
    for (int start = 0; start < 2; ++start) {
        EventLog log;
        EXPECT_EQ(one_start(lib, log), start == 0 ? 2u : 0u) << "start " << start;
        const std::vector<std::string> announced =
            start == 0 ? std::vector<std::string>{"generating", "failed", "failed"} : std::vector<std::string>{};
        EXPECT_EQ(phases(log, clip), announced) << "start " << start;
    }
    EXPECT_EQ(lib.count_thumbs("SELECT error_class FROM thumb_failure WHERE media_id = " + std::to_string(clip)), 3);
    EXPECT_EQ(lib.count_thumbs("SELECT error_class FROM thumb_failure WHERE media_id = " + std::to_string(scan)), 2);
}

// HEIF and RAW files their decoders cannot read are recorded like the TIFF above; a clip whose
// frame grab never got to the file (timed out, not started) is not, and is tried at the next start.
TEST_F(ThumbVideoService, UnreadableHeifAndRawAreRecordedWhileAGrabThatNeverRanIsTriedAgain) {
    ThumbLibrary lib;
    const auto folder = lib.add_folder("clips");
    const std::string dir = lib.folder_path("clips");
    // The literal is split after \x18 because the f of ftyp is a hex digit and would be read as
    // part of the escape. The whole is 24 bytes long, the same 0x18 that its first four bytes
    // state as the box size.
    ThumbLibrary::write_file(dir + "/header-only.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
    ThumbLibrary::write_file(dir + "/notes.nef", "not a raw file at all");
    std::vector<std::int64_t> recorded;
    for (const char* name : {"header-only.heic", "notes.nef"})
        recorded.push_back(lib.add_media(folder, name, ThumbLibrary::file_row(dir + "/" + name)));
    const auto clip = add_video(lib, folder, "slow.mp4");
    // Replaces the fixture's source with one whose grabs count as never having reached the file.
    imaging::set_frame_source(std::make_shared<LocatedFrames>(false));
    for (int start = 0; start < 2; ++start) {
        EventLog log;
        // Two unreadable pictures and the clip make 3. At the second start the pictures are held
        // back by their failure rows and only the clip is left.
        EXPECT_EQ(one_start(lib, log), start == 0 ? 3u : 1u) << "start " << start;
        EXPECT_EQ(phases(log, clip), (std::vector<std::string>{"generating", "failed", "failed"})) << "start " << start;
    }
    for (auto id : recorded)
        EXPECT_EQ(lib.count_thumbs("SELECT error_class FROM thumb_failure WHERE media_id = " + std::to_string(id)), 2);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb_failure WHERE media_id = " + std::to_string(clip)), 0);
}

TEST_F(ThumbVideoService, StopDuringAVideoJobSendsNoFailedEventFromTheWorker) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("clips");
    const auto id = add_video(lib, folder, "a.mp4");
    auto gate = std::make_shared<BuildGate>();
    auto config = test_config(lib, log);
    config.tools = fake_tools();
    // The outcome tells whether the stop reached the job: with the flag set the build gives none,
    // without it a real failure that would be recorded.
    config.tools.build_thumbnail = [gate](std::string_view, media::ReadClass, const CancelFlag* cancel) {
        gate->enter();
        return kestil::cancelled(cancel) ? imaging::ThumbnailOutcome::none()
                                          : imaging::ThumbnailOutcome::failed(imaging::ThumbnailErrorClass::NotAnImage);
    };
    auto service = start_service(std::move(config));
    ASSERT_EQ(*enqueue_all_thumbnails(service->builder()->core(), std::nullopt), 1u);
    ASSERT_TRUE(gate->wait_inside(1));
    // The order matters: the job is known to be inside the build, then the stop is raised, and
    // only then may the build go on. Opening the gate first could let the worker finish and send
    // its own "failed" before the stop.
    service->begin_shutdown();
    gate->open();
    ASSERT_TRUE(service->finish_shutdown());
    EXPECT_EQ(phases(log, id), (std::vector<std::string>{"generating", "failed"})) << "only the writer's";
}

TEST_F(ThumbVideoService, RealVideoGetsItsThumbnailAndSpriteThroughFfmpeg) {
    // Declared before the service, and so destroyed after it, because the sprite lambda and the
    // ffmpeg tool both refer to it.
    video::MediaProcessRegistry registry;
    video::install_frame_source(video::FfmpegTool{kestil::testing::system_ffmpeg(), &registry});
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("clips");
    const std::string path = lib.folder_path("clips") + "/ramp.mp4";
    ThumbLibrary::write_file(path, [] {
        std::ifstream in(kestil::testing::clip(kestil::testing::Clip::RampMp4), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    MediaRow row = ThumbLibrary::file_row(path);
    row.kind = 1;
    // The duration is given but width and height are not, so the size checked below can only have
    // come from the grabbed frame.
    row.duration_ms = 2000;
    const auto id = lib.add_media(folder, "ramp.mp4", row);
    auto config = test_config(lib, log);
    config.tools.sprite_frames = [&registry](const std::string& p, std::optional<std::int64_t> d,
                                             const CancelFlag* cancel) {
        return video::video_sprite_frames(video::FfmpegTool{kestil::testing::system_ffmpeg(), &registry}, p, d, cancel);
    };
    auto service = start_service(std::move(config));
    ASSERT_EQ(*enqueue_all_thumbnails(service->builder()->core(), std::nullopt), 1u);
    ASSERT_TRUE(wait_idle(service->builder()->core()));
    EXPECT_EQ(lib.thumb_rev(id), kThumbRevision);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM sprite WHERE media_id = " + std::to_string(id)), 1);
    // 256 x 192 gives 256 * 1000 + 192 = 256192.
    EXPECT_EQ(lib.count_library("SELECT width * 1000 + height FROM media WHERE id = " + std::to_string(id)), 256192)
        << "the unknown size comes from the frame";
    EXPECT_EQ(phases(log, id), (std::vector<std::string>{"generating", "previewReady", "stored"}));
    EXPECT_EQ(*enqueue_all_thumbnails(service->builder()->core(), std::nullopt), 0u);
}

}  // namespace
}  // namespace kestil::thumbs
