// Stored embeddings: the single-photo look-up, and the semantic search with its exclusions, its
// order, its bit-exact scores, and its partitioned reads that must equal the one-statement read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "analysis/tags/embedding_scoring.h"
#include "analysis/tags/stored_embeddings.h"
#include "tests/analysis/tags/tag_library.h"

namespace kestil::tags {

// GoogleTest finds this by argument-dependent lookup in the namespace of ImageSearchHit, which is
// why it stands outside the unnamed namespace below.
void PrintTo(const ImageSearchHit& h, std::ostream* os) { *os << "{" << h.media_id << " " << h.score << "}"; }

namespace {

using testing::TagLibrary;

// The score as written in words: double sums in index order, cosine clamped, narrowed.
float reference_score(const std::vector<float>& stored, const std::vector<float>& query) {
    // Floating-point addition is not associative, so summing in another order could change the
    // last bits. The tests compare scores exactly, which makes the plain index order part of the
    // expected result.
    double dot = 0, s = 0, q = 0;
    for (std::size_t i = 0; i < 768; ++i) {
        dot += double(stored[i]) * double(query[i]);
        s += double(stored[i]) * double(stored[i]);
        q += double(query[i]) * double(query[i]);
    }
    // Rounding can push the quotient slightly past 1 for parallel vectors, so it is clamped while
    // still a double and narrowed last.
    return static_cast<float>(std::clamp(dot / (std::sqrt(s) * std::sqrt(q)), -1.0, 1.0));
}

std::vector<std::uint8_t> blob_of(const std::vector<float>& v) { return store::faces::embedding_to_blob(v); }

class StoredEmbeddings : public TagLibrary, public ::testing::Test {
protected:
    // A connection separate from lib(), which does the writing, so the code under test sees only
    // what has been committed.
    db::Connection reader() { return std::move(db::open_read_only(paths().library_db)).value(); }

    // Opens a new connection for each search. A failed search is recorded as a test failure and
    // then gives no hits, so a test that expects an empty list cannot pass on an error.
    std::vector<ImageSearchHit> search(const std::vector<float>& query, std::size_t limit, SearchPlan plan = {}) {
        auto conn = reader();
        auto r = search_image_embeddings(conn, testing::kModelKey, query, limit, plan);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
        return r.ok() ? std::move(r).value() : std::vector<ImageSearchHit>{};
    }
    static std::vector<std::int64_t> ids(const std::vector<ImageSearchHit>& hits) {
        std::vector<std::int64_t> out;
        for (const auto& h : hits) out.push_back(h.media_id);
        return out;
    }
};

TEST_F(StoredEmbeddings, TheLookUpGivesOnlyACurrentUsableEmbedding) {
    auto e = testing::embedding(3);
    for (std::int64_t id = 1; id <= 12; ++id) photo(id, id == 4 ? kUnmanaged : kManaged);
    put_embedding(1, e);
    put_embedding(2, e);
    exec("UPDATE auto_tag_scan SET vocab_rev=5 WHERE media_id=2");
    put_embedding(3, e);
    touch(3);
    put_embedding(4, e);
    put_embedding(5, e);
    exec("UPDATE media SET duplicate_of=1 WHERE id=5");
    put_embedding(6, e, "other@1");
    // A usable blob has 768 floats of 4 bytes, 3072 in all. These two are one byte short and one
    // whole float too long, so both a partial and a surplus value are covered.
    put_scan(7, std::vector<std::uint8_t>(3071, 0));
    put_scan(8, std::vector<std::uint8_t>(3076, 0));
    auto nan = e;
    nan[10] = std::numeric_limits<float>::quiet_NaN();
    put_embedding(9, nan);
    // An all-zero vector has no direction: its norm is 0 and a cosine would divide by it.
    put_embedding(10, std::vector<float>(768, 0.0f));
    // The blob itself is good here, so only the error state can keep it from being returned.
    put_scan(11, blob_of(e), testing::kModelKey, "error");
    put_scan(12, std::nullopt);

    auto conn = reader();
    // Checks that the look-up itself succeeded, so an empty answer below means no usable embedding
    // and not a failed read.
    auto got = [&](std::int64_t id, std::optional<std::int64_t> rev = std::nullopt) {
        auto r = cached_image_embedding(conn, id, testing::kModelKey, rev);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::nullopt;
    };
    EXPECT_EQ(got(1), e);
    EXPECT_EQ(got(1, 6), e);
    EXPECT_EQ(got(2), e);  // any revision when none is asked for
    EXPECT_FALSE(got(2, 6));
    for (std::int64_t id : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 404}) EXPECT_FALSE(got(id)) << id;

    // SQLite lets a text value stand in this column. Unlike a blob of the wrong length, which
    // simply counts as no embedding, the wrong type is reported as an SQLite error.
    exec("UPDATE auto_tag_scan SET embedding='not a blob' WHERE media_id=1");
    auto typed = cached_image_embedding(conn, 1, testing::kModelKey, std::nullopt);
    ASSERT_FALSE(typed.ok());
    EXPECT_TRUE(typed.error().is_sqlite());
}

TEST_F(StoredEmbeddings, TheSearchScoresOnlyCurrentPhotoEmbeddingsOfTheModel) {
    const auto q = testing::axis();
    for (std::int64_t id = 1; id <= 12; ++id) photo(id, id == 4 ? kUnmanaged : kManaged, id == 7 ? 1 : 0);
    // The cosines fall with the id, from 0.89 for photo 1 to 0.82 for photo 8, so the rows ruled
    // out below would otherwise rank among the hits.
    for (std::int64_t id = 1; id <= 8; ++id) put_embedding(id, testing::at_cosine(0.9 - id * 0.01));
    touch(2);                                               // rewritten since its scan
    exec("UPDATE media SET duplicate_of=1 WHERE id=3");     // a duplicate
    // Writing the scan row again replaces the one from the loop, so photo 6 has only the other
    // model's embedding.
    put_embedding(6, testing::at_cosine(0.5), "other@1");  // another model
    // 7 is a video; 4 unmanaged.
    put_scan(8, blob_of(testing::at_cosine(0.1)), testing::kModelKey, "error");
    put_scan(9, std::vector<std::uint8_t>(3071, 1));
    auto nan = testing::at_cosine(0.3);
    // The value put in is an infinity, so this row covers the other kind of non-finite number than
    // the look-up test does.
    nan[3] = std::numeric_limits<float>::infinity();
    put_embedding(10, nan);
    put_embedding(11, std::vector<float>(768, 0.0f));
    put_scan(12, std::nullopt);

    auto hits = search(q, 40);
    // What remains is photo 1 at 0.89 and photo 5 at 0.85, best first. The limit of 40 plays no
    // part.
    ASSERT_EQ(ids(hits), (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(hits[0].filename, "p1.jpg");
    EXPECT_EQ(hits[0].path, folder_path(kManaged) + "/p1.jpg");
    EXPECT_EQ(hits[0].size, 100);
    EXPECT_EQ(hits[0].mtime_ns, 1000 * 1000000000LL + 1);
    EXPECT_TRUE(hits[0].mtime_precise);
    EXPECT_EQ(hits[0].score, reference_score(testing::at_cosine(0.89), q));
}

TEST_F(StoredEmbeddings, AnUnusableQueryOrALimitOfZeroGivesNothing) {
    photo(1);
    put_embedding(1, testing::axis());
    auto inf = testing::axis();
    inf[2] = std::numeric_limits<float>::infinity();
    // One value too few and one too many: the query length must be exactly 768, and a wrong one
    // gives an empty result and no error.
    EXPECT_TRUE(search(std::vector<float>(767, 1.0f), 40).empty());
    EXPECT_TRUE(search(std::vector<float>(769, 1.0f), 40).empty());
    EXPECT_TRUE(search(inf, 40).empty());
    EXPECT_TRUE(search(std::vector<float>(768, 0.0f), 40).empty());
    EXPECT_TRUE(search(testing::axis(), 0).empty());
    // The same row is found with a good query and a limit of 1, which shows that the empty results
    // above come from the query or the limit and not from the data.
    EXPECT_EQ(search(testing::axis(), 1).size(), 1u);
}

TEST_F(StoredEmbeddings, HitsGoByScoreThenIdAndTheLimitCutsTheLowest) {
    for (std::int64_t id = 1; id <= 41; ++id) {
        // Even ids get nanoseconds and odd ids only whole seconds, so one result list holds both
        // kinds of mtime.
        photo(id, kManaged, 0, id % 2 == 0);
        // Ids 20 and 10 share the best score; the rest fall with the id.
        const double cosine = id == 20 || id == 10 ? 0.99 : 0.9 - id * 0.01;
        put_embedding(id, testing::at_cosine(cosine));
    }
    auto hits = search(testing::axis(), 40);
    ASSERT_EQ(hits.size(), 40u);
    // Equal scores are settled by the lower id, so 10 comes before 20.
    EXPECT_EQ(hits[0].media_id, 10);
    EXPECT_EQ(hits[1].media_id, 20);
    // Photo 40 scores 0.9 - 0.40 = 0.50 and photo 41 scores 0.49, so with 41 rows and a limit of
    // 40 only the last one is cut.
    EXPECT_EQ(hits.back().media_id, 40);  // 41 scored lowest and is left out
    EXPECT_TRUE(hits[0].mtime_precise);
    const auto first = std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.media_id == 1; });
    ASSERT_NE(first, hits.end());
    EXPECT_FALSE(first->mtime_precise);  // the index knows whole seconds only
    EXPECT_EQ(first->mtime_ns, 1000 * 1000000000LL);
    // Each hit must rank strictly before the next one, which holds for the tied pair too because
    // the id decides there.
    for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_TRUE(ranks_before(hits[i - 1], hits[i]));
}

TEST(EmbeddingScoring, TheLaneKernelMatchesTheOneRowSumsBitForBit) {
    const auto query = testing::embedding(99, 0.05f);
    auto q = scoring_query(query);
    ASSERT_TRUE(q);
    ScoreBlock block;
    std::vector<std::vector<float>> rows;
    for (unsigned i = 0; i < kScoreLanes; ++i) {
        // Neighbouring lanes alternate between scales of 1000 and 0.001, so a value that strayed
        // into the wrong lane would change the sums plainly.
        rows.push_back(testing::embedding(i + 1, i % 2 ? 1e-3f : 1e3f));
        auto blob = blob_of(rows.back());
        block.add(blob);
    }
    std::array<double, kScoreLanes> dot{}, squares{};
    block.sums(*q, dot, squares);
    for (unsigned i = 0; i < kScoreLanes; ++i) {
        const auto one = score_one(rows[i], *q);
        ASSERT_TRUE(one);
        // Comparing the bits is stricter than ==, which would let 0.0 and -0.0 pass as equal. The
        // lane sums must match the one-row score, and that in turn must match the reference.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*cosine_score(dot[i], squares[i], q->norm)),
                  std::bit_cast<std::uint32_t>(*one));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*one), std::bit_cast<std::uint32_t>(reference_score(rows[i], query)));
    }
}

TEST(EmbeddingScoring, ScoresAreClampedAndUnusableRowsGiveNone) {
    // The arguments are the dot product, the row's sum of squares and the query's norm: 2 / (1 *
    // 1) = 2 is cut to 1.
    EXPECT_EQ(*cosine_score(2.0, 1.0, 1.0), 1.0f);
    EXPECT_EQ(*cosine_score(-2.0, 1.0, 1.0), -1.0f);
    // A sum of squares of 0 would mean 0 / 0, so no score is given. The same goes for sums that
    // are NaN or infinite.
    EXPECT_FALSE(cosine_score(0.0, 0.0, 1.0));
    EXPECT_FALSE(cosine_score(0.0, std::numeric_limits<double>::quiet_NaN(), 1.0));
    EXPECT_FALSE(cosine_score(0.0, std::numeric_limits<double>::infinity(), 1.0));
}

class PartitionedSearch : public StoredEmbeddings {
protected:
    void SetUp() override {
        // Ids with gaps, so chunks hold uneven numbers of rows; a few rows that must be skipped.
        for (std::int64_t i = 1; i <= 240; ++i) {
            // i = 1 gives id 4, i = 6 gives 24 and i = 7 gives 21, so the ids have gaps and are
            // not inserted in rising order. No id occurs twice, and the highest is 722.
            const std::int64_t id = i * 3 + (i % 7);
            photo(id);
            // Hits i = 50, 100, 150 and 200 with a blob of 12 bytes, which leaves 240 - 4 = 236
            // rows that can be scored.
            if (i % 50 == 0) put_scan(id, std::vector<std::uint8_t>(12, 0));
            else put_embedding(id, testing::embedding(static_cast<unsigned>(id), 0.5f));
        }
    }
    // A minimum of 1 id makes even this small library be read in parts.
    static SearchPlan split(unsigned connections, std::int64_t per_chunk) {
        SearchPlan p;
        p.connections = connections;
        p.min_parallel_ids = 1;
        p.ids_per_chunk = per_chunk;
        return p;
    }
    // One connection reads everything, which gives the result the partitioned plans are measured
    // against.
    SearchPlan single() {
        SearchPlan p;
        p.connections = 1;
        return p;
    }
};

TEST_F(PartitionedSearch, EveryWayOfReadingGivesTheSameHits) {
    const auto q = testing::embedding(4242, 1.0f);
    // The limit of 1000 is above the 236 usable rows, so the comparison covers the full ranking.
    const auto expected = search(q, 1000, single());
    ASSERT_EQ(expected.size(), 236u);
    // Chunks of one id are mostly empty with these gaps, while a chunk of 1000000 ids takes in the
    // whole table and leaves nothing for the other readers. The default plan is tried as well.
    for (auto plan : {split(2, 1), split(4, 7), split(8, 100), split(3, 1000000), SearchPlan{}}) {
        SCOPED_TRACE(::testing::Message() << plan.connections << " readers, chunks of " << plan.ids_per_chunk);
        EXPECT_EQ(search(q, 1000, plan), expected);
        // A smaller limit must give exactly the start of the full ranking, wherever the best rows
        // lie among the chunks.
        EXPECT_EQ(search(q, 17, plan), std::vector<ImageSearchHit>(expected.begin(), expected.begin() + 17));
    }
}

TEST_F(PartitionedSearch, ACommitWhileTheReadersStartMakesThemStartOverOnTheNewState) {
    // Photo 10000 has no scan row yet, so it can only become a hit through the commit made in the
    // hook.
    photo(10000);
    const auto q = testing::embedding(4242, 1.0f);
    int calls = 0;
    auto plan = split(4, 16);
    plan.between_snapshots = [&] {
        if (calls++ == 0) put_embedding(10000, q);  // the best possible hit, committed in between
    };
    auto hits = search(q, 5, plan);
    // The first call commits and makes that attempt void. The second finds nothing changed, so the
    // search goes on with the new state.
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].media_id, 10000);
    // The stored embedding is the query itself, so its cosine is 1.
    EXPECT_EQ(hits[0].score, 1.0f);

    // Commits that never stop: the caller's connection reads alone, and sees them all.
    photo(10001);
    // The update touches a photo without any embedding, so it is the commit as such that makes the
    // readers start over, not a change to the rows they read.
    plan.between_snapshots = [&] {
        ++calls;
        exec("UPDATE media SET rating=rating+1 WHERE id=10001");
    };
    calls = 0;
    auto alone = search(q, 1000, plan);
    // Three attempts are made, each spoilt by a commit, before the search falls back to the one
    // connection.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(alone, search(q, 1000, single()));
}

TEST_F(PartitionedSearch, AMistypedColumnFailsTheWholeSearch) {
    // The broken row has the highest id and so falls into the last chunk. The search must report
    // the error and not return the hits of the sound chunks.
    exec("UPDATE auto_tag_scan SET embedding='text' WHERE media_id=(SELECT MAX(media_id) FROM auto_tag_scan)");
    for (auto plan : {single(), split(4, 9)}) {
        // Calls the search directly, because the fixture's search() would count the expected error
        // as a test failure and hide the connection checked below.
        auto conn = reader();
        auto r = search_image_embeddings(conn, testing::kModelKey, testing::axis(), 40, plan);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is_sqlite());
        EXPECT_TRUE(sqlite3_get_autocommit(conn.handle()));  // no read transaction left open
    }
}

}  // namespace
}  // namespace kestil::tags
