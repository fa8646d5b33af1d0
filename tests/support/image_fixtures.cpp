// Test picture generation and pixel helpers.
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "tests/support/temp_dir.h"

namespace kestil::imaging::testing {
namespace {

// Makes test pictures with shell commands in one temporary directory, and reads and compares
// pixels. convert_fixture and with_orientation just compose a command; make_fixture runs it, once
// per name. This mutex, built on first use, guards the record of finished names and is held while
// a command runs, so fixtures are made one at a time.
std::mutex& fixture_mutex() {
    static std::mutex m;
    return m;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty, as an empty match would be found forever.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

}  // namespace

// The directory is created by the first call and lives until the process exits.
const std::string& fixture_dir() {
    static kestil::testing::TempDir dir;
    return dir.path();
}

std::string make_fixture(const std::string& name, const std::string& command) {
    std::lock_guard lock(fixture_mutex());
    static std::map<std::string, bool> made;
    const std::string path = fixture_dir() + "/" + name;
    // Keyed by name alone: a second call with the same name but another command returns the first
    // file.
    if (made.count(name)) return path;
    // The quotes keep a path with spaces one word. In a chain with && the redirection covers the
    // last command only.
    const std::string full = replace_all(command, "{out}", "'" + path + "'") + " >/dev/null 2>&1";
    const int rc = std::system(full.c_str());
    EXPECT_EQ(rc, 0) << "fixture command failed: " << full;
    EXPECT_TRUE(std::filesystem::exists(path)) << full;
    // Set even after a failure, since EXPECT does not return; a failed command is not run again.
    made[name] = true;
    return path;
}

std::string convert_fixture(const std::string& name, const std::string& args, const std::string& out_prefix) {
    return make_fixture(name, "convert " + args + " " + out_prefix + "{out}");
}

std::string with_orientation(const std::string& name, const std::string& source, int orientation) {
    // -n makes exiftool take the orientation as a number, such as 6, and -overwrite_original
    // leaves no backup copy.
    return make_fixture(name, "cp '" + source + "' {out} && exiftool -q -q -n -overwrite_original -Orientation=" +
                                  std::to_string(orientation) + " {out}");
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes on every call, replacing earlier content, unlike make_fixture.
std::string write_fixture_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = fixture_dir() + "/" + name;
    write_bytes(path, bytes);
    return path;
}

Rgb pixel(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
    // Three bytes per pixel, row by row: at width 64, x 40 and y 10 give (10 * 64 + 40) * 3 =
    // 2040. Widening y first keeps the product from wrapping at 32 bits. x and y must lie inside
    // the picture.
    const std::size_t i = (std::size_t{y} * image.width + x) * 3;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    char text[48];
    std::snprintf(text, sizeof text, "(%d,%d,%d)", c.r, c.g, c.b);
    return text;
}

}  // namespace kestil::imaging::testing
