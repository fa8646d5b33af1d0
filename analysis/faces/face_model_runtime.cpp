// Loading the face models into engines, once-per-process failure memory included.
#include "analysis/faces/face_model_runtime.h"

#include "analysis/faces/opencv_network.h"
#include "common/i18n.h"

namespace kestil::faces {
namespace {

// Builds engines from the two model files and keeps the outcome of a runtime's first load. A
// request passes the presence check, then acts on the state under the mutex: Failed returns the
// stored error, Loaded builds without the lock, and NotLoaded loads while holding it and records
// the result. Once the state has left NotLoaded it does not change again.
FaceError unusable(const std::string& path, const std::string& why) {
    return FaceError::other(i18n::LocalText::of("face.model_unusable", {{"path", path}, {"error", why}}));
}

FaceResult<std::unique_ptr<FaceNetwork>> load_network(const std::string& path) {
    auto model = read_checked_model(path);
    if (!model) return face_err(std::move(model).error());
    return make_opencv_network(*model);
}

}  // namespace

FaceResult<FaceEngine> load_face_engine(const FaceModelPaths& paths) {
    auto detector = load_network(paths.detector);
    if (!detector) return face_err(std::move(detector).error());
    auto recognizer = load_network(paths.recognizer);
    if (!recognizer) return face_err(std::move(recognizer).error());

    const ModelSignature& det = (*detector)->signature();
    // Height and width are read from dims[2] and dims[3] below, so a shorter shape must be refused
    // first.
    if (det.inputs.empty() || det.inputs.front().dims.size() != 4)
        return face_err(unusable(paths.detector, "the first input is not a four-dimensional tensor"));
    const ModelSignature& rec = (*recognizer)->signature();
    if (rec.inputs.empty()) return face_err(unusable(paths.recognizer, "the model declares no input"));
    if (rec.outputs.empty()) return face_err(unusable(paths.recognizer, "the model declares no output"));

    FaceEngine engine;
    const auto& dims = det.inputs.front().dims;
    // The signature gives -1 for a dimension that is not fixed. Shape {1, 3, 640, 640} sets the
    // size; {1, 3, -1, -1} leaves it unset, as does a shape with only one of the two sides fixed.
    if (dims[2] > 0 && dims[3] > 0) {
        if (dims[2] > kMaxDetectorInputSide || dims[3] > kMaxDetectorInputSide)
            return face_err(unusable(paths.detector, "the fixed input size is too large"));
        // The tensor has height before width, while InputSize takes width first.
        engine.detector_input_size = InputSize{dims[3], dims[2]};
    }
    engine.detector = std::move(detector).value();
    engine.recognizer = std::move(recognizer).value();
    return engine;
}

FaceResult<FaceEngine> FaceModelRuntime::create_engine(const FaceModelPaths& paths) {
    // Comes before the state is looked at and leaves it alone, so files put in place later can
    // still get their first load.
    if (auto present = check_face_model_files(paths); !present) return face_err(std::move(present).error());
    std::unique_lock lock(mutex_);
    // The state keeps no paths: the failure is returned for whatever paths the request names,
    // without reading the files again.
    if (state_ == State::Failed) return face_err(*failure_);
    if (state_ == State::Loaded) {
        lock.unlock();  // later engines are built side by side
        return load_face_engine(paths);
    }
    auto engine = load_face_engine(paths);
    if (engine) {
        state_ = State::Loaded;
    } else {
        state_ = State::Failed;
        // Set under the same lock as the state, so Failed implies that failure_ holds an error.
        failure_ = engine.error();
    }
    return engine;
}

FaceModelRuntime::State FaceModelRuntime::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<std::string> FaceModelRuntime::remembered_failure() const {
    std::lock_guard lock(mutex_);
    if (!failure_) return std::nullopt;
    return failure_->full_text();
}

FaceModelRuntime& process_face_model_runtime() {
    // Constructed on the first call; C++ makes that initialisation thread-safe.
    static FaceModelRuntime runtime;
    return runtime;
}

bool face_models_available(const FaceModelRuntime& runtime, const FaceModelPaths& paths) {
    // Only asks and does not load, so the answer is false until some create_engine call has
    // succeeded.
    return check_face_model_files(paths).ok() && runtime.state() == FaceModelRuntime::State::Loaded;
}

}  // namespace kestil::faces
