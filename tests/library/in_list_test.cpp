// Id lists bound into IN (…) in chunks of at most kMaxBoundIds parameters.
#include "library/in_list.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace kestil::db {
namespace {

// A count of 0 gives an empty string. The second argument is the first number used, which leaves
// lower numbers free for other parameters.
TEST(InList, PlaceholdersPlainAndNumbered) {
    EXPECT_EQ(placeholders(0), "");
    EXPECT_EQ(placeholders(3), "?,?,?");
    EXPECT_EQ(numbered_placeholders(3), "?1,?2,?3");
    EXPECT_EQ(numbered_placeholders(2, 5), "?5,?6");
}

TEST(InList, ChunksNeverExceedTheLimitAndCoverEveryIdInOrder) {
    // The sizes sit on both sides of the limit: none, one, exactly full, one over, and three full
    // chunks with a rest of 7.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, kMaxBoundIds, kMaxBoundIds + 1, 3 * kMaxBoundIds + 7}) {
        std::vector<std::int64_t> ids(n);
        // Distinct rising ids make a lost, repeated or reordered id visible in seen.
        std::iota(ids.begin(), ids.end(), 1);
        std::vector<std::int64_t> seen;
        std::size_t chunks = 0;
        Status walked = for_each_id_chunk(ids, [&](std::span<const std::int64_t> chunk) -> Status {
            EXPECT_GE(chunk.size(), 1u);
            EXPECT_LE(chunk.size(), kMaxBoundIds);
            seen.insert(seen.end(), chunk.begin(), chunk.end());
            ++chunks;
            return {};
        });
        EXPECT_TRUE(walked.ok());
        EXPECT_EQ(seen, ids);
        // Division rounded up: one id over the limit takes 2 chunks, the last size takes 4, and an
        // empty list takes 0, so the callback is not called.
        EXPECT_EQ(chunks, (n + kMaxBoundIds - 1) / kMaxBoundIds);
    }
}

TEST(InList, TheFirstFailedChunkEndsTheWalk) {
    // Enough for three chunks. The second fails, so calls must stop at 2.
    std::vector<std::int64_t> ids(2 * kMaxBoundIds + 1, 7);
    int calls = 0;
    Status walked = for_each_id_chunk(ids, [&](std::span<const std::int64_t>) -> Status {
        return ++calls == 2 ? Status(err(std::string("second"))) : Status();
    });
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.error(), "second");
    EXPECT_EQ(calls, 2);
}

TEST(InList, BoundIdsSelectTheirRowsThroughAWholeChunkedQuery) {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag INTEGER)").ok());
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES(" + std::to_string(i) + ", 9)").ok());
    std::vector<std::int64_t> wanted;
    for (int i = 1; i <= 1000; i += 2) wanted.push_back(i);
    std::int64_t found = 0;
    auto walked = for_each_id_chunk(wanted, [&](std::span<const std::int64_t> chunk) -> SqlStatus {
        // The tag takes ?1 and the ids start at ?2, so three ids give ?2,?3,?4. The start passed
        // to bind_ids must match. The statement is prepared for each chunk because the number of
        // placeholders can differ.
        auto st = conn->prepare("SELECT COUNT(*) FROM t WHERE tag = ?1 AND id IN (" +
                                numbered_placeholders(chunk.size(), 2) + ")");
        if (!st) return err(st.error());
        st->bind(1, 9);
        bind_ids(*st, chunk, 2);
        auto step = st->step();
        if (!step) return err(step.error());
        // Adding up the counts is right only because the wanted ids are distinct; an id repeated
        // in two chunks would be counted twice.
        found += st->column_int(0);
        return {};
    });
    ASSERT_TRUE(walked.ok());
    EXPECT_EQ(found, 500);
}

}  // namespace
}  // namespace kestil::db
