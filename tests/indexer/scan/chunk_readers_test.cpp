// The chunk readers give every chunk its items in job order, whatever the pool, also a pool
// without a thread to spare, and stop without waiting for chunks nobody collects.
#include <gtest/gtest.h>

#include "indexer/scan/chunk_readers.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

// For example, "p" and 12 give "p12.jpg".
std::string numbered(const char* stem, int i) {
    std::string s = stem;
    s.append(std::to_string(i)).append(".jpg");
    return s;
}

TEST(ChunkReaders, ItemsInJobOrderForEveryPoolSize) {
    testing::ScanFixture f;
    for (int i = 0; i < 30; ++i) f.write_photo(numbered("p", i), "2020:01:02 03:04:05");
    // With 0 the pool pointer stays null, and the readers must still deliver every item.
    for (int threads : {0, 1, 2, 8}) {
        std::unique_ptr<ScanWorkerPool> pool;
        if (threads) pool = std::move(ScanWorkerPool::create(threads)).value();
        ChunkReaders reads(pool.get(), 4, false, {});
        std::vector<std::unique_ptr<ChunkReads>> chunks;
        for (int c = 0; c < 3; ++c) {
            // Submit and wait take the chunk by reference; holding it through a unique_ptr keeps
            // its address fixed while the vector grows.
            auto chunk = std::make_unique<ChunkReads>();
            // Chunk 1 gets p10 to p19, so its item 3 must be p13 in the check below.
            for (int i = c * 10; i < c * 10 + 10; ++i) {
                FileJob job;
                job.folder_path = f.root();
                job.record.filename = numbered("p", i);
                chunk->jobs.push_back(job);
            }
            reads.submit(*chunk);
            chunks.push_back(std::move(chunk));
        }
        for (int c = 0; c < 3; ++c) {
            // The results are read only after the wait for that chunk has returned.
            reads.wait(*chunks[c]);
            ASSERT_EQ(chunks[c]->extracted.size(), 10u);
            for (int i = 0; i < 10; ++i) {
                const auto& item = chunks[c]->extracted[i].item;
                EXPECT_EQ(item.record.filename, numbered("p", c * 10 + i)) << threads << " threads";
                // The date was written into the photo above, so a value here shows the file was
                // really read, not just its name passed through.
                EXPECT_TRUE(item.metadata.taken_at.has_value());
            }
        }
    }
}

TEST(ChunkReaders, StopsWithChunksLeft) {
    testing::ScanFixture f;
    auto pool = std::move(ScanWorkerPool::create(2)).value();
    // Declared before the readers, as is the pool, so both outlive them when the test ends.
    ChunkReads chunk;
    for (int i = 0; i < 500; ++i) {
        FileJob job;
        job.folder_path = f.root();
        // No such files are written, so all 500 jobs name missing photos.
        job.record.filename = numbered("missing", i);
        chunk.jobs.push_back(job);
    }
    ChunkReaders reads(pool.get(), 2, false, {});
    reads.submit(chunk);
    reads.stop();  // must return although nobody waits for the chunk
    SUCCEED();
}

}  // namespace
}  // namespace kestil::indexer
