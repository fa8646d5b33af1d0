// The two face model files: where they lie under the face assets folder, whether they are there, and
// reading one with the checks that tell a whole model from a Git LFS pointer or a truncated copy.
// Models are only ever read from the folder given; nothing is downloaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/faces/face_error.h"
#include "analysis/faces/onnx_signature.h"

namespace kestil::faces {

inline constexpr const char* kDetectorModelFile = "face_detection_yunet_2023mar.onnx";
inline constexpr const char* kRecognizerModelFile = "face_recognition_sface_2021dec.onnx";

// Larger model files are refused rather than read into memory (the real ones are well below).
inline constexpr std::uint64_t kMaxModelFileBytes = 256ull << 20;

struct FaceModelPaths {
    std::string model_dir;
    std::string detector;
    std::string recognizer;
};

// The layout rule: the folder's "models" directory when there is one, else the folder itself.
FaceModelPaths face_model_paths(const std::string& assets_dir);

// face.runtime_file_missing with the path of the first of detector and recognizer that is missing or
// not a regular file (links followed).
Result<void, FaceError> check_face_model_files(const FaceModelPaths& paths);

struct CheckedModel {
    std::string path;
    std::vector<std::uint8_t> bytes;
    ModelSignature signature;
};

// The file's bytes once they pass the checks; face.model_damaged with the path and the reason
// otherwise: unreadable, empty, over kMaxModelFileBytes, a Git LFS pointer, or not a whole ONNX model.
FaceResult<CheckedModel> read_checked_model(const std::string& path);

}  // namespace kestil::faces
