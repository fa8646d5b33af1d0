// The face recognition status the page shows: what the latest run could do, whether one runs, the
// counts, the latest problem, the provider, and why recognition cannot run when it cannot. The
// payload of "face-progress" and the reply of face_status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/local_text.h"
#include "library/store/faces/face_rows.h"

namespace kestil::faces {

// The one reason a run holds back without analysing: thumbnail jobs are queued or running.
inline constexpr const char* kWaitingForThumbnails = "thumbnails";

// Why face recognition cannot run. Not an error: nothing failed that the user asked for.
inline constexpr const char* kModelsMissing = "models_missing";    // a model file is not in its folder
inline constexpr const char* kModelsUnusable = "models_unusable";  // the files are there but cannot be used

struct FaceUnavailable {
    std::string reason;                     // kModelsMissing or kModelsUnusable
    std::string folder;                     // the folder the two model files belong in
    std::optional<i18n::LocalText> detail;  // what is wrong with them
    bool operator==(const FaceUnavailable&) const = default;
};

// The names of the two model files, as "unavailable" lists them.
std::vector<std::string> face_model_file_names();

struct FaceStatus {
    bool available = false;  // the latest run made its engine (false again after a failed run)
    bool running = false;    // a run thread is active
    std::uint32_t processed = 0;
    std::uint32_t total = 0;
    std::uint32_t detected = 0;
    // Photos whose analysis failed (the page lists them on request); not an error of the run.
    std::uint32_t failed = 0;
    // The latest problem of a run the user started, or of a sidecar of any run; put into words in
    // the process locale when the status is sent.
    std::optional<i18n::LocalText> error;
    std::optional<std::string> provider;  // set once a run made its engine; never cleared
    // Why the run waits instead of analysing (kWaitingForThumbnails), none while it works or idles.
    std::optional<std::string> waiting;
    // Why recognition cannot run; none when it can, or when that is not known yet.
    std::optional<FaceUnavailable> unavailable;
    bool operator==(const FaceStatus&) const = default;
};

// {"available","running","processed","total","detected","failed","error","provider","waiting",
// "unavailable"} in this order; "unavailable" is null or {"reason","folder","files","detail"}.
std::string face_status_json(const FaceStatus& status);

// The four counts of the library as the store reads them.
void take_counts(FaceStatus& status, const store::faces::FaceScanCounts& counts);

// a + b, at most 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b);

}  // namespace kestil::faces
