// ffprobe as an independent reader of the videos that we write: streams and container
// (with its tags) as JSON.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process/child_process.h"

namespace kestil::testing {

// {"streams": [{codec_type, codec_name, width, height, duration, ...}], "format": {duration, tags}}.
inline nlohmann::json ffprobe(const std::string& path) {
    const char* env_path = std::getenv("PATH");
    auto program = platform::find_program_in_path("ffprobe", env_path ? env_path : "/usr/bin");
    auto run = platform::run_process(
        {program ? *program : "/usr/bin/ffprobe",
         {"-v", "error", "-show_streams", "-show_format", "-of", "json", "file:" + path},
         platform::StdinMode::Null},
        {});
    if (!run.ok()) throw std::runtime_error(run.error());
    if (run->exit_code != 0) throw std::runtime_error(std::string(run->err.begin(), run->err.end()));
    return nlohmann::json::parse(std::string(run->out.begin(), run->out.end()));
}

// The streams of one type ("video", "audio") in the file's order.
inline std::vector<nlohmann::json> ffprobe_streams(const nlohmann::json& probe, const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& s : probe.at("streams"))
        if (s.value("codec_type", "") == type) out.push_back(s);
    return out;
}

}  // namespace kestil::testing
