// The table of page commands. Changing a row changes what the page may send; the
// argument errors the page sees follow from the kinds given here.
#include <array>
#include <vector>

#include "app/args/command_spec.h"

namespace kestil::app {
namespace {

// Positional fields: key, kind, optional, record name, word set, refuse repeated keys. A plain
// required argument leaves the last three empty, so a field added to ArgSpec in the middle shifts
// the meaning of each helper here.
constexpr ArgSpec req(std::string_view key, ArgKind kind) { return {key, kind, false, {}, nullptr, false}; }
// Differs from req only in the third field, which lets the page leave the argument out.
constexpr ArgSpec opt(std::string_view key, ArgKind kind) { return {key, kind, true, {}, nullptr, false}; }
// The fourth field names the record that the value has to match, for example "Edit". Its own shape
// is not given in this table.
constexpr ArgSpec record(std::string_view key, std::string_view name, bool optional = false) {
    return {key, ArgKind::Record, optional, name, nullptr, false};
}
// A record of which a repeated key is refused.
constexpr ArgSpec unique_record(std::string_view key, std::string_view name, bool optional = false) {
    // The last field is the one difference from record: true asks for the repeated-key check,
    // which the dispatcher runs on the raw argument text after the normal checks.
    return {key, ArgKind::Record, optional, name, nullptr, true};
}
// Keeps the address of the word set, not a copy, so the set must have static storage and outlive
// every row that points at it.
constexpr ArgSpec word(std::string_view key, const WordSet& words, bool optional = false) {
    return {key, ArgKind::Word, optional, {}, &words, false};
}

using K = ArgKind;

// With no elements there is nothing to deduce the type from, so the element type and size are
// spelled out here. The arrays below take both from their initialisers, and adding an argument
// needs no size change.
constexpr std::array<ArgSpec, 0> kNone{};
constexpr std::array kPaused{req("paused", K::Bool)};
constexpr std::array kReport{req("text", K::Text)};
// Only the options record is required; a page that sends just "options" passes the check, and the
// handler has to cope with the other two being absent.
constexpr std::array kSetAppOptions{record("options", "AppOptions"), opt("deferRescan", K::Bool),
                                    opt("excludeRescanRoot", K::Text)};
constexpr std::array kLabel{req("label", K::Text)};
// The Args suffix keeps the name apart from kMediaSort, the word set it refers to.
constexpr std::array kMediaSortArgs{word("mediaSort", kMediaSort), req("reverseSort", K::Bool)};
constexpr std::array kPath{req("path", K::Text)};
constexpr std::array kApplyFolderManager{req("settings", K::RootSettings), opt("forceScan", K::Bool),
                                         opt("deferScan", K::Bool)};
constexpr std::array kPaths{req("paths", K::TextList)};
constexpr std::array kId{req("id", K::Int)};
constexpr std::array kFolderId{req("folderId", K::Int)};
// The folder is required and the media id is not, so a handler cannot count on having an item as
// well as a folder.
constexpr std::array kOpenFolder{req("folderId", K::Int), opt("mediaId", K::Int)};
constexpr std::array kActive{req("active", K::Bool)};
constexpr std::array kIds{req("ids", K::IntList)};
// A missing or null filter is the default filter; a key repeated inside it is refused.
constexpr std::array kFilter{unique_record("filter", "FilterArg", true)};
constexpr std::array kOptPath{opt("path", K::Text)};
constexpr std::array kIdLocale{req("id", K::Int), opt("locale", K::Text)};
constexpr std::array kThumbnailLabels{req("ids", K::IntList), opt("includeTags", K::Bool), opt("locale", K::Text)};
constexpr std::array kSetRating{req("ids", K::IntList), req("rating", K::U8)};
constexpr std::array kSetStar{req("ids", K::IntList), req("star", K::Bool)};
constexpr std::array kEditTag{req("ids", K::IntList), req("tag", K::Text), req("add", K::Bool)};
constexpr std::array kRotate{req("ids", K::IntList), req("delta", K::I32)};
// "edit" must be present, while "history" may be left out: the true in the last place is the
// optional flag of record.
constexpr std::array kSetEdit{req("id", K::Int), record("edit", "Edit"), record("history", "EditHistory", true)};
constexpr std::array kAutoEdit{req("id", K::Int), req("contrast", K::Bool), req("color", K::Bool), record("edit", "Edit")};
// Written out in full because no helper builds a RecordList. The third field makes the list
// required, "Edit" names the record of its elements, and the final false leaves repeated keys
// unchecked.
constexpr std::array kEffectPreviews{req("id", K::Int), ArgSpec{"candidates", K::RecordList, false, "Edit", nullptr, false}};
// The number kinds differ on purpose of range: "max" is unsigned, "quality" is signed, and neither
// kind states the limits that make sense to the export itself.
constexpr std::array kExport{req("ids", K::IntList), req("dir", K::Text), req("max", K::U32), req("quality", K::I32),
                             word("photoMetadata", kExportMetadataMode, true)};
constexpr std::array kEdit{record("edit", "Edit")};
constexpr std::array kDuplicateActionArgs{word("action", kDuplicateAction), req("selectedIds", K::IntList),
                                      req("keepers", K::IntList)};
// Takes the same action words as kDuplicateActionArgs, but the list is called "ids" here and there
// are no keepers.
constexpr std::array kRemoveMedia{word("action", kDuplicateAction), req("ids", K::IntList)};
constexpr std::array kListFaces{opt("personId", K::Int), req("includeIgnored", K::Bool), opt("limit", K::U32),
                                opt("offset", K::U32)};
constexpr std::array kNamePerson{req("personId", K::Int), req("name", K::Text)};
constexpr std::array kNameFace{req("faceId", K::Int), req("name", K::Text)};
constexpr std::array kIgnoreFace{req("faceId", K::Int), req("ignored", K::Bool)};
// Here "personId" may be missing, unlike in kNamePerson, so the handler must treat a face without
// a person as a valid request.
constexpr std::array kAssignFace{req("faceId", K::Int), opt("personId", K::Int)};
constexpr std::array kIdsLocale{req("ids", K::IntList), opt("locale", K::Text)};
constexpr std::array kReview{req("ids", K::IntList), req("accept", K::Bool)};
constexpr std::array kSetAutoTagStatus{req("mediaId", K::Int), req("conceptId", K::Text), word("status", kReviewStatus)};
constexpr std::array kQuery{req("query", K::Text)};
constexpr std::array kFastIndexEnabled{req("enabled", K::Bool), opt("deferScan", K::Bool)};
constexpr std::array kCheckUpdate{opt("silent", K::Bool)};

constexpr Runs S = Runs::Sync;
// A rows run on the blocking pool without the dispatcher's mutex, so their handlers can overlap
// with a sync command and need their own protection for shared data.
constexpr Runs A = Runs::Async;
constexpr Runs I = Runs::Inline;

// Each row is a name, where it runs and its arguments. Row order matters, because the registry
// keeps its entries in the order of page_commands(). A name's length must lie between
// kMinCommandNameLength and kMaxCommandNameLength: a shorter one is never found, and a longer one
// has no bucket.
const CommandSpec kCommands[] = {
    // application shell
    {"startup_ready", S, kNone},
    {"worker_pause_status", S, kNone},
    {"set_import_paused", S, kPaused},
    {"set_thumbnail_paused", S, kPaused},
    {"shutdown_status", S, kNone},
    {"config", S, kNone},
    {"test_library_identity", S, kNone},
    {"report", S, kReport},
    {"notify_library_interaction", I, kNone},
    // options
    {"get_app_options", S, kNone},
    {"set_app_options", S, kSetAppOptions},
    {"set_thumbnail_label", S, kLabel},
    {"set_media_sort", S, kMediaSortArgs},
    // scanning and folders
    {"add_folder", S, kPath},
    {"apply_folder_manager", S, kApplyFolderManager},
    {"folder_manager_settings", I, kNone},
    {"retry_setup_scans", S, kPaths},
    {"photo_ids_under_roots", S, kPaths},
    // thumbnails and video
    {"prepare_video", A, kId},
    {"clear_thumbnail_cache", A, kNone},
    {"refresh_folder_thumbnails", A, kFolderId},
    {"set_interactive_throttle", A, kActive},
    {"prioritize", A, kIds},
    {"retry_failed_video_thumbnails", I, kNone},
    // browsing and media
    {"grid", A, kFilter},
    {"timeline", A, kFilter},
    {"folders", A, kFilter},
    {"folder_children", A, kOptPath},
    {"media_info", A, kId},
    {"camera_info", A, kIdLocale},
    {"thumbnail_labels", A, kThumbnailLabels},
    {"managed_media_path", A, kId},
    {"open_media", A, kId},
    {"open_folder_in_explorer", A, kOpenFolder},
    {"show_media_properties", A, kId},
    {"set_rating", A, kSetRating},
    {"set_star", A, kSetStar},
    {"edit_tag", A, kEditTag},
    {"rotate", A, kRotate},
    // edits and export
    {"set_edit", A, kSetEdit},
    {"edit_history", A, kId},
    {"auto_edit", A, kAutoEdit},
    {"effect_previews", A, kEffectPreviews},
    {"reset_photo_edits", A, kIds},
    {"export", A, kExport},
    {"edit_tables", I, kEdit},
    // duplicate review
    {"start_duplicate_review", S, kNone},
    {"duplicate_review_status", S, kNone},
    {"cancel_duplicate_review", S, kNone},
    {"duplicate_review_groups", S, kNone},
    {"duplicate_review_action", A, kDuplicateActionArgs},
    {"remove_media_items", A, kRemoveMedia},
    // faces and people
    {"face_status", S, kNone},
    {"list_people", S, kNone},
    {"list_faces", S, kListFaces},
    {"start_face_scan", S, kNone},
    {"stop_face_scan", S, kNone},
    {"name_person", S, kNamePerson},
    {"name_face", I, kNameFace},
    {"ignore_face", S, kIgnoreFace},
    {"assign_face", S, kAssignFace},
    {"list_face_failures", S, kNone},
    // auto-tags and semantic search
    {"auto_tag_status", S, kNone},
    {"prepare_auto_tag_model", A, kNone},
    {"start_auto_tag_scan", A, kIds},
    {"stop_auto_tag_scan", A, kNone},
    {"list_auto_tags", A, kIdsLocale},
    {"auto_tag_counts", A, kIds},
    {"review_auto_tags", A, kReview},
    {"set_auto_tag_status", A, kSetAutoTagStatus},
    {"semantic_search", A, kQuery},
    // fast index
    {"set_fast_index_enabled", A, kFastIndexEnabled},
    {"fast_index_status", S, kNone},
    {"fast_index_supported", S, kPath},
    // updater
    {"check_update", A, kCheckUpdate},
    {"update_status", S, kNone},
    {"download_update", S, kNone},
    {"cancel_update_download", S, kNone},
    {"prepare_update_install", A, kNone},
    {"install_update", A, kNone},
};

// Commands grouped by name length, so a lookup is one branch and a few comparisons.
using Buckets = std::array<std::vector<const CommandSpec*>, kMaxCommandNameLength + 1>;

// Built on the first call and shared afterwards; C++ makes the initialisation of a local static
// thread-safe, so concurrent first lookups need no lock.
const Buckets& buckets() {
    static const Buckets built = [] {
        Buckets b;
        // The buckets hold pointers into kCommands, which stay valid because the table is static.
        // Bucket 6, for example, gets "config", "report", "rotate" and "export", in table order.
        for (const auto& c : kCommands) b[c.name.size()].push_back(&c);
        return b;
    }();
    return built;
}

}  // namespace

// The span views the static table itself, so it stays valid for the whole run and its indexes are
// row positions.
std::span<const CommandSpec> page_commands() { return kCommands; }

// Matches the exact name, case included. The returned pointer refers to a table row, so callers
// may keep it, as the async path of the dispatcher does.
const CommandSpec* find_page_command(std::string_view name) {
    // Must come before the indexing below: the name comes from the page, and the bucket array ends
    // at kMaxCommandNameLength.
    if (name.size() < kMinCommandNameLength || name.size() > kMaxCommandNameLength) return nullptr;
    for (const CommandSpec* c : buckets()[name.size()])
        if (c->name == name) return c;
    // Reached when the length is allowed but no name in that bucket matches, for example "folder",
    // which is compared with the four six-letter names.
    return nullptr;
}

}  // namespace kestil::app
