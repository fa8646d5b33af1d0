// Large photo-like JPEGs for the thumbnail benchmark, generated once and reused across runs.
#pragma once

#include <string>
#include <vector>

namespace kestil::bench {

// Makes `count` JPEGs of width x height in `dir` (kept when already there) and returns their paths.
std::vector<std::string> generate_photos(const std::string& dir, int count, int width, int height);

// The JPEG files of a folder (by extension), sorted.
std::vector<std::string> list_photos(const std::string& dir);

}  // namespace kestil::bench
