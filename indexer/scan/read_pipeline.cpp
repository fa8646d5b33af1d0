// scan_fan_out and the read pipeline (feeder, I/O threads, four CPU consumers).
#include "indexer/scan/read_pipeline.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/channel.h"
#include "common/file_extension.h"
#include "common/path_key.h"
#include "media/imaging/extensions.h"
#include "media/metadata/media_kind.h"
#include "indexer/scan/media_upsert.h"
#include "indexer/scan/scan_store.h"

namespace kestil::indexer {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Takes one batch of a scan from files on disk to stored rows: scan_fan_out extracts metadata and
// quick thumbnails, gives the items to the store's writer, then reports the batch. Extraction
// takes one of two paths: an index-parallel loop, or a pipeline in which a feeder thread fills a
// bounded job queue, I/O threads turn jobs into ReadResults and consumers on the scan pool parse
// them. The pipeline winds down by closing queues, so which thread holds a sender decides when the
// next stage ends. Cancellation is checked before extraction and again before the write.
struct ReadResult {
    FileJob job;
    // A failed read travels on as an error in here; the consumer then skips the parse but still
    // produces an item for the file.
    Result<std::vector<std::uint8_t>> bytes = err("not read");
    std::uint64_t read_ns = 0;
};

// The bounds limit how far reading runs ahead of parsing: at most 64 read files wait between the
// stages, besides those the threads hold themselves.
constexpr std::size_t kJobQueueBound = 96;
constexpr std::size_t kResultQueueBound = 64;
constexpr std::size_t kCpuConsumers = 4;

// Items come back grouped by consumer, not in job order: if consumer 0 takes jobs A and C and
// consumer 1 takes B, the result is A, C, B.
std::vector<ExtractedItem> run_read_pipeline(ScanWorkerPool& pool, const std::vector<FileJob>& batch, int io_workers,
                                             const QuickThumbnailMaker& maker) {
    auto jobs = make_channel<FileJob>(kJobQueueBound);
    auto results = make_channel<ReadResult>(kResultQueueBound);
    Receiver<FileJob>& job_rx = jobs.second;
    Receiver<ReadResult>& result_rx = results.second;
    std::mutex job_rx_mutex, result_rx_mutex;
    // Set when the CPU stage failed: the feeder stops and the I/O threads drain without reading,
    // so no thread of the pipeline can stay blocked on a full queue.
    std::atomic<bool> abort{false};

    std::vector<std::thread> io;
    io.reserve(static_cast<std::size_t>(io_workers));
    for (int i = 0; i < io_workers; ++i) {
        // Each I/O thread owns its own copy of the result sender; the local one is dropped after
        // the loop, or the consumers would wait for ever on a queue that never closes.
        io.emplace_back([&job_rx_mutex, &job_rx, &abort, tx = results.first]() mutable {
            for (;;) {
                std::optional<FileJob> job;
                {
                    // The receiver is shared, so the lock is held while waiting for a job, but
                    // released before the read so that reads overlap.
                    std::lock_guard<std::mutex> l(job_rx_mutex);
                    job = job_rx.recv();
                }
                if (!job) return;
                // Keeps taking jobs instead of returning: a feeder blocked on the full job queue
                // needs the room to notice the abort.
                if (abort.load()) continue;
                // Built before the job is moved into the result below.
                const std::string path = join_path(job->folder_path, job->record.filename);
                const auto start = SteadyClock::now();
                ReadResult r{std::move(*job), media::read_file_bounded(path), 0};
                r.read_ns = ns_since(start);
                if (!tx.send(std::move(r))) abort.store(true);
            }
        });
    }
    results.first = Sender<ReadResult>();  // the queue closes when the last I/O thread ends
    // The feeder owns the only job sender, so the job queue closes when this thread ends, and that
    // in turn ends the I/O threads.
    std::thread feeder([&batch, &abort, tx = std::move(jobs.first)]() mutable {
        for (const auto& job : batch) {
            if (abort.load() || !tx.send(job)) break;
        }
    });
    auto join_all = [&] {
        feeder.join();
        for (auto& t : io) t.join();
    };

    // One list per consumer lets them append without a lock.
    std::vector<std::vector<ExtractedItem>> per_consumer(kCpuConsumers);
    auto consume = [&](std::size_t consumer) {
        for (;;) {
            std::optional<ReadResult> got;
            {
                std::lock_guard<std::mutex> l(result_rx_mutex);
                got = result_rx.recv();
            }
            if (!got) return;
            const std::string path = join_path(got->job.folder_path, got->job.record.filename);
            const auto start = SteadyClock::now();
            media::MediaMetadata metadata;
            std::uint64_t bytes_read = 0;
            // After a failed read or parse the metadata stays at its defaults, and the file is
            // stored with those.
            if (got->bytes) {
                bytes_read = got->bytes->size();
                auto m = media::read_photo_metadata(path, *got->bytes);
                if (m) metadata = std::move(m).value();
            }
            media::MetadataTimings timings;
            timings.photo_metadata_parse_task_ns = ns_since(start);
            timings.open_read_task_ns = got->read_ns;
            timings.metadata_bytes_read = bytes_read;
            ExtractedItem out;
            out.item = build_scan_batch_item(got->job, std::move(metadata), maker, &timings.embedded_thumb_task_ns);
            out.timings = timings;
            per_consumer[consumer].push_back(std::move(out));
        }
    };
    try {
        parallel_for_each_index(&pool, kCpuConsumers, consume);
    } catch (...) {
        // The order matters: abort stops feeding and reading, closing the receiver releases I/O
        // threads blocked on a full result queue, and only then can the joins finish. Leaving
        // without joining would end the process, since a joinable std::thread may not be
        // destroyed.
        abort.store(true);
        {
            std::lock_guard<std::mutex> l(result_rx_mutex);
            result_rx.close();
        }
        join_all();
        throw;
    }
    join_all();
    std::vector<ExtractedItem> items;
    for (auto& list : per_consumer)
        for (auto& item : list) items.push_back(std::move(item));
    return items;
}

// Sums per-file task times, which can exceed the elapsed time: four files parsed side by side for
// 5 ms each add 20 ms. The wall times are set by scan_fan_out instead.
void add_timings(StageTimes& t, const media::MetadataTimings& m) {
    t.open_read_task_ns += m.open_read_task_ns;
    t.photo_metadata_parse_task_ns += m.photo_metadata_parse_task_ns;
    t.video_metadata_read_parse_task_ns += m.video_metadata_read_parse_task_ns;
    t.embedded_thumb_task_ns += m.embedded_thumb_task_ns;
    t.metadata_bytes_read += m.metadata_bytes_read;
}

}  // namespace

std::vector<ExtractedItem> extract_in_parallel(ScanWorkerPool* pool, const std::vector<FileJob>& jobs,
                                               bool stage_timing, const QuickThumbnailMaker& maker) {
    // Sized up front so that each index writes its own slot, which keeps job order without a lock.
    std::vector<ExtractedItem> items(jobs.size());
    parallel_for_each_index(pool, jobs.size(),
                            [&](std::size_t i) { items[i] = extract_scan_metadata(jobs[i], stage_timing, maker); });
    return items;
}

bool batch_fits_read_pipeline(const std::vector<FileJob>& batch) {
    for (const auto& job : batch) {
        const FileRecord& r = job.record;
        // The pipeline parses everything as a photo and looks at neither of the other two fields,
        // so one such job sends the whole batch down the general path.
        if (r.kind == media::MediaKind::video || r.keep_appearance || r.duplicate_of_path) return false;
        const std::string ext = file_extension_lower(r.filename);
        if (ext != "jpg" && ext != "jpe" && ext != "jpeg") return false;
    }
    return true;
}

void report_stored_batch(const ScanHooks& hooks, ScanBatchReport report) {
    if (hooks.on_batch) hooks.on_batch(report);
}

ScanResult<BatchStored> scan_fan_out(ScanRun& run, std::vector<FileJob> batch, std::uint64_t total) {
    if (auto c = check_scan_cancel(run.control); !c) return err(std::move(c).error());
    // Taken now because the batch is cleared before the progress is counted.
    const std::uint64_t n = batch.size();
    const auto t1 = SteadyClock::now();
    std::vector<ExtractedItem> extracted;
    if (run.pool && run.io_workers && batch_fits_read_pipeline(batch))
        extracted = run_read_pipeline(*run.pool, batch, *run.io_workers, run.hooks.quick_thumbnail);
    else
        extracted = extract_in_parallel(run.pool.get(), batch, run.stage_timing, run.hooks.quick_thumbnail);
    batch.clear();
    if (auto c = check_scan_cancel(run.control); !c) return err(std::move(c).error());

    BatchStored out;
    std::vector<ScanBatchItem> items;
    items.reserve(extracted.size());
    for (auto& e : extracted) {
        if (run.stage_timing && e.timings) add_timings(out.times, *e.timings);
        items.push_back(std::move(e.item));
    }
    if (run.stage_timing) out.times.read_compute_wall_ns = ns_since(t1);
    const auto t2 = SteadyClock::now();
    auto stored = run.store->writer.insert(std::move(items), run.control);
    if (!stored) return err(std::move(stored).error());
    if (run.stage_timing) out.times.db_batch_write_wall_ns = ns_since(t2);
    out.quick_thumbs = stored->quick_thumbs;
    // Progress moves only after a successful insert: with 200 done and a batch of 50, the report
    // says 250, while a failed write leaves 200.
    run.done += n;
    report_stored_batch(run.hooks, ScanBatchReport{std::move(stored->added), std::move(stored->ids), run.done, total});
    return out;
}

void add_batch_times(StageTimes& scan, const StageTimes& batch) {
    scan.open_read_task_ns += batch.open_read_task_ns;
    scan.photo_metadata_parse_task_ns += batch.photo_metadata_parse_task_ns;
    scan.video_metadata_read_parse_task_ns += batch.video_metadata_read_parse_task_ns;
    scan.embedded_thumb_task_ns += batch.embedded_thumb_task_ns;
    scan.metadata_bytes_read += batch.metadata_bytes_read;
    scan.read_compute_wall_ns += batch.read_compute_wall_ns;
    scan.db_batch_write_wall_ns += batch.db_batch_write_wall_ns;
}

}  // namespace kestil::indexer
