// Admission, the query worker and the status of a semantic search.
#include "analysis/tags/runtime/query_search.h"

#include "analysis/tags/image_results.h"
#include "analysis/tags/pinned_model.h"
#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/runtime/tag_target.h"
#include "analysis/tags/runtime/worker_device.h"
#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_requests.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "common/i18n.h"

namespace kestil::tags {

namespace {

using json = nlohmann::json;

// False for a reply that is not an object, and for a type that is missing or not a string. The
// string check comes before the read because the JSON library throws when asked for a string from
// a value of another kind.
bool has_type(const json& reply, std::string_view type) {
    if (!reply.is_object()) return false;
    auto it = reply.find("type");
    return it != reply.end() && it->is_string() && it->get<std::string>() == type;
}

// The embedding of a "query_embedding" reply.
Result<std::vector<float>> query_embedding_of(const json& reply) {
    // A reply of another type is turned into an error text before the embedding is looked at.
    // After that, an absent list and a list that cannot be read as numbers get separate texts, so
    // the two cases can be told apart.
    if (!has_type(reply, "query_embedding")) return err(worker_reply_error(reply, "query_model_processing_failed"));
    if (!reply.contains("embedding")) return err("query_embedding_missing");
    auto values = read_number_list(reply.at("embedding"));
    if (!values) return err("query_embedding_format_invalid");
    return std::move(*values);
}

// A worker announcing another model revision is refused, as is one announcing none: its vectors
// would not be comparable with those stored under the pinned model.
bool ready_line_accepted(const json& reply) {
    if (!has_type(reply, "ready")) return false;
    auto it = reply.find("revision");
    return it != reply.end() && it->is_string() && it->get<std::string>() == kModelRevision;
}

// What the status tells of the latest scan. A search borrows the status while it runs and gives
// this back when it ends: its outcome is its reply, never a line of the tagging view.
struct ScanSummary {
    std::uint32_t done = 0, total = 0, failed = 0, skipped = 0, not_image = 0;
    std::optional<i18n::LocalText> message;

    // The values are matched to the fields by position, so this list must keep the order of the
    // declarations above. Swapping two counters would still compile.
    static ScanSummary of(const AutoTagStatus& s) { return {s.done, s.total, s.failed, s.skipped, s.not_image, s.message}; }
    void restore(AutoTagStatus& s) const {
        s.done = done;
        s.total = total;
        s.failed = failed;
        s.skipped = skipped;
        s.not_image = not_image;
        s.message = message;
    }
};

}  // namespace

// Runs one whole conversation with a worker: ready line, query, embedding, shutdown, stopped line,
// exit code. Several failures return while the process may still be running. The caller must then
// call end_current_process, as with_query_embedding does for a failed result.
Result<std::vector<float>> semantic_search_query_worker(AutoTagRuntimeState& state, std::string_view query,
                                                        const ScanSettings& settings) {
    WorkerLaunch launch;
    launch.mode = WorkerMode::Scan;
    launch.python = settings.python;
    launch.model_dir = state.layout.model_dir;
    launch.device = read_model_ready_marker(state.layout, settings.device_variable);
    launch.reply_limit = settings.reply_limit;
    launch.launch_failed = kSearchWorkerLaunchFailed;
    auto session = start_worker_process(state, launch);
    if (!session) return err(session.error());

    auto ready = read_worker_json_line(state, session->lines, session->reply_limit);
    if (!ready) {
        end_current_process(state);
        return err(ready.error());
    }
    // Nothing is sent before the ready line is accepted, so a worker with the wrong revision never
    // receives the query.
    if (!ready_line_accepted(*ready)) {
        end_current_process(state);
        return err(worker_reply_error(*ready, "semantic_search_model_startup_check_failed"));
    }
    if (auto sent = send_worker_request(*session, {{"query", std::string(query)}, {"type", "query"}}); !sent)
        return err(sent.error());
    auto reply = read_worker_json_line(state, session->lines, session->reply_limit);
    if (!reply) {
        end_current_process(state);
        return err(reply.error());
    }
    auto embedding = query_embedding_of(*reply);
    if (!embedding) return err(embedding.error());

    // The embedding is already in hand here, but it is returned only after an orderly end. A
    // missing "stopped" reply, a timeout or an exit code such as 1 turns the search into a
    // failure.
    if (auto sent = send_worker_request(*session, {{"type", "shutdown"}}); !sent) return err(sent.error());
    auto stopped = read_worker_json_line(state, session->lines, kSearchShutdownReplyLimit);
    if (!stopped) return err(stopped.error());
    if (!has_type(*stopped, "stopped")) return err(worker_reply_error(*stopped, "semantic_search_worker_shutdown_failed"));
    const auto code = wait_current_process_exit(state, kSearchExitLimit);
    if (!code) return err("semantic_search_worker_shutdown_failed");
    if (*code != 0) return err("semantic_search_worker_exit_failed");
    return embedding;
}

RuntimeQueryEmbeddings::RuntimeQueryEmbeddings(std::shared_ptr<AutoTagRuntimeState> state,
                                               std::function<ScanSettings()> settings)
    : state_(std::move(state)), settings_(std::move(settings)) {}

std::string RuntimeQueryEmbeddings::model_key() const { return std::string(kModelKey); }

// Holds the work guard from admission until the status has been given back, so scoring also counts
// as running work. The scorer is called only with an embedding, and its own error takes the same
// path as a worker error.
Result<std::vector<SemanticSearchHit>> RuntimeQueryEmbeddings::with_query_embedding(std::string_view query,
                                                                                   const QueryScorer& score) {
    AutoTagRuntimeState& state = *state_;
    // Declared outside the callbacks so that the guard taken in the second one lives on after
    // admission returns.
    std::optional<AutoTagWorkGuard> work;
    ScanSummary latest_scan;
    auto refusal = admit_auto_tag_work(
        state,
        [&latest_scan](AutoTagStatus& s) {
            if (s.preparing || s.running) return AdmissionDecision::refuse(i18n::tr("autoTags.searchBusy"));
            if (!s.ready) return AdmissionDecision::refuse(i18n::tr("autoTags.searchModelRequired"));
            // The copy has to be made before the counters are zeroed below, otherwise the restore
            // at the end would bring back zeros.
            latest_scan = ScanSummary::of(s);
            s.running = true;
            s.done = s.total = s.failed = s.skipped = s.not_image = 0;
            s.message = i18n::LocalText::of("autoTags.searchLoadingModel");
            return AdmissionDecision::admit();
        },
        [&] {
            // Clears a stop left over from earlier work, which would otherwise still be set while
            // this search runs.
            state.stop_requested.store(false);
            work.emplace(acquire_auto_tag_work(state_));
        });
    if (refusal) return err(std::move(*refusal));

    Result<std::vector<SemanticSearchHit>> hits = err(std::string());
    auto embedding = semantic_search_query_worker(state, query, settings_());
    hits = embedding ? score(*embedding) : Result<std::vector<SemanticSearchHit>>(err(embedding.error()));

    std::optional<i18n::LocalText> failure;
    if (!hits) {
        // The raw error is replaced by its localized text for the reply. Ending the process here
        // covers the early returns of the query worker that leave it running.
        failure = localized_auto_tag_setup_error(hits.error());
        end_current_process(state);
    }
    {
        // Done after success and failure alike, and before the guard is released. With a poisoned
        // lock the status stays as it is, but the guard is still released and the result returned.
        auto status = state.status.lock();
        if (!status.poisoned()) {
            status->running = false;
            latest_scan.restore(*status);
        }
    }
    work.reset();
    if (failure) return err(failure->text());
    return hits;
}

// Compares the file on disk with the size and modification time carried by the hit. A file whose
// identity cannot be read counts as changed.
bool RuntimeQueryEmbeddings::file_unchanged(const SemanticSearchHit& hit) {
    auto now = photo_file_identity(hit.path);
    return now && identity_matches(*now, hit.size, hit.mtime_ns, hit.mtime_precise);
}

}  // namespace kestil::tags
