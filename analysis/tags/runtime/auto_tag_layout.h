// Where automatic tagging keeps its files: everything of its own lies in the folder
// "auto-tags" of the data directory; the worker script and its requirement lists lie in
// the program's resources.
#pragma once

#include <string>
#include <string_view>

namespace kestil::tags {

// The model's weights, in the model folder and in a folder the user gives as its source.
inline constexpr const char* kModelWeightsFile = "model.safetensors";

struct AutoTagLayout {
    std::string data_dir;
    std::string worker_script;       // worker.py
    std::string folder;              // <data>/auto-tags
    std::string runtime_dir;         // <folder>/runtime: the Python environment
    std::string interpreter;         // <runtime>/bin/python
    std::string environment_marker;  // <runtime>/.auto-tags-environment-ready
    std::string environment_origin;  // <runtime>/.auto-tags-environment-made: the interpreter that made it
    std::string pip;                 // <runtime>/bin/pip
    std::string model_dir;           // <folder>/model
    std::string model_weights;       // <model>/model.safetensors
    std::string model_config;        // <model>/config.json
    std::string model_marker;        // <folder>/.auto-tags-model-ready
    std::string worker_log;          // <folder>/worker.log: the newest worker's standard error
    std::string requirements;        // beside the worker script
    std::string requirements_cuda;
};

AutoTagLayout auto_tag_layout(const std::string& data_dir, const std::string& worker_script);

// The text-embedding cache file for the device in effect: a bf16 file for exactly "cuda".
std::string text_embedding_cache_path(const AutoTagLayout& layout, std::string_view device);

}  // namespace kestil::tags
