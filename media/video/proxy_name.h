// Where the playback proxy of a video lives: the folder "proxy" of the data
// directory, named by a hash of the source's path, size and modification time, so a
// changed file gets a new proxy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/data_paths.h"

namespace kestil::video {

// SipHash-1-3 with the given keys over `data`.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// The folder of the proxies: the parent of library.db joined with "proxy".
std::string proxy_folder(const DataPaths& paths);

// proxy_folder + 16 lowercase hex digits + ".mp4". Creates nothing, never fails.
std::string video_proxy_path(const DataPaths& paths, const std::string& source);

// The name of the file a transcode writes before its rename: digits + ".tmp.mp4".
std::string proxy_temp_path(const std::string& proxy_path);

// True for "<16 hex>.mp4"; `temporary` tells whether it was "<16 hex>.tmp.mp4".
bool is_proxy_file_name(std::string_view name, bool& temporary);

}  // namespace kestil::video
