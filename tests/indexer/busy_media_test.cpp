// The busy-media registry: entries match only an unchanged file, stale entries go away on the check.
#include "indexer/busy_media.h"

#include <gtest/gtest.h>

namespace kestil {
namespace {

// Arguments come as length, time, id, while the aggregate is filled as time, id, length.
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
    // Each state differs from kState in one field only. A time off by 1 is enough, and a missing
    // time or id does not match a known one.
    const VideoFileState changed[] = {
        state(1001, 1700000000000000000ull, FileId{5, 77}),
        state(1000, 1700000000000000001ull, FileId{5, 77}),
        state(1000, 1700000000000000000ull, FileId{5, 78}),
        state(1000, std::nullopt, FileId{5, 77}),
        state(1000, 1700000000000000000ull, std::nullopt),
    };
    for (const auto& other : changed) {
        // Registered anew each round, because the failed match of the round before dropped the
        // entry.
        busy_media_registry_update(2, "/v/a.mp4", kState);
        EXPECT_FALSE(busy_media_path_matches(2, "/v/a.mp4", other));
        // This asks with the very state that was registered, so only a removed entry can explain
        // the refusal.
        EXPECT_FALSE(busy_media_path_matches(2, "/v/a.mp4", kState)) << "the stale entry is gone";
    }
    // A wrong path drops the entry just as a wrong state does.
    busy_media_registry_update(2, "/v/a.mp4", kState);
    EXPECT_FALSE(busy_media_path_matches(2, "/v/b.mp4", kState));
    EXPECT_FALSE(busy_media_path_matches(2, "/v/a.mp4", kState));
}

TEST(BusyMedia, UpdateReplacesAndUnknownIdsAreLeftAlone) {
    busy_media_registry_update(3, "/v/old.mp4", kState);
    // With time and id both absent, equal absences and an equal length still match.
    const VideoFileState no_time = state(10, std::nullopt, std::nullopt);
    busy_media_registry_update(3, "/v/new.mp4", no_time);
    EXPECT_TRUE(busy_media_path_matches(3, "/v/new.mp4", no_time));
    EXPECT_FALSE(busy_media_path_matches(404, "/v/new.mp4", no_time));
    release_busy_media(404);
    EXPECT_TRUE(busy_media_path_matches(3, "/v/new.mp4", no_time));
    // Entries outlive a test, so the id is released here.
    release_busy_media(3);
}

TEST(SamePathComponents, ComparesByComponents) {
    EXPECT_TRUE(same_path_components("/a/b/c", "/a//b/c/"));
    EXPECT_TRUE(same_path_components("/a/./b", "/a/b"));
    EXPECT_FALSE(same_path_components("/a/b", "a/b"));
    EXPECT_FALSE(same_path_components("/a/B", "/a/b"));
    // A backslash is an ordinary character, so "a\b" is one component.
    EXPECT_FALSE(same_path_components("/a\\b", "/a/b"));
}

}  // namespace
}  // namespace kestil
