// The busy-media registry: entries match only an unchanged file, stale entries go away on the check.
#include "indexer/video/busy_media.h"

#include <gtest/gtest.h>

namespace kestil {
namespace {

// Registers a path and file state under an id, then asks whether a given path and state still
// match it. The registry is reached through free functions and shared by the whole process, so
// each test keeps to ids of its own. Asking is not a pure read: a mismatch removes the entry,
// which is why many checks come in pairs, the second with the correct values.
VideoFileState state(std::uint64_t length, std::optional<std::uint64_t> mtime, std::optional<FileId> id) {
    return VideoFileState{mtime, id, length};
}

const VideoFileState kState = state(1000, 1700000000000000000ull, FileId{5, 77});

TEST(BusyMedia, MatchesTheSameFileWrittenWithOtherSeparators) {
    busy_media_registry_update(1, "/videos/trip/clip.mp4", kState);
    EXPECT_TRUE(busy_media_path_matches(1, "/videos//trip/./clip.mp4", kState));
    EXPECT_TRUE(busy_media_path_matches(1, "/videos/trip/clip.mp4", kState));  // still there
    release_busy_media(1);
    EXPECT_FALSE(busy_media_path_matches(1, "/videos/trip/clip.mp4", kState));
}

TEST(BusyMedia, AChangedFileDropsTheStaleEntry) {
    // Each state differs from kState in one field only, down to a single nanosecond. The last two
    // show that a missing time or id counts as a difference and does not match everything.
    const VideoFileState changed[] = {
        state(1001, 1700000000000000000ull, FileId{5, 77}),
        state(1000, 1700000000000000001ull, FileId{5, 77}),
        state(1000, 1700000000000000000ull, FileId{5, 78}),
        state(1000, std::nullopt, FileId{5, 77}),
        state(1000, 1700000000000000000ull, std::nullopt),
    };
    for (const auto& other : changed) {
        // Registered anew in each round because the check before it removed the entry.
        busy_media_registry_update(2, "/v/a.mp4", kState);
        EXPECT_FALSE(busy_media_path_matches(2, "/v/a.mp4", other));
        EXPECT_FALSE(busy_media_path_matches(2, "/v/a.mp4", kState)) << "the stale entry is gone";
    }
    busy_media_registry_update(2, "/v/a.mp4", kState);
    // A wrong path drops the entry just as a changed state does, so the right path fails
    // afterwards.
    EXPECT_FALSE(busy_media_path_matches(2, "/v/b.mp4", kState));
    EXPECT_FALSE(busy_media_path_matches(2, "/v/a.mp4", kState));
}

TEST(BusyMedia, UpdateReplacesAndUnknownIdsAreLeftAlone) {
    busy_media_registry_update(3, "/v/old.mp4", kState);
    const VideoFileState no_time = state(10, std::nullopt, std::nullopt);
    busy_media_registry_update(3, "/v/new.mp4", no_time);
    // Two absent values are equal to each other, so a file without time and id can still match.
    EXPECT_TRUE(busy_media_path_matches(3, "/v/new.mp4", no_time));
    EXPECT_FALSE(busy_media_path_matches(404, "/v/new.mp4", no_time));
    release_busy_media(404);
    EXPECT_TRUE(busy_media_path_matches(3, "/v/new.mp4", no_time));
    release_busy_media(3);
}

TEST(BusyMedia, MatchesOnlyTheSamePathAndStateAndDropsStaleEntries) {
    const VideoFileState st = state(100, 5, FileId{1, 2});
    busy_media_registry_update(901, "/v/a.mp4", st);
    EXPECT_TRUE(busy_media_path_matches(901, "/v//a.mp4", st));
    EXPECT_FALSE(busy_media_path_matches(902, "/v/a.mp4", st));
    VideoFileState no_time = st;
    no_time.modified_ns.reset();
    EXPECT_FALSE(busy_media_path_matches(901, "/v/a.mp4", no_time));  // differs, so dropped
    EXPECT_FALSE(busy_media_path_matches(901, "/v/a.mp4", st));
    busy_media_registry_update(903, "/v/b.mp4", st);
    release_busy_media(903);
    // Releasing an id that is no longer registered does nothing.
    release_busy_media(903);
    EXPECT_FALSE(busy_media_path_matches(903, "/v/b.mp4", st));
}

}  // namespace
}  // namespace kestil
