// scan_pipeline_body: the receive loop over the enumerator's channel and the storing of new files
// in chunks of the batch policy (batch_policy.h). A chunk's metadata is read in the pool while the chunk
// before it is written to the database; chunks are stored, counted and reported in their order.
#include "indexer/scan/scan_body.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "indexer/scan/batch_policy.h"
#include "indexer/scan/chunk_readers.h"
#include "indexer/scan/media_upsert.h"
#include "indexer/scan/read_pipeline.h"
#include "indexer/scan/scan_pool.h"
#include "indexer/scan/scan_store.h"
#include "library/db.h"

namespace kestil::indexer {

namespace {

constexpr auto kReceiveDeadline = std::chrono::milliseconds(50);
// Chunks whose metadata may be read while an earlier chunk is being stored.
constexpr std::size_t kChunksAhead = 2;
// Pool tasks that read the chunks' metadata: a few keep well ahead of the database writes.
constexpr std::size_t kChunkReaders = 4;

struct BodyState {
    BodyState(ScanRun& scan_run, std::size_t readers)
        : run(scan_run), reads(scan_run.pool.get(), readers, scan_run.stage_timing, scan_run.hooks.quick_thumbnail) {}
    ScanRun& run;
    NewFilesStored stored;
    // Chunks in the order they are stored; their files are read meanwhile.
    std::deque<std::unique_ptr<ChunkReads>> pending;
    ChunkReaders reads;  // after `pending`: stopped before the chunks it reads go
};

struct Group {
    std::string folder_path;
    std::int64_t folder_id = 0;
    std::vector<FileRecord> records;
};

// Store-side half of a chunk: wait for its metadata, then write, count and report it.
ScanStatus store_chunk(BodyState& st, ChunkReads& chunk) {
    ScanRun& run = st.run;
    st.reads.wait(chunk);
    if (auto c = check_scan_cancel_or_pause(run.control); !c) return c;
    std::vector<std::pair<std::int64_t, std::string>> keys;
    std::vector<std::int64_t> folders;
    for (const auto& job : chunk.jobs) {
        keys.emplace_back(job.folder_id, job.record.filename);
        if (std::find(folders.begin(), folders.end(), job.folder_id) == folders.end()) folders.push_back(job.folder_id);
    }
    const std::uint64_t n = chunk.jobs.size();
    std::vector<ScanBatchItem> items;
    items.reserve(chunk.extracted.size());
    for (auto& e : chunk.extracted) items.push_back(std::move(e.item));
    std::vector<StoredMediaRow> rows;
    auto stored = run.store->writer.insert(std::move(items), run.control, &rows, folders);
    if (!stored) return err(std::move(stored).error());
    run.store->row_cache.add_stored(rows);
    for (auto& k : keys) st.stored.names.insert(std::move(k));
    run.done += n;
    st.stored.files += n;
    st.stored.quick_thumbs += stored->quick_thumbs;
    std::vector<AddedMedia> added;
    if (!run.inputs.options.detect_duplicates) added = std::move(stored->added);
    report_stored_batch(run.hooks, ScanBatchReport{std::move(added), std::move(stored->ids), run.done, 0});
    return {};
}

ScanStatus store_oldest(BodyState& st) {
    std::unique_ptr<ChunkReads> chunk = std::move(st.pending.front());
    st.pending.pop_front();
    return store_chunk(st, *chunk);
}

ScanStatus store_all_pending(BodyState& st) {
    while (!st.pending.empty())
        if (auto s = store_oldest(st); !s) return s;
    return {};
}

// Read-side half of a chunk: its metadata is read in the pool while the body goes on.
ScanStatus start_chunk(BodyState& st, std::vector<FileJob> jobs) {
    if (auto c = check_scan_cancel_or_pause(st.run.control); !c) return c;
    auto chunk = std::make_unique<ChunkReads>();
    chunk->jobs = std::move(jobs);
    st.reads.submit(*chunk);
    st.pending.push_back(std::move(chunk));
    while (st.pending.size() > kChunksAhead)
        if (auto s = store_oldest(st); !s) return s;
    return {};
}

ScanStatus process_batch(BodyState& st, std::vector<EnumeratedFile> batch) {
    ScanRun& run = st.run;
    // Files come folder by folder, so every look-up below is made once per run of files of one
    // folder rather than once per file: an unchanged file then costs one hash look-up.
    // Files the folder's sidecar excludes never reach the library; a sidecar that cannot be read
    // excludes nothing (its folder's files still show; the sidecar import reports the damage).
    {
        // A copy: erase_if moves the entries while it goes.
        std::string last;
        const std::unordered_set<std::string>* excluded = nullptr;
        std::erase_if(batch, [&](const EnumeratedFile& f) {
            if (!excluded || last != f.folder_path) {
                (void)cache_folder_exclusions(f.folder_path, run.exclusions);
                excluded = &run.exclusions[f.folder_path].names;
                last = f.folder_path;
            }
            return !name_not_excluded(*excluded, f.record.filename);
        });
    }
    if (auto c = check_scan_cancel_or_pause(run.control); !c) return c;

    ScanRowCache& row_cache = run.store->row_cache;
    store::scan::ScanStatements& statements = run.store->statements;
    std::vector<Group> groups;
    std::map<std::int64_t, std::size_t> group_of;
    auto& folder_ids = row_cache.folder_ids();
    const std::string* last_path = nullptr;
    std::int64_t folder_id = 0;
    const ExistingRowMap* known = nullptr;
    for (auto& f : batch) {
        if (!last_path || *last_path != f.folder_path) {
            auto id_it = folder_ids.find(f.folder_path);
            if (id_it == folder_ids.end()) {
                auto id = ensure_folder_row(statements, f.folder_path);
                if (!id) return err(ScanError::failure(id.error()));
                id_it = folder_ids.emplace(f.folder_path, *id).first;
            }
            folder_id = id_it->second;
            // The folder's rows are read once per scan.
            auto rows = row_cache.folder_rows(statements, folder_id);
            if (!rows) return err(ScanError::failure(rows.error()));
            known = *rows;
            last_path = &f.folder_path;
        }
        if (known->count(f.record.filename)) continue;
        auto g = group_of.find(folder_id);
        if (g == group_of.end()) {
            g = group_of.emplace(folder_id, groups.size()).first;
            groups.push_back(Group{f.folder_path, folder_id, {}});
        }
        groups[g->second].records.push_back(std::move(f.record));
    }
    if (groups.empty()) return {};
    if (run.inputs.options.detect_duplicates)
        for (const auto& g : groups)
            st.stored.duplicate_groups.push_back(DuplicateGroup{g.folder_path, g.folder_id, g.records});

    std::vector<FileJob> photos, videos;
    for (auto& g : groups)
        for (auto& r : g.records) {
            auto& list = r.kind == media::MediaKind::video ? videos : photos;
            list.push_back(FileJob{g.folder_path, std::move(r), g.folder_id, true});
        }
    for (auto* list : {&photos, &videos}) {
        const std::size_t size = batch_size(list == &videos, false);
        for (std::size_t i = 0; i < list->size(); i += size) {
            const auto end = std::min(list->size(), i + size);
            std::vector<FileJob> chunk(std::make_move_iterator(list->begin() + static_cast<std::ptrdiff_t>(i)),
                                       std::make_move_iterator(list->begin() + static_cast<std::ptrdiff_t>(end)));
            if (auto s = start_chunk(st, std::move(chunk)); !s) return s;
        }
    }
    return {};
}

}  // namespace

std::size_t scan_reader_count(int pool_threads) {
    if (pool_threads <= 0) return kChunkReaders;
    return std::min(kChunkReaders, static_cast<std::size_t>(pool_threads));
}

ScanResult<BodyOutcome> scan_pipeline_body(ScanRun& run) {
    auto channel = make_channel<EnumeratorMessage>(2);
    Receiver<EnumeratorMessage> receiver = std::move(channel.second);
    std::atomic<bool> enumerator_failed{false};

    EnumeratorInputs inputs{std::move(channel.first), run.control.quiet(), run.root, run.inputs.roots,
                            run.inputs.candidates, run.extensions, run.stage_timing, run.seams.walk};
    std::thread enumerator;
    try {
        enumerator = std::thread([in = std::move(inputs), &enumerator_failed]() mutable {
            try {
                enumerate_root_candidates(std::move(in));
            } catch (...) {
                enumerator_failed.store(true);
            }
        });
    } catch (const std::system_error& e) {
        return err(ScanError::failure("scan enumerator could not be started", e.what()));
    }

    BodyState st(run, scan_reader_count(run.pool ? run.pool->threads() : 0));
    std::optional<EnumeratorFinished> finished;
    std::optional<ScanError> loop_error;
    try {
        for (;;) {
            if (auto c = check_scan_cancel_or_pause(run.control); !c) {
                loop_error = std::move(c).error();
                break;
            }
            EnumeratorMessage message;
            // With chunks in hand, take only what is already there: when the enumerator has
            // nothing ready the body stores them instead of waiting.
            const bool holding = !st.pending.empty();
            const RecvStatus status =
                receiver.recv_timeout(holding ? std::chrono::steady_clock::duration::zero() : kReceiveDeadline, message);
            if (status == RecvStatus::Timeout) {
                if (holding)
                    if (auto s = store_all_pending(st); !s) {
                        loop_error = std::move(s).error();
                        break;
                    }
                continue;
            }
            if (status == RecvStatus::Disconnected) {
                if (auto s = store_all_pending(st); !s) loop_error = std::move(s).error();
                break;
            }
            // The finished message names the source and the fallback's reason again.
            if (std::holds_alternative<EnumeratorFallback>(message)) continue;
            if (auto* fin = std::get_if<EnumeratorFinished>(&message)) {
                finished = std::move(*fin);
                if (auto s = store_all_pending(st); !s) loop_error = std::move(s).error();
                break;
            }
            if (auto s = process_batch(st, std::move(std::get<EnumeratorBatch>(message).files)); !s) {
                loop_error = std::move(s).error();
                break;
            }
        }
    } catch (...) {
        st.reads.stop();
        st.pending.clear();
        receiver.close();
        enumerator.join();
        throw;
    }
    st.reads.stop();  // chunks left by an error are dropped once their reads have ended
    st.pending.clear();
    receiver.close();
    enumerator.join();

    if (enumerator_failed.load()) return err(ScanError::failure("scan enumerator panicked"));
    if (loop_error) return err(std::move(*loop_error));
    if (!finished) return err(ScanError::failure("scan enumerator stopped unexpectedly"));
    if (auto c = check_scan_cancel_or_pause(run.control); !c) return err(std::move(c).error());
    if (!finished->outcome) return err(std::move(finished->outcome).error());
    return BodyOutcome{std::move(finished->outcome).value(), std::move(finished->source),
                       std::move(finished->fallback_reason), std::move(st.stored)};
}

}  // namespace kestil::indexer
