// The photo-changing commands of the grid and viewer: rating, star, tag and rotation. Each refuses
// work once the shutdown has begun, holds the media write gate for its whole run, and answers the
// folders whose sidecar could not be rewritten (their change is in the database only). They send
// no event: the page updates its own items from the reply.
#include <functional>

#include "app/commands/register.h"
#include "app/core/app_state.h"
#include "common/i18n.h"
#include "userdata/writers/user_data_writers.h"

namespace kestil::app {

namespace {

using Work = std::function<Result<user_data::FailedFolders>(const DataPaths&)>;

shell::CommandReply run_photo_change(CommandCall& c, const Work& work) {
    // Read once: a command that passed here completes even if the shutdown begins while it waits.
    if (!c.state->accepting_work->load()) return error_reply(i18n::tr("app.shutdown_in_progress"));
    const auto paths = data_paths(c.state->data_dir);
    auto gate = c.state->media_write_gate->acquire();
    auto result = work(paths);
    gate.release();
    if (!result) return error_reply(std::move(result).error());
    return text_list_reply(*result);
}

}  // namespace

Status register_user_data_commands(CommandRegistry& registry) {
    if (auto r = registry.add("set_rating", [](CommandCall& c) {
            const auto ids = c.args.integers("ids");
            const auto rating = static_cast<std::uint8_t>(c.args.integer("rating"));
            return run_photo_change(c,
                                    [&](const DataPaths& p) { return user_data::update_rating(p, ids, rating); });
        });
        !r)
        return r;
    if (auto r = registry.add("set_star", [](CommandCall& c) {
            const auto ids = c.args.integers("ids");
            const bool star = c.args.boolean("star");
            return run_photo_change(c, [&](const DataPaths& p) { return user_data::update_star(p, ids, star); });
        });
        !r)
        return r;
    if (auto r = registry.add("edit_tag", [](CommandCall& c) {
            const auto ids = c.args.integers("ids");
            const auto tag = c.args.text("tag");
            const bool add = c.args.boolean("add");
            return run_photo_change(
                c, [&](const DataPaths& p) { return user_data::edit_media_tags(p, ids, tag, add); });
        });
        !r)
        return r;
    return registry.add("rotate", [](CommandCall& c) {
        const auto ids = c.args.integers("ids");
        const auto delta = static_cast<std::int32_t>(c.args.integer("delta"));
        return run_photo_change(c, [&](const DataPaths& p) { return user_data::rotate_media(p, ids, delta); });
    });
}

}  // namespace kestil::app
