// ChunkReaders: a queue of file ranges under one mutex; each task takes a range, reads it, and
// wakes the body when the range's chunk is complete.
#include "indexer/scan/chunk_readers.h"

namespace kestil::indexer {

namespace {
// Files per queue entry: enough to keep the lock out of the way, few enough to share a chunk.
constexpr std::size_t kFilesPerWork = 8;
}  // namespace

ChunkReaders::ChunkReaders(ScanWorkerPool* pool, std::size_t readers, bool stage_timing,
                           const QuickThumbnailMaker& maker)
    : pool_(pool), readers_(readers == 0 ? 1 : readers), stage_timing_(stage_timing), maker_(maker) {}

ChunkReaders::~ChunkReaders() { stop(); }

void ChunkReaders::submit(ChunkReads& chunk) {
    chunk.extracted.resize(chunk.jobs.size());
    {
        std::lock_guard<std::mutex> l(mutex_);
        chunk.unfinished = chunk.jobs.size();
        for (std::size_t i = 0; i < chunk.jobs.size(); i += kFilesPerWork)
            queue_.push_back(Work{&chunk, i, std::min(chunk.jobs.size(), i + kFilesPerWork)});
    }
    work_ready_.notify_all();
    if (!tasks_) tasks_ = start_in_pool(pool_, readers_, [this](std::size_t) { run(); });
}

void ChunkReaders::wait(ChunkReads& chunk) {
    std::unique_lock<std::mutex> l(mutex_);
    while (chunk.unfinished != 0) {
        // Queued work is done here rather than waited for, so the chunk completes even when the
        // pool has no thread to spare for the readers.
        if (!queue_.empty()) {
            const Work w = queue_.front();
            queue_.pop_front();
            l.unlock();
            read(w, l);
            continue;
        }
        chunk_done_.wait(l);
    }
    if (chunk.failure) std::rethrow_exception(chunk.failure);
}

void ChunkReaders::stop() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        closed_ = true;
        queue_.clear();
    }
    work_ready_.notify_all();
    tasks_.reset();  // joins
}

void ChunkReaders::run() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        work_ready_.wait(l, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closed
        const Work w = queue_.front();
        queue_.pop_front();
        l.unlock();
        read(w, l);
    }
}

void ChunkReaders::read(const Work& w, std::unique_lock<std::mutex>& l) {
    std::exception_ptr failure;
    try {
        for (std::size_t i = w.begin; i < w.end; ++i)
            w.chunk->extracted[i] = extract_scan_metadata(w.chunk->jobs[i], stage_timing_, maker_);
    } catch (...) {
        failure = std::current_exception();
    }
    l.lock();
    if (failure && !w.chunk->failure) w.chunk->failure = failure;
    w.chunk->unfinished -= w.end - w.begin;
    if (w.chunk->unfinished == 0) chunk_done_.notify_all();
}

}  // namespace kestil::indexer
