// Review status words: each status has one word, and only those exact words read back.
#include "library/store/auto_tags/review_status.h"

#include <gtest/gtest.h>

namespace kestil::store::auto_tags {
namespace {

// Pairs each word with the status it should read back as, or with nullopt when it must be refused,
// and one loop checks every pair through review_status_by_name. Where there is a status, the loop
// also goes back through review_status_name.
struct WordCase {
    std::string_view word;
    std::optional<ReviewStatus> status;
};

TEST(ReviewStatusWords, NameAndReadBack) {
    const WordCase cases[] = {{"suggested", ReviewStatus::Suggested},
                              {"accepted", ReviewStatus::Accepted},
                              {"rejected", ReviewStatus::Rejected},
                              {"Accepted", std::nullopt},
                              {"accepted ", std::nullopt},
                              {"", std::nullopt},
                              {"unknown", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(review_status_by_name(c.word), c.status) << c.word;
        // Refused words have no status to name, so only the real ones are checked both ways.
        if (c.status) {
            EXPECT_EQ(review_status_name(*c.status), c.word);
        }
    }
}

}  // namespace
}  // namespace kestil::store::auto_tags
