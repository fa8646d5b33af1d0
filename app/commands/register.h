// Assembles the handler table. Each subsystem keeps its commands in its own file under
// app/commands/ and exposes one register function; adding a subsystem means one line
// in build_command_registry and removing its names from the unavailable table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/dispatch/command_registry.h"
#include "common/result.h"

namespace kestil::app {

Status register_shell_commands(CommandRegistry& registry);       // startup_ready
Status register_diagnostic_commands(CommandRegistry& registry);  // config, report, test_library_identity
Status register_inline_commands(CommandRegistry& registry);      // notify_library_interaction
// add_folder, apply_folder_manager, folder_manager_settings, retry_setup_scans, photo_ids_under_roots
Status register_folder_manager_commands(CommandRegistry& registry);
Status register_option_commands(CommandRegistry& registry);      // get/set_app_options, set_thumbnail_label, set_media_sort
Status register_video_commands(CommandRegistry& registry);       // prepare_video
Status register_user_data_commands(CommandRegistry& registry);   // set_rating, set_star, edit_tag, rotate
// folder_children, open_media, show_media_properties, open_folder_in_explorer
Status register_desktop_commands(CommandRegistry& registry);
// worker_pause_status, set_import_paused, set_thumbnail_paused, shutdown_status
Status register_lifecycle_commands(CommandRegistry& registry);
// grid, folders, timeline, media_info, camera_info, thumbnail_labels, managed_media_path
Status register_browse_commands(CommandRegistry& registry);
// prioritize, set_interactive_throttle, clear_thumbnail_cache, refresh_folder_thumbnails, retry_failed_video_thumbnails
Status register_thumbnail_commands(CommandRegistry& registry);
// start_duplicate_review, duplicate_review_status, cancel_duplicate_review, duplicate_review_groups
Status register_duplicate_review_commands(CommandRegistry& registry);
Status register_duplicate_action_commands(CommandRegistry& registry);  // duplicate_review_action, remove_media_items
Status register_auto_tag_commands(CommandRegistry& registry);  // auto_tag_status, prepare_auto_tag_model
// face_status, start/stop_face_scan, list_people, list_faces, name_person, name_face, ignore_face, assign_face,
// list_face_failures
Status register_face_commands(CommandRegistry& registry);
// list_auto_tags, auto_tag_counts, review_auto_tags, set_auto_tag_status, semantic_search
Status register_auto_tag_store_commands(CommandRegistry& registry);
// set_edit, edit_history, reset_photo_edits, auto_edit, effect_previews, edit_tables
Status register_edit_commands(CommandRegistry& registry);
Status register_export_commands(CommandRegistry& registry);      // export
// update_status, check_update, download_update, cancel_update_download, prepare_update_install, install_update
Status register_update_commands(CommandRegistry& registry);
// set_fast_index_enabled, fast_index_status, fast_index_supported
Status register_fast_index_commands(CommandRegistry& registry);
Status register_unavailable_commands(CommandRegistry& registry);

// Fails when a handler is registered twice or a page command is left without one.
Result<CommandRegistry> build_command_registry();

// Commands whose owners are not in this build, and their one reply.
std::span<const std::string_view> unavailable_commands();
std::string unavailable_text(std::string_view command);

}  // namespace kestil::app
