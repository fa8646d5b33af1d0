// Which media get thumbnail jobs, how the queue hands them out, and the build service's own
// bookkeeping operations, on a service without threads.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/i18n.h"
#include "indexer/thumbs/job_selection.h"
#include "indexer/thumbs/worker.h"
#include "tests/indexer/thumbs/thumb_fixture.h"

namespace kestil::thumbs {
namespace {

using testing::MediaRow;
using testing::ThumbLibrary;

// Copies the ids out under the state lock and releases it on return, so a test can go on calling
// functions that need the state.
std::vector<std::int64_t> queue_of(BuilderCore& core) {
    auto s = core.state.lock();
    return {s->queue.begin(), s->queue.end()};
}

// `core` is built from the paths of `lib`, so `lib` has to stay the first member. The limit test
// further down expects a bound of 4, so these arguments and its message change together.
struct Fixture {
    ThumbLibrary lib;
    std::shared_ptr<BuilderCore> core =
        std::make_shared<BuilderCore>(lib.paths().library_db, lib.paths().thumbs_db, 4, 4, 2);
};

// An empty optional or a false flag means that no such row is written, which is not the same as a
// row with old values. The default arguments let the table write `{2}` for a lone thumbnail row.
struct CacheRows {
    CacheRows() = default;
    CacheRows(std::optional<std::int64_t> rev, bool with_sprite = false, std::optional<FailureRow> fail = std::nullopt)
        : thumb_rev(rev), sprite(with_sprite), failure(fail) {}
    std::optional<std::int64_t> thumb_rev;
    bool sprite = false;
    std::optional<FailureRow> failure;
};

// Two expectations are kept because the two entry points disagree on one case: a duplicate with a
// star is left out when asked for by id, but queued by the whole-library pass.
struct FilterCase {
    const char* name;
    const char* filename;
    MediaRow row;
    CacheRows cache;
    bool by_ids;  // queued by enqueue_thumbnails
    bool by_all;  // queued by enqueue_all_thumbnails
};

// Size 100 and time 5000 are what the failure rows in the table are compared with, so changing
// them here turns the sticky cases into outdated ones. No file stands behind the row.
MediaRow photo() {
    MediaRow r;
    r.size = 100;
    r.mtime_ns = 5000;
    return r;
}
MediaRow video() {
    MediaRow r = photo();
    r.kind = 1;
    return r;
}
// Enough of a job for queueing and popping, which never open the path. `file_state` stays empty
// unless the caller sets it.
ThumbnailJob make_job(std::int64_t id, MediaKind kind) {
    ThumbnailJob j;
    j.media_id = id;
    j.path = "x";
    j.kind = kind;
    return j;
}
// Takes the row by value, so the change touches a copy and a table entry can be written as one
// expression.
MediaRow with(MediaRow r, std::function<void(MediaRow&)> change) {
    change(r);
    return r;
}

// The position in this table is the link to the recorded ids: case i belongs to `ids[i]`.
// `duplicate_of = 1` names the first media row of a fresh library, which is the first case, so
// mind that when reordering.
const std::vector<FilterCase>& filter_cases() {
    // The revisions are literal: 2 counts as current, 1 as old. A failure blocks a photo when
    // size, time and decoder revision match and its class is 2 or 3. So {100, 5000, 1, 2} blocks,
    // while {99, 5000, 1, 2} describes an earlier file and the photo is queued. A video needs both
    // a current thumbnail and a sprite, hence revision 2 alone still queues it.
    static const std::vector<FilterCase> cases = {
        {"no rows", "a.jpg", photo(), {}, true, true},
        {"old revision", "b.jpg", photo(), {1}, true, true},
        {"current revision", "c.jpg", photo(), {2}, false, false},
        {"newer revision", "c2.jpg", photo(), {3}, false, false},
        {"sticky undecodable", "d.jpg", photo(), {{}, false, FailureRow{100, 5000, 1, 2}}, false, false},
        {"sticky not an image", "d3.jpg", photo(), {{}, false, FailureRow{100, 5000, 1, 3}}, false, false},
        {"failure of other decoders", "e.jpg", photo(), {{}, false, FailureRow{100, 5000, 2, 2}}, true, true},
        {"failure class 0", "e0.jpg", photo(), {{}, false, FailureRow{100, 5000, 1, 0}}, true, true},
        {"failure class 4", "e4.jpg", photo(), {{}, false, FailureRow{100, 5000, 1, 4}}, true, true},
        {"failure of an older size", "g.jpg", photo(), {{}, false, FailureRow{99, 5000, 1, 2}}, true, true},
        {"failure of an older time", "h.jpg", photo(), {{}, false, FailureRow{100, 4000, 1, 2}}, true, true},
        {"failure, row without mtime", "i.jpg", with(photo(), [](auto& r) { r.mtime_ns.reset(); }),
         {{}, false, FailureRow{100, 5000, 1, 2}}, true, true},
        // No decoder reads a TIFF: its job records that, and the failure keeps it from the queue.
        {"tiff by name", "j.tif", photo(), {}, true, true},
        {"tiff with its failure recorded", "j2.tif", photo(), {{}, false, FailureRow{100, 5000, 1, 2}}, false, false},
        {"unknown extension", "k.txt", photo(), {}, false, false},
        {"duplicate", "l.jpg", with(photo(), [](auto& r) { r.duplicate_of = 1; }), {}, false, false},
        {"duplicate with a star", "m.jpg", with(photo(), [](auto& r) { r.duplicate_of = 1; r.star = 1; }), {}, false,
         true},
        {"video without sprite", "n.mp4", video(), {2}, true, true},
        {"video with thumbnail and sprite", "o.mp4", video(), {2, true}, false, false},
    };
    return cases;
}

// Records every case in a fresh library and returns the ids in case order.
std::vector<std::int64_t> record_cases(Fixture& f, bool with_unmanaged_copy = false) {
    // This is the first folder of a fresh library and so gets id 1, which the one-folder test
    // relies on.
    const auto folder = f.lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    for (const auto& c : filter_cases()) {
        const auto id = f.lib.add_media(folder, c.filename, c.row);
        // The stored bytes are never decoded here; the revision alone decides whether the media is
        // queued.
        if (c.cache.thumb_rev) f.lib.put_thumb(id, *c.cache.thumb_rev, "x");
        if (c.cache.sprite) f.lib.put_sprite(id, "s");
        if (auto fr = c.cache.failure) f.lib.put_failure(id, fr->size, fr->mtime_ns, fr->decoder_rev, fr->error_class);
        ids.push_back(id);
    }
    if (with_unmanaged_copy) {
        const auto hidden = f.lib.add_folder("hidden", false);
        // The row equals the "no rows" case, which is queued, so its absence from the queue can
        // come from the unmanaged folder alone. It goes last to keep the earlier indexes in step
        // with the cases.
        ids.push_back(f.lib.add_media(hidden, "a.jpg", photo()));
    }
    return ids;
}

class VideoFrames : public ::testing::Test {
protected:
    // Videos are thumbnailable only while a frame grabber is located.
    struct Located final : imaging::FrameSource {
        // This answer is what makes the video rows eligible. With no worker threads in these
        // tests, no job gets as far as grabbing a frame.
        bool located() const override { return true; }
        imaging::FrameResult grab_video_frame(std::string_view, std::string_view, std::string_view, std::uint32_t,
                                             const CancelFlag*) const override {
            return err(imaging::FrameGrabError{"no frames here", true});
        }
    };
    // The frame source is global to the process, so it is taken away again after each test;
    // otherwise later tests would see videos as thumbnailable.
    void SetUp() override { imaging::set_frame_source(std::make_shared<Located>()); }
    void TearDown() override { imaging::set_frame_source(nullptr); }
};

using ThumbJobFilter = VideoFrames;

TEST_F(ThumbJobFilter, EnqueueByIdsFollowsCacheRowsFailuresAndDuplicates) {
    Fixture f;
    auto ids = record_cases(f, true);
    auto queued = enqueue_thumbnails(*f.core, ids);
    ASSERT_TRUE(queued) << queued.error();
    const auto q = queue_of(*f.core);
    // Counting the occurrences, rather than looking for the id, also catches an id that was queued
    // twice.
    for (std::size_t i = 0; i < filter_cases().size(); ++i)
        EXPECT_EQ(std::count(q.begin(), q.end(), ids[i]), filter_cases()[i].by_ids ? 1 : 0) << filter_cases()[i].name;
    EXPECT_EQ(std::count(q.begin(), q.end(), ids.back()), 0) << "unmanaged folder";
    // The returned number, the queue and the pending set must agree: each accepted id adds one to
    // all three.
    EXPECT_EQ(*queued, q.size());
    EXPECT_EQ(f.core->state.lock()->pending_ids.size(), q.size());
}

TEST_F(ThumbJobFilter, EnqueueAllFollowsCacheRowsAndKeepsDuplicatesWithUserData) {
    Fixture f;
    auto ids = record_cases(f, true);
    // No folder is given, so the pass covers the whole library and has to leave out the unmanaged
    // folder by itself.
    auto queued = enqueue_all_thumbnails(*f.core, std::nullopt);
    ASSERT_TRUE(queued) << queued.error();
    const auto q = queue_of(*f.core);
    for (std::size_t i = 0; i < filter_cases().size(); ++i)
        EXPECT_EQ(std::count(q.begin(), q.end(), ids[i]), filter_cases()[i].by_all ? 1 : 0) << filter_cases()[i].name;
    EXPECT_EQ(std::count(q.begin(), q.end(), ids.back()), 0) << "unmanaged folder";
}

TEST_F(ThumbJobFilter, EnqueueAllOfOneFolder) {
    Fixture f;
    auto ids = record_cases(f, true);
    const auto other = f.lib.add_folder("other");
    const auto elsewhere = f.lib.add_media(other, "z.jpg", photo());
    // The literal 1 is the id of "pics", the first folder that `record_cases` adds; the helper
    // returns media ids only.
    auto pics = enqueue_all_thumbnails(*f.core, 1);
    ASSERT_TRUE(pics);
    auto q = queue_of(*f.core);
    EXPECT_EQ(std::count(q.begin(), q.end(), elsewhere), 0);
    EXPECT_EQ(std::count(q.begin(), q.end(), ids[0]), 1);
    // An unmanaged folder and a folder without media queue nothing.
    const auto hidden_folder = f.lib.count_library("SELECT id FROM folder WHERE managed = 0");
    EXPECT_EQ(*enqueue_all_thumbnails(*f.core, hidden_folder), 0u);
    // No folder has id 999. The call still succeeds with a count of 0 instead of reporting an
    // error.
    EXPECT_EQ(*enqueue_all_thumbnails(*f.core, 999), 0u);
}

TEST(ThumbQueue, AlreadyPendingIdsAreNotQueuedTwiceAndForgottenOnesAreQueuedAgain) {
    Fixture f;
    const auto folder = f.lib.add_folder("pics");
    const auto a = f.lib.add_media(folder, "a.jpg", photo());
    const auto b = f.lib.add_media(folder, "b.jpg", photo());
    const std::vector<std::int64_t> ids = {a, b};
    EXPECT_EQ(*enqueue_thumbnails(*f.core, ids), 2u);
    // Both ids are still pending, so neither this call nor the whole-library pass below may add
    // them again.
    EXPECT_EQ(*enqueue_thumbnails(*f.core, ids), 0u);
    EXPECT_EQ(*enqueue_all_thumbnails(*f.core, std::nullopt), 0u);
    ThumbnailBuilder builder(f.core);
    EXPECT_EQ(builder.pending_thumbnail_count(), 2u);
    const std::vector<std::int64_t> forget = {a};
    builder.forget_thumbnail_jobs(forget);
    EXPECT_EQ(builder.pending_thumbnail_count(), 1u);
    // Forgetting `a` took it out of the pending set, so it is accepted again although its old
    // place in the queue remains. The queue now names `a` twice.
    EXPECT_EQ(*enqueue_thumbnails(*f.core, forget), 1u);
    // The stale id left in the queue is skipped: `a` is handed out once.
    int handed_a = 0;
    // `pop_thumbnail_job` works on the bare state, so the caller holds the lock for the whole
    // loop. Being declared last, the guard is released before the builder and the fixture are
    // destroyed.
    auto s = f.core->state.lock();
    while (auto job = pop_thumbnail_job(*s)) handed_a += job->job.media_id == a;
    EXPECT_EQ(handed_a, 1);
}

TEST(ThumbQueue, EmptyListOpensTheDatabasesAndQueuesNothing) {
    Fixture f;
    EXPECT_EQ(*enqueue_thumbnails(*f.core, {}), 0u);
    Fixture broken;
    // With a table gone, preparing the reads must fail. Getting that error for an empty list shows
    // that the list is not checked first as a shortcut.
    broken.lib.exec_thumbs("DROP TABLE thumb_failure");
    auto r = enqueue_thumbnails(*broken.core, {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("thumb_failure"), std::string::npos) << r.error();
}

TEST(ThumbQueue, ColumnOfTheWrongTypeFailsTheRead) {
    Fixture f;
    const auto folder = f.lib.add_folder("pics");
    const auto id = f.lib.add_media(folder, "a.jpg", photo());
    // SQLite keeps text that is no number as text even in an integer column. The read has to fail
    // and name the column, not take the value as 0.
    f.lib.exec_library("UPDATE media SET size = 'large' WHERE id = " + std::to_string(id));
    const std::vector<std::int64_t> ids = {id};
    auto r = enqueue_thumbnails(*f.core, ids);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("size"), std::string::npos) << r.error();
}

TEST(ThumbQueue, AfterStopOnlyTheWholeLibraryPassRefuses) {
    // The error text is localized and compared in English below, so the locale is fixed here and
    // set back to "ja" at the end.
    ASSERT_TRUE(i18n::set_locale("en"));
    Fixture f;
    const auto folder = f.lib.add_folder("pics");
    const auto id = f.lib.add_media(folder, "a.jpg", photo());
    ThumbnailBuilder builder(f.core);
    builder.stop_thumbnail_builder();
    auto all = enqueue_all_thumbnails(*f.core, std::nullopt);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "The thumbnail service is stopped.");
    const std::vector<std::int64_t> ids = {id};
    // Queueing by id does not look at the stop flag: the job is accepted and counted as before.
    EXPECT_EQ(*enqueue_thumbnails(*f.core, ids), 1u);
    ASSERT_TRUE(i18n::set_locale("ja"));
}

TEST(ThumbPriority, VisibleIdsGoFirstUnlessANewerRequestCame) {
    Fixture f;
    const auto folder = f.lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(f.lib.add_media(folder, std::to_string(i) + "p.jpg", photo()));
    ASSERT_EQ(*enqueue_thumbnails(*f.core, ids), 6u);
    ThumbnailBuilder builder(f.core);
    // The request below carries number 2 and matches, so it is applied. The later one carries 1,
    // is outdated, and still returns success.
    std::atomic<std::uint64_t> generation{2};
    // Only queued ids are kept, in the page's order, repeats included.
    const std::vector<std::int64_t> visible = {ids[4], 999, ids[2], ids[4]};
    ASSERT_TRUE(builder.prioritize_thumbnails(visible, generation, 2));
    {
        // The block ends the lock before `prioritize_thumbnails` is called again on the same
        // state.
        auto s = f.core->state.lock();
        EXPECT_EQ(std::vector<std::int64_t>(s->priority.begin(), s->priority.end()),
                  (std::vector<std::int64_t>{ids[4], ids[2], ids[4]}));
    }
    // An older request changes nothing.
    const std::vector<std::int64_t> stale = {ids[0]};
    ASSERT_TRUE(builder.prioritize_thumbnails(stale, generation, 1));

    std::vector<std::int64_t> order;
    std::vector<JobOrigin> origins;
    auto s = f.core->state.lock();
    // The priority list 4, 2, 4 yields 4 and 2, as the repeat no longer has a job. The queue then
    // gives 0, 1, 3 and 5, passing over 2 and 4, which were already handed out.
    while (auto job = pop_thumbnail_job(*s)) {
        order.push_back(job->job.media_id);
        origins.push_back(job->origin);
    }
    EXPECT_EQ(order, (std::vector<std::int64_t>{ids[4], ids[2], ids[0], ids[1], ids[3], ids[5]}));
    EXPECT_EQ(origins[0], JobOrigin::Priority);
    EXPECT_EQ(origins[2], JobOrigin::Queue);
}

TEST(ThumbPriority, EmptyRequestEmptiesThePriorityList) {
    Fixture f;
    ThumbnailBuilder builder(f.core);
    // Written straight into the state, with ids that have no job, so that the list can be emptied
    // by nothing but the request.
    f.core->state.lock()->priority = {1, 2};
    std::atomic<std::uint64_t> generation{1};
    ASSERT_TRUE(builder.prioritize_thumbnails({}, generation, 1));
    EXPECT_TRUE(f.core->state.lock()->priority.empty());
}

TEST(ThumbQueue, VideosWaitForAFreeVideoPlaceWhilePhotosOvertake) {
    BuilderState s;
    s.video_cap = 1;
    // A waiting job consists of three entries that belong together: the job itself, its pending id
    // and its place in the queue.
    auto add = [&](std::int64_t id, MediaKind kind) {
        s.jobs[id] = make_job(id, kind);
        s.pending_ids.insert(id);
        s.queue.push_back(id);
    };
    add(1, MediaKind::Video);
    add(2, MediaKind::Video);
    add(3, MediaKind::Photo);
    EXPECT_EQ(pop_thumbnail_job(s)->job.media_id, 1);
    EXPECT_EQ(s.running_videos, 1u);
    // With the cap of 1 reached, video 2 is passed over but keeps its place, and photo 3 is handed
    // out.
    EXPECT_EQ(pop_thumbnail_job(s)->job.media_id, 3);
    EXPECT_FALSE(pop_thumbnail_job(s)) << "the second video waits";
    EXPECT_EQ(std::vector<std::int64_t>(s.queue.begin(), s.queue.end()), (std::vector<std::int64_t>{2}));
    // Stands for the first video finishing: the place is free again, and video 2 can be handed
    // out.
    s.running_videos = 0;
    EXPECT_EQ(pop_thumbnail_job(s)->job.media_id, 2);
}

TEST(ThumbQueue, FailedVideoIsQueuedAgainOnlyWhenItsFileChanged) {
    BuilderState s;
    const VideoFileState before{1000, FileId{1, 2}, 50};
    s.failed_videos[7] = before;
    // Wraps one video job in a list, as `queue_jobs` takes several. An empty state means that
    // nothing is known of the file.
    auto job = [](std::optional<VideoFileState> st) {
        ThumbnailJob j = make_job(7, MediaKind::Video);
        j.file_state = st;
        return std::vector<ThumbnailJob>{j};
    };
    // Same time, file id and length as at the failure, so a new attempt is refused.
    EXPECT_EQ(queue_jobs(s, job(before)), 0u);
    VideoFileState longer = before;
    longer.length = 51;
    VideoFileState moved = before;
    moved.file_id = FileId{1, 3};
    for (const auto& changed : {std::optional<VideoFileState>(longer), std::optional<VideoFileState>(moved),
                                std::optional<VideoFileState>()}) {
        // Each change starts from a state of its own, because a successful call erases the failure
        // entry and leaves the id pending. A length of 51 instead of 50, another file id, or no
        // known state is enough to queue the video again.
        BuilderState t;
        t.failed_videos[7] = before;
        EXPECT_EQ(queue_jobs(t, job(changed)), 1u);
        EXPECT_FALSE(t.failed_videos.contains(7)) << "the stale entry goes";
    }
}

TEST(ThumbBuilder, WorkerLimitStaysWithinTheThreadCount) {
    Fixture f;
    ThumbnailBuilder builder(f.core);
    // The values just outside both ends of the range 1 to 4.
    for (unsigned bad : {0u, 5u}) {
        auto r = builder.set_worker_limit(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "worker limit must be between 1 and 4");
    }
    EXPECT_TRUE(builder.set_worker_limit(4));
    EXPECT_EQ(builder.thumbnail_state_value(), 4u);
}

TEST(ThumbBuilder, StopDropsQueuedJobsButKeepsTheirPendingIds) {
    Fixture f;
    const auto folder = f.lib.add_folder("pics");
    const std::vector<std::int64_t> ids = {f.lib.add_media(folder, "a.jpg", photo())};
    ASSERT_EQ(*enqueue_thumbnails(*f.core, ids), 1u);
    ThumbnailBuilder builder(f.core);
    // Paused first, so that the check below shows that stopping also lifts the pause.
    builder.set_paused(true);
    builder.stop_thumbnail_builder();
    auto s = f.core->state.lock();
    EXPECT_TRUE(s->stop);
    EXPECT_FALSE(s->paused);
    EXPECT_TRUE(s->jobs.empty() && s->queue.empty());
    // The id stays pending although its job is gone, so it still counts as known until it is
    // forgotten.
    EXPECT_TRUE(s->pending_ids.contains(ids[0]));
    EXPECT_TRUE(kestil::cancelled(&f.core->cancel));
}

TEST(ThumbBuilder, ShutdownTwiceJoinsNothingTheSecondTime) {
    Fixture f;
    ThumbnailBuilder builder(f.core);
    EXPECT_TRUE(builder.shutdown_thumbnail_builder());
    // The second call finds nothing left to do and must report success too, so callers may shut
    // down more than once.
    EXPECT_TRUE(builder.shutdown_thumbnail_builder());
}

}  // namespace
}  // namespace kestil::thumbs
