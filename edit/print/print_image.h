// The print image: one photo rendered with its stored edit and the user's rotation at twice the
// wanted long side (at most 8192), brought down to that side with a long-support filter
// (Lanczos3, or Lanczos8 when asked), and encoded as a full-chroma JPEG at quality 92 without
// EXIF or ICC segments. Nothing is written anywhere.
//
// Reading the row runs side by side with other requests; rendering, turning, scaling and
// encoding run one print image at a time in the process, under the print render lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"

namespace kestil::edit {

inline constexpr std::uint32_t kPrintDefaultTarget = 2048;
inline constexpr std::uint32_t kPrintLargestSide = 8192;
inline constexpr std::uint32_t kPrintPreviewCap = 640;
inline constexpr int kPrintJpegQuality = 92;

struct PrintRequest {
    std::int64_t media_id = -1;  // -1 when the address held no number
    std::uint32_t target = kPrintDefaultTarget;
    bool preview = false;
    bool high_quality_preview = false;  // previews are not capped at 640 pixels
    bool lanczos8 = false;
    bool full = false;  // reaches the job but changes nothing: the page raises `target` itself
};

// The long side of the print image: min(base, target) with target kept to 1..8192 and base 640
// for a capped preview, else the stored long side; 1 when that is 0.
std::uint32_t print_side(const PrintRequest& request, std::uint32_t width, std::uint32_t height);

// The long side asked of the render: twice the side, at most 8192.
std::uint32_t print_render_size(std::uint32_t side);

// The lock that lets one print image be prepared at a time. Once poisoned it stays poisoned.
PoisonLock& print_render_lock();

// The JPEG, or the failure text for the page in the process locale (the store's and the
// resampler's own texts untranslated).
Result<std::vector<std::uint8_t>> render_print_image(const std::string& library_db, const PrintRequest& request);

}  // namespace kestil::edit
