// Test pictures made at test time with ImageMagick, exiftool and heif-enc, once per test process, in a
// temporary directory removed when the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/imaging/rgb_image.h"

namespace kestil::imaging::testing {

// A 64 x 48 picture of four 32 x 24 quadrants: red top-left, green top-right, blue bottom-left, white
// bottom-right. As ImageMagick arguments (parentheses escaped for the shell).
inline const std::string kQuad =
    "-size 32x24 xc:red xc:lime +append \\( -size 32x24 xc:blue xc:white +append \\) -append";

// The directory fixtures are written to.
const std::string& fixture_dir();

// Makes the file `name` in the fixture directory by running `command`, in which every "{out}" stands
// for the file's path; once per process. Fails the current test when the command fails.
std::string make_fixture(const std::string& name, const std::string& command);

// `convert <args> <out_prefix><name>` (a prefix such as "PNG24:" forces the encoding).
std::string convert_fixture(const std::string& name, const std::string& args, const std::string& out_prefix = "");

// A copy of `source` named `name` with EXIF Orientation set by exiftool.
std::string with_orientation(const std::string& name, const std::string& source, int orientation);

std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string write_fixture_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes);

struct Rgb {
    int r, g, b;
};
inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

Rgb pixel(const RgbImage& image, std::uint32_t x, std::uint32_t y);
// Whether every channel is within `tolerance`.
bool near(Rgb a, Rgb b, int tolerance);
std::string describe(Rgb c);

}  // namespace kestil::imaging::testing
