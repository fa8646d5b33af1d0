// The ready check and the label embeddings of a scan worker.
#include "analysis/tags/runtime/scan_worker_start.h"

#include "analysis/tags/builtin_catalogue.h"
#include "analysis/tags/image_results.h"
#include "analysis/tags/label_prompts.h"
#include "analysis/tags/pinned_model.h"
#include "analysis/tags/runtime/photo_batch.h"
#include "analysis/tags/runtime/text_embedding_cache.h"
#include "analysis/tags/runtime/worker_lines.h"
#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_requests.h"
#include "library/store/auto_tags/auto_tag_rows.h"

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace {

using json = nlohmann::json;
using Vectors = std::vector<std::vector<float>>;

// Brings a new worker from its ready line to a checked set of label embeddings, settling the
// device and the images per request on the way. The ready check yields both values; the labels
// exchange takes them by reference and may overwrite them from the labels reply. The vectors
// arrive inside that reply or through the cache file it names, and both ways end in the same
// count, length and content checks. Text members are read as optionals, so a missing or mistyped
// one compares unequal to the expected text instead of throwing.
std::optional<std::string> text_member(const json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool is_labels_reply(const json& reply) { return text_member(reply, "type") == "labels"; }

// "embeddings" as an array of number arrays.
std::optional<Vectors> embeddings_member(const json& reply) {
    // `at` throws when the member is absent, so the caller tests `contains` first.
    const json& e = reply.at("embeddings");
    if (!e.is_array()) return std::nullopt;
    Vectors out;
    out.reserve(e.size());
    for (const auto& item : e) {
        // One unreadable item rejects the whole array; skipping it would shift the later vectors
        // against their labels.
        auto values = read_number_list(item);
        if (!values) return std::nullopt;
        out.push_back(std::move(*values));
    }
    return out;
}

// One reply: the vectors it carries or names. `rebuilt` tells the second
// reply, whose failures end the session with their own texts.
Result<Vectors> vectors_of(const json& reply, const std::string& cache_path, std::uint64_t count, bool rebuilt) {
    // An "embeddings" member decides the path: when it is malformed the reply fails, even if it
    // also names a cache key.
    if (reply.contains("embeddings")) {
        auto vectors = embeddings_member(reply);
        if (!vectors)
            return err(rebuilt ? "rebuilt_tag_candidate_embedding_format_invalid" : "tag_candidate_embedding_format_invalid");
        return std::move(*vectors);
    }
    auto key = text_member(reply, "cache_key");
    if (!key) return err(rebuilt ? "rebuilt_tag_candidate_cache_key_missing" : "tag_candidate_cache_key_missing");
    return read_text_embedding_cache(cache_path, *key, count);
}

void show_device(AutoTagRuntimeState& state, const std::string& device) {
    auto status = state.status.lock();
    // A poisoned status lock costs only the display; the exchange goes on with the caller's own
    // `device`.
    if (!status.poisoned()) status->device = device;
}

}  // namespace

std::uint32_t image_batch_size_for(std::string_view device, const std::optional<std::string>& protocol,
                                   std::uint64_t worker_batch) {
    // An absent protocol compares unequal to the constant, so it also gives 1.
    if (device == "cpu" || protocol != kImageBatchProtocol) return 1;
    if (worker_batch == 0) return 1;
    // The limit is applied before narrowing: 32 becomes 8, and a number above 32 bits cannot wrap
    // to 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(worker_batch, kLargestImageBatch));
}

Result<WorkerReady> check_worker_ready(const json& reply) {
    if (text_member(reply, "type") != "ready" || text_member(reply, "revision") != kModelRevision)
        return err(worker_reply_error(reply, "model_startup_check_failed"));
    WorkerReady ready;
    ready.device = text_member(reply, "device");
    const std::uint64_t worker_batch = non_negative_integer(reply, "image_batch_size").value_or(1);
    // A reply without a device is sized as a CPU worker, one image per request, while
    // `ready.device` stays empty so that the caller can still tell.
    ready.batch_size = image_batch_size_for(ready.device.value_or("cpu"), text_member(reply, "batch_protocol"),
                                            worker_batch);
    return ready;
}

json labels_request(const std::vector<std::string>& labels, const std::string& cache_path, bool rebuild) {
    json request = {{"type", "labels"},
                    {"labels", labels},
                    {"cache_path", cache_path},
                    {"model_revision", kModelRevision},
                    {"vocab_rev", kVocabularyRevision},
                    {"vocab_hash", vocabulary_hash(concept_catalogue_text())},
                    {"locale", kPromptLocale},
                    {"prompt_version", kPromptVersion}};
    // The member exists only in the second request; the first one omits it rather than sending
    // false.
    if (rebuild) request["force_rebuild"] = true;
    return request;
}

Result<LabelEmbeddingSet> request_label_embeddings(AutoTagRuntimeState& state, WorkerSession& session,
                                                   std::string& device, std::uint32_t& batch_size) {
    const std::vector<std::string> labels = build_label_prompts(concept_catalogue().concepts);
    // The path comes from the device known before the reply. A device named in the reply does not
    // change it, so both requests and both reads use the same file.
    const std::string cache_path = text_embedding_cache_path(state.layout, device);

    if (auto sent = send_worker_request(session, labels_request(labels, cache_path, false)); !sent) return err(sent.error());
    auto reply = read_worker_json_line(state, session.lines, session.reply_limit);
    if (!reply) return err(reply.error());
    if (!is_labels_reply(*reply)) return err(worker_reply_error(*reply, "tag_candidate_embedding_failed"));
    if (auto said = text_member(*reply, "device")) device = *said;
    show_device(state, device);
    // The batch size can only fall here: a reply that moves from the CPU to another device leaves
    // it as it was.
    if (device == "cpu") batch_size = 1;

    auto vectors = vectors_of(*reply, cache_path, labels.size(), false);
    // Only a cache file that was named but could not be used earns a rebuild. Malformed
    // "embeddings" or a missing key end the exchange at once, as asking for a new file would not
    // answer them.
    const bool cache_read_failed = !vectors && !reply->contains("embeddings") && text_member(*reply, "cache_key");
    if (!vectors && !cache_read_failed) return err(vectors.error());
    if (!vectors) {
        // A missing or stale cache file: the worker writes it once more, and that is final.
        if (auto sent = send_worker_request(session, labels_request(labels, cache_path, true)); !sent)
            return err(sent.error());
        auto again = read_worker_json_line(state, session.lines, session.reply_limit);
        if (!again) return err(again.error());
        if (!is_labels_reply(*again)) return err(worker_reply_error(*again, "tag_candidate_embedding_rebuild_failed"));
        // The last argument changes only the texts for a bad format or a missing key; a second
        // cache read failure keeps the reader's text and is returned.
        vectors = vectors_of(*again, cache_path, labels.size(), true);
        if (!vectors) return err(vectors.error());
    }

    // The cache reader has already held its vectors to this count and length, but vectors sent in
    // the reply have passed neither test until here.
    if (vectors->size() != labels.size()) return err("tag_candidate_embedding_dimension_invalid");
    for (const auto& v : *vectors)
        if (v.size() != kEmbeddingValues) return err("tag_candidate_embedding_dimension_invalid");
    auto checked = check_label_embeddings(*vectors);
    if (!checked) return err("tag_candidate_embedding_validation_failed: " + checked.error().display());
    return std::move(checked).value();
}

}  // namespace kestil::tags
