// The face model runtime: the two model files loaded into networks on OpenCV's DNN module, on the CPU.
// Presence of the files is checked at every engine request; the first load past that check decides
// for the life of the runtime: a failure (a damaged file, a model the network library refuses, an
// unusable signature) is remembered and returned again, a success lets every later request build a
// fresh engine for its own thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/faces/face_model_files.h"
#include "analysis/faces/face_network.h"

namespace kestil::faces {

inline constexpr std::string_view kFaceProvider = "CPU";

// A fixed detector input larger than this on a side is refused rather than allocated.
inline constexpr std::int64_t kMaxDetectorInputSide = 8192;

class FaceModelRuntime {
public:
    enum class State : std::uint8_t { NotLoaded, Loaded, Failed };

    // face.runtime_file_missing when a file is missing (never remembered); the remembered failure; or
    // a new engine. After a successful first load a later failure is returned but not remembered.
    FaceResult<FaceEngine> create_engine(const FaceModelPaths& paths);

    State state() const;
    // The remembered failure's full text, when the first load failed.
    std::optional<std::string> remembered_failure() const;

private:
    mutable std::mutex mutex_;  // held across the first load, so concurrent first requests wait for it
    State state_ = State::NotLoaded;
    std::optional<FaceError> failure_;
};

// The runtime of the process.
FaceModelRuntime& process_face_model_runtime();

// Both files present and loaded without a remembered failure.
bool face_models_available(const FaceModelRuntime& runtime, const FaceModelPaths& paths);

// Builds an engine from the two files without any memory of earlier loads.
FaceResult<FaceEngine> load_face_engine(const FaceModelPaths& paths);

}  // namespace kestil::faces
