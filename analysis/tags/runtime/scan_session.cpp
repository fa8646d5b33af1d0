// The auto-tag scan session and its runner.
#include "analysis/tags/runtime/scan_session.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <unordered_set>

#include "analysis/tags/auto_tag_store.h"
#include "analysis/tags/pinned_model.h"
#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/runtime/interaction_pause.h"
#include "analysis/tags/runtime/photo_batch.h"
#include "analysis/tags/runtime/scan_worker_start.h"
#include "analysis/tags/runtime/tag_saving.h"
#include "analysis/tags/runtime/worker_device.h"
#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_requests.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "library/schema.h"
#include "library/store/auto_tags/auto_tag_results.h"
#include "library/tags/concept_catalogue.h"

namespace kestil::tags {

namespace {

// The number behind the temporary preview file's name, shared by every session of the process.
std::atomic<std::uint64_t> g_preview_counter{0};

// Compares the stored scan with the index entry, without touching the disk. A difference in size,
// modification time, model or vocabulary revision makes the photo due again, so a new vocabulary
// revision brings back photos whose files never changed.
bool done_already(db::Connection& conn, const TagTarget& t) {
    auto scan = current_auto_tag_scan(conn, t.media_id);
    if (!scan || !*scan) return false;  // a failed look-up counts as nothing stored
    const auto& key = **scan;
    return key.size == t.size && key.mtime_ns == t.mtime_ns && key.model_key == kModelKey &&
           key.vocab_rev == kVocabularyRevision;
}

// An unchanged file whose stored failure says it is an HTML page is not analysed again.
bool known_html_page(db::Connection& conn, const TagTarget& t) {
    ScanTarget key{t.media_id, t.size, t.mtime_ns, std::string(kModelKey), kVocabularyRevision};
    auto stored = auto_tag_scan_error(conn, key);
    if (!stored || !*stored || **stored != "photo_not_image_html") return false;
    // The stored failure matches the index entry, but the file may have been replaced since. It is
    // skipped only if the disk still shows the same identity; a missing or changed file goes on to
    // the scan.
    auto now = photo_file_identity(t.path);
    return now && identity_matches(*now, t);
}

// Photos left out by the selection start as done. With 100 selected and 70 kept, done begins at
// 30, and HTML pages among those 30 are also shown in not_image.
void reset_status(AutoTagRuntimeState& state, std::size_t selected, const ScanSelection& selection) {
    auto status = state.status.lock();
    if (status.poisoned()) return;
    const auto capped = [](std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); };
    status->total = capped(selected);
    // The inner minimum keeps the unsigned subtraction from wrapping should more be kept than
    // selected.
    status->done = capped(selected - std::min(selected, selection.kept.size()));
    status->failed = 0;
    status->skipped = 0;
    status->not_image = selection.not_image;
    status->message = i18n::LocalText::of("autoTags.scanQueue", {{"count", std::to_string(selection.kept.size())}});
}

std::uint32_t status_done(AutoTagRuntimeState& state) {
    auto status = state.status.lock();
    return status.poisoned() ? 0 : status->done;
}

void show_ready_device(AutoTagRuntimeState& state, const std::optional<std::string>& device) {
    auto status = state.status.lock();
    if (!status.poisoned()) status->device = device;
}

// Keeps a batch between 1 and the largest allowed size: 0 becomes 1 and 20 becomes 8. A batch of 0
// would never advance the photo loop.
std::uint32_t clamp_batch(std::uint32_t n) { return std::clamp<std::uint32_t>(n, 1, kLargestImageBatch); }

// The photo loop (step 14): the failure of a fatal worker text, else success.
Status photo_loop(AutoTagRuntimeState& state, db::Connection& conn, const std::vector<TagTarget>& kept,
                  ImageTransport& transport, const LabelEmbeddingSet& labels) {
    // Counting goes on from the photos reset_status already took as done, so progress does not
    // fall back to zero.
    std::uint32_t done = status_done(state);
    // Media ids of photos whose suggestions are saved but whose sidecar writes are still to be
    // flushed.
    std::vector<std::int64_t> pending;
    Status outcome;
    std::size_t i = 0;
    while (i < kept.size()) {
        // A stop is looked at here between batches, and a false answer from the interaction pause
        // ends the loop in the same way. Both leave the outcome a success.
        if (state.stop_requested.load()) break;
        if (!wait_for_interaction_pause(state)) break;
        // The end is fixed before the batch runs, because the call may lower the batch size. With
        // 20 photos and size 8 the first batch is 0 to 7; if the size drops to 4 meanwhile, the
        // next one is 8 to 11.
        const std::size_t end = std::min(i + clamp_batch(transport.image_batch_size), kept.size());
        const std::span<const TagTarget> batch(kept.data() + i, end - i);
        PhotoResults results = embed_photo_batch(state, conn, batch, transport, labels);
        transport.image_batch_size = clamp_batch(transport.image_batch_size);
        // All successes of the batch are queued before the results are walked. If the walk breaks
        // off at a fatal failure, successes further on in the batch still reach the final flush.
        for (std::size_t b = 0; b < batch.size(); ++b)
            if (!results[b]) pending.push_back(batch[b].media_id);
        bool leave = false;
        for (std::size_t b = 0; b < batch.size() && !leave; ++b) {
            if (!results[b]) {
                count_processed_photo(state, done);
            } else if (results[b]->starts_with(kFatalWorkerPrefix)) {
                // Only this case makes the loop return an error. The photo gets no failure record
                // here, and the rest of the batch is not counted.
                outcome = err(*results[b]);
                leave = true;
                // Leaving goes straight to the loop condition and so passes over the
                // size-triggered flush; the flush after the outer loop takes what is pending.
                continue;
            } else if (!record_photo_failure(state, conn, batch[b], *results[b])) {
                // When the failure cannot be recorded the scan ends without an error of its own,
                // and this photo is not counted as processed.
                leave = true;
                continue;
            } else {
                // An ordinary failure first flushes the sidecars waiting from earlier successes,
                // then counts as processed like a success.
                if (!pending.empty()) flush_sidecar_writes(state, pending);
                count_processed_photo(state, done);
            }
            if (pending.size() >= kSidecarFlushPending) flush_sidecar_writes(state, pending);
        }
        if (leave) break;
        i = end;
    }
    // Reached after a stop, a fatal failure and a normal end alike, so photos already saved do not
    // lose their sidecar writes.
    if (!pending.empty()) flush_sidecar_writes(state, pending);
    return outcome;
}

Result<WorkerSession> start_scan_worker(AutoTagRuntimeState& state, const ScanSettings& settings) {
    WorkerLaunch launch;
    launch.mode = WorkerMode::Scan;
    launch.python = settings.python;
    launch.model_dir = state.layout.model_dir;
    launch.device = read_model_ready_marker(state.layout, settings.device_variable);
    launch.reply_limit = settings.reply_limit;
    return start_worker_process(state, launch);
}

void add_line(AutoTagStatus& status, const i18n::LocalText& text) {
    if (!status.message || status.message->empty()) {
        status.message = text;
    } else {
        *status.message += "\n";
        *status.message += text;
    }
}

}  // namespace

// Keeps the first occurrence and the order: 7, 3, 7, 5 becomes 7, 3, 5.
std::vector<std::int64_t> without_repeated_ids(const std::vector<std::int64_t>& ids) {
    std::unordered_set<std::int64_t> seen;
    std::vector<std::int64_t> out;
    for (auto id : ids)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

ScanSettings scan_settings_from_environment(const AutoTagLayout& layout) {
    ScanSettings s;
    s.python = layout.interpreter;
    // A value that is not valid UTF-8 is ignored as if the variable were unset.
    if (const char* device = std::getenv(kDeviceVariable); device && is_valid_utf8(device)) s.device_variable = device;
    s.bytes_transport = image_bytes_transport_enabled();
    return s;
}

// Only the exact value "file" selects the file transport. An unset variable or another spelling
// such as "FILE" keeps the byte transport.
bool image_bytes_transport_enabled() {
    const char* value = std::getenv(kTransportVariable);
    return !(value && std::string_view(value) == "file");
}

Result<std::vector<TagTarget>> read_tag_targets(db::Connection& conn, const std::vector<std::int64_t>& ids) {
    // Repeats are removed before the look-up, so an id given twice is asked for once and does not
    // inflate the totals taken from the targets.
    const std::vector<std::int64_t> unique = without_repeated_ids(ids);
    auto photos = store::auto_tags::read_target_photos(conn, unique);
    if (!photos) return err("tag_targets_read_failed: " + photos.error().message);
    std::vector<TagTarget> targets;
    targets.reserve(photos->size());
    for (const auto& p : *photos)
        targets.push_back(TagTarget{join_path(p.folder, p.file_name), p.media_id, p.size, p.mtime_ns, p.mtime_precise});
    return targets;
}

ScanSelection filter_done_photos(db::Connection& conn, const std::vector<TagTarget>& targets) {
    ScanSelection selection;
    for (const auto& t : targets) {
        // The stored result is checked first because it needs no disk access. Photos dropped here
        // are not counted in the selection; HTML pages are, since the final message mentions them.
        if (done_already(conn, t)) continue;
        if (known_html_page(conn, t)) {
            selection.not_image = saturating_increment(selection.not_image);
            continue;
        }
        selection.kept.push_back(t);
    }
    return selection;
}

// Prepares in a fixed order: targets, selection, worker, ready line, label embeddings, photos.
// Error returns may leave the worker running, which is why run_auto_tag_scan ends the process
// whatever comes back.
Status auto_tag_scan_job(AutoTagRuntimeState& state, const std::vector<std::int64_t>& ids,
                         const ScanSettings& settings) {
    if (state.stop_requested.load()) return {};
    auto conn = db::open_library_db(data_paths(state.layout.data_dir).library_db);
    if (!conn) return err("photo_library_open_failed: " + conn.error().display());
    auto targets = read_tag_targets(*conn, ids);
    if (!targets) return err(targets.error());
    const ScanSelection selection = filter_done_photos(*conn, *targets);
    reset_status(state, targets->size(), selection);
    // With nothing to analyse no worker is started, so the model is not loaded just to find an
    // empty queue.
    if (selection.kept.empty()) return {};

    auto session = start_scan_worker(state, settings);
    if (!session) return err(session.error());
    auto ready_line = read_worker_json_line(state, session->lines, session->reply_limit);
    if (!ready_line) return err(ready_line.error());
    auto ready = check_worker_ready(*ready_line);
    if (!ready) return err(ready.error());
    show_ready_device(state, ready->device);
    std::string device = ready->device.value_or("cpu");
    // Taken from the ready line and handed to the label request first; the value it holds after
    // that call is the starting size for the photos.
    std::uint32_t batch_size = ready->batch_size;

    auto labels = request_label_embeddings(state, *session, device, batch_size);
    if (!labels) return err(labels.error());

    ImageTransport transport;
    transport.session = &*session;
    transport.image_batch_size = batch_size;
    transport.bytes_batches = settings.bytes_transport;
    if (!transport.bytes_batches) {
        // There is a single preview path, so photos must go one at a time; a second one in the
        // same batch would need the same file.
        transport.image_batch_size = 1;
        const std::string working = join_path(state.layout.folder, "working");
        std::error_code ec;
        std::filesystem::create_directories(working, ec);
        if (ec) return err("temporary_directory_create_failed: " + ec.message());
        // The process id separates running processes and the counter separates sessions within
        // one, for example preview-4120-0.jpg followed by preview-4120-1.jpg.
        transport.preview_path = join_path(working, "preview-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(g_preview_counter.fetch_add(1)) + ".jpg");
    }

    const Status loop = photo_loop(state, *conn, selection.kept, transport, *labels);
    // Removed before the loop's outcome is examined, so a fatal failure does not leave the file
    // behind. A removal error does not change the scan result.
    if (transport.preview_path) {
        std::error_code ignored;
        std::filesystem::remove(*transport.preview_path, ignored);
    }
    // The loop fails only on a fatal worker text, after which the worker has been ended:
    // nothing is left to shut down, and its failure is what the user needs to see.
    if (!loop) return loop;

    // After a stop no shutdown request is sent, but the exit is still awaited. Running out of time
    // is an error only if no stop was requested by then.
    if (!state.stop_requested.load()) (void)send_worker_request(*session, {{"type", "shutdown"}});
    const auto exited = wait_current_process_exit(state, kScanExitLimit);
    if (exited || state.stop_requested.load()) return {};
    return err("python_worker_shutdown_timeout. Log: " + session->log_path);
}

// The first matching case gives the main message: stopped, then a setup error, then failed photos,
// then skipped photos or sidecar warnings (w). With 2 failed, 1 skipped and w at 3, the main line
// tells of failures and skips, and a second line gives the 3 sidecar warnings.
std::string scan_summary_message(AutoTagStatus& status, std::uint64_t w, bool stopped, const Status& result) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    const std::uint32_t s = status.skipped;
    i18n::LocalText message;
    if (stopped) {
        message = i18n::LocalText::of("autoTags.scanStopped");
    } else if (!result) {
        message = localized_auto_tag_setup_error(result.error());
        // An error before any photo failed still shows as one failure. The sidecar line below
        // tests this count, so it is added in this case too when w is above 0.
        if (status.failed == 0) status.failed = 1;
    } else if (status.failed > 0) {
        message = s > 0 ? i18n::LocalText::of("autoTags.scanFailuresAndSkipped",
                                              {{"failed", n(status.failed)}, {"skipped", n(s)}})
                        : i18n::LocalText::of("autoTags.scanFailures", {{"count", n(status.failed)}});
    } else if (w == 0) {
        message = s > 0 ? i18n::LocalText::of("autoTags.scanSkipped", {{"count", n(s)}})
                        : i18n::LocalText::of("autoTags.scanComplete");
    } else {
        message = s > 0 ? i18n::LocalText::of("autoTags.scanSkippedAndSidecarWarning",
                                              {{"skipped", n(s)}, {"count", n(w)}})
                        : i18n::LocalText::of("autoTags.sidecarWarning", {{"count", n(w)}});
    }
    status.message = message;
    // Without failures a finished scan already has the sidecar warning in its main message; the
    // failed count keeps it from appearing twice.
    if (w > 0 && status.failed > 0) add_line(status, i18n::LocalText::of("autoTags.sidecarWarning", {{"count", n(w)}}));
    if (status.not_image > 0)
        add_line(status, i18n::LocalText::of("autoTags.notImagesSkipped", {{"count", n(status.not_image)}}));
    return status.message->text();
}

void run_auto_tag_scan(AutoTagRuntimeState& state, const std::vector<std::int64_t>& ids, const ScanSettings& settings) {
    const Status result = auto_tag_scan_job(state, ids, settings);
    // Comes before the status is changed, so the view does not show the scan as finished ahead of
    // this call. It also covers the job's early returns.
    end_current_process(state);
    auto status = state.status.lock();
    if (status.poisoned()) return;
    status->running = false;
    status->queued = false;
    status->current_file.reset();
    (void)scan_summary_message(*status, state.sidecar_failures.load(), state.stop_requested.load(), result);
}

}  // namespace kestil::tags
