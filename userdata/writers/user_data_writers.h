// The writers of the user's own data of photos and videos: rating, star, one tag, rotation. Each
// takes the edit-operation lock, rewrites the sidecar of every folder concerned, then changes
// library.db in one transaction, and returns the paths of the folders whose sidecar could not be
// rewritten (their media are changed in the database all the same). Ids that name no media in a
// managed folder are skipped. They block: run them off the page's threads, under the media write
// gate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "library/db.h"

namespace kestil::user_data {

using FailedFolders = std::vector<std::string>;

// rating 0..5; above 5 fails with "rating must be between 0 and 5" before anything is locked.
// The star becomes set exactly when the rating is above 0.
Result<FailedFolders> update_rating(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                    std::uint8_t rating);

// Starring keeps a rating of 1..5 and raises 0 to 1; clearing the star clears the rating too.
Result<FailedFolders> update_star(const DataPaths& paths, const std::vector<std::int64_t>& ids, bool star);

// The tag is trimmed of Unicode white space; an empty result fails with "empty tag" before any lock.
// Tags are compared byte for byte, so letter case makes different tags.
Result<FailedFolders> edit_media_tags(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                      std::string_view tag, bool add);

// Turns each item by `delta` degrees from its stored rotation; the result is one of 0, 90, 180,
// 270. An id given twice turns once.
Result<FailedFolders> rotate_media(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                   std::int32_t delta);

// (stored + delta) with 32-bit wrap-around, taken modulo 360 into 0..359, floored to a multiple of 90.
std::uint16_t next_rotation(std::int32_t stored, std::int32_t delta);

inline constexpr const char* kEmptyTagText = "empty tag";

}  // namespace kestil::user_data
