// The status record's JSON form and its fallback.
#include "analysis/tags/runtime/auto_tag_status.h"

#include "common/i18n.h"
#include "common/json_writer.h"

namespace kestil::tags {

// The status is written out as one JSON object, with absent optional values passed on as such, and
// a substitute status is supplied for when the shared one cannot be read. Both work on values
// alone and take no lock, so the caller passes a copy. The message is turned into text only here,
// which lets the same stored status follow a change of language.
std::string auto_tag_status_json(const AutoTagStatus& s) {
    JsonWriter w;
    w.begin_object()
        .field("ready", s.ready)
        .field("preparing", s.preparing)
        .field("running", s.running)
        .field("queued", s.queued)
        .field("done", std::uint64_t{s.done})
        .field("total", std::uint64_t{s.total})
        .field("failed", std::uint64_t{s.failed})
        .field("skipped", std::uint64_t{s.skipped})
        .field("not_image", std::uint64_t{s.not_image})
        .field("current_file", s.current_file)
        .field("message", s.message ? std::optional<std::string>(s.message->text()) : std::nullopt)
        .field("device", s.device)
        .field("prepare_stage", s.prepare_stage)
        .field("prepare_done", s.prepare_done)
        .field("prepare_total", s.prepare_total)
        .field("prepare_unit", s.prepare_unit)
        .end_object();
    return w.take();
}

AutoTagStatus unavailable_auto_tag_status() {
    // The defaults of a fresh record already mean not ready and idle, so only the message needs
    // setting.
    AutoTagStatus s;
    s.message = i18n::LocalText::of("autoTags.stateUnavailable");
    return s;
}

}  // namespace kestil::tags
