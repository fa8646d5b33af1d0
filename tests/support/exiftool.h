// exiftool as an independent reader of the EXIF blocks and video tags that we write:
// every tag of a file as JSON, keyed "Group:Name" (family 1 groups such as IFD0,
// ExifIFD, GPS, InteropIFD, IFD1), with numeric values (-n).
#pragma once

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/child_process.h"

namespace kestil::testing {

inline std::string exiftool_program() {
    const char* path = std::getenv("PATH");
    auto found = platform::find_program_in_path("exiftool", path ? path : "/usr/bin");
    return found ? *found : "/usr/bin/exiftool";
}

// Runs exiftool with `args` and returns its standard output; throws when it cannot run.
inline std::string run_exiftool(std::vector<std::string> args) {
    auto run = platform::run_process({exiftool_program(), std::move(args), platform::StdinMode::Null}, {});
    if (!run.ok()) throw std::runtime_error(run.error());
    return std::string(run->out.begin(), run->out.end());
}

// The tags of `path`, duplicates included, as one JSON object.
inline nlohmann::json exiftool_tags(const std::string& path) {
    auto parsed = nlohmann::json::parse(run_exiftool({"-j", "-a", "-G1", "-n", "-b", path}));
    return parsed.at(0);
}

// The warnings and errors of exiftool's structure check, one a line; empty when it finds
// nothing. Tags that the camera file standard asks for but that the block simply lacks
// ("Missing required ...") say nothing about the structure and are left out.
inline std::string exiftool_validation(const std::string& path) {
    std::istringstream lines(run_exiftool({"-validate", "-warning", "-error", "-a", "-s", path}));
    std::string out, line;
    while (std::getline(lines, line)) {
        if (line.rfind("Validate", 0) == 0 || line.find("Missing required") != std::string::npos) continue;
        out += line + "\n";
    }
    return out;
}

}  // namespace kestil::testing
