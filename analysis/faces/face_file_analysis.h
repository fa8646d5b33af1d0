// Face analysis of a photo file: its bytes with its own EXIF orientation, and when that fails for any
// reason but the kind of content, once more on the upright preview the thumbnail code renders from the
// same file (which also reaches HEIF, camera RAW and the like).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/faces/face_analysis.h"
#include "analysis/faces/photo_file_read.h"

namespace kestil::faces {

inline constexpr std::uint32_t kPreviewLongSide = 1280;

// The preview: the photo upright, at most 1280 pixels on its long side, as a JPEG.
using PreviewRenderer = std::function<FaceResult<std::vector<std::uint8_t>>(const std::string& path)>;

// The thumbnail code's rendering, under the background read permit.
FaceResult<std::vector<std::uint8_t>> render_face_preview(const std::string& path);

struct FileAnalysisOptions {
    std::uint64_t max_file_bytes = kMaxPhotoFileBytes;
    PreviewRenderer preview = render_face_preview;
};

// The faces, or: the read's I/O error as it is; PhotoNotImageHtml or PhotoNotImageData from the first
// analysis (no preview is tried); or one composed error "original analysis failed: <first>; preview
// generation failed: <preview error>" or "...; preview analysis failed: <second>" (catalogue texts
// "face.preview_failed_too" and "face.preview_analysis_failed_too").
FaceResult<std::vector<DetectedFace>> analyze_faces_in_file(const std::string& path, FaceEngine& engine,
                                                            const FileAnalysisOptions& options = {});

}  // namespace kestil::faces
