// What the set-up finds on disk for the face and auto-tag runtimes: the face assets
// directory, the auto-tag worker script and data paths, and whether the auto-tag
// environment and model are ready (read from the markers their preparation writes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tags/pinned_model.h"
#include "app/core/auto_tag_lifecycle.h"
#include "common/fnv1a.h"

namespace kestil::app {

// The revision the auto-tag markers carry: the pinned model's, the same for the
// preparation that writes the markers and the set-up that reads them.
inline constexpr std::string_view kAutoTagMarkerRevision = tags::kModelRevision;

// ORMELA_FACE_ASSETS_DIR as given; else the first candidate that holds both face models
// as files (links followed) in its model folder: its "models" directory when it has one,
// else the candidate itself; else the first candidate, where the models are to be put (the
// relative "faces" only when there is no candidate at all).
std::string choose_face_assets_dir(const std::optional<std::string>& env_value,
                                   const std::vector<std::string>& candidates);

// The candidates in order: <resources>/faces, <executable dir>/faces, and, only for a
// bench or test run (`working_dir_allowed`), <cwd>/bench/data: nothing is loaded from
// the current directory of an ordinary start.
std::vector<std::string> face_assets_candidates(const std::optional<std::string>& resource_dir,
                                                const std::optional<std::string>& exe_dir, const std::string& cwd,
                                                bool working_dir_allowed);

// The folder of the files shipped with the program: "resources" beside the executable (a
// build tree, an unpacked folder laid out that way), else the installed tree's
// <prefix>/share/kestil/resources next to <prefix>/bin; the first when neither exists.
std::string choose_resource_dir(const std::string& exe_dir);

// <resources>/auto-tags/worker.py when it exists, else the same under the source tree.
std::string choose_worker_script(const std::string& resource_dir, const std::string& source_dir);

AutoTagPaths auto_tag_paths(const std::string& data_dir, const std::string& worker_script);

using kestil::fnv1a64_hex;

// The environment marker's expected text for a flavour ("cpu", "cuda") and the bytes of
// its requirements file.
std::string expected_environment_marker(std::string_view revision, std::string_view requirements_bytes,
                                        std::string_view flavor);

// A marker or file that cannot be read counts as absent.
AutoTagReadiness read_auto_tag_readiness(const AutoTagPaths& paths, std::string_view revision);

}  // namespace kestil::app
