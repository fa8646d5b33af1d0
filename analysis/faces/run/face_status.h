// The face recognition status the page shows: what the latest run could do, whether one runs, the
// counts, the latest problem and the provider. The payload of "face-progress" and the reply of
// face_status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestil::faces {

// The one reason a run holds back without analysing: thumbnail jobs are queued or running.
inline constexpr const char* kWaitingForThumbnails = "thumbnails";

struct FaceStatus {
    bool available = false;  // the latest run made its engine (false again after a failed run)
    bool running = false;    // a run thread is active
    std::uint32_t processed = 0;
    std::uint32_t total = 0;
    std::uint32_t detected = 0;
    std::optional<std::string> error;     // already translated
    std::optional<std::string> provider;  // set once a run made its engine; never cleared
    // Why the run waits instead of analysing (kWaitingForThumbnails), none while it works or idles.
    std::optional<std::string> waiting;
    bool operator==(const FaceStatus&) const = default;
};

// {"available","running","processed","total","detected","error","provider","waiting"} in this order.
std::string face_status_json(const FaceStatus& status);

// a + b, at most 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b);

}  // namespace kestil::faces
