// gzip-compressed tar archives for tests, written by tests/support/make_tar.py with
// Python's tarfile module (which writes any name and any entry kind we ask for).
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/process/child_process.h"

namespace kestil::testing {

// `entries` as make_tar.py describes them; returns the archive's bytes.
inline std::string make_tar_gz(const std::string& dir, const nlohmann::json& entries) {
    const std::string spec = dir + "/tar-spec.json";
    const std::string out = dir + "/made.tar.gz";
    std::ofstream(spec) << entries.dump();
    auto run = platform::run_process(
        {"/usr/bin/python3", {std::string(KESTIL_SOURCE_DIR) + "/tests/support/make_tar.py", spec, out}}, {});
    if (!run || run->exit_code != 0)
        throw std::runtime_error("make_tar.py failed: " + (run ? std::string(run->err.begin(), run->err.end()) : run.error()));
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kestil::testing
