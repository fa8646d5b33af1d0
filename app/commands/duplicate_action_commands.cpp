// The two commands that take files out of the library: the duplicate review's action and the
// removal of selected media items. Both run on the blocking pool; afterwards the removed ids'
// thumbnail work is dropped, promoted copies get thumbnails, and the page hears library-changed.
//
// Neither starts once the shutdown has begun. The removal holds the media write gate, which the
// shutdown waits for; the review's action takes no gate (it may run beside a rating change, the
// edit operation lock keeps their writes apart) and is admitted through its own counter, which
// the shutdown closes and waits for, so no file is half moved when the program ends.
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/app_state.h"
#include "app/duplicates/duplicate_replies.h"
#include "app/events/emit.h"
#include "common/i18n.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

namespace {

using duplicates::DuplicateActionKind;

DuplicateActionKind action_of(const Args& args) {
    return args.word("action", kDuplicateAction) == std::optional<std::size_t>(1) ? DuplicateActionKind::trash
                                                                                  : DuplicateActionKind::exclude;
}

void after_removal(CommandCall& c, const std::vector<std::int64_t>& completed, const std::vector<std::int64_t>& promoted) {
    if (completed.empty()) return;
    if (auto builder = c.state->thumbnails ? c.state->thumbnails->builder() : nullptr) {
        builder->forget_thumbnail_jobs(completed);
        if (!promoted.empty()) (void)thumbs::enqueue_thumbnails(builder->core(), promoted);
    }
    (void)emit_flag_event(c.services.events(), kLibraryChanged);
}

shell::CommandReply duplicate_review_action(CommandCall& c) {
    const auto kind = action_of(c.args);
    const auto selected = c.args.integers("selectedIds");
    const auto keepers = c.args.integers("keepers");
    if (!c.state->accepting_work->load()) return error_reply(i18n::tr("app.shutdown_in_progress"));
    auto admitted = c.state->duplicate_actions->try_enter();
    if (!admitted) return error_reply(i18n::tr("app.shutdown_in_progress"));
    const auto paths = data_paths(c.state->data_dir);
    auto run = [&]() -> Result<duplicates::DuplicateActionReply> {
        try {
            return duplicates::apply_duplicate_review_action(c.state->duplicate_review, paths, selected, keepers, kind);
        } catch (...) {
            return err(i18n::tr("duplicates.action_failed"));
        }
    };
    auto reply = run();
    admitted.reset();
    if (!reply) return error_reply(std::move(reply).error());
    after_removal(c, reply->completed, reply->thumbnail_ids);
    return json_reply(duplicate_action_reply_json(*reply));
}

shell::CommandReply remove_media_items(CommandCall& c) {
    const auto kind = action_of(c.args);
    const auto ids = c.args.integers("ids");
    if (!c.state->accepting_work->load()) return error_reply(i18n::tr("app.shutdown_in_progress"));
    const auto paths = data_paths(c.state->data_dir);
    auto gate = c.state->media_write_gate->acquire();
    auto run = [&]() -> Result<duplicates::RemovalOutcome> {
        try {
            return duplicates::remove_media_items_body(paths, kind, ids);
        } catch (const std::exception& e) {
            return err(std::string("removal failed: ") + e.what());
        } catch (...) {
            return err(std::string("removal failed"));
        }
    };
    auto outcome = run();
    gate.release();
    if (!outcome) return error_reply(std::move(outcome).error());
    after_removal(c, outcome->completed, outcome->promoted);
    return json_reply(removal_reply_json(*outcome));
}

}  // namespace

Status register_duplicate_action_commands(CommandRegistry& registry) {
    if (auto r = registry.add("duplicate_review_action", duplicate_review_action); !r) return r;
    return registry.add("remove_media_items", remove_media_items);
}

}  // namespace kestil::app
