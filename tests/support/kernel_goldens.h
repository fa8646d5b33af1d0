// The golden cases of the pixel kernels: tests/fixtures/edit_kernels/cases.json with the
// source and expected pictures beside it (made by make_goldens.py there).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/imaging/decoders.h"
#include "media/imaging/rgb_image.h"

namespace kestil::testing {

inline std::string kernel_golden_path(const std::string& name) {
    return std::string(KESTIL_SOURCE_DIR) + "/tests/fixtures/edit_kernels/" + name;
}

inline std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An empty picture when the file is missing or does not decode.
inline imaging::RgbImage load_golden_png(const std::string& name) {
    auto decoded = imaging::decode_png(read_file_bytes(kernel_golden_path(name)));
    return decoded ? std::move(decoded).value() : imaging::RgbImage{};
}

// The cases whose "op" is one of `ops`.
inline std::vector<nlohmann::json> kernel_golden_cases(const std::vector<std::string>& ops) {
    std::ifstream in(kernel_golden_path("cases.json"));
    const nlohmann::json all = nlohmann::json::parse(in, nullptr, false);
    std::vector<nlohmann::json> picked;
    if (!all.is_array()) return picked;
    for (const auto& c : all)
        for (const auto& op : ops)
            if (c.value("op", "") == op) picked.push_back(c);
    return picked;
}

}  // namespace kestil::testing
