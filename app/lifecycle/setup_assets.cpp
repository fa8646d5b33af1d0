// Face assets directory, auto-tag paths and readiness.
#include "app/lifecycle/setup_assets.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/faces/face_model_files.h"
#include "analysis/tags/setup/environment_stamp.h"
#include "analysis/tags/setup/model_ready_marker.h"
#include "analysis/tags/setup/model_weights.h"
#include "common/is_directory.h"
#include "common/path_key.h"

namespace kestil::app {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreachable path read as false instead of throwing.
bool is_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Read as binary so that the bytes reach the stamp comparison unchanged. An empty file gives an
// empty text, which differs from nullopt for a file that is missing or cannot be read.
std::optional<std::string> read_file(const std::string& path) {
    if (!is_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

}  // namespace

std::string choose_face_assets_dir(const std::optional<std::string>& env_value,
                                   const std::vector<std::string>& candidates) {
    // An explicit setting wins without any check that the models are there.
    if (env_value) return *env_value;
    for (const auto& c : candidates)
        if (faces::check_face_model_files(faces::face_model_paths(c))) return c;
    // Where the models belong, so that the page can say so; never a folder relative to wherever
    // the program was started from.
    return candidates.empty() ? "faces" : candidates.front();
}

// The order is the priority, because choose_face_assets_dir takes the first folder whose model
// files pass its check. Folders that are unknown or not permitted are left out, so the list can be
// empty.
std::vector<std::string> face_assets_candidates(const std::optional<std::string>& resource_dir,
                                                const std::optional<std::string>& exe_dir, const std::string& cwd,
                                                bool working_dir_allowed) {
    std::vector<std::string> out;
    if (resource_dir) out.push_back(join_path(*resource_dir, "faces"));
    if (exe_dir) out.push_back(join_path(*exe_dir, "faces"));
    if (working_dir_allowed) out.push_back(join_path(join_path(cwd, "bench"), "data"));
    return out;
}

std::string choose_resource_dir(const std::string& exe_dir) {
    const std::string beside = join_path(exe_dir, "resources");
    if (is_directory(beside)) return beside;
    const std::string installed = join_path(parent_path(exe_dir), "share/kestil/resources");
    if (is_directory(installed)) return installed;
    // When neither folder exists, the one beside the program is still named, so callers get a
    // definite path and not an empty one.
    return beside;
}

std::string choose_worker_script(const std::string& resource_dir, const std::string& source_dir) {
    const std::string shipped = join_path(join_path(resource_dir, "auto-tags"), "worker.py");
    if (is_file(shipped)) return shipped;
    // Returned without a check; a missing script shows up only when the path is used.
    return join_path(source_dir, "resources/auto-tags/worker.py");
}

AutoTagPaths auto_tag_paths(const std::string& data_dir, const std::string& worker_script) {
    return tags::auto_tag_layout(data_dir, worker_script);
}

std::string expected_environment_marker(std::string_view revision, std::string_view requirements_bytes,
                                        std::string_view flavor) {
    return tags::environment_stamp_for(revision, requirements_bytes, flavor);
}

AutoTagReadiness read_auto_tag_readiness(const AutoTagPaths& paths, std::string_view revision) {
    AutoTagReadiness r;
    const auto marker = read_file(paths.environment_marker);
    // The marker alone proves little if the interpreter has since been removed, so both must be
    // present.
    if (marker && is_file(paths.interpreter)) {
        const auto cpu = read_file(paths.requirements);
        const auto cuda = read_file(paths.requirements_cuda);
        // The stamp is worked out afresh from the current requirements and must equal the whole
        // marker, so a marker written for other requirements no longer counts. Either flavor is
        // enough, and a missing requirements file rules out only its own.
        r.environment_ready = (cpu && *marker == expected_environment_marker(revision, *cpu, "cpu")) ||
                              (cuda && *marker == expected_environment_marker(revision, *cuda, "cuda"));
    }
    const auto model_marker = read_file(paths.model_marker);
    // Filled in whenever the model marker can be read, even if the environment or the model turns
    // out not to be ready.
    if (model_marker) r.device = tags::marker_device(*model_marker);
    // The environment test must stay first: it is true only when marker holds a value, which the
    // last term dereferences. That term asks the model marker to begin with the entire environment
    // marker, so "abc" accepts "abc cuda" but not "abd cuda", and a model prepared under another
    // environment is not ready.
    r.model_ready = r.environment_ready && tags::model_weights_complete(paths.model_weights) && is_file(paths.model_config) &&
                    model_marker && model_marker->compare(0, marker->size(), *marker) == 0;
    return r;
}

}  // namespace kestil::app
