// The on-demand sprite of the thumb protocol: stored sheets, building and storing a
// missing one, and remembering a failure until the file changes.
#include <gtest/gtest.h>

#include <fstream>

#include "indexer/video/busy_media.h"
#include "indexer/video/sprite_store.h"
#include "library/schema.h"
#include "library/store/thumbs/thumb_cache_rows.h"
#include "tests/support/fake_program.h"
#include "tests/support/media_library.h"
#include "tests/support/video_clips.h"

namespace kestil::video {
namespace {

namespace fs = std::filesystem;
using kestil::testing::clip;
using kestil::testing::real_ffmpeg;
using kestil::testing::Clip;
using kestil::testing::MediaLibrary;
using kestil::testing::read_text;
using kestil::testing::write_script;

// Asks video_sprite for sheets that are stored, missing, impossible or failing, and checks both
// the answer and what is left in the thumbnail database. A call looks in that database first; only
// on a miss does it need the media row, the file and ffmpeg. A script that logs its runs stands in
// for ffmpeg where the number of attempts matters.
std::optional<std::int64_t> stored_duration(const MediaLibrary& lib, std::int64_t id) {
    auto conn = db::open_read_only(lib.paths().thumbs_db);
    auto st = conn->prepare("SELECT sample_duration_ms FROM sprite WHERE media_id = ?1");
    st->bind(1, id);
    // A failed step is treated like a missing row, so the caller's comparison fails in both cases.
    if (st->step().value_or(db::Step::Done) != db::Step::Row) return std::nullopt;
    return st->column_opt_int(0);
}

TEST(OnDemandSprite, StoredSheetIsServedWithoutTouchingTheLibrary) {
    MediaLibrary lib;
    {
        auto cache = db::open_thumb_cache_db(lib.paths().thumbs_db);
        ASSERT_TRUE(store::thumbs::insert_sprite(*cache, 7, {1, 2, 3}, std::nullopt).ok());
    }
    DataPaths no_library = lib.paths();
    // The folder does not exist, so opening this database would fail. The sheet can only come back
    // if the library is left alone.
    no_library.library_db = lib.dir().file("no-such-dir/library.db");
    auto got = video_sprite(FfmpegTool{}, no_library, 7);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(OnDemandSprite, MissingSheetIsBuiltAndStored) {
    MediaLibrary lib;
    const auto id = lib.add_media(clip(Clip::RampMp4), 1, 2000);
    auto got = video_sprite(real_ffmpeg(), lib.paths(), id);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_GE(got->size(), 3u);
    EXPECT_EQ((*got)[0], 0xFF);
    EXPECT_EQ((*got)[1], 0xD8);
    EXPECT_EQ(stored_duration(lib, id), 2000);
    auto conn = db::open_read_only(lib.paths().thumbs_db);
    auto blob = store::thumbs::read_sprite_blob(*conn, id);
    ASSERT_TRUE(blob.ok() && blob->has_value());
    // The caller gets the same bytes that were stored, so a later request served from the store
    // looks no different.
    EXPECT_EQ(**blob, *got);
}

TEST(OnDemandSprite, PhotoIdIsNotAVideo) {
    MediaLibrary lib;
    // The picture file is never created. That the error is still about the kind shows that the
    // kind is checked before the file is looked at.
    const auto id = lib.add_media(lib.dir().file("p.jpg"), 0);
    auto got = video_sprite(real_ffmpeg(), lib.paths(), id);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "not a video: " + std::to_string(id));
}

TEST(OnDemandSprite, FailureForAnUnchangedFileIsNotRetriedUntilTheFileChanges) {
    MediaLibrary lib;
    const auto video = lib.dir().file("bad.mp4");
    std::ofstream(video) << "not really a video";
    const auto calls = lib.dir().file("calls");
    // Each run adds one line to calls, which makes the file a counter of ffmpeg starts.
    const auto fake = write_script(lib.dir().file("ff"), "echo x >> " + calls + "\necho 'Invalid data' >&2\nexit 1\n");
    FfmpegTool ff{fake, &media_process_registry()};
    const auto id = lib.add_media(video, 1);

    auto first = video_sprite(ff, lib.paths(), id);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "ffmpeg sprite failed: " + video + ": Invalid data");
    auto second = video_sprite(ff, lib.paths(), id);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "sprite generation already failed for unchanged video: " + std::to_string(id));
    // Still one line: the second error came from memory, without starting the program.
    EXPECT_EQ(read_text(calls), "x\n");

    // The longer file has a new state, so the remembered failure no longer applies and the program
    // runs once more.
    std::ofstream(video, std::ios::app) << " changed";
    auto third = video_sprite(ff, lib.paths(), id);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error(), "ffmpeg sprite failed: " + video + ": Invalid data");
    EXPECT_EQ(read_text(calls), "x\nx\n");
    // The busy registry outlives this test, so its entry for the id is taken out before another
    // library uses the same number.
    release_busy_media(id);
}

TEST(OnDemandSprite, MissingFileIsAnError) {
    MediaLibrary lib;
    const auto id = lib.add_media(lib.dir().file("gone.mp4"), 1);
    auto got = video_sprite(real_ffmpeg(), lib.paths(), id);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("(os error 2)"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace kestil::video
