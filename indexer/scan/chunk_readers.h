// A few long-lived tasks of the scan's worker pool that read the metadata of the chunks the scan
// body queues, while the body stores earlier chunks. They sleep while the queue is empty: tasks
// started per chunk would keep idle pool threads spinning between chunks, taking the processor
// time the body needs for its database writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "indexer/scan/scan_metadata.h"
#include "indexer/scan/scan_pool.h"

namespace kestil::indexer {

// The jobs of one chunk and, once read, their items in job order.
struct ChunkReads {
    std::vector<FileJob> jobs;
    std::vector<ExtractedItem> extracted;

private:
    friend class ChunkReaders;
    std::size_t unfinished = 0;  // files not yet read, under the readers' mutex
    std::exception_ptr failure;
};

class ChunkReaders {
public:
    // `readers` tasks in `pool` (the default pool when null), started on the first submit.
    ChunkReaders(ScanWorkerPool* pool, std::size_t readers, bool stage_timing, const QuickThumbnailMaker& maker);
    // Drops what is queued and joins the tasks.
    ~ChunkReaders();
    ChunkReaders(const ChunkReaders&) = delete;
    ChunkReaders& operator=(const ChunkReaders&) = delete;

    // Queues every file of the chunk, which must stay alive until wait() returned or stop() ran.
    void submit(ChunkReads& chunk);
    // Blocks until every file of the chunk is read; rethrows what a read threw.
    void wait(ChunkReads& chunk);
    // Drops what is queued and joins the tasks; chunks in flight are then unused.
    void stop();

private:
    struct Work {
        ChunkReads* chunk;
        std::size_t begin;
        std::size_t end;
    };
    void run();
    // Reads one range with the lock released; returns with `l` locked again.
    void read(const Work& w, std::unique_lock<std::mutex>& l);

    ScanWorkerPool* pool_;
    std::size_t readers_;
    bool stage_timing_;
    const QuickThumbnailMaker& maker_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable chunk_done_;
    std::deque<Work> queue_;
    bool closed_ = false;
    std::unique_ptr<PoolTask> tasks_;  // last: joined before the rest goes
};

}  // namespace kestil::indexer
