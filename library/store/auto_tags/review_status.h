// The review status of an automatic tag: stored in the library, written to sidecars and named in
// command arguments by the same lower-case words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestil::store::auto_tags {

enum class ReviewStatus : std::uint8_t { Suggested = 0, Accepted = 1, Rejected = 2 };

// The words, in the declared order of ReviewStatus.
inline constexpr std::array<std::string_view, 3> kReviewStatusWords{"suggested", "accepted", "rejected"};

std::string_view review_status_name(ReviewStatus status);
// Only the exact lower-case words; none for anything else.
std::optional<ReviewStatus> review_status_by_name(std::string_view name);

}  // namespace kestil::store::auto_tags
