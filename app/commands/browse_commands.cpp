// The browsing commands: grid, folders, timeline, media and camera details, captions.
#include "analysis/tags/browse_concepts.h"
#include "app/browse/detail_commands.h"
#include "app/browse/listing_commands.h"
#include "app/commands/register.h"
#include "app/core/app_state.h"
#include "app/core/error_text.h"
#include "app/options/formats.h"
#include "app/shell_open/media_path.h"
#include "common/i18n.h"
#include "common/json_writer.h"

namespace kestil::app {
namespace {

// For commands whose result text is already JSON: it is passed on as it stands, not encoded again.
shell::CommandReply json_of(Result<std::string> r) {
    if (!r) return error_reply(std::move(r).error());
    return json_reply(std::move(r).value());
}

// The listing options, copied under the options lock.
Result<browse::ListingOptions> listing_options(AppState& state) {
    // The guard lives until the return, so all the options come from one state of the settings.
    // The caller gets copies, and the listing itself runs without holding the lock.
    auto live = state.options.live.lock();
    if (live.poisoned()) return err(poisoned_lock_message(std::move(live)));
    browse::ListingOptions out;
    // A sort word that the query side does not know falls back to TakenAt instead of failing the
    // listing.
    out.media_sort = query::media_sort_from_name(media_sort_word(live->ui.media_sort)).value_or(query::MediaSort::TakenAt);
    out.reverse_sort = live->ui.reverse_sort;
    out.search_tag_suggestions = live->search_tag_suggestions;
    out.excluded_extensions = disabled_extensions(*live);
    return out;
}

using Listing = Result<std::string> (*)(const DataPaths&, browse::FilterArg, const browse::ListingOptions&,
                                        const query::ConceptIndex&);

// Common path of grid, folders and timeline: parse the filter, copy the options, then run the
// listing. The first step that fails ends the command with its error, so a bad filter is reported
// before the options lock is taken.
shell::CommandReply run_listing(CommandCall& c, Listing listing, bool bytes) {
    auto filter = browse::filter_arg_from_value(c.args.json(), c.command);
    if (!filter) return error_reply(std::move(filter).error());
    auto options = listing_options(*c.state);
    if (!options) return error_reply(std::move(options).error());
    auto r = listing(data_paths(c.state->data_dir), std::move(*filter), *options, tags::browse_concept_index());
    if (!r) return error_reply(std::move(r).error());
    // Only grid asks for bytes; the other two listings return JSON text.
    return bytes ? shell::CommandReply::bytes(std::move(r).value()) : json_reply(std::move(r).value());
}

}  // namespace

Status register_browse_commands(CommandRegistry& registry) {
    const std::pair<const char*, CommandFn> commands[] = {
        {"grid", [](CommandCall& c) { return run_listing(c, browse::grid_command, true); }},
        {"folders", [](CommandCall& c) { return run_listing(c, browse::folders_command, false); }},
        {"timeline", [](CommandCall& c) { return run_listing(c, browse::timeline_command, false); }},
        {"media_info",
         [](CommandCall& c) {
             // The locale is the process's own here, whereas camera_info also passes on the
             // optional one from the page.
             return json_of(browse::media_info_command(data_paths(c.state->data_dir), c.args.integer("id"),
                                                       i18n::process_locale_code(), tags::browse_concept_index()));
         }},
        {"camera_info",
         [](CommandCall& c) {
             return json_of(browse::camera_info_command(data_paths(c.state->data_dir), c.args.integer("id"),
                                                        c.args.opt_text("locale"), i18n::process_locale_code()));
         }},
        {"thumbnail_labels",
         [](CommandCall& c) {
             return json_of(browse::thumbnail_labels_command(data_paths(c.state->data_dir), c.args.integers("ids"),
                                                             c.args.opt_boolean("includeTags"), c.args.opt_text("locale"),
                                                             tags::browse_concept_index()));
         }},
        {"managed_media_path",
         [](CommandCall& c) -> shell::CommandReply {
             // The page sends only an id; the path is looked up in the library database.
             auto path = resolve_managed_media_path(data_paths(c.state->data_dir).library_db, c.args.integer("id"),
                                                    "app.media_path_unavailable");
             if (!path) return error_reply(std::move(path).error());
             // A path may contain quotes or backslashes, so the JSON writer builds the reply,
             // which is a bare string and not an object.
             JsonWriter w;
             w.string(*path);
             return json_reply(w.take());
         }},
    };
    for (auto& [name, fn] : commands) {
        // A refused name ends the registration at once with its error; entries added earlier are
        // not taken back here.
        if (auto r = registry.add(name, fn); !r) return r;
    }
    return {};
}

}  // namespace kestil::app
