// A proxy folder filled for the clean-up tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "common/path_key.h"
#include "media/video/proxy_name.h"
#include "tests/support/media_library.h"

namespace kestil::testing {

// Fills the proxy folder: the live proxy of `video`, a proxy of an earlier state,
// a leftover temporary file and a file that is no proxy at all.
struct ProxyFolder {
    std::string live, stale, temp, other;
    ProxyFolder(const MediaLibrary& lib, const std::string& video) {
        live = video::video_proxy_path(lib.paths(), video);
        const auto folder = parent_path(live);
        std::filesystem::create_directories(folder);
        stale = folder + "/00000000000000aa.mp4";
        temp = folder + "/00000000000000bb.tmp.mp4";
        other = folder + "/notes.txt";
        for (const auto& f : {live, stale, temp, other}) std::ofstream(f) << "x";
    }
};

}  // namespace kestil::testing
