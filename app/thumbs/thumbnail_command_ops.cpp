// Thumbnail command bodies.
#include "app/thumbs/thumbnail_command_ops.h"

#include "common/channel.h"
#include "common/i18n.h"
#include "common/json_writer.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {
namespace {

// Carries out the thumbnail commands against the runtime it is given and turns each outcome into a
// JSON or error reply. Prioritizing, throttling and retrying call into the thumbnail code
// directly, while the two cache clears send a message to the scanner and block until its answer
// arrives. Bursts of prioritize and throttle requests are told apart by generation counters shared
// between calls.
shell::CommandReply error_text(std::string text) { return shell::CommandReply::error(std::move(text)); }

}  // namespace

shell::CommandReply prioritize_reply(ThumbnailRuntime& rt, std::span<const std::int64_t> ids) {
    // fetch_add returns the old value, so the 1 is added again to get this request's own number: a
    // counter at 4 gives generation 5. Once a later request raises it to 6, the 5 is no longer the
    // newest.
    const std::uint64_t generation = rt.prioritize_generation->fetch_add(1) + 1;
    if (auto r = rt.builder->prioritize_thumbnails(ids, *rt.prioritize_generation, generation); !r)
        return error_text("prioritize failed: " + r.error());
    return shell::CommandReply::json("null");
}

shell::CommandReply set_interactive_throttle_reply(ThumbnailRuntime& rt, bool active) {
    // Checked before the counter moves, so a refused request does not outdate an earlier one.
    if (!rt.throttle->interactive_throttle_enabled) return error_text(kInteractiveThrottleDisabled);
    const std::uint64_t generation = rt.throttle_generation->fetch_add(1) + 1;
    if (auto r = thumbs::apply_interactive_throttle(*rt.throttle, rt.builder->core(), active, *rt.throttle_generation,
                                                    generation);
        !r)
        return error_text(r.error());
    return shell::CommandReply::json("null");
}

shell::CommandReply clear_thumbnail_cache_reply(ThumbnailRuntime& rt, const std::atomic<bool>& accepting_work) {
    // The check comes before anything is sent, because the wait below has no time limit.
    if (!accepting_work.load()) return error_text(i18n::tr("app.shutdown_in_progress"));
    if (!rt.scanner.clear_all) return error_text(kClosedChannelText);
    auto [tx, rx] = make_channel<thumbs::ClearAllReply>();
    // The sending end moves into the message, so none is kept here; if it is dropped unanswered,
    // recv fails instead of waiting on.
    if (auto sent = rt.scanner.clear_all(std::move(tx)); !sent) return error_text(sent.error());
    auto reply = rx.recv();
    if (!reply) return error_text(kClosedReplyText);
    // The outer result tells whether an answer arrived, the inner one whether the clearing itself
    // worked.
    if (!*reply) return error_text(reply->error());
    return shell::CommandReply::json(std::to_string(reply->value()));
}

shell::CommandReply refresh_folder_thumbnails_reply(ThumbnailRuntime& rt, const std::atomic<bool>& accepting_work,
                                                    std::int64_t folder_id) {
    if (!accepting_work.load()) return error_text(i18n::tr("app.shutdown_in_progress"));
    if (!rt.scanner.clear_folder) return error_text(kClosedChannelText);
    auto [tx, rx] = make_channel<thumbs::ClearFolderReply>();
    if (auto sent = rt.scanner.clear_folder(folder_id, std::move(tx)); !sent) return error_text(sent.error());
    // Blocks the calling thread until the scanner has answered or the reply channel is closed.
    auto reply = rx.recv();
    if (!reply) return error_text(kClosedReplyText);
    if (!*reply) return error_text(reply->error());
    JsonWriter w;
    w.begin_object()
        .field("count", reply->value().count)
        .field("pause_requested", reply->value().pause_requested)
        .end_object();
    return shell::CommandReply::json(w.take());
}

shell::CommandReply retry_failed_video_thumbnails_reply(ThumbnailRuntime& rt) {
    auto queued = thumbs::retry_failed_videos(rt.builder->core());
    if (!queued) return error_text(queued.error());
    // The reply is the bare number that the retry returned, as JSON.
    return shell::CommandReply::json(std::to_string(*queued));
}

}  // namespace kestil::app
