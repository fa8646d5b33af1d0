// scan_pipeline_body: the receive loop over the enumerator's channel and the storing of new files
// in chunks (photos by 128, videos by 16).
#include "indexer/scan/scan_body.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <system_error>
#include <thread>

#include "indexer/scan/media_upsert.h"
#include "indexer/scan/read_pipeline.h"
#include "library/db.h"

namespace kestil::indexer {

namespace {

constexpr std::size_t kPhotoChunk = 128;
constexpr std::size_t kVideoChunk = 16;
constexpr auto kReceiveDeadline = std::chrono::milliseconds(50);

// File names that already have a row, per folder, read once per scan: a rescan then costs a
// hash lookup per known file instead of a query.
class KnownNames {
public:
    explicit KnownNames(db::Connection& library) : library_(library) {}

    Result<bool> contains(std::int64_t folder_id, const std::string& name) {
        auto it = folders_.find(folder_id);
        if (it == folders_.end()) {
            if (!statement_.handle()) {
                auto p = library_.prepare("SELECT filename FROM media WHERE folder_id=?1");
                if (!p) return err(p.error().message);
                statement_ = std::move(p).value();
            }
            statement_.reset();
            statement_.bind(1, folder_id);
            std::unordered_set<std::string> names;
            for (;;) {
                auto step = statement_.step();
                if (!step) return err(step.error().message);
                if (*step == db::Step::Done) break;
                names.insert(statement_.column_text(0));
            }
            statement_.reset();
            it = folders_.emplace(folder_id, std::move(names)).first;
        }
        return it->second.count(name) > 0;
    }

private:
    db::Connection& library_;
    db::Statement statement_;
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> folders_;
};

struct BodyState {
    ScanBodyContext& cx;
    KnownNames known;
    std::unordered_map<std::string, std::int64_t> folder_ids;  // ensured during this scan
};

struct Group {
    std::string folder_path;
    std::int64_t folder_id = 0;
    std::vector<FileRecord> records;
};

ScanStatus store_chunk(BodyState& st, std::vector<ScanJob> chunk) {
    ScanBodyContext& cx = st.cx;
    if (auto c = check_scan_cancel_or_pause(cx.control); !c) return c;
    std::vector<std::pair<std::int64_t, std::string>> keys;
    std::vector<std::int64_t> folders;
    for (const auto& job : chunk) {
        keys.emplace_back(job.folder_id, job.record.filename);
        if (std::find(folders.begin(), folders.end(), job.folder_id) == folders.end()) folders.push_back(job.folder_id);
    }
    const std::uint64_t n = chunk.size();
    auto extracted = extract_in_parallel(cx.pool, chunk, cx.stage_timing, cx.hooks.quick_thumbnail);
    chunk.clear();
    if (auto c = check_scan_cancel_or_pause(cx.control); !c) return c;
    std::vector<ScanBatchItem> items;
    items.reserve(extracted.size());
    for (auto& e : extracted) items.push_back(std::move(e.item));
    auto stored = insert_media_batch(cx.library, cx.thumbs, std::move(items), cx.control);
    if (!stored) return err(std::move(stored).error());
    for (auto& k : keys) cx.stored_this_scan.insert(std::move(k));
    {
        auto guard = db::lock_library_writer();
        if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
        auto sort = cx.library.prepare(kFolderSortKeySql);
        if (!sort) return err(ScanError::failure(sort.error().message));
        for (auto f : folders) {
            sort->reset();
            sort->bind(1, f);
            if (auto r = sort->run(); !r) return err(ScanError::failure(r.error().message));
        }
    }
    cx.done += n;
    cx.stats.updated += n;
    cx.stats.quick_thumbs += stored->quick_thumbs;
    std::vector<AddedMedia> added;
    if (!cx.detect_duplicates) added = std::move(stored->added);
    report_stored_batch(cx.hooks, ScanBatchReport{std::move(added), std::move(stored->ids), cx.done, 0});
    return {};
}

ScanStatus process_batch(BodyState& st, std::vector<EnumeratedFile> batch) {
    ScanBodyContext& cx = st.cx;
    // A folder whose sidecar cannot be read is skipped by the filter; the driver reports it.
    for (const auto& f : batch) (void)cache_folder_exclusions(f.folder_path, cx.exclusions);
    std::erase_if(batch, [&](const EnumeratedFile& f) {
        return !candidate_not_excluded(cx.exclusions, f.folder_path, f.record.filename);
    });
    if (auto c = check_scan_cancel_or_pause(cx.control); !c) return c;

    std::vector<Group> groups;
    std::map<std::int64_t, std::size_t> group_of;
    for (auto& f : batch) {
        auto id_it = st.folder_ids.find(f.folder_path);
        if (id_it == st.folder_ids.end()) {
            auto id = ensure_folder_row(cx.library, f.folder_path);
            if (!id) return err(ScanError::failure(id.error()));
            id_it = st.folder_ids.emplace(f.folder_path, *id).first;
        }
        const std::int64_t folder_id = id_it->second;
        auto known = st.known.contains(folder_id, f.record.filename);
        if (!known) return err(ScanError::failure(known.error()));
        if (*known) continue;
        auto g = group_of.find(folder_id);
        if (g == group_of.end()) {
            g = group_of.emplace(folder_id, groups.size()).first;
            groups.push_back(Group{f.folder_path, folder_id, {}});
        }
        groups[g->second].records.push_back(std::move(f.record));
    }
    if (groups.empty()) return {};
    if (cx.detect_duplicates)
        for (const auto& g : groups) cx.duplicate_groups.push_back(DuplicateGroup{g.folder_path, g.folder_id, g.records});

    std::vector<ScanJob> photos, videos;
    for (auto& g : groups)
        for (auto& r : g.records) {
            auto& list = r.kind == MediaKind::video ? videos : photos;
            list.push_back(ScanJob{g.folder_path, std::move(r), g.folder_id, true});
        }
    for (auto* list : {&photos, &videos}) {
        const std::size_t size = list == &photos ? kPhotoChunk : kVideoChunk;
        for (std::size_t i = 0; i < list->size(); i += size) {
            const auto end = std::min(list->size(), i + size);
            std::vector<ScanJob> chunk(std::make_move_iterator(list->begin() + static_cast<std::ptrdiff_t>(i)),
                                       std::make_move_iterator(list->begin() + static_cast<std::ptrdiff_t>(end)));
            if (auto s = store_chunk(st, std::move(chunk)); !s) return s;
        }
    }
    return {};
}

}  // namespace

ScanResult<EnumerationResult> scan_pipeline_body(ScanBodyContext& cx) {
    auto channel = make_channel<EnumeratorMessage>(2);
    Receiver<EnumeratorMessage> receiver = std::move(channel.second);
    std::atomic<bool> enumerator_failed{false};

    EnumeratorInputs inputs{std::move(channel.first), cx.control.quiet(), cx.root, cx.roots, cx.candidates,
                            cx.extensions, cx.stage_timing, cx.seams};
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

    BodyState st{cx, KnownNames(cx.library), {}};
    std::optional<EnumeratorFinished> finished;
    std::optional<ScanError> loop_error;
    try {
        for (;;) {
            if (auto c = check_scan_cancel_or_pause(cx.control); !c) {
                loop_error = std::move(c).error();
                break;
            }
            EnumeratorMessage message;
            const RecvStatus status = receiver.recv_timeout(kReceiveDeadline, message);
            if (status == RecvStatus::Timeout) continue;
            if (status == RecvStatus::Disconnected) break;
            if (auto* fb = std::get_if<EnumeratorFallback>(&message)) {
                cx.fallback_reason = fb->reason;
                cx.source = "walk_fallback";
                continue;
            }
            if (auto* fin = std::get_if<EnumeratorFinished>(&message)) {
                finished = std::move(*fin);
                break;
            }
            if (auto s = process_batch(st, std::move(std::get<EnumeratorBatch>(message).files)); !s) {
                loop_error = std::move(s).error();
                break;
            }
        }
    } catch (...) {
        receiver.close();
        enumerator.join();
        throw;
    }
    receiver.close();
    enumerator.join();

    if (enumerator_failed.load()) return err(ScanError::failure("scan enumerator panicked"));
    if (loop_error) return err(std::move(*loop_error));
    if (!finished) return err(ScanError::failure("scan enumerator stopped unexpectedly"));
    if (auto c = check_scan_cancel_or_pause(cx.control); !c) return err(std::move(c).error());
    cx.source = finished->source;
    cx.fallback_reason = finished->fallback_reason;
    if (!finished->outcome) return err(std::move(finished->outcome).error());
    return std::move(finished->outcome).value();
}

}  // namespace kestil::indexer
