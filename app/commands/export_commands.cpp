// The `export` command: new files for a selection of photos and videos in a folder the user
// picked. Two stages: the source rows are read under the media write gate (so the export sees a
// consistent set of edits and rotations), then the gate is given back and the items are
// rendered and written in parallel, with an "export-progress" event after each one. The reply
// is [exported, [failure texts]]; nothing in the library, the sidecars or the caches changes.
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/app_state.h"
#include "app/events/emit.h"
#include "common/i18n.h"
#include "common/json_writer.h"
#include "edit/export/export_batch.h"
#include "library/db.h"

namespace kestil::app {

namespace {

std::string export_reply_json(const edit::ExportOutcome& outcome) {
    JsonWriter w;
    w.begin_array();
    w.unsigned_integer(outcome.exported);
    w.begin_array();
    for (const auto& text : outcome.failures) w.string(text);
    w.end_array();
    w.end_array();
    return w.take();
}

edit::ExportMetadataMode metadata_mode(const Args& args) {
    const auto word = args.word("photoMetadata", kExportMetadataMode);
    if (!word) return edit::ExportMetadataMode::keep;
    return static_cast<edit::ExportMetadataMode>(*word);  // both lists keep the same order
}

shell::CommandReply run_export(CommandCall& c) {
    const auto ids = c.args.integers("ids");
    edit::ExportSettings settings;
    settings.folder = c.args.text("dir");
    settings.max = static_cast<std::uint32_t>(c.args.integer("max"));
    settings.quality = static_cast<std::int32_t>(c.args.integer("quality"));
    settings.mode = metadata_mode(c.args);

    if (!c.state->accepting_work->load()) return error_reply(i18n::tr("app.shutdown_in_progress"));
    const auto paths = data_paths(c.state->data_dir);
    settings.records_dir = paths.export_records;

    // Read stage: the gate only for as long as the rows are read.
    auto gate = c.state->media_write_gate->acquire();
    auto sources = edit::export_source_rows(paths.library_db, ids);
    gate.release();
    if (!sources) return error_reply(std::move(sources).error());

    EventHub& events = c.services.events();
    const edit::ExportProgressSink progress = [&events](const edit::ExportProgress& p) {
        (void)emit_export_progress(events, p.done, p.total, p.failed);
    };
    auto outcome = edit::run_export_batch(settings, std::move(sources).value(), progress, video::process_ffmpeg());
    if (!outcome) return error_reply(std::move(outcome).error());
    return json_reply(export_reply_json(*outcome));
}

}  // namespace

Status register_export_commands(CommandRegistry& registry) { return registry.add("export", run_export); }

}  // namespace kestil::app
