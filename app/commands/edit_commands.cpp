// The edit commands. `set_edit`, `edit_history` and `reset_photo_edits` hold the media write gate
// for their whole run, so they never interleave with another photo change (the history is never
// read between a save's sidecar write and its commit); the two writers refuse once the shutdown has
// begun. `auto_edit` and `effect_previews` only read and take no gate; `edit_tables` is pure. None
// sends an event: the page updates its own state from the replies.
#include "app/args/args.h"
#include "app/commands/register.h"
#include "app/core/app_state.h"
#include "common/i18n.h"
#include "edit/auto/auto_edit.h"
#include "edit/history/read_history.h"
#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"
#include "edit/preview/edit_tables.h"
#include "edit/preview/effect_previews.h"
#include "edit/reset/reset_edits.h"
#include "edit/save/save_edit.h"

namespace kestil::app {

namespace {

// A record argument the dispatcher accepted as JSON but its owner cannot read.
template <class T>
Result<T> read_arg(const CommandCall& c, std::string_view key, Result<T> read) {
    if (!read) return err(invalid_args(key, c.command, read.error()));
    return read;
}

// Runs `work` holding the media write gate, given back as soon as the work has returned. Writers
// test the shutdown once, before they wait for the gate.
template <class Work>
auto under_gate(CommandCall& c, bool refuse_during_shutdown, Work&& work)
    -> std::optional<decltype(work(DataPaths{}))> {
    if (refuse_during_shutdown && !c.state->accepting_work->load()) return std::nullopt;
    const auto paths = data_paths(c.state->data_dir);
    auto gate = c.state->media_write_gate->acquire();
    auto result = work(paths);
    gate.release();
    return result;
}

shell::CommandReply shutting_down() { return error_reply(i18n::tr("app.shutdown_in_progress")); }

shell::CommandReply set_edit(CommandCall& c) {
    auto record = read_arg(c, "edit", edit::read_edit_value(c.args.record("edit")));
    if (!record) return error_reply(std::move(record).error());
    auto history = read_arg(c, "history", edit::read_edit_history_value(c.args.record("history")));
    if (!history) return error_reply(std::move(history).error());
    const std::int64_t id = c.args.integer("id");
    auto saved = under_gate(c, true, [&](const DataPaths& p) { return edit::save_edit(p, id, *record, *history); });
    if (!saved) return shutting_down();
    if (!*saved) return error_reply(std::move(*saved).error());
    return text_list_reply(**saved);
}

shell::CommandReply edit_history(CommandCall& c) {
    const std::int64_t id = c.args.integer("id");
    auto history = under_gate(c, false, [&](const DataPaths& p) { return edit::read_edit_history(p, id); });
    if (!*history) return error_reply(std::move(*history).error());
    return json_reply(edit::serialize_edit_history(**history));
}

shell::CommandReply reset_photo_edits(CommandCall& c) {
    const auto ids = c.args.integers("ids");
    auto report = under_gate(c, true, [&](const DataPaths& p) { return edit::reset_edits(p.library_db, ids); });
    if (!report) return shutting_down();
    if (!*report) return error_reply(std::move(*report).error());
    return json_reply(edit::reset_report_json(**report));
}

shell::CommandReply auto_edit(CommandCall& c) {
    auto record = read_arg(c, "edit", edit::read_edit_value(c.args.record("edit")));
    if (!record) return error_reply(std::move(record).error());
    auto done = edit::auto_edit_analysis(data_paths(c.state->data_dir), c.args.integer("id"),
                                         c.args.boolean("contrast"), c.args.boolean("color"), *record);
    if (!done) return error_reply(std::move(done).error());
    return json_reply(edit::serialize_edit(*done));
}

shell::CommandReply effect_previews(CommandCall& c) {
    auto candidates = read_arg(c, "candidates", edit::read_edit_list_value(c.args.record("candidates")));
    if (!candidates) return error_reply(std::move(candidates).error());
    auto jpegs = edit::render_effect_previews(data_paths(c.state->data_dir), c.args.integer("id"), *candidates,
                                              edit::kEffectPreviewSide);
    if (!jpegs) return error_reply(std::move(jpegs).error());
    return json_reply(edit::effect_previews_json(*jpegs));
}

shell::CommandReply edit_tables(CommandCall& c) {
    auto reply = read_arg(c, "edit", edit::edit_tables_reply(c.args.record("edit")));
    if (!reply) return error_reply(std::move(reply).error());
    return json_reply(std::move(reply).value());
}

}  // namespace

Status register_edit_commands(CommandRegistry& registry) {
    const std::tuple<const char*, CommandFn, NeedsState> commands[] = {
        {"set_edit", set_edit, NeedsState::Yes},
        {"edit_history", edit_history, NeedsState::Yes},
        {"reset_photo_edits", reset_photo_edits, NeedsState::Yes},
        {"auto_edit", auto_edit, NeedsState::Yes},
        {"effect_previews", effect_previews, NeedsState::Yes},
        {"edit_tables", edit_tables, NeedsState::No},
    };
    for (const auto& [name, fn, needs] : commands)
        if (auto r = registry.add(name, fn, needs); !r) return r;
    return {};
}

}  // namespace kestil::app
