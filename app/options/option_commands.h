// The four commands that read and change the options record. Each is a plain function: the
// dispatcher reads the arguments with the matching read_*_args, runs the command on its own
// thread (they are synchronous) and sends the JSON text or the error text back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/options/app_options.h"
#include "app/options/startup_options.h"
#include "common/result.h"
#include "indexer/roots/roots_entry.h"

namespace kestil::app {

// A root as the rescan after a change of file formats needs it; the policy is the root store's.
using RootScanPolicy = roots::RootPolicy;
struct RescanRoot {
    std::string path;
    RootScanPolicy policy;
};

// The services of other parts of the application that set_app_options uses. A hook left
// empty is skipped (accepting_work then counts as true).
struct OptionCommandHooks {
    // False once the shutdown has begun.
    std::function<bool()> accepting_work;
    // Hands the face settings of the new record to the face runtime (may start or stop a run).
    // Called with the options lock held.
    std::function<void(const AppOptions&)> apply_face_options;
    // Emits "people-changed" with payload true; failures are the hook's to swallow.
    std::function<void()> emit_people_changed;
    // The root list in its stored order. An error skips the rescan silently.
    std::function<Result<std::vector<RescanRoot>>()> load_roots;
    // Takes the scanner-sender lock once and requests a scan of each root, in order, with its
    // own policy (once: a one-time scan, always: a regular one). A refused request is dropped
    // and the rest go on; a poisoned sender lock skips them all. Never given excluded roots.
    std::function<void(const std::vector<RescanRoot>&)> request_scans;
};

// Arguments, by the keys the page sends.
struct SetAppOptionsArgs {
    AppOptions options;                              // "options" (required): the whole record
    bool defer_rescan = false;                       // "deferRescan" (optional bool)
    std::optional<std::string> exclude_rescan_root;  // "excludeRescanRoot" (optional text)
};
struct SetThumbnailLabelArgs {
    std::string label;  // "label" (required text)
};
struct SetMediaSortArgs {
    MediaSort media_sort = MediaSort::TakenAt;  // "mediaSort" (required sort word)
    bool reverse_sort = false;                  // "reverseSort" (required bool)
};

// Argument readers: `args` is the call's argument object. A missing required key, a value of
// the wrong type (null included) or a record the reader refuses gives the dispatcher's argument
// error, "invalid args `key` for command `cmd`: reason"; an optional key that is absent or null
// reads as none; other keys are ignored.
Result<SetAppOptionsArgs> read_set_app_options_args(const nlohmann::json& args);
Result<SetThumbnailLabelArgs> read_set_thumbnail_label_args(const nlohmann::json& args);
Result<SetMediaSortArgs> read_set_media_sort_args(const nlohmann::json& args);

// get_app_options (no arguments): {"options":…,"warning":text|null,"setup_explicitly_completed":bool}.
// Never fails; a poisoned options lock answers with the defaults.
Result<std::string> get_app_options(OptionsState& state);

// set_app_options: validates, stores, then applies the record (process locale, extension list,
// live record, duplicate switch, load warning cleared, face settings); when the enabled
// extensions changed and the rescan is not deferred, asks for a scan of every root that is
// not excluded and not `exclude_rescan_root`; emits "people-changed". Replies the stored record.
Result<std::string> set_app_options(OptionsState& state, const OptionCommandHooks& hooks,
                                    const SetAppOptionsArgs& args);

// set_thumbnail_label / set_media_sort: change one display setting of the live record, store
// it and reply the stored record. Nothing else is applied; they run during shutdown too.
Result<std::string> set_thumbnail_label(OptionsState& state, const SetThumbnailLabelArgs& args);
Result<std::string> set_media_sort(OptionsState& state, const SetMediaSortArgs& args);

// For other commands that change the options (the fast-index switch): under the options lock,
// copies the live record, lets `change` edit the copy, stores it and makes it live only when the
// save succeeded. Returns the stored record's JSON or the error text (poisoned lock, validation,
// database).
Result<std::string> update_live_options(OptionsState& state, const std::function<void(AppOptions&)>& change);

// Whether two path texts name the same path: trailing separators dropped, then compared byte
// for byte (letter case counts).
bool paths_equal_normalized(std::string_view a, std::string_view b);

}  // namespace kestil::app
