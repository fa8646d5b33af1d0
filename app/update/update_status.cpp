// The update status record and its JSON forms.
#include "app/update/update_status.h"

#include "common/json_writer.h"

namespace kestil::app::update {

// Gives the phase text that write_update_status puts under "phase". The switch has no default, so
// a compiler that checks enum switches can point out an enumerator added without a name here.
std::string_view phase_name(UpdatePhase phase) {
    switch (phase) {
        case UpdatePhase::Idle: return "idle";
        case UpdatePhase::Checking: return "checking";
        case UpdatePhase::Available: return "available";
        case UpdatePhase::Downloading: return "downloading";
        case UpdatePhase::Ready: return "ready";
        case UpdatePhase::Error: return "error";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "error";
}

UpdateStatus initial_update_status(std::string current_version) {
    UpdateStatus s;
    // The other fields keep their member defaults: Idle, zero bytes, empty optionals.
    s.current_version = std::move(current_version);
    return s;
}

std::string write_update_status(const UpdateStatus& s) {
    JsonWriter w;
    w.begin_object()
        .field("phase", phase_name(s.phase))
        .field("currentVersion", s.current_version)
        .field("version", s.version)
        .field("notes", s.notes)
        .field("downloadedBytes", s.downloaded_bytes)
        .field("totalBytes", s.total_bytes)
        .field("error", s.error)
        .end_object();
    return w.take();
}

std::string update_progress_json(std::uint64_t received, std::optional<std::uint64_t> total) {
    JsonWriter w;
    w.begin_array().unsigned_integer(received);
    // Tests whether a total is present, not its value: 512 of 0 gives [512,0], and 512 with no
    // total gives [512,null].
    if (total) w.unsigned_integer(*total);
    else w.null();
    w.end_array();
    return w.take();
}

}  // namespace kestil::app::update
