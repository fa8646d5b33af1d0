// The stand-in face models of make_face_models.py beside this file, written once per kind and test
// process into a directory removed when the process ends. Needs Debian's python3 with python3-onnx.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixture_tools.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

// Kinds of the generator's --variant.
inline constexpr const char* kNormalModels = "normal";
inline constexpr const char* kMissingOutputModels = "missing-output";
inline constexpr const char* kShortOutputModels = "short-output";
inline constexpr const char* kZeroEmbeddingModels = "zero-embedding";

// The folder holding both model files (flat layout); empty, with a test failure, when they could not
// be written. `fixed` declares fixed input sizes (detector 640 x 640, recognizer 112 x 112).
inline std::string stand_in_models(bool fixed = false, const std::string& variant = kNormalModels) {
    static TempDir root;
    static std::map<std::string, std::string> made;
    const std::string name = variant + (fixed ? "-fixed" : "-dynamic");
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string dir = root.file(name);
    std::vector<std::string> args = {"/usr/bin/python3", std::string(KESTIL_SOURCE_DIR) + "/tests/support/faces/make_face_models.py",
                                     dir, "--variant", variant};
    if (fixed) args.push_back("--fixed");
    if (!run_tool(args)) {
        ADD_FAILURE() << "could not write the stand-in face models (is python3-onnx installed?)";
        return "";
    }
    made[name] = dir;
    return dir;
}

// The recognizer's projection, as the generator makes it: value i of a crop whose mean colour is
// (r, g, b), before normalisation.
inline std::vector<float> stand_in_embedding(double r, double g, double b) {
    std::vector<float> out;
    for (int i = 0; i < 128; ++i) {
        const double w0 = std::cos(0.5 * i) / 255.0, w1 = std::cos(0.5 * i + 2.1) / 255.0,
                     w2 = std::cos(0.5 * i + 4.2) / 255.0;
        out.push_back(static_cast<float>(r * w0 + g * w1 + b * w2 + 0.1 * std::sin(1.3 * i + 0.2)));
    }
    return out;
}

// Where the stand-in detector puts landmark k of a disc: its centre plus these fractions of the
// disc's diameter.
inline std::pair<double, double> stand_in_landmark_offset(int k) {
    static const double tx[] = {38.2946, 73.5318, 56.0252, 41.5493, 70.7299};
    static const double ty[] = {51.6963, 51.5014, 71.7366, 92.3655, 92.2041};
    return {(tx[k] - 56.0) / 112.0, (ty[k] - 56.0) / 112.0};
}

}  // namespace kestil::testing
