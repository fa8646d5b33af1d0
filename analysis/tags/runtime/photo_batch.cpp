// One batch of photos through the worker: preparation, the failure diagnosis, the request, the
// reply check and the hand-over to the tag selection.
#include "analysis/tags/runtime/photo_batch.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "analysis/tags/image_results.h"
#include "analysis/tags/pinned_model.h"
#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/runtime/interaction_pause.h"
#include "analysis/tags/runtime/tag_saving.h"
#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_requests.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/stored_embeddings.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "media/imaging/file_read.h"
#include "media/imaging/render_media.h"
#include "platform/os_error.h"
#include "platform/process/pipe_io.h"
#include "platform/unique_fd.h"

namespace kestil::tags {

namespace {

using json = nlohmann::json;

// A batch runs in three passes over one list of entries. The first settles photos that fail early,
// sets aside those with a stored embedding and renders previews for the rest; the second sends
// these to the worker as one request and saves the tags from its reply; the third saves tags from
// the stored embeddings. Results keep the order of the photos, and an empty one means success. A
// failure of the request or of the whole reply becomes the result of every queued photo, while
// other failures stay with their own photo.
constexpr const char* kPhotoMissing = "photo_file_missing";
constexpr const char* kChangedAfterIndexing = "source_file_changed_after_indexing";
constexpr const char* kBatchSizeInvalid = "python_worker_image_batch_size_invalid";
constexpr std::size_t kHeadBytes = 64;

// One photo's working entry.
struct Entry {
    // Kept for the saving step and for the diagnosis, which both compare against the file as it
    // was before rendering.
    FileIdentity first;                       // the first identity read
    std::optional<std::vector<float>> stored;  // an earlier scan's embedding
    // Tells a photo that has succeeded from one still open, as result is empty in both cases.
    bool decided = false;
    std::optional<std::string> result;
};

void decide(Entry& e, std::optional<std::string> result) {
    e.decided = true;
    e.result = std::move(result);
}

void show_progress(AutoTagRuntimeState& state, const TagTarget& target) {
    std::string name = file_name(target.path);
    // A path without a last component is shown whole rather than as a blank name.
    if (name.empty()) name = target.path;
    auto status = state.status.lock();
    if (status.poisoned()) return;
    status->message = i18n::LocalText::of("autoTags.scanningPhoto", {{"filename", name}});
    status->current_file = std::move(name);
}

// An identity read during the diagnosis: the same file as at first, and still the indexed one.
std::optional<std::string> recheck(const TagTarget& target, const FileIdentity& first, std::string_view error) {
    auto again = photo_file_identity(target.path);
    if (!again) {
        // A vanished file is reported as missing. Any other identity error says less than the
        // rendering error, so that one is passed on.
        if (again.error() == kPhotoMissing) return again.error();
        return "photo_preview_create_failed: " + std::string(error);
    }
    // Both comparisons are needed: the first catches a change since this batch began, the second a
    // difference from what the index holds.
    if (!(*again == first) || !identity_matches(*again, target)) return std::string(kChangedAfterIndexing);
    return std::nullopt;
}

// Up to the first 64 bytes, under the background permit. Only a regular file is opened, so a
// FIFO under a photo's name cannot hang the scan; the error is the system's number, 0 for a
// file refused for its type.
Result<std::vector<std::uint8_t>, int> read_head(const std::string& path) {
    // Held until the function returns, so it covers the reads as well as the opening.
    const auto permit = media::acquire_disk_permit(path, media::ReadClass::background);
    auto opened = imaging::open_media_for_reading(path);
    if (!opened) return err(opened.error().os_error);
    const platform::UniqueFd& fd = opened->fd;
    std::vector<std::uint8_t> head(kHeadBytes);
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until 64 are there or the file
    // ends; a 10-byte file gives a head of 10.
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0) {
            // An interrupted call has read nothing and is simply repeated.
            if (errno == EINTR) continue;
            return err(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

bool is_stop_text(std::string_view t) { return t == kScanCancelled || t == kOperationCancelled; }

// The preview bytes as they go over the wire.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    // This is a view without a copy, so the byte vector must outlive its use.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Status write_preview_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The same path serves one preview after another, so the old content is cut off first;
    // otherwise a shorter image would keep the tail of a longer one. Mode 0600 keeps a newly
    // created file to its owner.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return err("temporary_image_create_failed: " + platform::os_error_text(errno));
    if (auto written = platform::write_all(fd.get(), as_text(bytes)); !written)
        return err("temporary_image_write_failed: " + written.error());
    return {};
}

// Sends the queued previews; the error becomes every queued photo's result.
Status send_previews(AutoTagRuntimeState& state, ImageTransport& transport,
                     const std::vector<std::vector<std::uint8_t>>& previews) {
    // Rendering may have taken a while, so the pause and the stop are tested once more before the
    // worker is given work.
    if (!wait_for_interaction_pause(state)) return err(kScanCancelled);
    const std::size_t k = previews.size();
    // A batch size of 0 counts as 1, so a single photo can still go through.
    if (k > std::max<std::uint32_t>(transport.image_batch_size, 1)) return err(kBatchSizeInvalid);
    WorkerSession& session = *transport.session;
    if (transport.bytes_batches) {
        // Sizes are checked before anything is written, so a batch over the limits leaves the
        // worker's input untouched.
        std::size_t total = 0;
        for (const auto& p : previews) {
            if (p.empty() || p.size() > kMaxPreviewBytes) return err(kBatchSizeInvalid);
            total += p.size();
        }
        if (k > kLargestImageBatch || total > kMaxImageBatchBytes) return err(kBatchSizeInvalid);
        std::vector<std::string_view> images;
        // The views point into previews, which the caller keeps until the request has been sent.
        for (const auto& p : previews) images.push_back(as_text(p));
        return send_image_batch(session, images);
    }
    // The request by file names one path, so it can carry one image at most. The caller does not
    // send an empty batch, which makes front() valid below.
    if (k >= 2) return err("file_image_transport_requires_single_image");
    if (!transport.preview_path) return err("temporary_image_path_missing");
    if (auto written = write_preview_file(*transport.preview_path, previews.front()); !written) return written;
    return send_worker_request(session, {{"path", *transport.preview_path}, {"type", "image"}});
}

// The reply as one outcome per queued preview, or the batch's error.
Result<std::vector<ImageOutcome>> read_reply(AutoTagRuntimeState& state, ImageTransport& transport, std::size_t k) {
    auto reply = read_worker_json_line(state, transport.session->lines, transport.session->reply_limit);
    if (!reply) {
        const std::string& t = reply.error();
        // A stop that interrupted the read is no fault of the worker, so its text is passed on
        // without the fatal prefix and no process is ended here.
        if (state.stop_requested.load() && is_stop_text(t)) return err(t);
        // After a failed read it is unknown where the next reply begins, so the process is ended
        // rather than reused.
        end_current_process(state);
        return err(fatal_worker_error(t));
    }
    const json& r = *reply;
    // Fetching the member as a json value avoids the exception that a typed read would throw if
    // "type" were a number, and a reply that is no object gets a null type.
    const json type = r.is_object() ? r.value("type", json()) : json();
    // This older reply form carries one embedding and no index, so it is accepted for a single
    // preview only.
    if (k == 1 && type == "image") {
        if (!r.contains("embedding")) return err(kImageEmbeddingMissing);
        auto values = read_number_list(r["embedding"]);
        if (!values) return err("image_embedding_format_invalid");
        std::vector<ImageOutcome> one;
        one.emplace_back(std::move(*values));
        return one;
    }
    if (type == "images") {
        // A worker on the CPU takes one image at a time from now on, whatever else the reply says.
        if (r.value("device", json()) == "cpu") transport.image_batch_size = 1;
        return read_image_batch_reply(r, k);
    }
    // Only a real boolean true counts here; a text or the number 1 falls through to the ordinary
    // error, which leaves the worker running.
    if (r.is_object() && r.value("fatal", json()) == true) {
        end_current_process(state);
        return err(fatal_worker_error(worker_reply_error(r, "image_embedding_failed")));
    }
    return err(worker_reply_error(r, "image_embedding_failed"));
}

}  // namespace

Result<std::vector<std::uint8_t>> render_tag_preview(const std::string& path) {
    auto jpeg = imaging::render_media_jpeg(path, kPreviewLongSide, media::ReadClass::background);
    if (!jpeg) return err(jpeg.error().text());
    return std::move(jpeg).value();
}

std::string fatal_worker_error(std::string_view text) { return kFatalWorkerPrefix + std::string(text); }

// Works out why rendering failed, with the most specific cause first: file gone, file changed,
// content that is no photo, and last the rendering error itself.
std::string diagnose_preview_failure(const TagTarget& target, const FileIdentity& first, std::string_view error) {
    if (auto changed = recheck(target, first, error)) return *changed;
    auto head = read_head(target.path);
    if (!head) {
        // The file can still vanish between the identity check and the opening, and then gets the
        // same text as in the check.
        if (head.error() == ENOENT) return kPhotoMissing;
        return "photo_preview_create_failed: " + std::string(error);
    }
    // Checked again after the read, because the head may belong to a file put in place in between,
    // and a verdict on its content would then concern the wrong file.
    if (auto changed = recheck(target, first, error)) return *changed;
    if (auto kind = photo_not_image(*head)) return std::string(photo_not_image_text(*kind));
    return "photo_preview_create_failed: " + std::string(error);
}

// Expects the caller to keep the batch within the transport's limits: one preview too many fails
// every queued photo with the batch size error.
PhotoResults embed_photo_batch(AutoTagRuntimeState& state, db::Connection& conn, std::span<const TagTarget> photos,
                               ImageTransport& transport, const LabelEmbeddingSet& labels) {
    std::vector<Entry> entries(photos.size());
    std::vector<std::size_t> queued;  // indexes of the photos whose previews go to the worker
    std::vector<std::vector<std::uint8_t>> previews;

    for (std::size_t i = 0; i < photos.size(); ++i) {
        const TagTarget& photo = photos[i];
        Entry& e = entries[i];
        // Photos not yet looked at are marked cancelled one by one, so the results still have one
        // entry per photo.
        if (state.stop_requested.load()) {
            decide(e, kScanCancelled);
            continue;
        }
        show_progress(state, photo);
        auto first = photo_file_identity(photo.path);
        if (!first) {
            decide(e, first.error());
            continue;
        }
        // Tested before the cache is asked, so a stored embedding is not used for a file that has
        // changed since it was indexed.
        if (!identity_matches(*first, photo)) {
            decide(e, kChangedAfterIndexing);
            continue;
        }
        e.first = *first;
        auto stored = cached_image_embedding(conn, photo.media_id, kModelKey, std::nullopt);
        if (!stored) {
            decide(e, "analysis_cache_read_failed: " + stored.error().display());
            continue;
        }
        if (*stored) {
            e.stored = std::move(**stored);
            // Left undecided on purpose: the last loop saves its tags, and no preview or worker is
            // needed.
            continue;
        }
        // Asked before rendering and again after it, as these are the costly steps the user would
        // notice.
        if (!wait_for_interaction_pause(state)) {
            decide(e, kScanCancelled);
            continue;
        }
        auto preview = transport.preview(photo.path);
        if (!preview) {
            decide(e, diagnose_preview_failure(photo, e.first, preview.error()));
            continue;
        }
        if (preview->empty() || preview->size() > kMaxPreviewBytes) {
            decide(e, "photo_preview_size_invalid");
            continue;
        }
        if (!wait_for_interaction_pause(state)) {
            decide(e, kScanCancelled);
            continue;
        }
        // Both lists grow together, so position q in previews belongs to photo queued[q]. If
        // photos 0 and 2 are queued, reply 1 belongs to photo 2.
        queued.push_back(i);
        previews.push_back(std::move(preview).value());
    }

    if (!queued.empty()) {
        // Starts as an error only because a value is needed before the branches; each of them
        // replaces it.
        Result<std::vector<ImageOutcome>> outcomes = err(std::string());
        if (auto sent = send_previews(state, transport, previews); !sent) {
            outcomes = err(sent.error());
        } else {
            outcomes = read_reply(state, transport, queued.size());
        }
        for (std::size_t q = 0; q < queued.size(); ++q) {
            Entry& e = entries[queued[q]];
            // No reply could be used for the batch, so each queued photo gets the same text.
            if (!outcomes) {
                decide(e, outcomes.error());
                continue;
            }
            ImageOutcome& outcome = (*outcomes)[q];
            // One image can fail inside a good reply, and its neighbours are still saved.
            if (!outcome) {
                decide(e, outcome.error());
                continue;
            }
            // The first identity goes along, not a fresh one, since the embedding describes the
            // file as it was then.
            auto saved = select_and_save_tag_candidates(state, conn, photos[queued[q]], e.first, *outcome, labels);
            decide(e, saved ? std::nullopt : std::optional<std::string>(saved.error()));
        }
    }
    for (std::size_t i = 0; i < photos.size(); ++i) {
        Entry& e = entries[i];
        // Skips what the loops above have settled; what remains has a stored embedding.
        if (e.decided || !e.stored) continue;
        auto saved = select_and_save_tag_candidates(state, conn, photos[i], e.first, *e.stored, labels);
        decide(e, saved ? std::nullopt : std::optional<std::string>(saved.error()));
    }

    PhotoResults results;
    results.reserve(entries.size());
    // Every entry is decided by now, so an empty result does mean that the tags were saved.
    for (auto& e : entries) results.push_back(std::move(e.result));
    return results;
}

}  // namespace kestil::tags
