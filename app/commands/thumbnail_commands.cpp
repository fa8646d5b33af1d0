// The thumbnail commands: prioritize, set_interactive_throttle, clear_thumbnail_cache,
// refresh_folder_thumbnails and retry_failed_video_thumbnails.
#include "app/commands/register.h"
#include "app/core/app_state.h"
#include "app/thumbs/thumbnail_command_ops.h"

namespace kestil::app {
namespace {

// Every handler answers the same text while the service is not running.
template <class Body>
CommandFn with_runtime(Body body) {
    // Puts the thumbnail commands in front of the running thumbnail service. with_runtime wraps
    // each body, looks the service up and hands it over, so the bodies only read their arguments
    // and pass them to the matching reply function, which makes the whole answer.
    return [body](CommandCall& c) {
        // Looked up on every call and not at registration, so the handler follows the service's
        // present state. The result stays in scope until the body has returned.
        auto rt = thumbnail_runtime(*c.state);
        if (!rt) return error_reply(kThumbnailServiceNotRunning);
        return body(c, *rt);
    };
}

}  // namespace

Status register_thumbnail_commands(CommandRegistry& registry) {
    if (auto r = registry.add("prioritize", with_runtime([](CommandCall& c, ThumbnailRuntime& rt) {
                                  const auto ids = c.args.integers("ids");
                                  return prioritize_reply(rt, ids);
                              }));
        !r)
        return r;
    if (auto r = registry.add("set_interactive_throttle", with_runtime([](CommandCall& c, ThumbnailRuntime& rt) {
                                  return set_interactive_throttle_reply(rt, c.args.boolean("active"));
                              }));
        !r)
        return r;
    if (auto r = registry.add("clear_thumbnail_cache", with_runtime([](CommandCall& c, ThumbnailRuntime& rt) {
                                  // The flag itself is passed, not its value, so the called
                                  // function decides when to read it. refresh_folder_thumbnails
                                  // does the same.
                                  return clear_thumbnail_cache_reply(rt, *c.state->accepting_work);
                              }));
        !r)
        return r;
    if (auto r = registry.add("refresh_folder_thumbnails", with_runtime([](CommandCall& c, ThumbnailRuntime& rt) {
                                  return refresh_folder_thumbnails_reply(rt, *c.state->accepting_work,
                                                                         c.args.integer("folderId"));
                              }));
        !r)
        return r;
    // This command takes no arguments, so its body leaves the call unnamed.
    return registry.add("retry_failed_video_thumbnails", with_runtime([](CommandCall&, ThumbnailRuntime& rt) {
                            return retry_failed_video_thumbnails_reply(rt);
                        }));
}

}  // namespace kestil::app
