// The auto-tag file layout.
#include "analysis/tags/runtime/auto_tag_layout.h"

#include "common/path_key.h"

namespace kestil::tags {

// Paths are derived by joining strings from two roots: what tagging writes hangs below the data
// directory, and the requirement lists are looked up beside the worker script. No disk access is
// made here, so a path in the result says nothing about whether the file exists. Each folder is
// filled in before the paths that build on it.
AutoTagLayout auto_tag_layout(const std::string& data_dir, const std::string& worker_script) {
    AutoTagLayout l;
    l.data_dir = data_dir;
    l.worker_script = worker_script;
    l.folder = join_path(data_dir, "auto-tags");
    l.runtime_dir = join_path(l.folder, "runtime");
    l.interpreter = join_path(l.runtime_dir, "bin/python");
    l.environment_marker = join_path(l.runtime_dir, ".auto-tags-environment-ready");
    l.environment_origin = join_path(l.runtime_dir, ".auto-tags-environment-made");
    l.pip = join_path(l.runtime_dir, "bin/pip");
    l.model_dir = join_path(l.folder, "model");
    l.model_weights = join_path(l.model_dir, kModelWeightsFile);
    l.model_config = join_path(l.model_dir, "config.json");
    l.model_marker = join_path(l.folder, ".auto-tags-model-ready");
    l.worker_log = join_path(l.folder, "worker.log");
    const std::string script_dir = parent_path(worker_script);
    l.requirements = join_path(script_dir, "requirements.txt");
    l.requirements_cuda = join_path(script_dir, "requirements-cuda.txt");
    return l;
}

// Any device text other than exactly "cuda", an empty one included, selects the plain file, so the
// two kinds of cache do not share a file.
std::string text_embedding_cache_path(const AutoTagLayout& layout, std::string_view device) {
    return join_path(layout.folder, device == "cuda" ? "text-embeddings-cuda-bf16.bin" : "text-embeddings.bin");
}

}  // namespace kestil::tags
