// The status record's JSON form.
#include "analysis/faces/run/face_status.h"

#include <limits>

#include "analysis/faces/face_model_files.h"
#include "common/json_writer.h"

namespace kestil::faces {

// Turns the status record into the page's JSON and keeps its counts within 32 bits. Message texts
// are produced only while writing, so the record itself holds no finished wording.
std::string face_status_json(const FaceStatus& s) {
    JsonWriter w;
    w.begin_object()
        .field("available", s.available)
        .field("running", s.running)
        .field("processed", std::uint64_t{s.processed})
        .field("total", std::uint64_t{s.total})
        .field("detected", std::uint64_t{s.detected})
        .field("failed", std::uint64_t{s.failed})
        .field("error", s.error ? std::optional<std::string>(s.error->text()) : std::nullopt)
        .field("provider", s.provider)
        .field("waiting", s.waiting);
    w.key("unavailable");
    if (!s.unavailable) {
        w.null();
    } else {
        const auto& u = *s.unavailable;
        w.begin_object()
            .field("reason", u.reason)
            .field("folder", u.folder);
        w.key("files").begin_array();
        // Both names are listed whatever the reason, even if only one file is missing.
        for (const auto& name : face_model_file_names()) w.string(name);
        w.end_array();
        w.field("detail", u.detail ? std::optional<std::string>(u.detail->text()) : std::nullopt)
            .end_object();
    }
    w.end_object();
    return w.take();
}

// Replaces the counts instead of adding to them; a run calls this once at its start and then
// raises them photo by photo.
void take_counts(FaceStatus& s, const store::faces::FaceScanCounts& c) {
    s.processed = c.processed;
    s.total = c.total;
    s.detected = c.detected;
    s.failed = c.failed;
}

std::vector<std::string> face_model_file_names() { return {kDetectorModelFile, kRecognizerModelFile}; }

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Added in 64 bits so that the excess can be seen: 4294967290 + 10 gives 4294967300, which is
    // cut to 4294967295.
    const std::uint64_t sum = std::uint64_t{a} + b;
    return static_cast<std::uint32_t>(sum > kMax ? kMax : sum);
}

}  // namespace kestil::faces
