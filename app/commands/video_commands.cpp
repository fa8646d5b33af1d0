// The video command: playback preparation before the page plays a video.
#include "app/commands/register.h"
#include "app/core/app_state.h"
#include "app/video/prepare_video.h"
#include "common/json_writer.h"

namespace kestil::app {

Status register_video_commands(CommandRegistry& registry) {
    return registry.add("prepare_video", [](CommandCall& c) {
        auto r = prepare_video(data_paths(c.state->data_dir), c.args.integer("id"));
        if (!r) return error_reply(std::move(r).error());
        // The answer is a JSON string ("native"), not the bare word.
        JsonWriter w;
        w.string(*r);
        return json_reply(w.take());
    });
}

}  // namespace kestil::app
