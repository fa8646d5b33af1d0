// FaceNetwork on OpenCV's DNN module, on the CPU. The only file that includes OpenCV.
#pragma once

#include <memory>

#include "analysis/faces/face_model_files.h"
#include "analysis/faces/face_network.h"

namespace kestil::faces {

// A network made from a checked model's bytes; OpenCV refusing the model is face.model_unusable.
FaceResult<std::unique_ptr<FaceNetwork>> make_opencv_network(const CheckedModel& model);

}  // namespace kestil::faces
