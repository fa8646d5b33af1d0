// Review status words.
#include "library/store/auto_tags/review_status.h"

#include <cstddef>

namespace kestil::store::auto_tags {

// The enum value is the index into the words, so both lists must change together.
std::string_view review_status_name(ReviewStatus status) { return kReviewStatusWords[static_cast<std::size_t>(status)]; }

// The index found becomes the enum value: "accepted" is at 1 and gives Accepted.
std::optional<ReviewStatus> review_status_by_name(std::string_view name) {
    for (std::size_t i = 0; i < kReviewStatusWords.size(); ++i)
        if (kReviewStatusWords[i] == name) return static_cast<ReviewStatus>(i);
    return std::nullopt;
}

}  // namespace kestil::store::auto_tags
